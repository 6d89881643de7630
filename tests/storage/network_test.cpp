// Network mode in one process: two engines on the same files are two
// stations (their handles' byte-range locks conflict). The station table,
// the lock protocol, refresh and publish, timeouts (with sleeps counted, not
// slept), the recovery after a station died, single-user and NoLocks
// network fileblocks.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mem_env.h"
#include "storage/check.h"
#include "storage/dialog_check.h"
#include "storage/engine.h"
#include "storage/net_locks.h"
#include "storage/station_table_format.h"
#include "storage_test_util.h"

namespace zoz::storage::testing {
namespace {

using platform::Env;
using platform::File;
using platform::IoError;
using platform::IoStatus;
using platform::MemEnv;

constexpr char kNetworkName[] = "/N";
constexpr int kKeys = 7;  // B = 2
constexpr std::int32_t kNetworkRecLen = 40;

// One station's view of the shared files. Sleeps are counted, not slept.
// Kill() ends the station as a process death does: its handles close (so
// its locks go) and nothing it does afterwards reaches the files.
class StationEnv : public platform::EnvWrapper {
 public:
  explicit StationEnv(Env* files) : EnvWrapper(files), state_(std::make_shared<State>()) {}

  void SleepMs(int) override {
    ++sleeps;
    if (on_sleep) on_sleep(sleeps);
  }
  void Kill() {
    state_->dead = true;
    for (auto& weak : state_->files) {
      if (auto f = weak.lock()) static_cast<void>((*f)->Close());
    }
  }
  // Dies just before the n-th write (counted from now) to a file whose
  // path contains `match`.
  void KillAtWrite(int n, std::string match) {
    state_->kill_at = n;
    state_->writes = 0;
    state_->match = std::move(match);
  }
  bool dead() const { return state_->dead; }

  IoStatus OpenFile(const std::string& path, platform::Access access, platform::Share share,
                    std::unique_ptr<File>* file) override {
    if (state_->dead) return {IoError::kOther, 1};
    std::unique_ptr<File> inner;
    IoStatus s = EnvWrapper::OpenFile(path, access, share, &inner);
    if (s.ok()) *file = Wrap(path, std::move(inner));
    return s;
  }
  IoStatus CreateFile(const std::string& path, std::unique_ptr<File>* file) override {
    if (state_->dead) return {IoError::kOther, 1};
    std::unique_ptr<File> inner;
    IoStatus s = EnvWrapper::CreateFile(path, &inner);
    if (s.ok()) *file = Wrap(path, std::move(inner));
    return s;
  }

  int sleeps = 0;
  std::function<void(int)> on_sleep;

 private:
  struct State {
    bool dead = false;
    int kill_at = 0;
    int writes = 0;
    std::string match;
    std::vector<std::weak_ptr<std::unique_ptr<File>>> files;
  };

  class StationFile : public File {
   public:
    StationFile(std::shared_ptr<State> state, std::string path, std::shared_ptr<std::unique_ptr<File>> inner)
        : state_(std::move(state)), path_(std::move(path)), inner_(std::move(inner)) {}
    IoStatus ReadAt(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got) override {
      if (state_->dead) return Dead();
      return (*inner_)->ReadAt(pos, buf, n, got);
    }
    IoStatus WriteAt(std::uint64_t pos, const void* buf, std::size_t n, std::size_t* put) override {
      if (!state_->dead && state_->kill_at > 0 && path_.find(state_->match) != std::string::npos &&
          ++state_->writes == state_->kill_at) {
        Die();
      }
      if (state_->dead) return Dead();
      return (*inner_)->WriteAt(pos, buf, n, put);
    }
    IoStatus Read(void* buf, std::size_t n, std::size_t* got) override {
      if (state_->dead) return Dead();
      return (*inner_)->Read(buf, n, got);
    }
    IoStatus Write(const void* buf, std::size_t n, std::size_t* put) override {
      if (state_->dead) return Dead();
      return (*inner_)->Write(buf, n, put);
    }
    IoStatus Seek(std::uint64_t pos) override { return state_->dead ? Dead() : (*inner_)->Seek(pos); }
    IoStatus Tell(std::uint64_t* pos) override { return state_->dead ? Dead() : (*inner_)->Tell(pos); }
    IoStatus Size(std::uint64_t* size) override { return state_->dead ? Dead() : (*inner_)->Size(size); }
    IoStatus Truncate(std::uint64_t pos) override {
      return state_->dead ? Dead() : (*inner_)->Truncate(pos);
    }
    IoStatus Flush() override { return state_->dead ? Dead() : (*inner_)->Flush(); }
    IoStatus Lock(std::uint64_t offset, std::uint64_t length) override {
      return state_->dead ? Dead() : (*inner_)->Lock(offset, length);
    }
    IoStatus Unlock(std::uint64_t offset, std::uint64_t length) override {
      return state_->dead ? Dead() : (*inner_)->Unlock(offset, length);
    }
    IoStatus Close() override { return state_->dead ? IoStatus::Ok() : (*inner_)->Close(); }

   private:
    static IoStatus Dead() { return {IoError::kOther, 1}; }
    void Die() {
      state_->dead = true;
      for (auto& weak : state_->files) {
        if (auto f = weak.lock()) static_cast<void>((*f)->Close());
      }
    }
    std::shared_ptr<State> state_;
    std::string path_;
    std::shared_ptr<std::unique_ptr<File>> inner_;
  };

  std::unique_ptr<File> Wrap(const std::string& path, std::unique_ptr<File> inner) {
    auto shared = std::make_shared<std::unique_ptr<File>>(std::move(inner));
    state_->files.push_back(shared);
    return std::make_unique<StationFile>(state_, path, shared);
  }

  std::shared_ptr<State> state_;
};

OpenMode Net(bool save_mode = false) {
  OpenMode m;
  m.net = true;
  m.save_mode = save_mode;
  return m;
}

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(a_.InitStorage(kNetwork, 32), 32);
    ASSERT_EQ(b_.InitStorage(kNetwork, 32), 32);
    KeyDescriptions keys{};
    for (int k = 0; k < kKeys; ++k) keys[static_cast<std::size_t>(k)] = {8, k == 6};
    a_.CreateFileBlock(kNetworkName, kNetworkRecLen, kKeys, keys);
    ASSERT_TRUE(a_.StoreOk());
    ReserveSlots(mem_, "/N.DAT", 1000);
  }

  FileBlock* Open(Storage& st, const OpenMode& mode) {
    FileBlock* fb = nullptr;
    st.OpenFileBlock(fb, kNetworkName, mode);
    EXPECT_TRUE(st.StoreOk()) << st.StoreError();
    return fb;
  }

  std::string Dialog() {
    std::string s;
    mem_.GetFileBytes("/N.DIA", &s);
    return s;
  }
  std::string SlotOf(int station) {
    return Dialog().substr(static_cast<std::size_t>(format::StationSlotOffset(station, 2)), 2);
  }
  int StationOf(Storage& st, FileBlock* fb) {
    FileBlockInfo info;
    st.GetFileBlockInfo(fb, &info);
    return info.station;
  }

  std::vector<std::pair<std::string, std::int32_t>> Entries(Storage& st, FileBlock* fb, int key) {
    std::vector<std::pair<std::string, std::int32_t>> out;
    st.ClearKey(fb, key);
    EXPECT_TRUE(st.StoreOk()) << st.StoreError();
    // The previous entry goes back in: a stale position is found again
    // from it.
    std::int32_t ref = 0;
    Key k;
    for (;;) {
      st.NextKey(fb, key, ref, k);
      if (!st.StoreOk()) {
        EXPECT_EQ(st.StoreError(), err::kEndOfIndex);
        break;
      }
      out.emplace_back(k, ref);
    }
    return out;
  }

  void Write(Storage& st, FileBlock* fb, std::function<void()> what) {
    st.LockFileBlock(fb);
    ASSERT_TRUE(st.StoreOk()) << st.StoreError();
    what();
    st.UnlockFileBlock(fb);
    ASSERT_TRUE(st.StoreOk()) << st.StoreError();
  }

  MemEnv mem_;
  StationEnv ea_{&mem_}, eb_{&mem_};
  Storage a_{ea_}, b_{eb_};
};

TEST_F(NetworkTest, TheFirstOpenWritesANewTable) {
  FileBlock* fa = Open(a_, Net());
  const std::string t = Dialog();
  ASSERT_EQ(t.size(), 2005u);  // 3 + 1001 * 2
  EXPECT_EQ(GetLe16(t, 1), 2000);
  const int s = StationOf(a_, fa);
  ASSERT_GE(s, 1);
  ASSERT_LE(s, 1000);
  EXPECT_EQ(SlotOf(s), std::string(2, '\0'));
  EXPECT_EQ(SlotOf(0), std::string(2, '\0'));
  EXPECT_EQ(SlotOf(s == 1 ? 2 : 1), "\xFF\xFF");
  // The second station finds a valid table and another number.
  FileBlock* fb = Open(b_, Net());
  EXPECT_EQ(Dialog().size(), 2005u);
  EXPECT_NE(StationOf(b_, fb), s);
  FileBlockInfo info;
  b_.GetFileBlockInfo(fb, &info);
  EXPECT_EQ(info.stations, 1000);
  a_.CloseFileBlock(fa);
  b_.CloseFileBlock(fb);
  EXPECT_TRUE(b_.StoreOk());
}

TEST_F(NetworkTest, AChangeReachesTheOtherStationThroughItsSlot) {
  FileBlock* fa = Open(a_, Net());
  FileBlock* fb = Open(b_, Net());
  const int sb = StationOf(b_, fb);
  EXPECT_TRUE(Entries(b_, fb, 2).empty());  // B's first read clears its slot
  EXPECT_EQ(SlotOf(sb), std::string(2, '\0'));

  // Writes need the fileblock lock.
  a_.AddKey(fa, 2, 5, "K");
  EXPECT_EQ(a_.StoreError(), err::kNotLocked);
  EXPECT_FALSE(a_.FileBlockLocked(fa));
  Write(a_, fa, [&] {
    EXPECT_TRUE(a_.FileBlockLocked(fa));
    a_.LockFileBlock(fa);  // already locked: nothing happens
    EXPECT_TRUE(a_.StoreOk());
    a_.AddKey(fa, 2, 5, "K");
    EXPECT_TRUE(a_.StoreOk());
  });
  // Bits 2 and NumKeys + 1 = 8 (byte 1, value 1) in every other slot.
  EXPECT_EQ(SlotOf(sb), std::string("\x04\x01", 2));
  EXPECT_EQ(SlotOf(StationOf(a_, fa)), std::string(2, '\0'));
  EXPECT_EQ(Entries(b_, fb, 2), (std::vector<std::pair<std::string, std::int32_t>>{{"K", 5}}));
  EXPECT_EQ(SlotOf(sb), std::string(2, '\0'));

  // And back: B deletes, A's cached page is dropped by its refresh.
  Write(b_, fb, [&] { b_.DeleteKey(fb, 2, 5, "K"); });
  std::int32_t ref = 0;
  a_.FindKey(fa, 2, ref, "K");
  EXPECT_EQ(a_.StoreError(), err::kKeyNotFound);
  a_.CloseFileBlock(fa);
  b_.CloseFileBlock(fb);
  EXPECT_TRUE(CheckFileBlock(mem_, kNetworkName, {}).empty());
}

TEST_F(NetworkTest, PublishOrsTheChangesIntoEveryOtherSlotInChunks) {
  FileBlock* fa = Open(a_, Net());
  const int sa = StationOf(a_, fa);
  // Other slots with bits of their own, slot 0 with a mark of its own.
  std::string t = Dialog();
  for (int s = 0; s <= 1000; ++s) {
    if (s != sa) t.replace(static_cast<std::size_t>(format::StationSlotOffset(s, 2)), 2, std::string("\x10\x00", 2));
  }
  // The dialog file is open: its bytes go through a handle of their own.
  {
    std::unique_ptr<File> f;
    ASSERT_TRUE(mem_.OpenFile("/N.DIA", platform::Access::kReadWrite, platform::Share::kShared, &f).ok());
    std::size_t n = 0;
    ASSERT_TRUE(f->WriteAt(0, t.data(), t.size(), &n).ok());
  }
  int writes = 0;
  mem_.SetFaultHook([&](const MemEnv::IoEvent& e) {
    if (e.op == MemEnv::IoOp::kWrite && e.path == "/N.DIA") ++writes;
    return MemEnv::FaultAction::Proceed();
  });
  Write(a_, fa, [&] { a_.AddKey(fa, 3, 9, "Z"); });
  mem_.SetFaultHook(nullptr);
  EXPECT_EQ(writes, 4);  // 1001 slots in chunks of 256
  // Bit 3 and bit 8 added to every other slot; slot 0 left alone.
  for (int s : {0, 1, 500, 999, 1000}) {
    if (s == sa) continue;
    EXPECT_EQ(SlotOf(s), s == 0 ? std::string("\x10\x00", 2) : std::string("\x18\x01", 2)) << s;
  }
  EXPECT_EQ(SlotOf(sa), std::string(2, '\0'));
  a_.CloseFileBlock(fa);
}

TEST_F(NetworkTest, ReadsWaitForTheWriterAndGiveUpAfter768Ms) {
  FileBlock* fa = Open(a_, Net());
  FileBlock* fb = Open(b_, Net());
  a_.LockFileBlock(fa);
  ASSERT_TRUE(a_.StoreOk());
  eb_.sleeps = 0;
  std::int32_t ref = 0;
  b_.FindKey(fb, 1, ref, "X");
  EXPECT_EQ(b_.StoreError(), err::kRefreshFailed);
  EXPECT_EQ(eb_.sleeps, 11);  // 12 tries
  eb_.sleeps = 0;
  b_.LockFileBlock(fb);
  EXPECT_EQ(b_.StoreError(), err::kLockFailed);
  EXPECT_EQ(eb_.sleeps, 47);  // 48 tries
  // An open waits for the open guard as long.
  StationEnv ec(&mem_);
  Storage c(ec);
  ASSERT_EQ(c.InitStorage(kNetwork, 8), 8);
  FileBlock* fc = nullptr;
  c.OpenFileBlock(fc, kNetworkName, Net());
  EXPECT_EQ(c.StoreError(), err::kOpenGuardFailed);
  EXPECT_EQ(ec.sleeps, 47);
  // The writer lets go during the reader's wait: the read goes on.
  eb_.sleeps = 0;
  eb_.on_sleep = [&](int n) {
    if (n == 3) a_.UnlockFileBlock(fa);
  };
  b_.FindKey(fb, 1, ref, "X");
  EXPECT_EQ(b_.StoreError(), err::kKeyNotFound);
  EXPECT_EQ(eb_.sleeps, 3);
  eb_.on_sleep = nullptr;
  a_.CloseFileBlock(fa);
  b_.CloseFileBlock(fb);
}

TEST_F(NetworkTest, AnInvalidTableIsRebuiltOnlyWhenNoStationIsActive) {
  FileBlock* fa = Open(a_, Net());
  // Damage the table behind the stations' backs.
  {
    std::unique_ptr<File> f;
    ASSERT_TRUE(mem_.OpenFile("/N.DIA", platform::Access::kReadWrite, platform::Share::kShared, &f).ok());
    ASSERT_TRUE(f->Truncate(2004).ok());
  }
  FileBlock* fb = nullptr;
  b_.OpenFileBlock(fb, kNetworkName, Net());
  EXPECT_EQ(b_.StoreError(), err::kStationsActive);
  a_.CloseFileBlock(fa);
  fb = Open(b_, Net());
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(Dialog().size(), 2005u);
  b_.CloseFileBlock(fb);

  struct Case {
    const char* name;
    std::string table;
    bool valid;  // else rebuilt
  };
  auto table = [](int stations, int b) {
    std::string t(static_cast<std::size_t>(format::StationTableSize(stations, b)), '\0');
    t.replace(1, 2, Le16(2000));
    return t;
  };
  const Case cases[] = {
      {"1000 stations", table(1000, 2), true},
      {"65534 stations", table(65534, 2), true},
      {"65535 stations", table(65535, 2), false},
      {"no station (a single-user table)", table(0, 2), false},
      {"a size between", table(10, 2) + "x", false},
      {"a table cut short", table(1000, 2).substr(0, 700), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(mem_.SetFileBytes("/N.DIA", c.table));
    fb = Open(b_, Net());
    ASSERT_NE(fb, nullptr);
    FileBlockInfo info;
    b_.GetFileBlockInfo(fb, &info);
    EXPECT_EQ(Dialog().size(), c.valid ? c.table.size() : 2005u);
    EXPECT_EQ(info.stations, c.valid ? static_cast<int>((c.table.size() - 3) / 2 - 1) : 1000);
    b_.CloseFileBlock(fb);
  }
  // Neither a table nor a log: nothing is replayed or rebuilt.
  const std::string zeros(2005, '\0');
  ASSERT_TRUE(mem_.SetFileBytes("/N.DIA", zeros));
  b_.OpenFileBlock(fb, kNetworkName, Net());
  EXPECT_EQ(b_.StoreError(), err::kLogReplayFailed);
  EXPECT_EQ(Dialog().substr(1), zeros.substr(1));
}

// An invalid table is replayed as a log; one that passes every record's
// checks but would leave an unsound tree is refused before anything changes.
TEST_F(NetworkTest, AnInvalidTableIsReplayedOnlyAsASoundLog) {
  FileBlock* fa = Open(a_, Net());
  Write(a_, fa, [&] {
    for (int i = 1; i <= 100; ++i) a_.AddKey(fa, 1, i, std::to_string(10000000 + i));
  });
  a_.CloseFileBlock(fa);
  std::string index;
  ASSERT_TRUE(mem_.GetFileBytes("/N.IX", &index));
  // Page 1 of key 1 as a leaf of one entry, whose slot lies beyond NumRec.
  const std::string log = std::string(1, '\0') + Le16(1) + Le16(1) + std::string(2, '\0') + Le32(0x7E000000) +
                          Le32(0) + "\x08" + "AAAAAAAA" + Le32(1) + Le32(0);
  ASSERT_TRUE(mem_.SetFileBytes("/N.DIA", log));
  FileBlock* fb = nullptr;
  b_.OpenFileBlock(fb, kNetworkName, Net());
  EXPECT_EQ(fb, nullptr);
  EXPECT_EQ(b_.StoreError(), err::kLogReplayFailed);
  std::string after;
  ASSERT_TRUE(mem_.GetFileBytes("/N.IX", &after));
  EXPECT_EQ(after, index);
  EXPECT_EQ(Dialog(), log);
}

TEST_F(NetworkTest, SaveModeUsesTheDialogFileAsLogWhileLocked) {
  FileBlock* fa = Open(a_, Net(true));
  FileBlock* fb = Open(b_, Net(true));
  const int sb = StationOf(b_, fb);
  a_.LockFileBlock(fa);
  ASSERT_TRUE(a_.StoreOk());
  EXPECT_EQ(Dialog().size(), 1u);
  for (int i = 0; i < 70; ++i) {
    a_.AddKey(fa, 1, 100 + i, "A" + std::to_string(1000 + i));
    ASSERT_TRUE(a_.StoreOk()) << a_.StoreError();
    EXPECT_EQ(Dialog().size(), 1u);
  }
  std::int32_t ref = 0;
  const std::string rec(kNetworkRecLen, 'r');
  a_.AddRecord(fa, ref, rec.data(), rec.size());
  ASSERT_TRUE(a_.StoreOk());
  a_.UnlockFileBlock(fa);
  ASSERT_TRUE(a_.StoreOk());
  // Everything changed for everybody else.
  EXPECT_EQ(Dialog().size(), 2005u);
  EXPECT_EQ(SlotOf(sb), "\xFF\xFF");
  EXPECT_EQ(SlotOf(StationOf(a_, fa)), std::string(2, '\0'));
  EXPECT_EQ(Entries(b_, fb, 1).size(), 70u);
  a_.CloseFileBlock(fa);
  b_.CloseFileBlock(fb);
  EXPECT_TRUE(CheckFileBlock(mem_, kNetworkName, {}).empty());
}

TEST_F(NetworkTest, AStationThatDiesInTheMiddleOfASaveModeWriteIsRecovered) {
  FileBlock* fa = Open(a_, Net(true));
  FileBlock* fb = Open(b_, Net(true));
  Write(a_, fa, [&] {
    for (int i = 0; i < 61; ++i) a_.AddKey(fa, 1, 100 + i, "A" + std::to_string(1000 + i));
  });
  const auto before = Entries(b_, fb, 1);
  ASSERT_EQ(before.size(), 61u);
  // A fills the root, then splits it and dies at its second page write:
  // the log is in the dialog file, the index half written.
  a_.LockFileBlock(fa);
  a_.AddKey(fa, 1, 500, "A0999");
  ASSERT_TRUE(a_.StoreOk());
  ea_.KillAtWrite(4, ".IX");  // two new rows, then the pages
  a_.AddKey(fa, 1, 501, "A0998");
  ASSERT_TRUE(ea_.dead());
  EXPECT_GT(Dialog().size(), 1u);

  // A read-only station cannot replay it (10430); B's next read finds no
  // table, replays the log and writes a new table.
  StationEnv ec(&mem_);
  Storage c(ec);
  ASSERT_EQ(c.InitStorage(kNetwork, 8), 8);
  FileBlock* fc = nullptr;
  OpenMode read_only = Net();
  read_only.read_only = true;
  c.OpenFileBlock(fc, kNetworkName, read_only);
  EXPECT_EQ(c.StoreError(), err::kDialogNeedsRecovery);
  auto after = Entries(b_, fb, 1);
  EXPECT_EQ(after.size(), 62u);  // A's first, committed insert stays
  EXPECT_EQ(Dialog().size(), 2005u);
  Write(b_, fb, [&] { b_.AddKey(fb, 1, 600, "B0001"); });
  EXPECT_EQ(Entries(b_, fb, 1).size(), 63u);
  // The read-only station, open before a station dies, cannot recover the
  // table on its own.
  c.OpenFileBlock(fc, kNetworkName, read_only);
  ASSERT_TRUE(c.StoreOk()) << c.StoreError();
  EXPECT_EQ(Entries(c, fc, 1).size(), 63u);
  b_.LockFileBlock(fb);
  b_.AddKey(fb, 1, 601, "B0002");
  ASSERT_TRUE(b_.StoreOk());
  eb_.KillAtWrite(1, ".IX");  // B dies in the middle of its next insert
  b_.AddKey(fb, 1, 602, "B0003");
  ASSERT_TRUE(eb_.dead());
  std::int32_t ref = 0;
  c.FindKey(fc, 1, ref, "B0001");
  EXPECT_EQ(c.StoreError(), err::kReplayReadOnly);
  c.CloseFileBlock(fc);
  // With every station gone, the next open recovers.
  StationEnv ed(&mem_);
  Storage d(ed);
  ASSERT_EQ(d.InitStorage(kNetwork, 8), 8);
  FileBlock* fd = Open(d, Net(true));
  ASSERT_NE(fd, nullptr);
  EXPECT_EQ(Entries(d, fd, 1).size(), 64u);
  d.CloseFileBlock(fd);
  EXPECT_TRUE(CheckFileBlock(mem_, kNetworkName, {}).empty());
  EXPECT_TRUE(CheckDialogFile(mem_, kNetworkName, {}).empty());
}

TEST_F(NetworkTest, SingleUserModeTakesNoLocksAndUsesStationZero) {
  MemEnv mem;
  Storage st(mem);
  ASSERT_EQ(st.InitStorage(kSingleUser, 16), 16);
  st.CreateFileBlock(kNetworkName, kNetworkRecLen, 2, Keys({{4, false}, {4, false}}));
  ReserveSlots(mem, "/N.DAT", 10);
  FileBlock* fb = nullptr;
  st.OpenFileBlock(fb, kNetworkName, Net());
  ASSERT_TRUE(st.StoreOk());
  std::string t;
  mem.GetFileBytes("/N.DIA", &t);
  EXPECT_EQ(t, std::string("\0", 1) + Le16(2000) + std::string(1, '\0'));  // S = 0, B = 1
  FileBlockInfo info;
  st.GetFileBlockInfo(fb, &info);
  EXPECT_EQ(info.station, 0);
  st.AddKey(fb, 1, 1, "A");
  EXPECT_EQ(st.StoreError(), err::kNotLocked);
  st.LockFileBlock(fb);
  ASSERT_TRUE(st.StoreOk());
  st.AddKey(fb, 1, 1, "A");
  EXPECT_TRUE(st.StoreOk());
  // Closing a locked fileblock unlocks it first.
  st.CloseFileBlock(fb);
  ASSERT_TRUE(st.StoreOk());
  EXPECT_TRUE(CheckFileBlock(mem, kNetworkName, {}).empty());
  // A network table of 1000 stations is rebuilt for single-user use.
  ASSERT_TRUE(mem.SetFileBytes("/N.DIA", std::string(1, '\0') + Le16(2000) + std::string(1001, '\0')));
  st.OpenFileBlock(fb, kNetworkName, Net());
  ASSERT_TRUE(st.StoreOk());
  mem.GetFileBytes("/N.DIA", &t);
  EXPECT_EQ(t.size(), 4u);
  EXPECT_FALSE(st.RecordLocked(fb, 1));
  st.UnlockAllRecords(fb);
  EXPECT_TRUE(st.StoreOk());
  st.CloseFileBlock(fb);
}

TEST_F(NetworkTest, NoLocksFileblocksNeitherLockNorWait) {
  FileBlock* fa = Open(a_, Net());
  Write(a_, fa, [&] { a_.AddKey(fa, 1, 1, "A"); });
  a_.LockFileBlock(fa);
  OpenMode mode = Net();
  mode.no_locks = true;
  FileBlock* fb = Open(b_, mode);
  eb_.sleeps = 0;
  std::int32_t ref = 0;
  b_.FindKey(fb, 1, ref, "A");
  EXPECT_TRUE(b_.StoreOk()) << b_.StoreError();
  EXPECT_EQ(eb_.sleeps, 0);
  b_.LockFileBlock(fb);  // does nothing
  EXPECT_TRUE(b_.StoreOk());
  EXPECT_FALSE(b_.FileBlockLocked(fb));
  b_.AddKey(fb, 1, 2, "B");
  EXPECT_EQ(b_.StoreError(), err::kReadOnly);
  b_.CloseFileBlock(fb);
  a_.CloseFileBlock(fa);
  // A plain fileblock needs no lock for its writes, and LockFileBlock does
  // nothing for it.
  FileBlock* fp = Open(b_, {});
  b_.LockFileBlock(fp);
  EXPECT_FALSE(b_.FileBlockLocked(fp));
  b_.AddKey(fp, 1, 3, "C");
  EXPECT_TRUE(b_.StoreOk());
  b_.CloseFileBlock(fp);
}

}  // namespace
}  // namespace zoz::storage::testing

namespace zoz::storage::testing {
namespace {

// The same protocol on the platform's files and byte-range locks (which on
// Windows also keep other handles from reading a locked range).
TEST(NetworkNativeTest, TwoStationsOnThePlatformsFiles) {
  TempDir dir;
  const std::string name = dir / "N";
  StationEnv ea(platform::Env::Default()), eb(platform::Env::Default());
  Storage a(ea), b(eb);
  ASSERT_EQ(a.InitStorage(kNetwork, 16), 16);
  ASSERT_EQ(b.InitStorage(kNetwork, 16), 16);
  a.CreateFileBlock(name, kNetworkRecLen, 2, Keys({{8, false}, {8, true}}));
  ASSERT_TRUE(a.StoreOk());
  for (bool save_mode : {false, true}) {
    SCOPED_TRACE(save_mode ? "save mode" : "plain");
    FileBlock* fa = nullptr;
    FileBlock* fb = nullptr;
    a.OpenFileBlock(fa, name, Net(save_mode));
    ASSERT_TRUE(a.StoreOk()) << a.StoreError();
    b.OpenFileBlock(fb, name, Net(save_mode));
    ASSERT_TRUE(b.StoreOk()) << b.StoreError();
    const std::string rec(kNetworkRecLen, 'a');
    for (int i = 0; i < 100; ++i) {
      a.LockFileBlock(fa);
      ASSERT_TRUE(a.StoreOk()) << a.StoreError();
      std::int32_t ref = 0;
      a.AddRecord(fa, ref, rec.data(), rec.size());
      a.AddKey(fa, 1, ref, (save_mode ? "S" : "P") + std::to_string(1000 + i));
      ASSERT_TRUE(a.StoreOk()) << a.StoreError();
      a.UnlockFileBlock(fa);
      ASSERT_TRUE(a.StoreOk()) << a.StoreError();
      std::int32_t found = 0;
      b.FindKey(fb, 1, found, (save_mode ? "S" : "P") + std::to_string(1000 + i));
      ASSERT_TRUE(b.StoreOk()) << b.StoreError();
      EXPECT_EQ(found, ref);
    }
    // A reader waits while the writer holds the lock, and gives up.
    a.LockFileBlock(fa);
    eb.sleeps = 0;
    std::int32_t found = 0;
    b.FindKey(fb, 1, found, "P1000");
    EXPECT_EQ(b.StoreError(), err::kRefreshFailed);
    EXPECT_EQ(eb.sleeps, 11);
    a.UnlockFileBlock(fa);
    a.CloseFileBlock(fa);
    b.CloseFileBlock(fb);
    ASSERT_TRUE(b.StoreOk());
    EXPECT_TRUE(CheckFileBlock(*platform::Env::Default(), name, {}).empty());
  }
}

}  // namespace
}  // namespace zoz::storage::testing
