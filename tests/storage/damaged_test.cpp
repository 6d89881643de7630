// Damaged fileblocks: crafted impossible values in headers, pages and record
// chains. Every case ends in an error status; no operation may crash, loop
// or touch memory outside its buffers (the sanitizer build checks that).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/engine.h"
#include "storage/fileblock_image.h"
#include "storage_test_util.h"

namespace zoz::storage::testing {
namespace {

// Fixed-width keys: 1000 + i keeps every key at five characters for i up to 8999, so byte order
// matches numeric order and each key fills the 5-byte key field exactly; DamagedKey(90) is
// "k1090".
std::string DamagedKey(int i) { return "k" + std::to_string(1000 + i); }

// Slot size of the data file; the record-chain offsets below are slot * 100 plus 94 for a
// section's byte count and 96 for its link.
constexpr std::int32_t kRecLen = 100;
// Index page size for 5-byte keys: 62 items of 14 bytes (ref 4, child 4, length byte 1, key 5)
// after a 6-byte page header of item count (2) and left child (4).
constexpr std::size_t kPage = (5 + 9) * 62 + 6;  // 874
// Item i (1-based) of page p.
constexpr std::size_t Item(std::size_t p, std::size_t i) { return p * kPage + 6 + (i - 1) * 14; }

// Each test starts from the sound Z.DAT and Z.IX bytes captured in SetUp and writes damaged copies
// back before opening.
class DamagedTest : public StorageTest {
 protected:
  DamagedTest() : StorageTest(8) {}

  // A sound fileblock: 100 entries of key 1 (two leaves, pages 1 and 2,
  // under root page 3), and a variable record of 281 bytes in slots 4 -> 3
  // -> 2 -> 1.
  void SetUp() override {
    StorageTest::SetUp();
    // Key 1 holds 5-byte keys without duplicates, matching DamagedKey and kPage.
    FileBlock* fb = CreateOpen("Z", kRecLen, {{5, false}});
    const std::string rec(281, 'v');
    std::int32_t ref = 0;
    // The record is stored as 94 bytes in the first section and 93 in each continuation, so 281 =
    // 94 + 93 + 93 + 1 takes four slots, and the first section lands in the last slot taken.
    st_.AddVariableRecord(fb, ref, rec.data(), rec.size());
    ASSERT_EQ(ref, 4);
    // Every entry refers to slot 4, the record's first section.
    for (int i = 1; i <= 100; ++i) st_.AddKey(fb, 1, ref, DamagedKey(i));
    st_.CloseFileBlock(fb);
    ASSERT_TRUE(st_.StoreOk());
    // Snapshots of the sound files; every case and test damages a copy of these.
    data_ = Bytes("Z.DAT");
    index_ = Bytes("Z.IX");
    // Offset 16 of the index header is the root page; the page offsets in the cases assume root 3.
    ASSERT_EQ(GetLe32(index_, 16), 3);  // root
  }

  // Runs every operation on the damaged fileblock; returns the status of
  // the open, or else of the probe.
  std::int32_t Exercise(const std::function<void(FileBlock*)>& probe) {
    // A header the engine refuses makes Open return null, and the open's error becomes the case's
    // result.
    FileBlock* fb = Open("Z");
    if (fb == nullptr) return st_.StoreError();
    probe(fb);
    // Captured before the calls below, whose own statuses are not checked: those calls only have
    // to end without crashing, looping or touching memory outside their buffers.
    const std::int32_t result = st_.StoreError();

    std::int32_t ref = 0;
    Key key;
    // 300 steps each way go well past the 100 entries, so both ends of the key order are reached.
    for (int i = 0; i < 300; ++i) st_.NextKey(fb, 1, ref, key);
    for (int i = 0; i < 300; ++i) st_.PreviousKey(fb, 1, ref, key);
    // Steps of 7 up to 110 mix present keys (1 to 99) with an absent one (106).
    for (int i = 1; i <= 110; i += 7) {
      st_.FindKey(fb, 1, ref, DamagedKey(i));
      // key is assigned again before each call that takes it by reference, so each call starts
      // from DamagedKey(i).
      key = DamagedKey(i);
      st_.SearchKey(fb, 1, ref, key);
      key = DamagedKey(i);
      st_.FindKeyAndRef(fb, 1, ref, key);
      st_.KeyExists(fb, 1, 0, DamagedKey(i));
    }
    // In the sound tree two leaves of at most 62 items cannot hold 160 entries, so these
    // insertions must split at least one leaf.
    for (int i = 101; i <= 160; ++i) st_.AddKey(fb, 1, i, DamagedKey(i));
    for (int i = 1; i <= 160; i += 2) st_.DeleteKey(fb, 1, 0, DamagedKey(i));
    std::vector<char> buf(400);
    std::size_t len = 0;
    // -1 and 0 are never slots, 1 to 4 are the chain's slots, and 5 and 6 lie beyond NumRec 4.
    for (std::int32_t r = -1; r <= 6; ++r) {
      st_.GetVariableRecord(fb, r, buf.data(), buf.size(), len);
      st_.GetRecord(fb, r, buf.data(), buf.size());
    }
    // 300 bytes still spans four sections: 94 + 93 + 93 + 20.
    const std::string rec(300, 'w');
    st_.PutVariableRecord(fb, 4, rec.data(), rec.size());
    st_.DeleteVariableRecord(fb, 4);
    st_.AddVariableRecord(fb, ref, rec.data(), rec.size());
    st_.CloseFileBlock(fb);
    return result;
  }

  std::string data_;
  std::string index_;
};

// One damage: bytes written over the sound file at offset, or, when bytes is empty, the file cut
// to offset bytes; probe is null where the open itself must refuse the file.
struct DamageCase {
  const char* what;
  const char* file;      // "DAT" or "IX"
  std::size_t offset;
  std::string bytes;
  std::int32_t error;    // of the open, or else of the probe
  std::function<void(Storage&, FileBlock*)> probe;
};

void FindProbe(Storage& st, FileBlock* fb) {
  std::int32_t ref = 0;
  st.FindKey(fb, 1, ref, DamagedKey(90));
}
// The 1000-step cap ends the walk even if a damaged page chain is never reported; the case then
// fails on its expected error instead of hanging.
void WalkProbe(Storage& st, FileBlock* fb) {
  std::int32_t ref = 0;
  Key key;
  st.ClearKey(fb, 1);
  for (int i = 0; i < 1000 && st.StoreOk(); ++i) st.NextKey(fb, 1, ref, key);
}
// Key 200 sorts after every stored key.
void InsertProbe(Storage& st, FileBlock* fb) { st.AddKey(fb, 1, 1, DamagedKey(200)); }
// 400 bytes holds the whole 281-byte record, so a failure here comes from the chain, not from the
// buffer.
void ReadProbe(Storage& st, FileBlock* fb) {
  std::vector<char> buf(400);
  std::size_t len = 0;
  st.GetVariableRecord(fb, 4, buf.data(), buf.size(), len);
}
// When the delete fails, no slot may have reached the free chain; the status is saved around
// GetFileBlockInfo so that Exercise still reads the delete's error.
void DeleteRecordProbe(Storage& st, FileBlock* fb) {
  st.DeleteVariableRecord(fb, 4);
  FileBlockInfo info;
  if (!st.StoreOk()) {
    const StoreStatus failed = st.SaveStatus();
    st.GetFileBlockInfo(fb, &info);
    EXPECT_EQ(info.num_free, 0) << "a damaged chain freed slots";
    st.RestoreStatus(failed);
  }
}

TEST_F(DamagedTest, EveryCaseEndsInAnError) {
  // 2^31 - 1; divided below by the slot size (100) and page size (874) it gives NumRec and
  // NumPages values near the largest count a 31-bit file size allows.
  const std::int64_t big = 2147483647;
  // Header offsets, little-endian as FileBlockImage writes them: data FirstFree 0, NumFree 4,
  // NumRec 8, RecLen 12, NumKeys 16, InUse 20; index FirstFree 0, NumFree 4, NumPages 8, PageSize
  // 12, Root 16, AllowDups 20, NumEntries 22, MaxItems 26. In pages, p * kPage is the item count,
  // +2 the left child, Item(p, i) + 4 a child and + 8 a length byte.
  const DamageCase cases[] = {
      // Data header.
      {"record length below 21", "DAT", 12, Le32(20), err::kNotClosedProperly, nullptr},
      {"negative NumRec", "DAT", 8, Le32(-1), err::kNotClosedProperly, nullptr},
      {"negative NumFree", "DAT", 4, Le32(-1), err::kNotClosedProperly, nullptr},
      {"FirstFree below -1", "DAT", 0, Le32(-2), err::kNotClosedProperly, nullptr},
      {"FirstFree 0", "DAT", 0, Le32(0), err::kNotClosedProperly, nullptr},
      {"FirstFree beyond NumRec", "DAT", 0, Le32(5) + Le32(1), err::kNotClosedProperly, nullptr},
      {"empty chain but NumFree 2", "DAT", 4, Le32(2), err::kNotClosedProperly, nullptr},
      {"chain but NumFree 0", "DAT", 0, Le32(2), err::kNotClosedProperly, nullptr},
      {"slots beyond 2 GiB", "DAT", 8, Le32(static_cast<std::int32_t>(big / 100)),
       err::kNotClosedProperly, nullptr},
      {"21 keys", "DAT", 16, Le32(21), err::kStoredTooManyKeys, nullptr},
      {"InUse set", "DAT", 20, std::string(1, '\1'), err::kNotClosedProperly, nullptr},
      // Key header.
      {"capacity 63", "IX", 26, Le16(63), err::kBadPageCapacity, nullptr},
      {"capacity 1", "IX", 26, Le16(1), err::kBadPageCapacity, nullptr},
      {"page size not a multiple", "IX", 12, Le32(875), err::kBadPageSize, nullptr},
      {"page size below the header", "IX", 12, Le32(2), err::kBadPageSize, nullptr},
      {"key length 41", "IX", 12, Le32(50 * 62 + 6), err::kBadStoredKeyLength, nullptr},
      {"root beyond NumPages", "IX", 16, Le32(4), err::kNotClosedProperly, nullptr},
      {"negative NumPages", "IX", 8, Le32(-3), err::kNotClosedProperly, nullptr},
      {"free page beyond NumPages", "IX", 0, Le32(7) + Le32(1), err::kNotClosedProperly, nullptr},
      {"pages beyond 2 GiB", "IX", 8, Le32(static_cast<std::int32_t>(big / 874)),
       err::kNotClosedProperly, nullptr},
      // NumEntries: 100 entries in 3 pages.
      {"NumEntries at the top of its range", "IX", 22, Le32(INT32_MAX), err::kNotClosedProperly, nullptr},
      {"NumEntries at the bottom of its range", "IX", 22, Le32(INT32_MIN), err::kNotClosedProperly,
       nullptr},
      {"NumEntries -1", "IX", 22, Le32(-1), err::kNotClosedProperly, nullptr},
      {"NumEntries 0 beside a root", "IX", 22, Le32(0), err::kNotClosedProperly, nullptr},
      {"more entries than the pages hold", "IX", 22, Le32(3 * 62 + 1), err::kNotClosedProperly,
       nullptr},
      {"entries without a root", "IX", 16, Le32(0), err::kNotClosedProperly, nullptr},
      // Pages.
      {"item count above capacity", "IX", 3 * kPage, Le16(63), err::kDamaged, FindProbe},
      {"key length byte above KeyLen", "IX", Item(3, 1) + 8, std::string(1, '\6'), err::kDamaged,
       FindProbe},
      {"leaf key length byte", "IX", Item(2, 40) + 8, std::string(1, '\xFF'), err::kDamaged,
       WalkProbe},
      {"child beyond NumPages", "IX", Item(3, 1) + 4, Le32(9), err::kDamaged, FindProbe},
      {"negative left child", "IX", 3 * kPage + 2, Le32(-5), err::kDamaged, WalkProbe},
      {"child is its own parent", "IX", Item(3, 1) + 4, Le32(3), err::kDamaged, FindProbe},
      {"leaf points back to the root", "IX", 2 * kPage + 2, Le32(3), err::kDamaged, WalkProbe},
      {"insert below a cycle", "IX", Item(3, 1) + 4, Le32(3), err::kDamaged, InsertProbe},
      {"inner page without items", "IX", 3 * kPage, Le16(0), err::kDamaged, InsertProbe},
      {"leaf item with a child", "IX", Item(1, 3) + 4, Le32(2), err::kDamaged, WalkProbe},
      {"inner item without a child", "IX", Item(3, 1) + 4, Le32(0), err::kDamaged, FindProbe},
      {"index cut short", "IX", 2 * kPage, std::string(), err::kReadBeyondEnd, FindProbe},
      // Record chains.
      {"chain comes back", "DAT", 2 * 100 + 96, Le32(3), err::kDamaged, ReadProbe},
      {"chain leaves NumRec", "DAT", 1 * 100 + 96, Le32(99), err::kDamaged, ReadProbe},
      {"negative link", "DAT", 3 * 100 + 96, Le32(-4), err::kDamaged, ReadProbe},
      {"section count too large", "DAT", 3 * 100 + 94, Le16(94), err::kDamaged, ReadProbe},
      {"first section count too large", "DAT", 4 * 100 + 94, Le16(95), err::kDamaged, ReadProbe},
      {"delete of a looping chain", "DAT", 2 * 100 + 96, Le32(4), err::kDamaged, DeleteRecordProbe},
  };
  // Each case starts from the sound copies, so damage never carries over from one case to the
  // next.
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string data = data_;
    std::string index = index_;
    std::string& target = std::string(c.file) == "DAT" ? data : index;
    // An empty replacement means truncation: "index cut short" keeps only the header row and page
    // 1.
    if (c.bytes.empty()) {
      target.resize(c.offset);
    } else {
      target.replace(c.offset, c.bytes.size(), c.bytes);
    }
    SetBytes("Z.DAT", data);
    SetBytes("Z.IX", index);
    // For header cases the probe is null, so the status compared is the open's.
    const std::int32_t result = Exercise([&](FileBlock* fb) {
      if (c.probe) c.probe(st_, fb);
    });
    EXPECT_EQ(result, c.error);
  }
}

// An inner root without items above a full leaf: an insertion there would
// look for the leaf's left sibling before the root's first item. Reading
// the root refuses it, and nothing is written.
TEST_F(DamagedTest, AnInnerPageWithoutItemsIsRefusedBeforeAnInsertion) {
  // One 5-byte key and 100-byte slots, as in the fixture.
  FileBlockImage image(kRecLen, {{5, false}});
  std::vector<std::pair<std::string, std::int32_t>> entries;
  // Even keys 2 to 124 with refs 1 to 62: 62 entries fill a single leaf, which BuildTree makes
  // page 1.
  for (int i = 1; i <= 62; ++i) entries.emplace_back(DamagedKey(2 * i), i);
  image.BuildTree(1, entries);  // one full leaf, page 1
  // The new root is page 2 with left child 1 and no items, so every descent meets an inner page
  // with nothing to compare against.
  FileBlockImage::Page root;
  root.left = 1;
  image.Key(1).root = image.AddPage(1, root);
  // 62 slots, so every ref in the leaf names an existing slot.
  for (int i = 1; i <= 62; ++i) image.AddSlot("r");
  SetBytes("E.DAT", image.DataBytes());
  SetBytes("E.IX", image.IndexBytes());

  FileBlock* fb = Open("E");
  ASSERT_NE(fb, nullptr) << st_.StoreError();
  // Keys before, between and after the leaf's keys: 1 sorts first, 63 falls among the even keys,
  // 200 sorts last.
  for (const std::string& key : {DamagedKey(1), DamagedKey(63), DamagedKey(200)}) {
    st_.AddKey(fb, 1, 1, key);
    EXPECT_EQ(st_.StoreError(), err::kDamaged) << key;
  }
  std::int32_t ref = 0;
  st_.FindKey(fb, 1, ref, DamagedKey(2));
  EXPECT_EQ(st_.StoreError(), err::kDamaged);
  st_.CloseFileBlock(fb);
  // Unchanged index bytes after close show that the refused insertions wrote nothing.
  EXPECT_EQ(Bytes("E.IX"), image.IndexBytes());
}

// The data file's size against its header: a free chain needs its slots in
// the file (a freed slot was written). NumRec: failed_append_test.cpp.
TEST_F(DamagedTest, TheDataFileMustHoldTheFreeChain) {
  // Marks slot 4 as the only free slot: FirstFree 4, NumFree 1, and slot 4's link -1 ends the
  // chain.
  std::string freed = data_;
  freed.replace(0, 8, Le32(4) + Le32(1));  // slot 4 freed: FirstFree 4, NumFree 1
  freed.replace(4 * kRecLen, 4, Le32(-1));
  SetBytes("Z.IX", index_);
  // Cut to 400 bytes: the header row and slots 1 to 3 remain, so the free slot 4 is absent from
  // the file.
  SetBytes("Z.DAT", freed.substr(0, 4 * kRecLen));
  EXPECT_EQ(Open("Z"), nullptr);
  EXPECT_EQ(st_.StoreError(), err::kNotClosedProperly);
}

// A damaged index must never steer a record write outside the slots.
TEST_F(DamagedTest, RefsFromADamagedIndexCannotWriteOutsideTheSlots) {
  FileBlock* fb = Open("Z");
  ASSERT_NE(fb, nullptr);
  const std::string rec(kRecLen, 'x');
  // 0 and -1 are never slots, 5 is one past NumRec 4, and 1 << 30 lies far beyond the file.
  for (std::int32_t ref : {0, -1, 5, 1 << 30}) {
    st_.PutRecord(fb, ref, rec.data(), rec.size());
    EXPECT_FALSE(st_.StoreOk()) << ref;
  }
  st_.CloseFileBlock(fb);
  // The data file is byte for byte the sound one, so none of the refused writes reached it.
  EXPECT_EQ(Bytes("Z.DAT"), data_);
}

}  // namespace
}  // namespace zoz::storage::testing
