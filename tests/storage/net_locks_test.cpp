// Network locks: the lock regions, the bookkeeping with use counts, the
// retry timing and the station number search, on two handles of one file
// (which conflict like two stations) in the in-memory and the native env.
#include "storage/net_locks.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mem_env.h"
#include "storage/station_table_format.h"
#include "storage_test_util.h"

namespace zoz::storage::detail {
namespace {

using platform::Access;
using platform::Env;
using platform::File;
using platform::Share;

// Counts the sleeps instead of sleeping; a test may act at the n-th sleep.
class SleepCounter : public platform::EnvWrapper {
 public:
  explicit SleepCounter(Env* target) : EnvWrapper(target) {}
  void SleepMs(int ms) override {
    ++sleeps;
    slept_ms += ms;
    if (on_sleep) on_sleep(sleeps);
  }
  int sleeps = 0;
  int slept_ms = 0;
  std::function<void(int)> on_sleep;
};

TEST(NetLockRegionsTest, OffsetsOfTheRegions) {
  // 7 keys: B = 2, S = 1000.
  const int b = format::StationSlotBytes(7);
  EXPECT_EQ(OpenGuardRange(), (LockRange{3, 1}));
  EXPECT_EQ(TableLockRange(1000, b), (LockRange{3, 2002}));
  EXPECT_EQ(ReadLockRange(17, b), (LockRange{37, 2}));
  EXPECT_EQ(StationMarkRange(17), (LockRange{2147483630, 1}));
  EXPECT_EQ(StationMarkRange(format::kMaxStations).offset, kActivityProbe.offset);
  EXPECT_EQ(kActivityProbe, (LockRange{2147418113, 65535}));
  EXPECT_EQ(OtherSlotsRanges(17, 1000, b), (std::vector<LockRange>{{3, 34}, {39, 1966}}));
  EXPECT_EQ(OtherSlotsRanges(1000, 1000, b), (std::vector<LockRange>{{3, 2000}}));
  EXPECT_EQ(kTableLockLimitMs, 3072);
}

class NetLocksTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      env_ = Env::Default();
      path_ = dir_ / "T.DIA";
    } else {
      env_ = &mem_;
      path_ = "/T.DIA";
    }
    std::unique_ptr<File> f;
    ASSERT_TRUE(env_->CreateFile(path_, &f).ok());
    ASSERT_TRUE(f->Close().ok());
    ASSERT_TRUE(env_->OpenFile(path_, Access::kReadWrite, Share::kShared, &a_).ok());
    ASSERT_TRUE(env_->OpenFile(path_, Access::kReadWrite, Share::kShared, &b_).ok());
    locks_a_.SetReal(true);
    locks_b_.SetReal(true);
  }

  storage::testing::TempDir dir_;
  platform::MemEnv mem_;
  Env* env_ = nullptr;
  std::string path_;
  std::unique_ptr<File> a_, b_;
  LockTable locks_a_, locks_b_;  // two engines: two stations
  std::vector<std::unique_ptr<std::unique_ptr<File>>> handles_;
  std::vector<std::unique_ptr<LockTable>> tables_;
};

TEST_P(NetLocksTest, UseCountsPerRangeAndHandle) {
  const LockRange table = TableLockRange(1000, 2);
  ASSERT_EQ(locks_a_.Lock(a_.get(), table), LockResult::kOk);
  ASSERT_EQ(locks_a_.Lock(a_.get(), table), LockResult::kOk);
  EXPECT_EQ(locks_a_.UseCount(a_.get(), 3), 2);
  // The same start with another length is refused by the bookkeeping.
  EXPECT_EQ(locks_a_.Lock(a_.get(), OpenGuardRange()), LockResult::kFailed);
  EXPECT_EQ(locks_b_.Lock(b_.get(), ReadLockRange(5, 2)), LockResult::kBusy);

  ASSERT_EQ(locks_a_.Unlock(a_.get(), table), LockResult::kOk);
  EXPECT_EQ(locks_a_.UseCount(a_.get(), 3), 1);
  EXPECT_EQ(locks_b_.Lock(b_.get(), ReadLockRange(5, 2)), LockResult::kBusy);
  ASSERT_EQ(locks_a_.Unlock(a_.get(), table), LockResult::kOk);
  EXPECT_EQ(locks_a_.UseCount(a_.get(), 3), 0);
  EXPECT_EQ(locks_b_.Lock(b_.get(), ReadLockRange(5, 2)), LockResult::kOk);
  // Unlocking what is not held fails.
  EXPECT_EQ(locks_a_.Unlock(a_.get(), table), LockResult::kFailed);
  EXPECT_EQ(locks_b_.Unlock(b_.get(), ReadLockRange(5, 3)), LockResult::kFailed);
}

TEST_P(NetLocksTest, ReadersDoNotBlockEachOtherButTheTableLockExcludesThem) {
  ASSERT_EQ(locks_a_.Lock(a_.get(), ReadLockRange(1, 2)), LockResult::kOk);
  ASSERT_EQ(locks_b_.Lock(b_.get(), ReadLockRange(2, 2)), LockResult::kOk);
  EXPECT_EQ(locks_b_.Lock(b_.get(), TableLockRange(1000, 2)), LockResult::kBusy);
  // The open guard lies in slot 0: no reader is in its way, a writer is.
  EXPECT_EQ(locks_b_.Lock(b_.get(), OpenGuardRange()), LockResult::kOk);
  EXPECT_EQ(locks_b_.Unlock(b_.get(), OpenGuardRange()), LockResult::kOk);
  ASSERT_EQ(locks_a_.Unlock(a_.get(), ReadLockRange(1, 2)), LockResult::kOk);
  ASSERT_EQ(locks_b_.Unlock(b_.get(), ReadLockRange(2, 2)), LockResult::kOk);
  ASSERT_EQ(locks_a_.Lock(a_.get(), TableLockRange(1000, 2)), LockResult::kOk);
  EXPECT_EQ(locks_b_.Lock(b_.get(), OpenGuardRange()), LockResult::kBusy);
  // Locking all other slots while holding the own read lock.
  ASSERT_EQ(locks_a_.Unlock(a_.get(), TableLockRange(1000, 2)), LockResult::kOk);
  ASSERT_EQ(locks_a_.Lock(a_.get(), ReadLockRange(7, 2)), LockResult::kOk);
  for (const LockRange& r : OtherSlotsRanges(7, 1000, 2)) {
    EXPECT_EQ(locks_a_.Lock(a_.get(), r), LockResult::kOk);
  }
  EXPECT_EQ(locks_b_.Lock(b_.get(), ReadLockRange(1000, 2)), LockResult::kBusy);
}

TEST_P(NetLocksTest, WaitingRetriesEvery64MsUpToTheLimit) {
  SleepCounter clock(env_);
  ASSERT_EQ(locks_a_.Lock(a_.get(), TableLockRange(1000, 2)), LockResult::kOk);

  struct Case {
    int limit_ms;
    int sleeps;  // tries - 1
  };
  for (const Case& c : {Case{kReadLockLimitMs, 11}, Case{kTableLockLimitMs, 47}}) {
    clock.sleeps = 0;
    clock.slept_ms = 0;
    EXPECT_EQ(locks_b_.LockWaiting(clock, b_.get(), ReadLockRange(3, 2), c.limit_ms),
              LockResult::kBusy);
    EXPECT_EQ(clock.sleeps, c.sleeps) << c.limit_ms;
    EXPECT_EQ(clock.slept_ms, c.sleeps * kRetryDelayMs);
  }

  // The holder lets go while the other waits: the next try succeeds.
  clock.sleeps = 0;
  clock.on_sleep = [&](int n) {
    if (n == 5) {
      EXPECT_EQ(locks_a_.Unlock(a_.get(), TableLockRange(1000, 2)), LockResult::kOk);
    }
  };
  EXPECT_EQ(locks_b_.LockWaiting(clock, b_.get(), ReadLockRange(3, 2), kReadLockLimitMs),
            LockResult::kOk);
  EXPECT_EQ(clock.sleeps, 5);
}

TEST_P(NetLocksTest, StationSearchGoesDownFromTheStartAndAround) {
  // Every station is one handle with its own bookkeeping.
  auto station = [&](int start) {
    auto h = std::make_unique<std::unique_ptr<File>>();
    EXPECT_TRUE(env_->OpenFile(path_, Access::kReadWrite, Share::kShared, h.get()).ok());
    auto t = std::make_unique<LockTable>();
    t->SetReal(true);
    const int s = TakeStationNumber(*t, h->get(), 5, start);
    handles_.push_back(std::move(h));
    tables_.push_back(std::move(t));
    return s;
  };
  EXPECT_EQ(station(3), 3);
  EXPECT_EQ(station(3), 2);
  EXPECT_EQ(station(3), 1);
  EXPECT_EQ(station(3), 5);  // around from the top
  EXPECT_EQ(station(1), 4);
  EXPECT_EQ(station(2), 0);  // all taken

  // Any held mark keeps the activity probe from succeeding; the table lock
  // does not.
  EXPECT_EQ(locks_a_.Lock(a_.get(), kActivityProbe), LockResult::kBusy);
  for (std::size_t i = 0; i < handles_.size(); ++i) tables_[i]->ReleaseAll(handles_[i]->get());
  EXPECT_EQ(tables_[0]->HeldRanges(handles_[0]->get()), 0u);
  ASSERT_EQ(locks_b_.Lock(b_.get(), TableLockRange(1000, 2)), LockResult::kOk);
  EXPECT_EQ(locks_a_.Lock(a_.get(), kActivityProbe), LockResult::kOk);
}

TEST_P(NetLocksTest, SingleUserModeTakesNoLocks) {
  LockTable single;
  ASSERT_EQ(single.Lock(a_.get(), TableLockRange(0, 2)), LockResult::kOk);
  ASSERT_EQ(single.Lock(a_.get(), OpenGuardRange()), LockResult::kOk);
  EXPECT_EQ(single.UseCount(a_.get(), 3), 0);
  EXPECT_EQ(locks_b_.Lock(b_.get(), TableLockRange(0, 2)), LockResult::kOk);
  EXPECT_EQ(single.Unlock(a_.get(), TableLockRange(0, 2)), LockResult::kOk);
}

INSTANTIATE_TEST_SUITE_P(Envs, NetLocksTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Native" : "InMemory";
                         });

}  // namespace
}  // namespace zoz::storage::detail
