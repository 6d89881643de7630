// Save mode: the log's records as written, the dialog file's states, the
// rollback of failed operations (10001 ... 10004), and the replay's checks.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mem_env.h"
#include "storage/check.h"
#include "storage/dialog_check.h"
#include "storage/engine.h"
#include "storage/index_format.h"
#include "storage/save_log.h"
#include "storage_test_util.h"

namespace zoz::storage::testing {
namespace {

using platform::MemEnv;

constexpr char kSaveName[] = "/S";
constexpr std::int32_t kSaveRecLen = 40;
constexpr std::int32_t kReserved = 1000;  // slots the keys of the tests refer to

std::string SaveKey(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "K%05d", i);
  return b;
}

class SaveModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(st_.InitStorage(kSingleUser, 16), 16);
    st_.CreateFileBlock(kSaveName, kSaveRecLen, 1, Keys({{6, false}}));
    ASSERT_TRUE(st_.StoreOk());
    ReserveSlots(mem_, "/S.DAT", kReserved);
    fb_ = OpenSave();
    ASSERT_NE(fb_, nullptr);
  }

  FileBlock* OpenSave(bool read_only = false) {
    FileBlock* fb = nullptr;
    OpenMode mode;
    mode.save_mode = true;
    mode.read_only = read_only;
    st_.OpenFileBlock(fb, kSaveName, mode);
    return fb;
  }

  std::string File(const std::string& path) {
    std::string s;
    mem_.GetFileBytes(path, &s);
    return s;
  }

  // The dialog file as it stands when the next commit truncates it.
  void CaptureLogAtCommit() {
    mem_.SetFaultHook([this](const MemEnv::IoEvent& e) {
      if (e.op == MemEnv::IoOp::kTruncate && e.path == "/S.DIA") log_ = File("/S.DIA");
      return MemEnv::FaultAction::Proceed();
    });
  }

  // Fails the first event that `match` accepts, and with `every` all later
  // ones it accepts too.
  void FailWhen(std::function<bool(const MemEnv::IoEvent&)> match, bool every = false) {
    bool done = false;
    mem_.SetFaultHook([match, every, done](const MemEnv::IoEvent& e) mutable {
      if ((!done || every) && match(e)) {
        done = true;
        return MemEnv::FaultAction::Fail(platform::IoStatus(platform::IoError::kOther, 5));
      }
      return MemEnv::FaultAction::Proceed();
    });
  }

  std::vector<std::pair<std::string, std::int32_t>> Entries(FileBlock* fb) {
    std::vector<std::pair<std::string, std::int32_t>> out;
    st_.ClearKey(fb, 1);
    std::int32_t ref = 0;
    Key key;
    for (;;) {
      st_.NextKey(fb, 1, ref, key);
      if (!st_.StoreOk()) break;
      out.emplace_back(key, ref);
    }
    return out;
  }

  FileBlockInfo Info(FileBlock* fb) {
    FileBlockInfo info;
    st_.GetFileBlockInfo(fb, &info);
    return info;
  }

  void ExpectSound() {
    st_.CloseFileBlock(fb_);
    ASSERT_TRUE(st_.StoreOk()) << st_.StoreError();
    const auto problems = CheckFileBlock(mem_, kSaveName, {});
    EXPECT_TRUE(problems.empty()) << problems.front().Line();
    fb_ = OpenSave();
    ASSERT_NE(fb_, nullptr) << st_.StoreError();
  }

  MemEnv mem_;
  Storage st_{mem_};
  FileBlock* fb_ = nullptr;
  std::string log_;
};

TEST_F(SaveModeTest, DialogFileIsOneByteAfterEveryOperation) {
  EXPECT_EQ(File("/S.DIA").size(), 1u);
  std::int32_t ref = 0;
  const std::string rec(kSaveRecLen, 'r');
  st_.AddRecord(fb_, ref, rec.data(), rec.size());
  ASSERT_TRUE(st_.StoreOk());
  EXPECT_EQ(File("/S.DIA").size(), 1u);
  st_.AddKey(fb_, 1, ref, "A");
  EXPECT_EQ(File("/S.DIA").size(), 1u);
  // An entry already present and one not present are no failures here:
  // they commit too.
  st_.AddKey(fb_, 1, ref, "A");
  EXPECT_EQ(st_.StoreError(), err::kKeyPresent);
  st_.DeleteKey(fb_, 1, ref, "B");
  EXPECT_EQ(st_.StoreError(), err::kDeleteNotFound);
  EXPECT_EQ(File("/S.DIA").size(), 1u);
  // Records and headers are on disk after each operation: the data header
  // says so without a flush (InUse stays 0 in save mode).
  const std::string data = File("/S.DAT");
  EXPECT_EQ(GetLe32(data, 8), kReserved + 1);  // NumRec
  EXPECT_EQ(data[20], 0);          // InUse
  st_.CloseFileBlock(fb_);
  EXPECT_TRUE(CheckFileBlock(mem_, kSaveName, {}).empty());
  fb_ = OpenSave();
}

TEST_F(SaveModeTest, PlainAddKeyLogsOnePageAndTheKeyHeader) {
  st_.AddKey(fb_, 1, 7, "B");
  ASSERT_TRUE(st_.StoreOk());
  CaptureLogAtCommit();
  st_.AddKey(fb_, 1, 9, "C");
  ASSERT_TRUE(st_.StoreOk());
  // Byte 0, the root page before the change (1 item: (6 + 9) * 1 + 14 bytes),
  // then the key header as it was (NumEntries 1) without restore link.
  ASSERT_EQ(log_.size(), 1u + 29 + 36);
  EXPECT_EQ(GetLe16(log_, 1), 1);       // ItemCount before
  EXPECT_EQ(GetLe16(log_, 3), 1);       // key 1
  EXPECT_EQ(GetLe32(log_, 7), 7);       // item 1's ref
  EXPECT_EQ(log_[7 + 8], 1);            // its key length
  EXPECT_EQ(log_[7 + 9], 'B');
  EXPECT_EQ(GetLe32(log_, 22), 1);      // page number
  EXPECT_EQ(GetLe32(log_, 26), 0);      // LeftChild
  EXPECT_EQ(GetLe16(log_, 30), 1000);
  EXPECT_EQ(GetLe16(log_, 32), 1);      // structure: key 1
  EXPECT_EQ(GetLe32(log_, 34 + 22), 1);  // NumEntries before
  EXPECT_EQ(GetLe32(log_, 62), -2);
  EXPECT_EQ(File("/S.DIA").size(), 1u);
}

TEST_F(SaveModeTest, AddRecordFromTheFreeChainLogsTheSlotsLink) {
  // Slots 1, 2, 3; freeing 1 then 3 gives the chain 3 -> 1.
  const std::string rec(kSaveRecLen, '\0');
  for (int i = 0; i < 3; ++i) {
    std::int32_t ref = 0;
    st_.AddVariableRecord(fb_, ref, rec.data(), 10);
    ASSERT_TRUE(st_.StoreOk());
  }
  st_.DeleteVariableRecord(fb_, 1);
  st_.DeleteVariableRecord(fb_, 3);
  ASSERT_EQ(Info(fb_).first_free, 3);
  CaptureLogAtCommit();
  std::int32_t ref = 0;
  st_.AddRecord(fb_, ref, rec.data(), rec.size());
  ASSERT_EQ(ref, 3);
  ASSERT_EQ(log_.size(), 1u + 36);
  EXPECT_EQ(GetLe16(log_, 1), 1000);
  EXPECT_EQ(GetLe16(log_, 3), 0);   // the data file
  EXPECT_EQ(GetLe32(log_, 5), 3);   // FirstFree before
  EXPECT_EQ(GetLe32(log_, 9), 2);   // NumFree before
  EXPECT_EQ(GetLe32(log_, 17), kSaveRecLen);
  EXPECT_EQ(GetLe32(log_, 33), 1);  // restore link: slot 3's link
}

TEST_F(SaveModeTest, FailedOperationsRollBack) {
  auto on = [](const char* path, MemEnv::IoOp op) {
    return [path, op](const MemEnv::IoEvent& e) { return e.op == op && e.path == path; };
  };
  using Op = MemEnv::IoOp;
  struct Case {
    const char* name;
    std::function<bool(const MemEnv::IoEvent&)> fail;
    bool every;  // every such event fails, not only the first
    std::function<void(Storage&, FileBlock*)> op;
    std::int32_t code;
  };
  auto add_key = [](Storage& st, FileBlock* fb) { st.AddKey(fb, 1, 500, SaveKey(15)); };
  auto del_key = [](Storage& st, FileBlock* fb) { st.DeleteKey(fb, 1, 102, SaveKey(2)); };
  auto add_rec = [](Storage& st, FileBlock* fb) {
    const std::string rec(kSaveRecLen, 'n');
    std::int32_t ref = 0;
    st.AddRecord(fb, ref, rec.data(), rec.size());
  };
  auto add_var = [](Storage& st, FileBlock* fb) {
    const std::string rec(200, 'v');
    std::int32_t ref = 0;
    st.AddVariableRecord(fb, ref, rec.data(), rec.size());
  };
  const Case cases[] = {
      {"AddKey, page write", on("/S.IX", Op::kWrite), false, add_key, err::kAddKeyRolledBack},
      {"AddKey, log write", on("/S.DIA", Op::kWrite), false, add_key, err::kAddKeyRolledBack},
      {"AddKey, every log write", on("/S.DIA", Op::kWrite), true, add_key, err::kAddKeyRolledBack},
      {"AddKey, log flush", on("/S.DIA", Op::kFlush), false, add_key, err::kAddKeyRolledBack},
      {"AddKey, index flush", on("/S.IX", Op::kFlush), false, add_key, err::kAddKeyRolledBack},
      {"DeleteKey, page write", on("/S.IX", Op::kWrite), false, del_key, err::kDeleteKeyRolledBack},
      {"AddRecord, record write", on("/S.DAT", Op::kWrite), false, add_rec, err::kAddRecordRolledBack},
      {"AddRecord, data flush", on("/S.DAT", Op::kFlush), false, add_rec, err::kAddRecordRolledBack},
      {"AddVariableRecord, section write", on("/S.DAT", Op::kWrite), false, add_var,
       err::kAddRecordRolledBack},
      {"record deletion, every log write", on("/S.DIA", Op::kWrite), true,
       [](Storage& st, FileBlock* fb) { st.DeleteVariableRecord(fb, 2); }, err::kDeleteRecordRolledBack},
  };
  // 30 entries in one page, records 1 ... 4 (slot 3 free).
  for (int i = 0; i < 30; ++i) st_.AddKey(fb_, 1, 100 + i, SaveKey(i * 2));
  const std::string rec(kSaveRecLen, 'x');
  for (int i = 0; i < 4; ++i) {
    std::int32_t ref = 0;
    st_.AddVariableRecord(fb_, ref, rec.data(), 20);
  }
  st_.DeleteVariableRecord(fb_, 3);
  ASSERT_TRUE(st_.StoreOk());
  const auto entries = Entries(fb_);
  const FileBlockInfo info = Info(fb_);
  const std::string slot3 = File("/S.DAT").substr(3 * kSaveRecLen, kSaveRecLen);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailWhen(c.fail, c.every);
    c.op(st_, fb_);
    EXPECT_EQ(st_.StoreError(), c.code);
    mem_.SetFaultHook(nullptr);
    EXPECT_EQ(Entries(fb_), entries);
    const FileBlockInfo now = Info(fb_);
    EXPECT_EQ(now.first_free, info.first_free);
    EXPECT_EQ(now.num_free, info.num_free);
    EXPECT_EQ(now.num_rec, info.num_rec);
    EXPECT_EQ(now.keys[0].num_pages, info.keys[0].num_pages);
    EXPECT_EQ(now.keys[0].num_entries, info.keys[0].num_entries);
    EXPECT_EQ(File("/S.DIA").size(), 1u);
    // A rolled-back AddRecord leaves the reused slot at the head of the
    // chain with its link.
    EXPECT_EQ(File("/S.DAT").substr(3 * kSaveRecLen, 4), slot3.substr(0, 4));
    ExpectSound();
  }
}

TEST_F(SaveModeTest, DeletionThatFailsAfterItsLogCompletes) {
  const std::string rec(100, 'x');
  std::int32_t ref = 0;
  st_.AddVariableRecord(fb_, ref, rec.data(), rec.size());  // three sections
  ASSERT_TRUE(st_.StoreOk());
  const std::int32_t num_rec = Info(fb_).num_rec;
  // The second link write into a freed slot fails: the log names every
  // slot, so the rollback's replay frees them all.
  int writes = 0;
  FailWhen([&](const MemEnv::IoEvent& e) {
    return e.op == MemEnv::IoOp::kWrite && e.path == "/S.DAT" && ++writes == 2;
  });
  st_.DeleteVariableRecord(fb_, ref);
  EXPECT_TRUE(st_.StoreOk()) << st_.StoreError();
  mem_.SetFaultHook(nullptr);
  EXPECT_EQ(Info(fb_).num_free, num_rec - kReserved);
  ExpectSound();
}

TEST_F(SaveModeTest, FailedRollbackLeavesTheLogForTheNextOpen) {
  for (int i = 0; i < 10; ++i) st_.AddKey(fb_, 1, 100 + i, SaveKey(i));
  const auto entries = Entries(fb_);
  // Every write of the index file fails: the insert and then its rollback.
  FailWhen([](const MemEnv::IoEvent& e) { return e.op == MemEnv::IoOp::kWrite && e.path == "/S.IX"; },
           true);
  st_.AddKey(fb_, 1, 500, SaveKey(50));
  EXPECT_EQ(st_.StoreError(), err::kLogReplayFailed);
  EXPECT_GT(File("/S.DIA").size(), 1u);
  mem_.SetFaultHook(nullptr);
  st_.CloseFileBlock(fb_);
  fb_ = OpenSave();
  ASSERT_NE(fb_, nullptr) << st_.StoreError();
  EXPECT_EQ(Entries(fb_), entries);
  EXPECT_EQ(File("/S.DIA").size(), 1u);
}

// Write-ahead: before the log is forced, nothing of the index file changes
// but new rows beyond its end.
TEST_F(SaveModeTest, NothingOfTheIndexChangesBeforeTheLogIsForced) {
  struct Case {
    const char* name;
    std::function<void(Storage&, FileBlock*)> op;
  };
  const Case cases[] = {
      {"split with a new root", [](Storage& st, FileBlock* fb) { st.AddKey(fb, 1, 999, SaveKey(999)); }},
      {"merge and the root collapsing", [](Storage& st, FileBlock* fb) { st.DeleteKey(fb, 1, 0, SaveKey(2)); }},
  };
  for (int i = 0; i < 62; ++i) st_.AddKey(fb_, 1, 100 + i, SaveKey(i));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t index_size = File("/S.IX").size();
    bool forced = false;
    int early = 0;
    int writes = 0;
    mem_.SetFaultHook([&](const MemEnv::IoEvent& e) {
      if (e.path == "/S.DIA" && e.op == MemEnv::IoOp::kFlush) forced = true;
      if (e.path == "/S.IX" && e.op == MemEnv::IoOp::kWrite) {
        ++writes;
        if (!forced && e.offset < index_size) ++early;
      }
      return MemEnv::FaultAction::Proceed();
    });
    c.op(st_, fb_);
    mem_.SetFaultHook(nullptr);
    ASSERT_TRUE(st_.StoreOk()) << st_.StoreError();
    EXPECT_TRUE(forced);
    EXPECT_GE(writes, 3);
    EXPECT_EQ(early, 0);
  }
  ExpectSound();
}

TEST_F(SaveModeTest, ALogLeftByAFailedCommitIsRolledBackByTheNextOperation) {
  st_.AddKey(fb_, 1, 1, "A");
  FailWhen([](const MemEnv::IoEvent& e) { return e.op == MemEnv::IoOp::kTruncate; });
  st_.AddKey(fb_, 1, 2, "B");
  EXPECT_EQ(st_.StoreError(), err::kIoError);
  mem_.SetFaultHook(nullptr);
  EXPECT_GT(File("/S.DIA").size(), 1u);
  // The failed insert is undone before the next operation starts.
  st_.AddKey(fb_, 1, 3, "C");
  ASSERT_TRUE(st_.StoreOk()) << st_.StoreError();
  EXPECT_EQ(Entries(fb_), (std::vector<std::pair<std::string, std::int32_t>>{{"A", 1}, {"C", 3}}));
  ExpectSound();
}

// ---------------------------------------------------------------- replay

class ReplayTest : public SaveModeTest {
 protected:
  void SetUp() override {
    SaveModeTest::SetUp();
    for (int i = 0; i < 3; ++i) st_.AddKey(fb_, 1, 100 + i, SaveKey(i));
    st_.CloseFileBlock(fb_);
    index_ = File("/S.IX");
    data_ = File("/S.DAT");
  }
  // A page record of key 1 (key length 6) holding `keys` (refs 1, 2, ...).
  static std::string PageRecord(std::int32_t page_no, const std::vector<std::string>& keys) {
    std::string r = Le16(static_cast<std::uint16_t>(keys.size())) + Le16(1) + Le16(0);
    std::int32_t ref = 1;
    for (const std::string& k : keys) {
      std::string slot(7, '\0');
      slot[0] = static_cast<char>(k.size());
      slot.replace(1, k.size(), k);
      r += Le32(ref++) + Le32(0) + slot;
    }
    return r + Le32(page_no) + Le32(0);
  }
  std::string KeyHeaderRecord(std::int32_t entries) {
    return Le16(1000) + Le16(1) + Le32(-1) + Le32(0) + Le32(1) + Le32(format::PageSize(6)) +
           Le32(1) + Le16(0) + Le32(entries) + Le16(62) + Le32(-2);
  }
  std::string index_, data_;
};

TEST_F(ReplayTest, ALeftLogIsReplayedAtOpenAndAnIncompleteLastRecordIgnored) {
  // The state before an operation: one page with "A", one entry.
  const std::string log = PageRecord(1, {"A"}) + KeyHeaderRecord(1);
  ASSERT_TRUE(mem_.SetFileBytes("/S.DIA", std::string(1, '\0') + log));
  fb_ = OpenSave();
  ASSERT_NE(fb_, nullptr) << st_.StoreError();
  EXPECT_EQ(Entries(fb_), (std::vector<std::pair<std::string, std::int32_t>>{{"A", 1}}));
  EXPECT_EQ(File("/S.DIA").size(), 1u);
  st_.CloseFileBlock(fb_);
  EXPECT_TRUE(CheckFileBlock(mem_, kSaveName, {}).empty());

  // A torn last record is ignored: the page, as the log had it, is on the
  // disk already (the write-ahead rule), and so is the header it protects.
  ASSERT_TRUE(mem_.SetFileBytes("/S.DIA", std::string(1, '\0') + log.substr(0, log.size() - 1)));
  fb_ = OpenSave();
  ASSERT_NE(fb_, nullptr) << st_.StoreError();
  EXPECT_EQ(File("/S.DIA").size(), 1u);
  EXPECT_EQ(Info(fb_).keys[0].num_entries, 1);
  st_.CloseFileBlock(fb_);

  // Cut before its header record, a log whose page differs from the disk
  // would leave a page of one entry under a header counting three: refused.
  ASSERT_TRUE(mem_.SetFileBytes("/S.IX", index_));
  const std::string cut = std::string(1, '\0') + log.substr(0, log.size() - 1);
  ASSERT_TRUE(mem_.SetFileBytes("/S.DIA", cut));
  EXPECT_EQ(OpenSave(), nullptr);
  EXPECT_EQ(st_.StoreError(), err::kLogReplayFailed);
  EXPECT_EQ(File("/S.IX"), index_);
  EXPECT_EQ(File("/S.DIA"), cut);
  const std::vector<Problem> problems = CheckDialogFile(mem_, kSaveName, {});
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].what.find("cannot be replayed: the replay would leave an unsound fileblock: key 1 "
                                  "holds 1 entries, its header counts 3"),
            std::string::npos)
      << problems[0].what;
}

// A log a crash left in the middle of a split, damaged afterwards: in the
// key bytes of its page image, or in the count of its header image. Neither
// is replayed; the open fails, nothing changes, and the check says why.
// A power loss in the first operation on a new fileblock: its creation has
// reached the disk, so the replay finds the headers it restores.
TEST(SaveModeCreateTest, APowerLossInTheFirstOperationOnANewFileBlock) {
  for (const bool variable : {false, true}) {
    SCOPED_TRACE(variable ? "variable record" : "record and key");
    for (std::uint64_t nth = 1; nth <= 4; ++nth) {
      SCOPED_TRACE(nth);
      MemEnv mem;
      {
        Storage st(mem);
        ASSERT_EQ(st.InitStorage(kSingleUser, 8), 8);
        st.CreateFileBlock(kSaveName, kSaveRecLen, 1, Keys({{6, false}}));
        FileBlock* fb = nullptr;
        OpenMode mode;
        mode.save_mode = true;
        st.OpenFileBlock(fb, kSaveName, mode);
        ASSERT_NE(fb, nullptr);
        mem.CrashAtNth(MemEnv::IoOp::kWrite, nth, MemEnv::CrashMode::kDropUnflushed);
        std::int32_t ref = 0;
        const std::string rec(variable ? 150 : kSaveRecLen, 'r');
        if (variable) {
          st.AddVariableRecord(fb, ref, rec.data(), rec.size());
        } else {
          st.AddRecord(fb, ref, rec.data(), rec.size());
          st.AddKey(fb, 1, ref, SaveKey(1));
        }
        ASSERT_TRUE(mem.crashed());
      }
      mem.Restart();
      Storage st(mem);
      ASSERT_EQ(st.InitStorage(kSingleUser, 8), 8);
      FileBlock* fb = nullptr;
      OpenMode mode;
      mode.save_mode = true;
      st.OpenFileBlock(fb, kSaveName, mode);
      ASSERT_NE(fb, nullptr) << st.StoreError();
      st.CloseFileBlock(fb);
      const auto problems = CheckFileBlock(mem, kSaveName, {}, {.records = variable});
      EXPECT_TRUE(problems.empty()) << problems.front().Line();
    }
  }
}

TEST_F(SaveModeTest, ADamagedLogOfACrashIsNotReplayed) {
  for (int i = 0; i < 62; ++i) st_.AddKey(fb_, 1, 100 + i, SaveKey(2 * i));
  ASSERT_TRUE(st_.StoreOk());
  // Two writes extend the index, the third is the log, the fourth a page.
  mem_.CrashAtNth(MemEnv::IoOp::kWrite, 5, MemEnv::CrashMode::kKeepUnflushed);
  st_.AddKey(fb_, 1, 500, SaveKey(1));
  ASSERT_TRUE(mem_.crashed());
  mem_.Restart();
  Storage st2(mem_);
  ASSERT_EQ(st2.InitStorage(kSingleUser, 16), 16);

  // The log: the full leaf's page record (62 items of 15 bytes), then the
  // key header as it was.
  const std::string log = File("/S.DIA");
  constexpr std::size_t kPageRecord = 62 * 15 + 14;
  ASSERT_EQ(log.size(), 1 + kPageRecord + 36);
  ASSERT_EQ(GetLe16(log, 1), 62);
  ASSERT_EQ(GetLe16(log, 1 + kPageRecord), 1000);
  const std::string index = File("/S.IX");
  const std::string data = File("/S.DAT");

  struct Damage {
    const char* name;
    std::size_t offset;
    std::string bytes;
    const char* refusal;
  };
  const Damage damages[] = {
      // Item 1's key field (length byte and 6 bytes) and 3 bytes of item 2.
      {"page image", 1 + 6 + 8, std::string("\x06ZZZZZZ\0\0\0", 10),
       "page record with items out of key order at offset 1"},
      {"header image", 1 + kPageRecord + 4 + 22, Le32(61),
       "the replay would leave an unsound fileblock: key 1 holds 62 entries, its header counts 61"},
      // Item 2's ref, which lies in no record slot.
      {"ref in the page image", 1 + 6 + 15, Le32(5000),
       "the replay would leave an unsound fileblock: an entry of key 1 refers to slot 5000, outside NumRec"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::string damaged = log;
    damaged.replace(d.offset, d.bytes.size(), d.bytes);
    ASSERT_TRUE(mem_.SetFileBytes("/S.DIA", damaged));
    FileBlock* fb = nullptr;
    OpenMode mode;
    mode.save_mode = true;
    st2.OpenFileBlock(fb, kSaveName, mode);
    EXPECT_EQ(fb, nullptr);
    EXPECT_EQ(st2.StoreError(), err::kLogReplayFailed);
    EXPECT_EQ(File("/S.IX"), index);
    EXPECT_EQ(File("/S.DAT"), data);
    EXPECT_EQ(File("/S.DIA"), damaged);
    const std::vector<Problem> problems = CheckDialogFile(mem_, kSaveName, {});
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].what.find(std::string("cannot be replayed: ") + d.refusal), std::string::npos)
        << problems[0].what;
  }
  // Undamaged, it is replayed to the state before the insertion.
  ASSERT_TRUE(mem_.SetFileBytes("/S.DIA", log));
  FileBlock* fb = nullptr;
  OpenMode mode;
  mode.save_mode = true;
  st2.OpenFileBlock(fb, kSaveName, mode);
  ASSERT_NE(fb, nullptr) << st2.StoreError();
  st2.CloseFileBlock(fb);
  EXPECT_TRUE(CheckFileBlock(mem_, kSaveName, {}).empty());
  EXPECT_TRUE(CheckDialogFile(mem_, kSaveName, {}).empty());
}

TEST_F(ReplayTest, ALogThatFailsItsChecksChangesNothing) {
  const std::string good = PageRecord(1, {"A"}) + KeyHeaderRecord(1);
  struct Case {
    const char* name;
    std::string log;
  };
  std::string wrong_page_size = KeyHeaderRecord(1);
  wrong_page_size.replace(16, 4, Le32(format::PageSize(7)));
  std::string leaf_with_child = PageRecord(1, {"A"});
  leaf_with_child.replace(6 + 4, 4, Le32(1));
  std::string inner_beyond_file = PageRecord(1, {"A"});
  inner_beyond_file.replace(6 + 4, 4, Le32(98));
  inner_beyond_file.replace(inner_beyond_file.size() - 4, 4, Le32(99));
  const Case cases[] = {
      {"unknown tag", good + Le16(77) + std::string(40, '\0')},
      {"items out of key order", PageRecord(1, {"B", "A"}) + good},
      {"a leaf item with a child", leaf_with_child + good},
      {"links beyond the index file", inner_beyond_file + good},
      {"more entries than the pages hold", good + KeyHeaderRecord(63)},
      {"data header of more slots than the file holds",
       good + Le16(1000) + Le16(0) + Le32(-1) + Le32(0) + Le32(kReserved + 1) + Le32(kSaveRecLen) + Le32(1) +
           std::string(8, '\0') + Le32(-2)},
      {"a page the header does not count", PageRecord(1, {"A", "B"}) + KeyHeaderRecord(1)},
      {"page beyond NumPages", PageRecord(9, {"A"}) + good},
      {"page of key 2", Le16(1) + Le16(2) + std::string(40, '\0') + good},
      {"another page size", good + wrong_page_size},
      {"data header of another RecLen",
       good + Le16(1000) + Le16(0) + Le32(-1) + Le32(0) + Le32(0) + Le32(kSaveRecLen + 1) + Le32(1) +
           std::string(8, '\0') + Le32(-2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dialog = std::string(1, '\0') + c.log;
    ASSERT_TRUE(mem_.SetFileBytes("/S.DIA", dialog));
    EXPECT_EQ(OpenSave(), nullptr);
    EXPECT_EQ(st_.StoreError(), err::kLogReplayFailed);
    EXPECT_EQ(File("/S.IX"), index_);
    EXPECT_EQ(File("/S.DAT"), data_);
    EXPECT_EQ(File("/S.DIA").substr(1), c.log);
  }
  // Read-only opens leave a log alone.
  ASSERT_TRUE(mem_.SetFileBytes("/S.DIA", std::string(1, '\0') + good));
  EXPECT_EQ(OpenSave(true), nullptr);
  EXPECT_EQ(st_.StoreError(), err::kDialogNeedsRecovery);
  FileBlock* fb = nullptr;
  OpenMode plain;
  plain.read_only = true;
  st_.OpenFileBlock(fb, kSaveName, plain);
  EXPECT_EQ(st_.StoreError(), err::kDialogNeedsRecovery);
  // A plain open replays it and removes the dialog file it does not need.
  st_.OpenFileBlock(fb, kSaveName, {});
  ASSERT_TRUE(st_.StoreOk()) << st_.StoreError();
  EXPECT_EQ(Entries(fb).size(), 1u);
  EXPECT_FALSE(mem_.FileExists("/S.DIA"));
  st_.CloseFileBlock(fb);
}

// ---------------------------------------------------------------- the log

TEST(SaveLogTest, TheSetOfLoggedPagesCannotOverflow) {
  MemEnv mem;
  detail::FileIo io(mem);
  detail::PageCache cache(io);
  detail::SaveLog log(io, cache);
  FileBlock fb;
  fb.num_keys = 1;
  fb.sd[1].key_len = 6;
  fb.sd[1].max_items = 62;
  fb.sd[1].section_len = format::PageSize(6);
  fb.row_size = format::PageSize(6);
  fb.dialog.name = "/L.DIA";
  ASSERT_TRUE(io.Create(fb.dialog).ok());
  const std::uint8_t zero = 0;
  ASSERT_TRUE(io.WriteAt(fb.dialog, 0, &zero, 1).ok());
  ASSERT_TRUE(log.Begin(fb, 1, true).ok());
  std::vector<format::Page> pages(detail::SaveLog::kMaxLoggedPages + 1);
  std::vector<detail::PageBuffer> bufs(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    pages[i].count = 1;
    pages[i].left_child = 0;
    pages[i].items[0] = {1, 0, {1, 'A'}};
    bufs[i].page = &pages[i];
    bufs[i].fb = &fb;
    bufs[i].key = 1;
    bufs[i].page_no = static_cast<std::int32_t>(i + 1);
    if (i < static_cast<std::size_t>(detail::SaveLog::kMaxLoggedPages)) {
      ASSERT_TRUE(log.BeforeChange(&bufs[i]).ok());
      EXPECT_TRUE(bufs[i].logged);
    } else {
      EXPECT_FALSE(log.BeforeChange(&bufs[i]).ok());
    }
  }
  // A page logged once is not logged again.
  EXPECT_TRUE(log.BeforeChange(&bufs[0]).ok());
  ASSERT_TRUE(log.Flush().ok());
  EXPECT_FALSE(bufs[0].logged);
  std::string bytes;
  mem.GetFileBytes("/L.DIA", &bytes);
  EXPECT_EQ(bytes.size(), 1u + 30 * (15 + 14));
  log.End();
}

}  // namespace
}  // namespace zoz::storage::testing
