// Writes that fail outside save mode. An append whose record write fails (a
// full disk, an I/O error half-way through the record) gives its slot back,
// so that the header written afterwards never counts a slot the file does
// not hold and the free chain stays whole; the open refuses a NumRec beyond
// the data file's slots. A flush that fails after the header went out
// leaves the next change marking the fileblock in use again. A change that
// fails half-way leaves the fileblock marked in use for good.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mem_env.h"
#include "storage/check.h"
#include "storage/engine.h"
#include "storage/errors.h"
#include "storage/fileblock_image.h"
#include "storage_test_util.h"

namespace zoz::storage::testing {
namespace {

using platform::MemEnv;

constexpr char kName[] = "/F";
constexpr char kData[] = "/F.DAT";
constexpr char kIndex[] = "/F.IX";
constexpr std::int32_t kRecLen = 40;

// Six records, key 1 over the live ones; with `freed`, slots 2 and 5 are
// deleted (FirstFree 5, linking to 2).
FileBlockImage Crafted(bool freed) {
  FileBlockImage image(kRecLen, {{6, false}});
  std::vector<std::pair<std::string, std::int32_t>> entries;
  for (int i = 1; i <= 6; ++i) {
    image.AddSlot("record " + std::to_string(i));
    if (!freed || (i != 2 && i != 5)) entries.emplace_back("key " + std::to_string(i), i);
  }
  if (freed) {
    image.FreeSlot(2);
    image.FreeSlot(5);
  }
  image.BuildTree(1, entries);
  return image;
}

std::string Lines(const std::vector<Problem>& problems) {
  std::string out;
  for (const Problem& p : problems) out += p.Line() + "\n";
  return out;
}

class WriteFaultTest : public ::testing::Test {
 public:  // the cases' faults use the fixture
  void SetUp() override { ASSERT_EQ(st_.InitStorage(kSingleUser, 16), 16); }

  void Store(const FileBlockImage& image) {
    env_.SetFileBytes(kData, image.DataBytes());
    env_.SetFileBytes(kIndex, image.IndexBytes());
  }
  FileBlock* Open() {
    FileBlock* fb = nullptr;
    st_.OpenFileBlock(fb, kName, {});
    return fb;
  }
  std::uint64_t FilesBytes() {
    std::uint64_t total = 0;
    for (const char* path : {kData, kIndex}) {
      std::uint64_t size = 0;
      EXPECT_TRUE(env_.GetFileSize(path, &size).ok());
      total += size;
    }
    return total;
  }
  // Fails the writes that `fails` picks (it sees every write event), each
  // after half of its bytes.
  void FailWrites(std::function<bool(const MemEnv::IoEvent&)> fails) {
    env_.SetFaultHook([fails](const MemEnv::IoEvent& e) {
      if (e.op != MemEnv::IoOp::kWrite || !fails(e)) return MemEnv::FaultAction::Proceed();
      return MemEnv::FaultAction::Fail(platform::IoStatus(platform::IoError::kOther, 5), e.length / 2);
    });
  }
  void Heal() {
    env_.SetFaultHook(nullptr);
    env_.SetCapacity(0);
  }

  MemEnv env_;
  Storage st_{env_};
};

// Each fault hits the record write of an AddRecord; the fileblock is closed
// at once (the header goes to disk), checked, opened again, and the same
// record then added without a fault.
TEST_F(WriteFaultTest, AFailedRecordWriteLeavesTheHeaderAsBefore) {
  struct Case {
    const char* name;
    bool freed;
    std::function<void(WriteFaultTest&)> fault;
    // The figures after the failure and the slot the next append takes.
    std::int32_t num_rec, first_free, num_free, next;
  };
  auto record_writes = [](int n) {
    return [n](WriteFaultTest& t) {
      int seen = 0;
      t.FailWrites([n, seen](const MemEnv::IoEvent& e) mutable {
        // The record's write, then the write that restores the slot's link.
        return e.path == kData && (e.length == kRecLen || e.length == 4) && e.offset >= kRecLen && ++seen <= n;
      });
    };
  };
  const Case cases[] = {
      {"appended slot, disk full", false,
       [](WriteFaultTest& t) { t.env_.SetCapacity(t.FilesBytes()); }, 6, -1, 0, 7},
      {"appended slot, write cut short", false, record_writes(1), 6, -1, 0, 7},
      {"free slot, write cut short over its link", true, record_writes(1), 6, 5, 2, 5},
      // The link cannot be written again: the slot leaves the chain for good.
      {"free slot, its link not restored", true, record_writes(2), 6, 2, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Heal();
    Store(Crafted(c.freed));
    FileBlock* fb = Open();
    ASSERT_NE(fb, nullptr) << st_.StoreError();
    const std::string rec(kRecLen, 'n');
    std::int32_t ref = 0;
    c.fault(*this);
    st_.AddRecord(fb, ref, rec.data(), rec.size());
    EXPECT_FALSE(st_.StoreOk());
    Heal();
    FileBlockInfo info;
    st_.GetFileBlockInfo(fb, &info);
    EXPECT_EQ(info.num_rec, c.num_rec);
    EXPECT_EQ(info.first_free, c.first_free);
    EXPECT_EQ(info.num_free, c.num_free);
    st_.CloseFileBlock(fb);
    ASSERT_TRUE(st_.StoreOk()) << st_.StoreError();
    EXPECT_EQ(Lines(CheckFileBlock(env_, kName, {})), "");

    fb = Open();
    ASSERT_NE(fb, nullptr) << st_.StoreError();
    st_.AddRecord(fb, ref, rec.data(), rec.size());
    EXPECT_TRUE(st_.StoreOk()) << st_.StoreError();
    EXPECT_EQ(ref, c.next);
    st_.AddKey(fb, 1, ref, "new");
    std::string back(kRecLen, '\0');
    st_.GetRecord(fb, ref, back.data(), back.size());
    EXPECT_EQ(back, rec);
    st_.CloseFileBlock(fb);
    EXPECT_TRUE(st_.StoreOk()) << st_.StoreError();
    EXPECT_EQ(Lines(CheckFileBlock(env_, kName, {})), "");
  }
}

// A variable-length record over three slots on a disk that holds only one
// more: the continuation written first stays behind unreferenced, but no
// header counts a slot beyond the file.
TEST_F(WriteFaultTest, AVariableRecordOnAFullDiskLeavesASoundFileBlock) {
  Store(Crafted(false));
  FileBlock* fb = Open();
  ASSERT_NE(fb, nullptr) << st_.StoreError();
  env_.SetCapacity(FilesBytes() + kRecLen);
  const std::string rec(90, 'v');
  std::int32_t ref = 0;
  st_.AddVariableRecord(fb, ref, rec.data(), rec.size());
  EXPECT_FALSE(st_.StoreOk());
  Heal();
  st_.CloseFileBlock(fb);
  ASSERT_TRUE(st_.StoreOk()) << st_.StoreError();
  EXPECT_EQ(Lines(CheckFileBlock(env_, kName, {})), "");
  fb = Open();
  ASSERT_NE(fb, nullptr) << st_.StoreError();
  st_.CloseFileBlock(fb);
}

// Slots 1 ... NumRec must lie in the file; a partial slot after them (left
// by an append cut short) is no slot and harmless.
TEST_F(WriteFaultTest, TheOpenRefusesANumRecBeyondTheFile) {
  const std::string data = Crafted(false).DataBytes();
  env_.SetFileBytes(kIndex, Crafted(false).IndexBytes());
  struct Case {
    const char* name;
    std::string bytes;
    std::int32_t error;
  };
  const Case cases[] = {
      {"the last slot cut short", data.substr(0, data.size() - 1), err::kNotClosedProperly},
      {"the last slot missing", data.substr(0, data.size() - kRecLen), err::kNotClosedProperly},
      {"a partial slot after NumRec", data + std::string(kRecLen / 2, 'p'), err::kNone},
  };
  for (const Case& c : cases) {
    env_.SetFileBytes(kData, c.bytes);
    FileBlock* fb = Open();
    EXPECT_EQ(st_.StoreError(), c.error) << c.name;
    if (fb != nullptr) st_.CloseFileBlock(fb);
    EXPECT_EQ(CheckFileBlock(env_, kName, {}).empty(), c.error == err::kNone) << c.name;
    std::string after;
    env_.GetFileBytes(kData, &after);
    EXPECT_EQ(after, c.bytes) << c.name;
  }
}

// The flush wrote the header with InUse 0 and then failed: a change after
// it must set InUse again before it touches the files, or a failed close
// would leave a changed fileblock that looks closed properly.
TEST_F(WriteFaultTest, AChangeAfterAFailedFlushMarksTheFileBlockInUseAgain) {
  Store(Crafted(false));
  FileBlock* fb = Open();
  ASSERT_NE(fb, nullptr) << st_.StoreError();
  const std::string rec(kRecLen, 'a');
  std::int32_t ref = 0;
  st_.AddRecord(fb, ref, rec.data(), rec.size());
  env_.SetFaultHook([](const MemEnv::IoEvent& e) {
    if (e.op != MemEnv::IoOp::kFlush || e.path != kData) return MemEnv::FaultAction::Proceed();
    return MemEnv::FaultAction::Fail(platform::IoStatus(platform::IoError::kOther, 5));
  });
  st_.FlushFileBlock(fb);
  EXPECT_FALSE(st_.StoreOk());
  Heal();
  std::string bytes;
  env_.GetFileBytes(kData, &bytes);
  ASSERT_EQ(bytes[20], 0);
  st_.AddRecord(fb, ref, rec.data(), rec.size());
  ASSERT_TRUE(st_.StoreOk()) << st_.StoreError();
  env_.GetFileBytes(kData, &bytes);
  EXPECT_EQ(bytes[20], 1);
  st_.CloseFileBlock(fb);
  EXPECT_TRUE(st_.StoreOk()) << st_.StoreError();
  EXPECT_EQ(Lines(CheckFileBlock(env_, kName, {})), "");
}

// A key deletion whose page release fails has taken the entry out of its
// page but kept the page and the entry count: neither a flush nor the
// close may write such an index back as sound. The fileblock stays marked
// in use, to be put back or rebuilt. (An append that gave its slot back is
// no such case: AFailedRecordWriteLeavesTheHeaderAsBefore.)
TEST_F(WriteFaultTest, AChangeFailingHalfWayLeavesTheFileBlockMarkedInUse) {
  FileBlockImage image(kRecLen, {{6, false}});
  image.AddSlot("only");
  image.BuildTree(1, {{"key 1", 1}});
  Store(image);
  FileBlock* fb = Open();
  ASSERT_NE(fb, nullptr) << st_.StoreError();
  int index_writes = 0;
  FailWrites([&index_writes](const MemEnv::IoEvent& e) { return e.path == kIndex && ++index_writes == 1; });
  st_.DeleteKey(fb, 1, 1, "key 1");
  EXPECT_FALSE(st_.StoreOk());
  Heal();
  EXPECT_EQ(index_writes, 1);
  st_.FlushFileBlock(fb);
  EXPECT_FALSE(st_.StoreOk());
  st_.CloseFileBlock(fb);
  EXPECT_EQ(st_.StoreError(), err::kCloseFailed);
  const std::string problems = Lines(CheckFileBlock(env_, kName, {}));
  EXPECT_NE(problems.find("InUse is 1"), std::string::npos) << problems;
  EXPECT_EQ(Open(), nullptr);
  EXPECT_EQ(st_.StoreError(), err::kNotClosedProperly);
}

}  // namespace
}  // namespace zoz::storage::testing
