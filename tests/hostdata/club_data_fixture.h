// A club data set on an in-memory file system: an engine started for
// PC-CLB's files, data directory "/daten/", club 000001, user "Kassierer".
// At the end every fileblock the test left behind must pass the fileblock
// check.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hostdata/club_data.h"
#include "hostdata/host_record_format.h"
#include "hostdata/scramble.h"
#include "platform/mem_env.h"
#include "storage/check.h"
#include "storage/engine.h"

namespace zoz::hostdata::testing {

// Sleeps are not slept (a lock wait counts them instead).
class QuickEnv : public platform::EnvWrapper {
 public:
  explicit QuickEnv(platform::Env* target) : EnvWrapper(target) {}
  void SleepMs(int) override { ++sleeps; }
  int sleeps = 0;
};

inline HostEnvironment TestHost(bool network = false) {
  HostEnvironment host;
  host.data_directory = "/daten/";
  host.network_mode = network;
  return host;
}

class ClubDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem_.CreateDirectories("/daten").ok());
    ASSERT_TRUE(OpenHostStorage(engine_, false));
    data_ = std::make_unique<ClubDataSet>(env_, engine_, host_, InstallationCodes{});
    data_->SelectClub("1");
    data_->SetUserName("Kassierer");
  }

  void TearDown() override {
    data_.reset();
    CloseHostStorage(engine_);
    for (const char* stem : {"000000_0000_000001_Daten", "000000_0000_000001_Item",
                                    "000000_0000_000001_Fibu", "000000_0000_000000_Global"}) {
      const std::string name = std::string("/daten/") + stem + "_Dat;/daten/" + stem + "_Idx";
      if (!mem_.FileExists(std::string("/daten/") + stem + "_Dat.clb")) continue;
      std::string problems;
      for (const storage::Problem& p : storage::CheckFileBlock(mem_, name, {"clb", "clb"}, {.records = true})) {
        problems += p.Line() + "\n";
      }
      EXPECT_EQ(problems, "") << stem;
    }
  }

  // The record as stored: its bytes (scrambled) and length.
  std::string Stored(storage::FileBlock* fb, std::int32_t ref) {
    std::vector<std::uint8_t> buffer(host_record_format::kMaxRead);
    std::size_t length = 0;
    engine_.GetVariableRecord(fb, ref, buffer.data(), buffer.size(), length);
    EXPECT_TRUE(engine_.StoreOk()) << engine_.StoreError();
    return std::string(reinterpret_cast<const char*>(buffer.data()), length);
  }
  // The same, unscrambled.
  std::string Plain(storage::FileBlock* fb, std::int32_t ref) {
    std::string bytes = Stored(fb, ref);
    ScrambleRecord(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return bytes;
  }
  // Stores raw (plain) bytes as a new record, scrambled, without keys.
  std::int32_t AddRaw(storage::FileBlock* fb, std::string plain) {
    ScrambleRecord(plain.data(), static_cast<std::int64_t>(plain.size()));
    std::int32_t ref = 0;
    engine_.AddVariableRecord(fb, ref, plain.data(), plain.size());
    EXPECT_TRUE(engine_.StoreOk()) << engine_.StoreError();
    return ref;
  }
  std::int32_t Entries(storage::FileBlock* fb, int key) {
    storage::FileBlockInfo info;
    engine_.GetFileBlockInfo(fb, &info);
    return info.keys[static_cast<std::size_t>(key - 1)].num_entries;
  }
  // The reference key_text is indexed under (0: none).
  std::int32_t Find(storage::FileBlock* fb, int key, const std::string& key_text) {
    std::int32_t ref = 0;
    engine_.FindKey(fb, key, ref, key_text);
    return engine_.StoreOk() ? ref : 0;
  }
  // A failure status the writes must leave in place.
  void SetFailedStatus() { engine_.RestoreStatus({false, storage::err::kKeyNotFound}); }
  void ExpectFailedStatus() {
    EXPECT_FALSE(engine_.StoreOk());
    EXPECT_EQ(engine_.StoreError(), storage::err::kKeyNotFound);
  }

  platform::MemEnv mem_;
  QuickEnv env_{&mem_};
  storage::Storage engine_{env_};
  HostEnvironment host_ = TestHost();
  std::unique_ptr<ClubDataSet> data_;
};

inline BankDetails Bank(const char* code, const char* account, const char* bic = "", const char* iban = "",
                        const char* name = "") {
  BankDetails d;
  d.SetBankCode(code);
  d.SetAccountNumber(account);
  d.SetBic(bic);
  d.SetIban(iban);
  d.SetBankName(name);
  return d;
}

}  // namespace zoz::hostdata::testing
