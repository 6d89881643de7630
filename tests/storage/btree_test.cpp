// Index pages and the B-tree: page bytes, splitting, rotation, borrowing and
// merging, key order, positions, and the key operations built on them.
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "storage/engine.h"
#include "storage_test_util.h"
#include "tree_check.h"

namespace zoz::storage::testing {
namespace {

// Pads i to five digits so that the byte order of keys matches numeric order from 0 to 99999: K(7)
// is "00007" and K(63) is "00063". Both are five bytes, which fits the key length 5 that most
// tests here use.
std::string K(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%05d", i);
  return buf;
}

class BTreeTest : public StorageTest {
 protected:
  // The tree of key 1 of name as on disk (after a flush).
  TreeShape Shape(FileBlock* fb, const std::string& name, int key_nr = 1) {
    // The flush makes the index file on disk hold the pages the tree has now; without it the
    // reader would see an older image.
    st_.FlushFileBlock(fb);
    EXPECT_TRUE(st_.StoreOk());
    const std::string index = Bytes(name + ".IX");
    const FileBlockInfo info = Info(fb);
    // Key headers lie side by side in the first row of the index file. The header of key_nr starts
    // after the page sizes of all earlier keys, and row_size sums every key's page size. With two
    // keys of 874-byte pages, key 2's header is at 874 and a row is 1748 bytes.
    std::int32_t header_pos = 0;
    std::int32_t row_size = 0;
    for (int k = 1; k <= info.num_keys; ++k) {
      if (k < key_nr) header_pos += info.keys[static_cast<std::size_t>(k - 1)].page_size;
      row_size += info.keys[static_cast<std::size_t>(k - 1)].page_size;
    }
    // An empty error string means the reader found the tree well formed; the shape is returned
    // even on failure, so the caller's own checks still run.
    TreeShape shape = TreeReader(index, header_pos, row_size).Check();
    EXPECT_EQ(shape.error, "");
    return shape;
  }

  // Lists every (key, ref) of key_nr in index order. ClearKey resets the position, so the first
  // NextKey yields the first entry. The loop stops at the first failure, and that failure must be
  // end of index, not any other error.
  std::vector<std::pair<std::string, std::int32_t>> Walk(FileBlock* fb, int key_nr = 1) {
    std::vector<std::pair<std::string, std::int32_t>> out;
    st_.ClearKey(fb, key_nr);
    std::int32_t ref = 0;
    Key key;
    for (;;) {
      st_.NextKey(fb, key_nr, ref, key);
      if (!st_.StoreOk()) break;
      out.emplace_back(key, ref);
    }
    EXPECT_EQ(st_.StoreError(), err::kEndOfIndex);
    return out;
  }
};

// The bytes of a page after a handful of inserts: compacted items of
// KeyLen + 9 bytes, key bytes after the length zero.
TEST_F(BTreeTest, PageBytesAfterInserts) {
  FileBlock* fb = CreateOpen("P", 30, {{5, false}});
  st_.AddKey(fb, 1, 30, "C");
  st_.AddKey(fb, 1, 10, "A");
  st_.AddKey(fb, 1, 20, "BB");
  st_.AddKey(fb, 1, 40, "DDDDD");
  ASSERT_TRUE(st_.StoreOk());
  st_.CloseFileBlock(fb);

  const std::string index = Bytes("P.IX");
  // Key length 5 gives items of 5 + 9 = 14 bytes; 62 items plus a 6-byte page head make 874 bytes,
  // and the file holds the header page plus the one leaf.
  const std::size_t page_size = 14 * 62 + 6;  // 874
  ASSERT_EQ(index.size(), 2 * page_size);
  // Header: FirstFree -1, NumFree 0, NumPages 1, PageSize, Root 1, no dups,
  // NumEntries 4, MaxItems 62.
  EXPECT_EQ(index.substr(0, 28), Le32(-1) + Le32(0) + Le32(1) + Le32(874) + Le32(1) +
                                     std::string(2, '\0') + Le32(4) + Le16(62));
  // An item is the ref, then a zero child link, then the length byte and the key bytes zero-padded
  // to 1 + KeyLen = 6 bytes. For example, "A" with ref 10 becomes 10, 0, then 01 'A' and four zero
  // bytes.
  auto item = [](std::int32_t ref, const std::string& key) {
    std::string k = std::string(1, static_cast<char>(key.size())) + key;
    k.resize(6, '\0');
    return Le32(ref) + Le32(0) + k;
  };
  // The page starts with item count 4 and a zero left-child link, and its items are in key order
  // although they were added as C, A, BB, DDDDD.
  const std::string page = Le16(4) + Le32(0) + item(10, "A") + item(20, "BB") + item(30, "C") +
                           item(40, "DDDDD");
  EXPECT_EQ(index.substr(page_size, page.size()), page);
}

TEST_F(BTreeTest, SixtyThirdEntrySplitsTheRoot) {
  FileBlock* fb = CreateOpen("S", 30, {{5, false}});
  for (int i = 1; i <= 62; ++i) st_.AddKey(fb, 1, i, K(i));
  TreeShape shape = Shape(fb, "S");
  EXPECT_EQ(shape.depth, 1);
  EXPECT_EQ(shape.leaf_counts, std::vector<int>{62});

  // The 63rd entry splits the full root leaf into 31 and 31. The middle entry, ref 32, rises into
  // a new root on page 3, whose left child is old page 1 and whose single item leads to new page
  // 2.
  st_.AddKey(fb, 1, 63, K(63));
  shape = Shape(fb, "S");
  EXPECT_EQ(shape.depth, 2);
  EXPECT_EQ(shape.leaf_counts, (std::vector<int>{31, 31}));
  const FileBlockInfo info = Info(fb);
  EXPECT_EQ(info.keys[0].root, 3);
  EXPECT_EQ(info.keys[0].num_pages, 3);
  format::Page root;
  const std::string index = Bytes("S.IX");
  // Header offset 0 and a row of 874 bytes address the pages of this single-key file.
  ASSERT_TRUE(TreeReader(index, 0, 874).ReadPage(3, &root));
  EXPECT_EQ(root.count, 1);
  EXPECT_EQ(root.left_child, 1);
  EXPECT_EQ(root.items[0].child, 2);
  EXPECT_EQ(root.items[0].ref, 32);
  st_.CloseFileBlock(fb);
}

TEST_F(BTreeTest, FullPageRotatesIntoItsSiblingBeforeSplitting) {
  FileBlock* fb = CreateOpen("R", 30, {{5, false}});
  // After the root split at 63, ascending inserts all land in the right leaf, so 94 entries are 31
  // + 1 separator + 62.
  for (int i = 1; i <= 94; ++i) st_.AddKey(fb, 1, i, K(i));
  EXPECT_EQ(Shape(fb, "R").leaf_counts, (std::vector<int>{31, 62}));
  // T = 62 + 1 + 31 + 1 = 95: the full page keeps 47, the sibling gets 47.
  st_.AddKey(fb, 1, 95, K(95));
  TreeShape shape = Shape(fb, "R");
  EXPECT_EQ(shape.leaf_counts, (std::vector<int>{47, 47}));
  // Rotation moves items across the root separator without taking a page, so the count stays at 3:
  // the root and two leaves.
  EXPECT_EQ(Info(fb).keys[0].num_pages, 3);
  // Ascending inserts keep rotating until both pages are full.
  for (int i = 96; i <= 125; ++i) st_.AddKey(fb, 1, i, K(i));
  // 62 + 1 + 62 = 125 entries fill both leaves, so neither can take items from the other.
  EXPECT_EQ(Shape(fb, "R").leaf_counts, (std::vector<int>{62, 62}));
  st_.AddKey(fb, 1, 126, K(126));
  // With no room on either side, the 126th entry splits the leaf: 62 + 31 + 31 items plus two
  // separators make 126.
  EXPECT_EQ(Shape(fb, "R").leaf_counts, (std::vector<int>{62, 31, 31}));
  st_.CloseFileBlock(fb);
}

TEST_F(BTreeTest, DeletionMergesOrBorrows) {
  // Leaves of 31 and 31: deleting from the left merges (30 + 1 + 31 = 62),
  // the root empties and both old pages go to the free chain.
  FileBlock* fb = CreateOpen("M", 30, {{5, false}});
  for (int i = 1; i <= 63; ++i) st_.AddKey(fb, 1, i, K(i));
  st_.DeleteKey(fb, 1, 1, K(1));
  ASSERT_TRUE(st_.StoreOk());
  TreeShape shape = Shape(fb, "M");
  EXPECT_EQ(shape.leaf_counts, std::vector<int>{62});
  FileBlockInfo info = Info(fb);
  EXPECT_EQ(info.keys[0].root, 1);
  // The freed pages form a chain whose links sit in each page's first four bytes: the header
  // points to page 3, page 3 points to page 2, and page 2 ends the chain with -1.
  EXPECT_EQ(info.keys[0].first_free, 3);
  EXPECT_EQ(info.keys[0].num_free, 2);
  EXPECT_EQ(GetLe32(Bytes("M.IX"), 3 * 874), 2);
  EXPECT_EQ(GetLe32(Bytes("M.IX"), 2 * 874), -1);
  // Freed pages are reused, newest first.
  st_.AddKey(fb, 1, 1, K(1));
  // K(1) brings the count back to 63 and splits the root again; the new root takes page 2, the
  // second page off the chain.
  EXPECT_EQ(Info(fb).keys[0].root, 2);
  st_.CloseFileBlock(fb);

  // With a right sibling of 40, h = (40 - 31 + 1) div 2 = 5 items move.
  fb = CreateOpen("B", 30, {{5, false}});
  // 72 entries are 31 + 1 + 40, since every insert after the split at 63 went to the right leaf.
  for (int i = 1; i <= 72; ++i) st_.AddKey(fb, 1, i, K(i));
  EXPECT_EQ(Shape(fb, "B").leaf_counts, (std::vector<int>{31, 40}));
  st_.DeleteKey(fb, 1, 1, K(1));
  // The left leaf drops to 30, below the minimum of 31. The right sibling has spare items, so five
  // move over through the root (the old separator and four items), and both leaves end at 35.
  EXPECT_EQ(Shape(fb, "B").leaf_counts, (std::vector<int>{35, 35}));
  std::int32_t ref = 0;
  // The moved entries and the new separator must still be found by key.
  st_.FindKey(fb, 1, ref, K(37));
  EXPECT_EQ(ref, 37);
  st_.CloseFileBlock(fb);
}

TEST_F(BTreeTest, DeletingFromInnerPageAndTheLastEntry) {
  FileBlock* fb = CreateOpen("I", 30, {{5, false}});
  // 200 ascending inserts build a tree with inner pages, so some of the deletes below hit entries
  // on inner pages.
  for (int i = 1; i <= 200; ++i) st_.AddKey(fb, 1, i, K(i));
  // Every entry of the root goes, through its predecessor.
  for (int i = 200; i >= 1; i -= 3) {
    st_.DeleteKey(fb, 1, 0, K(i));
    ASSERT_TRUE(st_.StoreOk()) << i;
  }
  TreeShape shape = Shape(fb, "I");
  EXPECT_EQ(shape.entries.size(), 133u);
  // Deleting 1 to 200 again fails for each key already gone, but StoreError reports only the last
  // call, K(200), which the first loop removed.
  for (int i = 1; i <= 200; ++i) st_.DeleteKey(fb, 1, 0, K(i));
  EXPECT_EQ(st_.StoreError(), err::kDeleteNotFound);  // 200 was gone
  const FileBlockInfo info = Info(fb);
  // Root 0 marks an empty tree: every page is on the free chain, and NextKey on it reports end of
  // index at once.
  EXPECT_EQ(info.keys[0].root, 0);
  EXPECT_EQ(info.keys[0].num_entries, 0);
  EXPECT_EQ(info.keys[0].num_free, info.keys[0].num_pages);
  std::int32_t ref = 0;
  Key key;
  st_.NextKey(fb, 1, ref, key);
  EXPECT_EQ(st_.StoreError(), err::kEndOfIndex);
  st_.CloseFileBlock(fb);
}

TEST_F(BTreeTest, KeyOrderIsUnsignedBytesShorterFirst) {
  FileBlock* fb = CreateOpen("O", 30, {{3, false}});
  const std::vector<std::string> keys = {"B", "a", "AB", "Z", "\xE4", "A", "z", "", "\x01"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    st_.AddKey(fb, 1, static_cast<std::int32_t>(i + 1), keys[i]);
    ASSERT_TRUE(st_.StoreOk());
  }
  std::vector<std::string> walked;
  for (const auto& [k, r] : Walk(fb)) walked.push_back(k);
  // "\xE4" comes last, so bytes compare as unsigned. "" first and "A" before "AB" show that a key
  // which is a prefix of another sorts before it.
  EXPECT_EQ(walked, (std::vector<std::string>{"", "\x01", "A", "AB", "B", "Z", "a", "z", "\xE4"}));
  st_.CloseFileBlock(fb);

  // Keys of 40 bytes that differ only in their last byte (beyond the first
  // eight, which compare at once).
  fb = CreateOpen("L", 60, {{40, false}});
  const std::string base(39, 'k');
  // base is 39 bytes, one short of the key length, so it sorts before every base + c. "\x80" after
  // "b" again shows unsigned comparison.
  const std::vector<std::string> long_keys = {base + "\x80", base + "b", base, base + "a", base + "\x01"};
  for (std::size_t i = 0; i < long_keys.size(); ++i) {
    st_.AddKey(fb, 1, static_cast<std::int32_t>(i + 1), long_keys[i]);
    ASSERT_TRUE(st_.StoreOk());
  }
  walked.clear();
  for (const auto& [k, r] : Walk(fb)) walked.push_back(k);
  EXPECT_EQ(walked, (std::vector<std::string>{base, base + "\x01", base + "a", base + "b", base + "\x80"}));
  std::int32_t ref = 0;
  st_.FindKey(fb, 1, ref, base + "a");
  // base + "a" was the fourth key added, so its ref is 4.
  EXPECT_EQ(ref, 4);
  st_.CloseFileBlock(fb);
}

TEST_F(BTreeTest, DuplicatesAreOrderedByRef) {
  // Key 1 allows duplicates and key 2 does not; both keys are 4 bytes long.
  FileBlock* fb = CreateOpen("D", 30, {{4, true}, {4, false}});
  st_.AddKey(fb, 1, 7, "A");
  st_.AddKey(fb, 1, 3, "A");
  st_.AddKey(fb, 1, 5, "A");
  // Even with duplicates allowed, the same key with the same ref is refused.
  st_.AddKey(fb, 1, 5, "A");
  EXPECT_EQ(st_.StoreError(), err::kKeyPresent);
  EXPECT_EQ(Walk(fb), (std::vector<std::pair<std::string, std::int32_t>>{{"A", 3}, {"A", 5}, {"A", 7}}));

  // A search with ref 0 finds nothing but stands before ("A", 3).
  std::int32_t ref = 0;
  Key key = "A";
  st_.FindKeyAndRef(fb, 1, ref, key);
  EXPECT_TRUE(st_.StoreOk());
  EXPECT_EQ(ref, 3);
  // With duplicates, FindKey gives the lowest ref, 3, and the NextKey after it moves on to ref 5.
  st_.FindKey(fb, 1, ref, "A");
  EXPECT_EQ(ref, 3);
  st_.NextKey(fb, 1, ref, key);
  EXPECT_EQ(ref, 5);
  // On a key with duplicates, KeyExists with ref 0 matches any ref, while any other ref must match
  // exactly; DeleteKey likewise needs the exact ref.
  EXPECT_TRUE(st_.KeyExists(fb, 1, 0, "A"));
  EXPECT_TRUE(st_.KeyExists(fb, 1, 7, "A"));
  EXPECT_FALSE(st_.KeyExists(fb, 1, 4, "A"));
  st_.DeleteKey(fb, 1, 4, "A");
  EXPECT_EQ(st_.StoreError(), err::kDeleteNotFound);
  st_.DeleteKey(fb, 1, 5, "A");
  EXPECT_TRUE(st_.StoreOk());

  // Without duplicates the ref plays no part.
  st_.AddKey(fb, 2, 1, "A");
  st_.AddKey(fb, 2, 2, "A");
  EXPECT_EQ(st_.StoreError(), err::kKeyPresent);
  // On key 2, ref 99 matches nothing stored, yet both calls act on ("A", 1).
  EXPECT_TRUE(st_.KeyExists(fb, 2, 99, "A"));
  st_.DeleteKey(fb, 2, 99, "A");
  EXPECT_TRUE(st_.StoreOk());
  st_.CloseFileBlock(fb);
}

TEST_F(BTreeTest, FindAndSearch) {
  // Key 1 takes 40 bytes with duplicates; key 2 takes 11 bytes without.
  FileBlock* fb = CreateOpen("F", 30, {{40, true}, {11, false}});
  st_.AddKey(fb, 1, 9, "B");
  st_.AddKey(fb, 1, 4, "B");
  st_.AddKey(fb, 1, 1, "D");
  std::int32_t ref = -1;
  // Of the two "B" entries, FindKey gives the lower ref, 4.
  st_.FindKey(fb, 1, ref, "B");
  EXPECT_TRUE(st_.StoreOk());
  EXPECT_EQ(ref, 4);
  st_.FindKey(fb, 1, ref, "C");
  EXPECT_EQ(st_.StoreError(), err::kKeyNotFound);
  // FindKey matches whole keys only: neither "C" nor "BB" is stored, even though "B" is a prefix
  // of "BB".
  st_.FindKey(fb, 1, ref, "BB");
  EXPECT_EQ(st_.StoreError(), err::kKeyNotFound);
  Key key = "C";
  // SearchKey moves to the first entry at or after "C" and writes that entry's key and ref back.
  st_.SearchKey(fb, 1, ref, key);
  EXPECT_TRUE(st_.StoreOk());
  EXPECT_EQ(key, "D");
  EXPECT_EQ(ref, 1);
  key = "E";
  st_.SearchKey(fb, 1, ref, key);
  EXPECT_EQ(st_.StoreError(), err::kNoEntryAtOrAfter);

  // FindKeyAndRef past the last entry gives the last entry.
  key = "Z";
  ref = 0;
  st_.FindKeyAndRef(fb, 1, ref, key);
  EXPECT_TRUE(st_.StoreOk());
  EXPECT_EQ(key, "D");
  EXPECT_EQ(ref, 1);
  key = "B";
  ref = 9;
  // ("B", 9) is an exact entry, so its ref comes back unchanged.
  st_.FindKeyAndRef(fb, 1, ref, key);
  EXPECT_EQ(ref, 9);
  key = "A";
  // Key 2 has no entries yet, so there is no last entry to give.
  st_.FindKeyAndRef(fb, 2, ref, key);
  EXPECT_EQ(st_.StoreError(), err::kNoPrevious);

  // Keys are cut to 40 characters; AddKey refuses keys above the length.
  const std::string long_key(45, 'x');
  st_.AddKey(fb, 1, 5, long_key.substr(0, 40));
  // The 45-byte search key is cut to its first 40 bytes and so matches the stored key.
  st_.FindKey(fb, 1, ref, long_key);
  EXPECT_TRUE(st_.StoreOk());
  EXPECT_EQ(ref, 5);
  // Key 2 holds 11 bytes, so 12 letters fail and 11 pass.
  st_.AddKey(fb, 2, 1, "abcdefghijkl");
  EXPECT_EQ(st_.StoreError(), err::kKeyTooLong);
  st_.AddKey(fb, 2, 1, "abcdefghijk");
  EXPECT_TRUE(st_.StoreOk());
  st_.CloseFileBlock(fb);
}

TEST_F(BTreeTest, NextAndPreviousWrap) {
  FileBlock* fb = CreateOpen("N", 30, {{5, false}});
  // 300 entries span several pages, so the walks below cross page boundaries.
  for (int i = 1; i <= 300; ++i) st_.AddKey(fb, 1, i, K(i));
  st_.CloseFileBlock(fb);
  fb = Open("N");

  // A freshly opened fileblock starts with the first entry.
  std::int32_t ref = 0;
  Key key;
  st_.NextKey(fb, 1, ref, key);
  EXPECT_EQ(key, K(1));
  for (int i = 2; i <= 300; ++i) {
    st_.NextKey(fb, 1, ref, key);
    ASSERT_EQ(ref, i);
  }
  // After the last entry, NextKey reports end of index once; the call after that wraps to the
  // first entry.
  st_.NextKey(fb, 1, ref, key);
  EXPECT_EQ(st_.StoreError(), err::kEndOfIndex);
  st_.NextKey(fb, 1, ref, key);
  EXPECT_TRUE(st_.StoreOk());
  EXPECT_EQ(ref, 1);

  // After ClearKey, PreviousKey starts from the last entry.
  st_.ClearKey(fb, 1);
  for (int i = 300; i >= 1; --i) {
    st_.PreviousKey(fb, 1, ref, key);
    ASSERT_TRUE(st_.StoreOk());
    ASSERT_EQ(ref, i);
  }
  // PreviousKey wraps the same way: kNoPrevious once, then the last entry, ref 300.
  st_.PreviousKey(fb, 1, ref, key);
  EXPECT_EQ(st_.StoreError(), err::kNoPrevious);
  st_.PreviousKey(fb, 1, ref, key);
  EXPECT_EQ(ref, 300);

  // Back and forth from the middle.
  st_.FindKey(fb, 1, ref, K(150));
  st_.NextKey(fb, 1, ref, key);
  EXPECT_EQ(ref, 151);
  st_.PreviousKey(fb, 1, ref, key);
  EXPECT_EQ(ref, 150);
  st_.PreviousKey(fb, 1, ref, key);
  EXPECT_EQ(ref, 149);
  st_.CloseFileBlock(fb);
}

TEST_F(BTreeTest, PositionsAfterInsertAndDeleteAreFoundAgain) {
  FileBlock* fb = CreateOpen("Q", 30, {{5, false}, {5, false}});
  // Both keys get the even refs 2 to 400 under the same key texts.
  for (int i = 2; i <= 400; i += 2) {
    st_.AddKey(fb, 1, i, K(i));
    st_.AddKey(fb, 2, i, K(i));
  }
  std::int32_t ref = 0;
  Key key;
  // Walk key 1, deleting every entry visited and adding odd ones behind
  // and ahead: each step continues after the caller's (key, ref).
  std::vector<int> seen;
  st_.ClearKey(fb, 1);
  for (;;) {
    st_.NextKey(fb, 1, ref, key);
    if (!st_.StoreOk()) break;
    seen.push_back(ref);
    st_.DeleteKey(fb, 1, ref, key);
    ASSERT_TRUE(st_.StoreOk());
    // ref + 1 sorts just after the deleted entry, so the walk reaches it next. ref - 3 sorts
    // behind the position and is never visited. Odd refs add nothing, so the order seen is 2, 3,
    // 4, 5, ..., 399, 400, with no 401 after 400.
    if (ref % 2 == 0 && ref < 400) st_.AddKey(fb, 1, ref + 1, K(ref + 1));
    if (ref % 2 == 0 && ref > 2) st_.AddKey(fb, 1, ref - 3, K(ref - 3));
  }
  EXPECT_EQ(st_.StoreError(), err::kEndOfIndex);
  std::vector<int> expected;
  for (int i = 2; i < 400; i += 2) {
    expected.push_back(i);
    expected.push_back(i + 1);
  }
  expected.push_back(400);
  EXPECT_EQ(seen, expected);

  // Another key's position is not disturbed.
  st_.FindKey(fb, 2, ref, K(100));
  // K(1001) to K(1050) sort after K(400), so they land at the end of key 2 while its position
  // stays at K(100).
  for (int i = 1; i <= 50; ++i) st_.AddKey(fb, 2, 1000 + i, K(1000 + i));
  st_.ClearKey(fb, 1);
  st_.FindKey(fb, 2, ref, K(100));
  // Calls on key 1, including a failing delete, must leave key 2's position alone.
  st_.DeleteKey(fb, 1, 0, "nothing");
  st_.NextKey(fb, 2, ref, key);
  EXPECT_EQ(ref, 102);
  st_.CloseFileBlock(fb);
}

// A B-tree against a sorted model under random inserts, deletes and walks,
// on the smallest cache; pages of 4 items make trees of 5 levels and more from a
// thousand entries, so every operation holds pages across many fetches.
class SmallCacheTest : public BTreeTest {
 protected:
  // Only buffers_ differs from BTreeTest, and it is set here before any test body runs.
  SmallCacheTest() : BTreeTest() { buffers_ = 8; }
};

TEST_F(SmallCacheTest, RandomOperationsMatchModel) {
  // 62 is the page size the store creates itself; for 4, the index file is rewritten before
  // opening.
  for (int max_items : {62, 4}) {
    SCOPED_TRACE(max_items);
    const int key_len = 12;
    st_.CreateFileBlock(Path("X"), 30, 2, Keys({{key_len, false}, {key_len, true}}));
    ASSERT_TRUE(st_.StoreOk());
    if (max_items != 62) {
      // Re-shape both keys to pages of max_items items.
      const std::int32_t page = (key_len + 9) * max_items + 6;
      // Each header declares an empty tree: no pages, root 0, no entries and nothing free.
      std::string header = Le32(-1) + Le32(0) + Le32(0) + Le32(page) + Le32(0) +
                           std::string(2, '\0') + Le32(0) + Le16(static_cast<std::uint16_t>(max_items));
      std::string index = header + std::string(static_cast<std::size_t>(page) - 28, '\0');
      // Byte 20 is the duplicates flag, set only on the second header because key 2 allows
      // duplicates.
      header[20] = 1;
      // The second header starts one page size in, where the first key's page of the row ends.
      index += header + std::string(static_cast<std::size_t>(page) - 28, '\0');
      SetBytes("X.IX", index);
    }
    FileBlock* fb = Open("X");
    ASSERT_NE(fb, nullptr) << st_.StoreError();

    // Seeding with max_items makes each run repeat the same operations.
    std::mt19937 rng(max_items);
    std::set<std::string> unique;
    std::set<std::pair<std::string, std::int32_t>> dups;
    const int range = max_items == 4 ? 1500 : 6000;
    for (int step = 0; step < 12000; ++step) {
      // 7 shares no factor with 1500 or 6000, so v * 7 % range gives each v its own key, and the
      // ref 1 to 5 follows from v.
      const int v = static_cast<int>(rng() % static_cast<unsigned>(range));
      const std::string key = "k" + K(v * 7 % range);
      const auto ref = static_cast<std::int32_t>(v % 5 + 1);
      const unsigned op = rng() % 10;
      // Six in ten steps add, three delete and one searches. Each result must agree with a model:
      // key 1 with the set of keys, key 2 with the set of (key, ref) pairs.
      if (op < 6) {
        st_.AddKey(fb, 1, ref, key);
        ASSERT_EQ(st_.StoreOk(), unique.insert(key).second) << step;
        st_.AddKey(fb, 2, ref, key);
        ASSERT_EQ(st_.StoreOk(), dups.insert({key, ref}).second) << step;
      } else if (op < 9) {
        // Key 1 has no duplicates, so ref 0 deletes whatever entry holds the key.
        st_.DeleteKey(fb, 1, 0, key);
        ASSERT_EQ(st_.StoreOk(), unique.erase(key) == 1) << step << " " << st_.StoreError();
        st_.DeleteKey(fb, 2, ref, key);
        ASSERT_EQ(st_.StoreOk(), dups.erase({key, ref}) == 1) << step;
      } else {
        std::int32_t found = 0;
        Key k = key;
        st_.SearchKey(fb, 2, found, k);
        // Refs run from 1 to 5, so (key, 0) sorts before every entry of that key, and lower_bound
        // gives the entry SearchKey should return.
        auto it = dups.lower_bound({key, 0});
        if (it == dups.end()) {
          ASSERT_EQ(st_.StoreError(), err::kNoEntryAtOrAfter);
        } else {
          ASSERT_TRUE(st_.StoreOk());
          ASSERT_EQ(k, it->first);
          ASSERT_EQ(found, it->second);
        }
      }
    }
    TreeShape one = Shape(fb, "X", 1);
    TreeShape two = Shape(fb, "X", 2);
    EXPECT_EQ(one.entries.size(), unique.size());
    EXPECT_EQ(std::vector(dups.begin(), dups.end()), two.entries);
    if (max_items == 4) {
      EXPECT_GE(two.depth, 5);
    }
    auto walked = Walk(fb, 2);
    EXPECT_EQ(walked, std::vector(dups.begin(), dups.end()));
    st_.CloseFileBlock(fb);
    // Closing and reopening must give the same walk, which shows the tree is stored on disk.
    fb = Open("X");
    EXPECT_EQ(Walk(fb, 2), walked);
    st_.CloseFileBlock(fb);
  }
}

}  // namespace
}  // namespace zoz::storage::testing
