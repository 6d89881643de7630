// Small bank and SEPA directories written by the builders into an
// in-memory file system, with an engine and the directory objects over it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "banking/bank_directory.h"
#include "banking/check_digits.h"
#include "banking/directory_builder.h"
#include "banking/sepa_directory.h"
#include "platform/mem_env.h"
#include "storage/check.h"
#include "storage/engine.h"

namespace zoz::banking::testing {

// The directory both builders write into and both directory objects read from; the fileblocks land
// under it as BLZ and Sepa, the paths ExpectSoundFileBlocks checks.
inline constexpr const char* kAppData = "/appdata/";

// A main entry (k = 1) unless changed.
inline BankDirectoryEntry Bank(std::int32_t code, std::string_view method_code, std::string_view bic,
                               std::int16_t rule = 0, std::int32_t successor = 0) {
  // The full name is "Bank <code>" and the record name is copied from it, so lookups by code can
  // be checked against a predictable name.
  BankDirectoryEntry e;
  e.record.bank_code = code;
  e.full_name = "Bank " + std::to_string(code);
  e.record.name = e.full_name;
  e.record.method_code = Text(method_code);
  // The number is derived from the code, as the file parser does, so "A0" gives 100, the value the
  // lookup test expects for that code.
  e.record.method_number = static_cast<std::int16_t>(MethodNumber(method_code));
  e.record.bic = Text(bic);
  e.record.successor = successor;
  e.record.change_marker = 'U';
  e.record.iban_rule = rule;
  return e;
}

// The default range 0 to 9'999'999'999 covers every account of up to ten digits.
inline IbanRuleRecord Rule(std::int32_t bank_code, std::uint64_t flags, std::int64_t first = 0,
                           std::int64_t last = 9'999'999'999) {
  IbanRuleRecord r;
  // Only records of this type get keys; a record of another type is stored but no scan finds it.
  r.record_type = kIbanRuleRecordType;
  r.bank_code = bank_code;
  r.flags = flags;
  r.first_account = first;
  r.last_account = last;
  return r;
}

// Every fileblock a test writes is checked for soundness.
inline void ExpectSoundFileBlocks(platform::Env& env) {
  const struct {
    const char* name;
    storage::FileBlockExtensions ext;
    bool records;
  } blocks[] = {{"/appdata/BLZ", {"DAT", "IDX"}, false}, {"/appdata/Sepa", {"dat", "idx"}, true}};
  for (const auto& b : blocks) {
    // A directory the test has not written is skipped, so writing just one of the two does not
    // fail.
    if (!env.FileExists(std::string(b.name) + "." + b.ext.data)) continue;
    storage::CheckOptions options;
    options.records = b.records;
    for (const storage::Problem& p : storage::CheckFileBlock(env, b.name, b.ext, options)) {
      ADD_FAILURE() << b.name << ": " << p.Line();
    }
  }
}

// Each instance owns its own in-memory file system, so tests share no files; members are built in
// declaration order, env before engine before the directories that use them.
class Directories {
 public:
  Directories() {
    env.CreateDirectories("/appdata");
    // InitStorage returns a positive value on success.
    EXPECT_GT(engine.InitStorage(storage::kSingleUser, 100), 0);
  }

  void WriteBanks(const std::vector<BankDirectoryEntry>& entries) {
    const DirectoryBuild build = WriteBankDirectory(env, kAppData, entries);
    // An ASSERT in this void helper leaves only the helper, so the calling test goes on after a
    // failed build; only the first error is shown.
    ASSERT_TRUE(build.ok) << (build.errors.empty() ? "" : build.errors[0]);
    ExpectSoundFileBlocks(env);
  }
  void WriteRules(const std::vector<IbanRuleRecord>& records) {
    const DirectoryBuild build = WriteSepaDirectory(env, kAppData, records);
    ASSERT_TRUE(build.ok) << (build.errors.empty() ? "" : build.errors[0]);
    ExpectSoundFileBlocks(env);
  }

  platform::MemEnv env;
  storage::Storage engine{env};
  BankDirectory banks{engine, kAppData};
  SepaDirectory rules{engine, kAppData};
};

}  // namespace zoz::banking::testing
