// The B-tree of one key: search with a remembered position, stepping to the
// next and previous entry, insertion with rotation into a sibling before
// splitting, deletion with borrowing and merging.
//
// Terms. A page holds items 1 ... ItemCount in key order; Child(0) is the
// page's LeftChild and Child(i) the Child of item i, so the entries between
// item i and item i + 1 lie below Child(i). A path is a list of levels
// (page, index), the root first; the position of a key is such a path of
// depth 0 ... 8 where the entry it denotes is item `index` of the deepest
// level's page and every level above holds the index of the child taken.
// Depth 0 is the place before the first entry.
//
// Invariants kept on every page this code writes:
//   (1) items strictly ascending (key, and ref when duplicates are allowed);
//   (2) every page but the root holds at least MaxItems div 2 items after
//       an insert or delete that touched it, as far as the tree allows;
//   (3) all leaves lie at the same depth, never deeper than 8.
// Pages read are checked (item count, key length bytes, page numbers in
// 1 ... NumPages, depth at most 8); an impossible page ends the operation
// with 10175 before anything is written out of place.
#pragma once

#include <cstdint>
#include <string_view>

#include "storage/engine.h"
#include "storage/fileblock.h"
#include "storage/page_cache.h"
#include "storage/status.h"

namespace zoz::storage::detail {

class KeyIndex {
 public:
  KeyIndex(PageCache& cache, FileIo& io, FileBlock& fb, int k)
      : cache_(cache), io_(io), fb_(fb), k_(k), sd_(fb.sd[k]) {}

  // Sets the position to the entry (key, ref) when found (*found_ref := its
  // ref), else to the greatest entry smaller than (key, ref).
  Status Search(std::string_view key, std::int32_t ref, bool* found, std::int32_t* found_ref);
  // The smallest entry after the position (a stale position is first found
  // again from *ref and *key). 10250 at the end; the position is then before
  // the first entry.
  Status Next(std::int32_t* ref, Key* key);
  // The greatest entry before the position (a stale position: the greatest
  // entry smaller than (*key, *ref)). 10260 at the start; the position is
  // then before the first entry, so the next call gives the last entry.
  Status Previous(std::int32_t* ref, Key* key);
  void ClearPosition() {
    sd_.depth = 0;
    sd_.pos_valid = true;
  }
  // *inserted false: the entry is already present (nothing changed).
  Status Insert(std::string_view key, std::int32_t ref, bool* inserted);
  // *deleted false: the entry is not present (nothing changed).
  Status Delete(std::string_view key, std::int32_t ref, bool* deleted);
  // Whether an equal entry exists (refs compared only with duplicates and
  // ref != 0). The position is left alone.
  Status Exists(std::string_view key, std::int32_t ref, bool* exists);

 private:
  struct SearchKeyArg {
    const std::uint8_t* bytes;
    int len;
    std::int32_t ref;
    bool use_ref;
    // The first 8 key bytes (zeros after the key) as a big-endian number:
    // comparing such numbers compares the bytes as unsigned in order.
    std::uint64_t head;
  };

  SearchKeyArg Arg(std::string_view key, std::int32_t ref, bool use_ref) const;
  static int Compare(const SearchKeyArg& a, const format::PageItem& item);
  // Binary search over items 1 ... count: *hi = index of the greatest item
  // smaller than a (0 when none), *found with *mid its index when equal.
  static bool BinarySearch(const format::Page& page, const SearchKeyArg& a, int* hi, int* mid);
  static std::int32_t Child(const format::Page& page, int index) {
    return index == 0 ? page.left_child : page.items[index - 1].child;
  }
  static void SetKey(format::PageItem* item, const SearchKeyArg& a);
  static void ItemToKey(const format::PageItem& item, std::int32_t* ref, Key* key);

  Status Fetch(std::int32_t page_no, Pin* pin) { return cache_.Fetch(fb_, k_, page_no, pin); }
  // The page at position level d (0-based).
  Status FetchLevel(int d, Pin* pin) { return Fetch(sd_.path[d].page, pin); }

  Status InsertInto(int d, const PathLevel* path, format::PageItem* up, bool* carry);
  Status Repair(const PathLevel* path, int p, bool* parent_may_underflow);

  PageCache& cache_;
  FileIo& io_;
  FileBlock& fb_;
  int k_;
  StructDesc& sd_;
};

}  // namespace zoz::storage::detail
