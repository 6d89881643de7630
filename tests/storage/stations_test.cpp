// Several stations as real processes on one network fileblock (POSIX only:
// the stations are forked). Each station writes its own entries under the
// fileblock lock and reads everyone's without it; at the end every
// station's surviving work is present, nothing is lost or doubled, and the
// fileblock is sound. A second test kills a station with SIGKILL in the
// middle of a save-mode write while it holds the fileblock lock.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/posix_temp_dir.h"
#include "storage/check.h"
#include "storage/engine.h"
#include "storage_test_util.h"

namespace zoz::storage::testing {
namespace {

constexpr int kStations = 4;
constexpr int kRounds = 3000;  // per station; each a locked write or a read
constexpr std::int32_t kStationRecLen = 32;

std::string KeyFor(int station, int seq) {
  char b[16];
  std::snprintf(b, sizeof b, "S%d%06d", station, seq);
  return b;
}

// A record: its key (8 bytes, padded with blanks), station, version.
std::string Record(const std::string& key, int station, int version) {
  std::string r(kStationRecLen, '\0');
  std::string k = key;
  k.resize(8, ' ');
  r.replace(0, 8, k);
  r.replace(8, 4, Le32(station));
  r.replace(12, 4, Le32(version));
  return r;
}
std::string RecordKey(const std::string& r) {
  std::string k = r.substr(0, 8);
  while (!k.empty() && k.back() == ' ') k.pop_back();
  return k;
}

// Kills its own process at the n-th write to the index file once armed.
class DyingEnv : public platform::EnvWrapper {
 public:
  explicit DyingEnv(Env* target) : EnvWrapper(target) {}
  void Arm(int nth_index_write) {
    armed_ = true;
    left_ = nth_index_write;
  }
  platform::IoStatus OpenFile(const std::string& path, platform::Access access, platform::Share share,
                              std::unique_ptr<platform::File>* file) override {
    std::unique_ptr<platform::File> inner;
    platform::IoStatus s = EnvWrapper::OpenFile(path, access, share, &inner);
    if (s.ok()) *file = std::make_unique<DyingFile>(this, path, std::move(inner));
    return s;
  }

 private:
  class DyingFile : public platform::File {
   public:
    DyingFile(DyingEnv* env, std::string path, std::unique_ptr<platform::File> inner)
        : env_(env), index_(path.find(".IX") != std::string::npos), inner_(std::move(inner)) {}
    platform::IoStatus ReadAt(std::uint64_t p, void* b, std::size_t n, std::size_t* g) override {
      return inner_->ReadAt(p, b, n, g);
    }
    platform::IoStatus WriteAt(std::uint64_t p, const void* b, std::size_t n, std::size_t* w) override {
      if (index_ && env_->armed_ && --env_->left_ == 0) ::kill(::getpid(), SIGKILL);
      return inner_->WriteAt(p, b, n, w);
    }
    platform::IoStatus Read(void* b, std::size_t n, std::size_t* g) override { return inner_->Read(b, n, g); }
    platform::IoStatus Write(const void* b, std::size_t n, std::size_t* w) override {
      return inner_->Write(b, n, w);
    }
    platform::IoStatus Seek(std::uint64_t p) override { return inner_->Seek(p); }
    platform::IoStatus Tell(std::uint64_t* p) override { return inner_->Tell(p); }
    platform::IoStatus Size(std::uint64_t* s) override { return inner_->Size(s); }
    platform::IoStatus Truncate(std::uint64_t p) override { return inner_->Truncate(p); }
    platform::IoStatus Flush() override { return inner_->Flush(); }
    platform::IoStatus Lock(std::uint64_t o, std::uint64_t l) override { return inner_->Lock(o, l); }
    platform::IoStatus Unlock(std::uint64_t o, std::uint64_t l) override { return inner_->Unlock(o, l); }
    platform::IoStatus Close() override { return inner_->Close(); }

   private:
    DyingEnv* env_;
    bool index_;
    std::unique_ptr<platform::File> inner_;
  };

  bool armed_ = false;
  int left_ = 0;
};

struct Outcome {
  int timeouts = 0;        // lock or read-lock timeouts, each retried
  std::string error;       // empty: the station's work went as expected
};

// Appends a line to a file with one write (so it survives a SIGKILL whole).
void AppendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  const std::string l = line + "\n";
  static_cast<void>(::write(fd, l.data(), l.size()));
  ::close(fd);
}

class Station {
 public:
  Station(int number, const std::string& dir, bool save_mode, DyingEnv* env)
      : number_(number), dir_(dir), save_mode_(save_mode), env_(env), st_(*env), random_(number * 7919) {}

  // The station's work; the model of its live entries goes to
  // dir/model.<number>, line by line as each write completes.
  Outcome Run(int rounds, int die_in_round) {
    if (st_.InitStorage(kNetwork, 64) != 64) return Fail("InitStorage");
    OpenMode mode;
    mode.net = true;
    mode.save_mode = save_mode_;
    st_.OpenFileBlock(fb_, dir_ + "/F", mode);
    if (!st_.StoreOk()) return Fail("open " + std::to_string(st_.StoreError()));
    // Every station has the fileblock open before any starts its work (a
    // station dying before another opened would leave that one a table in
    // need of recovery while stations are active: 10360, as it should).
    AppendLine(dir_ + "/open." + std::to_string(number_), "open");
    for (int waited = 0; waited < 20000; ++waited) {
      int open = 0;
      for (int s = 0; s < kStations; ++s) {
        open += ::access((dir_ + "/open." + std::to_string(s)).c_str(), F_OK) == 0 ? 1 : 0;
      }
      if (open == kStations) break;
      ::usleep(1000);
    }
    for (int round = 0; round < rounds && out_.error.empty(); ++round) {
      if (round == die_in_round) env_->Arm(2);
      const unsigned r = random_() % 100;
      if (r < 35 || mine_.empty()) {
        Add();
      } else if (r < 50) {
        Update();
      } else if (r < 62) {
        Delete();
      } else if (r < 95) {
        Find();
      } else {
        Walk();
      }
    }
    if (out_.error.empty()) Walk();
    st_.CloseFileBlock(fb_);
    if (out_.error.empty() && !st_.StoreOk()) Fail("close " + std::to_string(st_.StoreError()));
    return out_;
  }

 private:
  Outcome Fail(const std::string& what) {
    if (out_.error.empty()) out_.error = "station " + std::to_string(number_) + ": " + what;
    return out_;
  }
  // Whether the last call failed by a timeout (then it is retried).
  bool TimedOut() {
    const std::int32_t e = st_.StoreError();
    if (e == err::kLockFailed || e == err::kRefreshFailed) {
      ++out_.timeouts;
      return true;
    }
    return false;
  }
  bool Lock() {
    for (int tries = 0; tries < 20; ++tries) {
      st_.LockFileBlock(fb_);
      if (st_.StoreOk()) return true;
      if (!TimedOut()) break;
    }
    Fail("lock " + std::to_string(st_.StoreError()));
    return false;
  }
  void Unlock() {
    st_.UnlockFileBlock(fb_);
    if (!st_.StoreOk()) Fail("unlock " + std::to_string(st_.StoreError()));
  }
  void Model(const char* op, const std::string& key, std::int32_t ref, int version) {
    AppendLine(dir_ + "/model." + std::to_string(number_),
               std::string(op) + " " + key + " " + std::to_string(ref) + " " + std::to_string(version));
  }

  void Add() {
    const std::string key = KeyFor(number_, seq_++);
    if (!Lock()) return;
    std::int32_t ref = 0;
    const std::string rec = Record(key, number_, 0);
    st_.AddRecord(fb_, ref, rec.data(), rec.size());
    if (!st_.StoreOk()) return static_cast<void>(Fail("AddRecord " + std::to_string(st_.StoreError())));
    st_.AddKey(fb_, 1, ref, key);
    if (!st_.StoreOk()) return static_cast<void>(Fail("AddKey " + std::to_string(st_.StoreError())));
    Unlock();
    mine_[key] = {ref, 0};
    Model("A", key, ref, 0);
  }
  std::map<std::string, std::pair<std::int32_t, int>>::iterator Pick() {
    auto it = mine_.begin();
    std::advance(it, static_cast<long>(random_() % mine_.size()));
    return it;
  }
  void Update() {
    auto it = Pick();
    if (!Lock()) return;
    const int version = it->second.second + 1;
    const std::string rec = Record(it->first, number_, version);
    st_.PutRecord(fb_, it->second.first, rec.data(), rec.size());
    if (!st_.StoreOk()) return static_cast<void>(Fail("PutRecord " + std::to_string(st_.StoreError())));
    Unlock();
    it->second.second = version;
    Model("U", it->first, it->second.first, version);
  }
  void Delete() {
    auto it = Pick();
    if (!Lock()) return;
    st_.DeleteKey(fb_, 1, it->second.first, it->first);
    if (!st_.StoreOk()) return static_cast<void>(Fail("DeleteKey " + std::to_string(st_.StoreError())));
    Unlock();
    Model("D", it->first, it->second.first, 0);
    mine_.erase(it);
  }
  // Everyone's entry: when found, its record carries its key.
  void Find() {
    const int other = static_cast<int>(random_() % kStations);
    const std::string key = KeyFor(other, static_cast<int>(random_() % (seq_ + 5)));
    std::int32_t ref = 0;
    for (int tries = 0; tries < 20; ++tries) {
      st_.FindKey(fb_, 1, ref, key);
      if (st_.StoreOk() || !TimedOut()) break;
    }
    if (!st_.StoreOk()) {
      if (st_.StoreError() != err::kKeyNotFound) Fail("FindKey " + std::to_string(st_.StoreError()));
      return;
    }
    CheckRecord(key, ref);
  }
  void CheckRecord(const std::string& key, std::int32_t ref) {
    std::string rec(kStationRecLen, '\0');
    for (int tries = 0; tries < 20; ++tries) {
      st_.GetRecord(fb_, ref, rec.data(), rec.size());
      if (st_.StoreOk() || !TimedOut()) break;
    }
    if (!st_.StoreOk()) return static_cast<void>(Fail("GetRecord " + std::to_string(st_.StoreError())));
    if (RecordKey(rec) != key) Fail("entry " + key + " points at the record of " + RecordKey(rec));
  }
  // A walk over key 1, one entry per operation: always ascending, and
  // every entry's record carries its key.
  void Walk() {
    std::string last;
    std::int32_t ref = 0;
    Key key;
    st_.ClearKey(fb_, 1);
    for (int n = 0; n < 100000 && out_.error.empty(); ++n) {
      st_.NextKey(fb_, 1, ref, key);
      if (!st_.StoreOk()) {
        if (st_.StoreError() == err::kEndOfIndex) return;
        if (TimedOut()) continue;  // the position is kept: the walk goes on
        return static_cast<void>(Fail("NextKey " + std::to_string(st_.StoreError())));
      }
      if (n > 0 && !(last < std::string(key))) return static_cast<void>(Fail("walk out of order at " + std::string(key)));
      last = key;
      CheckRecord(key, ref);
    }
  }

  int number_;
  std::string dir_;
  bool save_mode_;
  DyingEnv* env_;
  Storage st_;
  FileBlock* fb_ = nullptr;
  std::mt19937 random_;
  int seq_ = 0;
  std::map<std::string, std::pair<std::int32_t, int>> mine_;
  Outcome out_;
};

// Runs the stations as processes; the one numbered `victim` (if any) dies
// in round `die_in_round`. Returns each station's result line.
std::vector<std::string> RunStations(const std::string& dir, bool save_mode, int victim,
                                     int die_in_round) {
  std::vector<pid_t> pids;
  for (int s = 0; s < kStations; ++s) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int code = 0;
      {
        DyingEnv env(platform::Env::Default());
        Station station(s, dir, save_mode, &env);
        const Outcome out = station.Run(kRounds, s == victim ? die_in_round : -1);
        AppendLine(dir + "/result." + std::to_string(s),
                   out.error.empty() ? "ok " + std::to_string(out.timeouts) : out.error);
        code = out.error.empty() ? 0 : 1;
      }
      ::_exit(code);
    }
    pids.push_back(pid);
  }
  std::vector<std::string> results;
  for (int s = 0; s < kStations; ++s) {
    int status = 0;
    ::waitpid(pids[static_cast<std::size_t>(s)], &status, 0);
    std::ifstream in(dir + "/result." + std::to_string(s));
    std::string line;
    std::getline(in, line);
    if (WIFSIGNALED(status)) line = "killed by signal " + std::to_string(WTERMSIG(status));
    results.push_back(line);
  }
  return results;
}

// The entries the stations' models say are live: key -> (ref, version).
std::map<std::string, std::pair<std::int32_t, int>> Expected(const std::string& dir) {
  std::map<std::string, std::pair<std::int32_t, int>> live;
  for (int s = 0; s < kStations; ++s) {
    std::ifstream in(dir + "/model." + std::to_string(s));
    std::string op, key;
    std::int32_t ref = 0;
    int version = 0;
    while (in >> op >> key >> ref >> version) {
      if (op == "D") {
        live.erase(key);
      } else {
        live[key] = {ref, version};
      }
    }
  }
  return live;
}

void CheckFinalState(const std::string& dir, bool save_mode, bool expect_victim_work) {
  const auto expected = Expected(dir);
  ASSERT_FALSE(expected.empty());
  Storage st(*platform::Env::Default());
  ASSERT_EQ(st.InitStorage(kNetwork, 64), 64);
  FileBlock* fb = nullptr;
  OpenMode mode;
  mode.net = true;
  mode.save_mode = save_mode;
  st.OpenFileBlock(fb, dir + "/F", mode);
  ASSERT_TRUE(st.StoreOk()) << st.StoreError();
  std::map<std::string, std::pair<std::int32_t, int>> found;
  st.ClearKey(fb, 1);
  std::int32_t ref = 0;
  Key key;
  for (;;) {
    st.NextKey(fb, 1, ref, key);
    if (!st.StoreOk()) break;
    std::string rec(kStationRecLen, '\0');
    st.GetRecord(fb, ref, rec.data(), rec.size());
    ASSERT_TRUE(st.StoreOk());
    EXPECT_EQ(RecordKey(rec), std::string(key));
    EXPECT_TRUE(found.emplace(key, std::make_pair(ref, GetLe32(rec, 12))).second) << "doubled " << key;
  }
  EXPECT_EQ(st.StoreError(), err::kEndOfIndex);
  EXPECT_EQ(found, expected);
  static_cast<void>(expect_victim_work);
  st.CloseFileBlock(fb);
  ASSERT_TRUE(st.StoreOk());
  // A valid table of 3 + (S + 1) * B bytes (2 keys: B = 1).
  std::uint64_t size = 0;
  ASSERT_TRUE(platform::Env::Default()->GetFileSize(dir + "/F.DIA", &size).ok());
  EXPECT_EQ(size, 3u + 1001u);
  const auto problems = CheckFileBlock(*platform::Env::Default(), dir + "/F", {});
  EXPECT_TRUE(problems.empty()) << problems.front().Line();
}

class StationsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Storage st(*platform::Env::Default());
    ASSERT_EQ(st.InitStorage(kNetwork, 16), 16);
    st.CreateFileBlock(dir_ / "F", kStationRecLen, 2, Keys({{8, false}, {4, true}}));
    ASSERT_TRUE(st.StoreOk());
  }
  platform::testing::TempDir dir_;
};

class StationsTest : public StationsFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(StationsTest, FourStationsWriteTheirOwnAndReadEveryonesEntries) {
  const bool save_mode = GetParam();
  const auto results = RunStations(dir_.path(), save_mode, -1, -1);
  int timeouts = 0;
  for (const std::string& r : results) {
    ASSERT_EQ(r.rfind("ok ", 0), 0u) << r;
    timeouts += std::stoi(r.substr(3));
  }
  std::printf("stations: %d, rounds each: %d, save mode: %d, timeouts retried: %d\n", kStations, kRounds,
              save_mode, timeouts);
  CheckFinalState(dir_.path(), save_mode, true);
}

// In save mode, where an interrupted write can be undone.
TEST_F(StationsFixture, AStationKilledWhileItHoldsTheLockInTheMiddleOfAWrite) {
  const int victim = 2;
  const auto results = RunStations(dir_.path(), true, victim, kRounds / 3);
  for (int s = 0; s < kStations; ++s) {
    const std::string& r = results[static_cast<std::size_t>(s)];
    if (s == victim) {
      EXPECT_EQ(r, "killed by signal 9");
      continue;
    }
    ASSERT_EQ(r.rfind("ok ", 0), 0u) << r;
    // The dead station's locks go with it: a survivor waits out a lock
    // timeout at most once.
    EXPECT_LE(std::stoi(r.substr(3)), 1) << "station " << s;
  }
  CheckFinalState(dir_.path(), true, false);
}

INSTANTIATE_TEST_SUITE_P(Modes, StationsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "SaveMode" : "Plain";
                         });

}  // namespace
}  // namespace zoz::storage::testing

#endif  // _WIN32
