/*
 * Implements a B-tree index over fixed-capacity pages held in a page cache: search, forward and
 * backward stepping, existence tests, insertion and deletion. Each descent starts at sd_.root and
 * records page numbers and 1-based item positions in a PathLevel array. Search, Next and Previous
 * keep that path in sd_ as a cursor; Insert and Delete clear pos_valid, after which Next and
 * Previous search again from the caller's last key and ref. Insert splits full pages or rotates
 * items into a sibling with room. Delete replaces inner items by their predecessor and repairs
 * underflow by borrowing or merging; both adjust sd_.num_entries and mark the header dirty. Each
 * descent is bounded by kMaxDepth, and Insert and Delete also reject a page met twice on their
 * path, returning err::kDamaged.
 */
#include "storage/key_index.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zoz::storage::detail {

namespace {

using format::kMaxDepth;
using format::Page;
using format::PageItem;

// Items of two pages and their separator, in key order (rotation, borrowing).
constexpr int kSeqCapacity = 2 * format::kMaxItems + 2;

// Removes item index (1-based) from page.
void RemoveItem(Page& page, int index) {
  // Shifts the items after the removed one down by one; page.count - index is how many follow it,
  // e.g. removing item 2 of 5 moves 3 items.
  std::memmove(&page.items[index - 1], &page.items[index],
               sizeof(PageItem) * static_cast<std::size_t>(page.count - index));
  --page.count;
}

// Inserts item after item `after` (0 ... count) of page.
void InsertItem(Page& page, int after, const PageItem& item) {
  // Opens a gap at items[after], which becomes item after + 1; the array has no room beyond
  // kMaxItems, so count must be below it.
  std::memmove(&page.items[after + 1], &page.items[after],
               sizeof(PageItem) * static_cast<std::size_t>(page.count - after));
  page.items[after] = item;
  ++page.count;
}

// Distributes seq[0, total) over left and right with the item seq[left_n]
// as their separator: left gets seq[0, left_n), right gets the rest; the
// separator's former Child becomes right's LeftChild and *sep takes its key
// and ref (its Child is the right page's number).
void Distribute(const PageItem* seq, int total, int left_n, Page& left, Page& right,
                std::int32_t right_no, PageItem* sep) {
  // seq is a separate copy, so left and right can be overwritten here even when seq was built from
  // their own items.
  std::memcpy(left.items, seq, sizeof(PageItem) * static_cast<std::size_t>(left_n));
  left.count = static_cast<std::uint16_t>(left_n);
  const PageItem& mid = seq[left_n];
  // The separator's former subtree holds the entries between it and right's first item, so it
  // becomes right's LeftChild.
  right.left_child = mid.child;
  const int right_n = total - left_n - 1;
  std::memcpy(right.items, seq + left_n + 1, sizeof(PageItem) * static_cast<std::size_t>(right_n));
  right.count = static_cast<std::uint16_t>(right_n);
  *sep = mid;
  // The separator always links to the right page, whether it replaces a parent item or is carried
  // up by a split.
  sep->child = right_no;
}

// left's items, then the separator (pointing at right's LeftChild), then
// right's items. Returns the number of items.
int Concatenate(const Page& left, const PageItem& separator, const Page& right, PageItem* seq) {
  // Left's LeftChild is not part of the sequence and stays where it is; each entry of seq carries
  // the child that follows it.
  std::memcpy(seq, left.items, sizeof(PageItem) * left.count);
  int n = left.count;
  seq[n] = separator;
  // The separator now points at what lay before right's first item, keeping every subtree between
  // its two neighbouring keys.
  seq[n].child = right.left_child;
  ++n;
  std::memcpy(seq + n, right.items, sizeof(PageItem) * right.count);
  return n + right.count;
}

// (The compiler makes this one load and a byte swap.)
inline std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
  using U = std::uint64_t;
  // Big-endian, so comparing the integers gives the same order as comparing the 8 bytes one by one
  // as unsigned bytes.
  return U{p[0]} << 56 | U{p[1]} << 48 | U{p[2]} << 40 | U{p[3]} << 32 | U{p[4]} << 24 |
         U{p[5]} << 16 | U{p[6]} << 8 | U{p[7]};
}

// A page number already on the descent path means the links form a cycle; callers report
// err::kDamaged instead of looping.
bool OnPath(const PathLevel* path, int levels, std::int32_t page_no) {
  for (int i = 0; i < levels; ++i) {
    if (path[i].page == page_no) return true;
  }
  return false;
}

}  // namespace

// Keys longer than kMaxKeyLen are cut to it, since no stored key can be longer. bytes points into
// the caller's key, which must stay alive while the argument is used. head holds its first 8
// bytes, zero-padded: key "ab" gives 0x6162000000000000.
KeyIndex::SearchKeyArg KeyIndex::Arg(std::string_view key, std::int32_t ref, bool use_ref) const {
  if (key.size() > static_cast<std::size_t>(format::kMaxKeyLen)) key = key.substr(0, format::kMaxKeyLen);
  std::uint8_t head[8] = {};
  std::memcpy(head, key.data(), std::min<std::size_t>(key.size(), sizeof head));
  return SearchKeyArg{reinterpret_cast<const std::uint8_t*>(key.data()), static_cast<int>(key.size()),
                      ref, use_ref, LoadBigEndian64(head)};
}

// Orders by unsigned bytes over the shorter length, then shorter key first, then by ref only when
// use_ref is set; returns negative, zero or positive.
inline int KeyIndex::Compare(const SearchKeyArg& a, const PageItem& item) {
  const int item_len = item.key[0];
  const int n = std::min(a.len, item_len);
  // The first min(n, 8) bytes at once; the key field always has room for
  // 8 bytes after the length, those past the key's length are masked off.
  std::uint64_t x = a.head;
  std::uint64_t y = LoadBigEndian64(item.key + 1);
  if (n < 8) {
    // n == 0 needs its own case because shifting a 64-bit value by 64 is undefined; with n = 3 the
    // mask is ~0 << 40, keeping the top three bytes.
    const std::uint64_t mask = n == 0 ? 0 : ~std::uint64_t{0} << (8 * (8 - n));
    x &= mask;
    y &= mask;
  }
  if (x != y) return x < y ? -1 : 1;
  if (n > 8) {
    // item.key + 9 skips the length byte and the 8 bytes already compared through head.
    const int c = std::memcmp(a.bytes + 8, item.key + 9, static_cast<std::size_t>(n - 8));
    if (c != 0) return c;
  }
  // Equal over the common prefix, so the shorter key sorts first, e.g. "ab" before "abc".
  if (a.len != item_len) return a.len < item_len ? -1 : 1;
  if (a.use_ref && a.ref != item.ref) return a.ref < item.ref ? -1 : 1;
  return 0;
}

// On an equal item both bounds move past mid, leaving lo - hi == 2, and mid is that item
// (1-based). Otherwise hi ends as the number of items below the key, the Child index to descend.
// With keys 10, 20, 30 and a search for 25, mid 2 raises lo to 3 and mid 3 lowers hi to 2. An
// empty page gives hi 0.
bool KeyIndex::BinarySearch(const Page& page, const SearchKeyArg& a, int* hi_out, int* mid_out) {
  int lo = 1;
  int hi = page.count;
  int mid = 0;
  while (hi >= lo) {
    mid = (lo + hi) / 2;
    const int c = Compare(a, page.items[mid - 1]);
    if (c <= 0) hi = mid - 1;
    if (c >= 0) lo = mid + 1;
  }
  *hi_out = hi;
  *mid_out = mid;
  return lo - hi > 1;
}

// The whole field is cleared first, so no bytes from an earlier key are left behind the new
// length.
void KeyIndex::SetKey(PageItem* item, const SearchKeyArg& a) {
  std::memset(item->key, 0, sizeof item->key);
  item->key[0] = static_cast<std::uint8_t>(a.len);
  if (a.len > 0) std::memcpy(item->key + 1, a.bytes, static_cast<std::size_t>(a.len));
}

// Takes exactly as many bytes as the length byte says, so the key comes back as stored.
void KeyIndex::ItemToKey(const PageItem& item, std::int32_t* ref, Key* key) {
  *ref = item.ref;
  key->assign(reinterpret_cast<const char*>(item.key + 1), item.key[0]);
}

// With AllowDups the ref takes part in the comparison, so (key, ref) names a single entry.
// found_ref is written only on a hit. pos_valid is set on a miss too, so Next and Previous
// continue from the resulting position.
Status KeyIndex::Search(std::string_view key, std::int32_t ref, bool* found,
                        std::int32_t* found_ref) {
  const SearchKeyArg a = Arg(key, ref, sd_.allow_dups != 0);
  // Invalidated first, so an error return in the loop leaves no half-built path in use.
  sd_.pos_valid = false;
  sd_.depth = 0;
  *found = false;
  std::int32_t page_no = sd_.root;
  Pin pin;
  while (page_no != 0) {
    // sd_.path has kMaxDepth levels; a longer chain can only come from damaged links.
    if (sd_.depth == kMaxDepth) return Status(err::kDamaged);
    ZOZ_TRY(Fetch(page_no, &pin));
    const Page& page = pin.page();
    PathLevel& level = sd_.path[sd_.depth++];
    level.page = page_no;
    int hi = 0;
    int mid = 0;
    if (BinarySearch(page, a, &hi, &mid)) {
      level.index = mid;
      *found_ref = page.items[mid - 1].ref;
      *found = true;
      break;
    }
    // On a miss, hi items on this page are smaller than the key. Levels left at 0 are dropped
    // after the loop, so the last level remaining names the greatest smaller entry; depth 0 means
    // there is none.
    level.index = hi;
    page_no = Child(page, hi);
  }
  if (!*found) {
    while (sd_.depth > 0 && sd_.path[sd_.depth - 1].index == 0) --sd_.depth;
  }
  sd_.pos_valid = true;
  return Status::Ok();
}

// *key and *ref are in and out: when the cursor is invalid they name the last entry returned, and
// the search restarts there. Past the last entry it returns err::kEndOfIndex with depth 0 and a
// valid cursor, so the following call starts again at the first entry.
Status KeyIndex::Next(std::int32_t* ref, Key* key) {
  if (!sd_.pos_valid) {
    bool found = false;
    std::int32_t unused = 0;
    ZOZ_TRY(Search(*key, *ref, &found, &unused));
  }
  sd_.pos_valid = false;
  Pin pin;
  std::int32_t page_no = sd_.root;
  if (sd_.depth > 0) {
    ZOZ_TRY(FetchLevel(sd_.depth - 1, &pin));
    // Enters the subtree right of the current item; min keeps the index within the page when it
    // holds fewer items than recorded.
    page_no = Child(pin.page(), std::min<int>(sd_.path[sd_.depth - 1].index, pin.page().count));
  }
  while (page_no != 0) {
    if (sd_.depth == kMaxDepth) return Status(err::kDamaged);
    ZOZ_TRY(Fetch(page_no, &pin));
    // Goes down to the leftmost leaf, recording each level at index 0, before its first item.
    sd_.path[sd_.depth++] = PathLevel{page_no, 0};
    page_no = pin.page().left_child;
  }
  // Climbs out of exhausted pages; the root level is kept, so running off its end reaches the end
  // case below.
  while (sd_.depth >= 2) {
    ZOZ_TRY(FetchLevel(sd_.depth - 1, &pin));
    if (sd_.path[sd_.depth - 1].index < pin.page().count) break;
    --sd_.depth;
  }
  if (sd_.depth > 0) {
    ZOZ_TRY(FetchLevel(sd_.depth - 1, &pin));
    PathLevel& level = sd_.path[sd_.depth - 1];
    // index < count means an item remains on this page, so the cursor advances to it and returns
    // it.
    if (level.index < pin.page().count) {
      ++level.index;
      ItemToKey(pin.page().items[level.index - 1], ref, key);
      sd_.pos_valid = true;
      return Status::Ok();
    }
  }
  // With depth 0 after the end, the next call restarts from the root's leftmost leaf.
  sd_.depth = 0;
  sd_.pos_valid = true;
  return Status(err::kEndOfIndex);
}

// On an invalid cursor it searches for (*key, *ref). A miss already leaves the cursor on the
// greatest smaller entry, which is returned without moving; a hit steps back from the found entry.
Status KeyIndex::Previous(std::int32_t* ref, Key* key) {
  Pin pin;
  if (!sd_.pos_valid) {
    bool found = false;
    std::int32_t unused = 0;
    ZOZ_TRY(Search(*key, *ref, &found, &unused));
    if (!found) {
      // The position already denotes the greatest entry smaller than
      // (key, ref), or the start.
      if (sd_.depth == 0) return Status(err::kNoPrevious);
      ZOZ_TRY(FetchLevel(sd_.depth - 1, &pin));
      const PathLevel& level = sd_.path[sd_.depth - 1];
      if (level.index < 1 || level.index > pin.page().count) return Status(err::kDamaged);
      ItemToKey(pin.page().items[level.index - 1], ref, key);
      return Status::Ok();
    }
  }
  sd_.pos_valid = false;
  std::int32_t page_no = sd_.root;
  if (sd_.depth > 0) {
    ZOZ_TRY(FetchLevel(sd_.depth - 1, &pin));
    PathLevel& level = sd_.path[sd_.depth - 1];
    // Moves to the subtree left of the current item, where index 0 stands for the LeftChild. At
    // index 3 in a leaf the index becomes 2 and item 2 is returned; in an inner page the walk
    // descends to the rightmost leaf under Child(2).
    level.index = std::min<int>(level.index, pin.page().count) - 1;
    if (level.index < 0) level.index = 0;
    page_no = Child(pin.page(), level.index);
  }
  while (page_no != 0) {
    if (sd_.depth == kMaxDepth) return Status(err::kDamaged);
    ZOZ_TRY(Fetch(page_no, &pin));
    const int count = pin.page().count;
    // Each level is recorded at its last item, so the walk ends at the rightmost leaf's last
    // entry.
    sd_.path[sd_.depth++] = PathLevel{page_no, count};
    page_no = Child(pin.page(), count);
  }
  while (sd_.depth >= 1 && sd_.path[sd_.depth - 1].index == 0) --sd_.depth;
  sd_.pos_valid = true;
  // All levels at index 0 means no smaller entry exists; the cursor stays valid at the start, so
  // Next returns the first entry.
  if (sd_.depth == 0) return Status(err::kNoPrevious);
  ZOZ_TRY(FetchLevel(sd_.depth - 1, &pin));
  const PathLevel& level = sd_.path[sd_.depth - 1];
  if (level.index > pin.page().count) return Status(err::kDamaged);
  ItemToKey(pin.page().items[level.index - 1], ref, key);
  return Status::Ok();
}

// Tests without touching the cursor. Ref 0 matches any entry with the key even with AllowDups,
// since the ref then takes no part in the comparison.
Status KeyIndex::Exists(std::string_view key, std::int32_t ref, bool* exists) {
  const SearchKeyArg a = Arg(key, ref, sd_.allow_dups != 0 && ref != 0);
  *exists = false;
  std::int32_t page_no = sd_.root;
  Pin pin;
  for (int depth = 0; page_no != 0; ++depth) {
    if (depth == kMaxDepth) return Status(err::kDamaged);
    ZOZ_TRY(Fetch(page_no, &pin));
    int hi = 0;
    int mid = 0;
    if (BinarySearch(pin.page(), a, &hi, &mid)) {
      *exists = true;
      return Status::Ok();
    }
    page_no = Child(pin.page(), hi);
  }
  return Status::Ok();
}

// A (key, ref) already present leaves the index unchanged with *inserted false. Pages change only
// after the descent and every check have passed, and the changes go from the leaf upward.
Status KeyIndex::Insert(std::string_view key, std::int32_t ref, bool* inserted) {
  sd_.pos_valid = false;
  *inserted = false;
  const SearchKeyArg a = Arg(key, ref, sd_.allow_dups != 0);
  const int max_items = sd_.max_items;

  PathLevel path[kMaxDepth];
  int depth = 0;
  bool all_full = true;
  {
    Pin pin;
    std::int32_t page_no = sd_.root;
    while (page_no != 0) {
      if (depth == kMaxDepth || OnPath(path, depth, page_no)) return Status(err::kDamaged);
      ZOZ_TRY(Fetch(page_no, &pin));
      int hi = 0;
      int mid = 0;
      if (BinarySearch(pin.page(), a, &hi, &mid)) return Status::Ok();
      if (pin.page().count < max_items) all_full = false;
      path[depth++] = PathLevel{page_no, hi};
      page_no = Child(pin.page(), hi);
    }
  }
  // A tree of 8 levels full along the path could only grow a ninth.
  if (depth == kMaxDepth && all_full) return Status(err::kDamaged);
  // The count is checked before anything changes; a damaged one cannot
  // count past its range.
  if (sd_.num_entries < 0 || sd_.num_entries == INT32_MAX) return Status(err::kDamaged);

  // The new entry enters at a leaf, hence child 0; after a split, up holds the separator to be
  // carried to the parent.
  PageItem up;
  SetKey(&up, a);
  up.ref = ref;
  up.child = 0;
  bool carry = true;
  // Each level either takes up, or splits and hands a new separator to its parent; carry stops the
  // loop at the first level with room.
  for (int d = depth - 1; d >= 0 && carry; --d) ZOZ_TRY(InsertInto(d, path, &up, &carry));
  // A carry past the root makes a new root whose LeftChild is the old root and whose single item
  // links to the page split off. For an empty tree depth is 0 and sd_.root is 0, so the new root
  // is a one-item leaf.
  if (carry) {
    Pin root;
    ZOZ_TRY(cache_.NewPage(fb_, k_, &root));
    Page& page = root.page();
    page.count = 1;
    page.left_child = sd_.root;
    page.items[0] = up;
    root.MarkChanged();
    sd_.root = root.page_no();
  }
  sd_.num_entries += 1;
  sd_.header_dirty = true;
  *inserted = true;
  return Status::Ok();
}

// A page with room takes *up after item path[d].index. A full page first tries to rotate items
// into an adjacent sibling through the parent's separator, which leaves the parent's count
// unchanged. Otherwise it splits and sets *carry, with *up as the new separator.
Status KeyIndex::InsertInto(int d, const PathLevel* path, PageItem* up, bool* carry) {
  const int max_items = sd_.max_items;
  Pin pin;
  ZOZ_TRY(Fetch(path[d].page, &pin));
  Page& page = pin.page();
  const int hi = path[d].index;
  // For a sound page hi is at most count.
  if (hi > page.count) return Status(err::kDamaged);
  if (page.count < max_items) {
    ZOZ_TRY(cache_.BeforeChange(pin));
    InsertItem(page, hi, *up);
    pin.MarkChanged();
    *carry = false;
    return Status::Ok();
  }

  PageItem seq[kSeqCapacity];
  if (d > 0) {
    Pin parent;
    ZOZ_TRY(Fetch(path[d - 1].page, &parent));
    Page& pp = parent.page();
    const int c = path[d - 1].index;
    // The parent's recorded child must be this page, or the path does not match the tree.
    if (c > pp.count || Child(pp, c) != path[d].page) return Status(err::kDamaged);
    // The right sibling unless the page is its parent's last child.
    const bool sibling_right = c < pp.count;
    const int sep_index = sibling_right ? c : c - 1;  // 0-based item of the parent
    // pp.items[c].child is the child after parent item c + 1, the page to the right of this one;
    // otherwise the sibling is the child to the left of parent item c.
    const std::int32_t sibling_no = sibling_right ? pp.items[c].child : Child(pp, c - 1);
    if (OnPath(path, d + 1, sibling_no)) return Status(err::kDamaged);
    Pin sibling;
    ZOZ_TRY(Fetch(sibling_no, &sibling));
    if (sibling.page().count < max_items) {
      Page& left = sibling_right ? page : sibling.page();
      Page& right = sibling_right ? sibling.page() : page;
      const std::int32_t right_no = sibling_right ? sibling_no : path[d].page;
      // All three pages are passed to BeforeChange before any is modified; the checks above come
      // first, so a damaged tree returns without changes.
      ZOZ_TRY(cache_.BeforeChange(pin));
      ZOZ_TRY(cache_.BeforeChange(sibling));
      ZOZ_TRY(cache_.BeforeChange(parent));
      int total = Concatenate(left, pp.items[sep_index], right, seq);
      // Position of *up in seq: after hi items of this page, which follow the sibling's items and
      // the separator when the sibling lies to the left.
      const int at = sibling_right ? hi : left.count + 1 + hi;
      std::memmove(&seq[at + 1], &seq[at], sizeof(PageItem) * static_cast<std::size_t>(total - at));
      seq[at] = *up;
      ++total;
      // The full page ends with total div 2 items.
      const int left_n = sibling_right ? total / 2 : total - total / 2 - 1;
      // With MaxItems 62, a full page and a right sibling of 40 give total 104: the full page
      // keeps 52, seq[52] becomes the parent's separator and the sibling gets 51.
      Distribute(seq, total, left_n, left, right, right_no, &pp.items[sep_index]);
      pin.MarkChanged();
      sibling.MarkChanged();
      parent.MarkChanged();
      *carry = false;
      return Status::Ok();
    }
  }

  // Split: the first MaxItems div 2 items stay, the next goes up, the rest
  // move to a new page.
  std::memcpy(seq, page.items, sizeof(PageItem) * page.count);
  // seq holds the page's items with *up placed at position hi, MaxItems + 1 items in all.
  std::memmove(&seq[hi + 1], &seq[hi], sizeof(PageItem) * static_cast<std::size_t>(page.count - hi));
  seq[hi] = *up;
  const int total = page.count + 1;
  ZOZ_TRY(cache_.BeforeChange(pin));
  Pin fresh;
  ZOZ_TRY(cache_.NewPage(fb_, k_, &fresh));
  fresh.page().count = 0;
  fresh.page().left_child = 0;
  // With 62 items, seq holds 63: the page keeps 31, and seq[31] becomes *up, linking to the new
  // page. The new page gets the other 31 items and seq[31]'s old child as its LeftChild.
  Distribute(seq, total, max_items / 2, page, fresh.page(), fresh.page_no(), up);
  pin.MarkChanged();
  fresh.MarkChanged();
  *carry = true;
  return Status::Ok();
}

// A missing (key, ref) leaves the index unchanged with *deleted false. An item in an inner page is
// overwritten by its predecessor, which is then removed from its leaf, so items are only ever
// taken out of leaves. Underflow is repaired upward, then an empty root is dropped.
Status KeyIndex::Delete(std::string_view key, std::int32_t ref, bool* deleted) {
  sd_.pos_valid = false;
  *deleted = false;
  const SearchKeyArg a = Arg(key, ref, sd_.allow_dups != 0);

  PathLevel path[kMaxDepth];
  int depth = 0;
  bool found = false;
  {
    Pin pin;
    std::int32_t page_no = sd_.root;
    while (page_no != 0) {
      if (depth == kMaxDepth || OnPath(path, depth, page_no)) return Status(err::kDamaged);
      ZOZ_TRY(Fetch(page_no, &pin));
      int hi = 0;
      int mid = 0;
      found = BinarySearch(pin.page(), a, &hi, &mid);
      // A hit records the item's position; a miss records the child followed.
      path[depth++] = PathLevel{page_no, found ? mid : hi};
      if (found) break;
      page_no = Child(pin.page(), hi);
    }
  }
  if (!found) return Status::Ok();
  // An entry found in a tree whose header counts none means the header is damaged.
  if (sd_.num_entries < 1) return Status(err::kDamaged);

  const int f = depth - 1;
  const int item = path[f].index;  // 1-based
  int low = f;
  {
    Pin pin;
    ZOZ_TRY(Fetch(path[f].page, &pin));
    // Child(item - 1) is the subtree to the left of the item; 0 means the page is a leaf.
    std::int32_t page_no = Child(pin.page(), item - 1);
    if (page_no == 0) {
      ZOZ_TRY(cache_.BeforeChange(pin));
      RemoveItem(pin.page(), item);
      pin.MarkChanged();
    } else {
      // Replace the item by its predecessor, the last entry of the
      // rightmost leaf below Child(item - 1).
      path[f].index = item - 1;
      // The page is fetched again once the predecessor's leaf has been found.
      pin.Release();
      Pin leaf;
      while (page_no != 0) {
        if (depth == kMaxDepth || OnPath(path, depth, page_no)) return Status(err::kDamaged);
        ZOZ_TRY(Fetch(page_no, &leaf));
        const int count = leaf.page().count;
        // Each level is recorded at its last item, so Repair later sees the path actually taken to
        // the leaf.
        path[depth++] = PathLevel{page_no, count};
        page_no = Child(leaf.page(), count);
      }
      Page& lp = leaf.page();
      if (lp.count == 0) return Status(err::kDamaged);
      const PageItem pred = lp.items[lp.count - 1];
      ZOZ_TRY(Fetch(path[f].page, &pin));
      ZOZ_TRY(cache_.BeforeChange(leaf));
      ZOZ_TRY(cache_.BeforeChange(pin));
      lp.count -= 1;
      leaf.MarkChanged();
      // Only ref and key are copied; the target's Child keeps linking to the subtree to the left
      // of the next item.
      PageItem& target = pin.page().items[item - 1];
      target.ref = pred.ref;
      std::memcpy(target.key, pred.key, sizeof target.key);
      pin.MarkChanged();
      // Underflow repair starts at the leaf that lost an item.
      low = depth - 1;
    }
  }

  // Repair underflows on the way up.
  const int half = sd_.max_items / 2;
  // Level 0 is the root, which may hold fewer than half. Repair stops at the first page holding at
  // least half, or once a borrow leaves the parent's count unchanged.
  for (int d = low; d > 0; --d) {
    {
      Pin pin;
      ZOZ_TRY(Fetch(path[d].page, &pin));
      if (pin.page().count >= half) break;
    }
    bool parent_may_underflow = false;
    ZOZ_TRY(Repair(path, d - 1, &parent_may_underflow));
    if (!parent_may_underflow) break;
  }

  // An empty root gives way to its only child (or to nothing).
  {
    Pin root;
    ZOZ_TRY(Fetch(sd_.root, &root));
    // A merge of the root's last two children empties it, and its LeftChild, the merged page,
    // becomes the root. A root leaf that loses its last entry has LeftChild 0, which leaves the
    // tree empty.
    if (root.page().count == 0) {
      const std::int32_t child = root.page().left_child;
      ZOZ_TRY(cache_.FreePage(fb_, k_, &root));
      sd_.root = child;
    }
  }
  sd_.num_entries -= 1;
  sd_.header_dirty = true;
  *deleted = true;
  return Status::Ok();
}

// Fixes the underflowed child at path level p + 1 using an adjacent sibling and the parent's
// separator at level p. When the sibling can spare items, h of them move across; otherwise the two
// pages and the separator merge into the left one and the right page is freed.
Status KeyIndex::Repair(const PathLevel* path, int p, bool* parent_may_underflow) {
  *parent_may_underflow = false;
  const int half = sd_.max_items / 2;
  Pin parent;
  ZOZ_TRY(Fetch(path[p].page, &parent));
  Page& pp = parent.page();
  const int c = path[p].index;
  const std::int32_t a_no = path[p + 1].page;
  if (c > pp.count || pp.count == 0 || Child(pp, c) != a_no) return Status(err::kDamaged);
  const bool sibling_right = c < pp.count;
  const int sep_index = sibling_right ? c : c - 1;  // 0-based item of the parent
  const std::int32_t b_no = sibling_right ? pp.items[c].child : Child(pp, c - 1);
  if (OnPath(path, p + 2, b_no)) return Status(err::kDamaged);
  Pin a;
  Pin b;
  ZOZ_TRY(Fetch(a_no, &a));
  ZOZ_TRY(Fetch(b_no, &b));
  Page& left = sibling_right ? a.page() : b.page();
  Page& right = sibling_right ? b.page() : a.page();
  const std::int32_t right_no = sibling_right ? b_no : a_no;

  // With half 31 and an underflowed page of 30, a sibling of 40 gives h = 5 and one of 32 gives 1.
  // A sibling of 31 gives 0, so 30 + 1 + 31 = 62 items merge into one page.
  const int h = (b.page().count - half + 1) / 2;
  ZOZ_TRY(cache_.BeforeChange(a));
  ZOZ_TRY(cache_.BeforeChange(b));
  ZOZ_TRY(cache_.BeforeChange(parent));
  if (h > 0) {
    // Borrow: h items move into the underflowed page through the parent.
    PageItem seq[kSeqCapacity];
    const int total = Concatenate(left, pp.items[sep_index], right, seq);
    // When a is the left page it takes a.count + h items; when it is the right page, b keeps
    // b.count - h and a gets the rest.
    const int left_n = sibling_right ? a.page().count + h : b.page().count - h;
    Distribute(seq, total, left_n, left, right, right_no, &pp.items[sep_index]);
    a.MarkChanged();
    b.MarkChanged();
    parent.MarkChanged();
    return Status::Ok();
  }

  // Merge the right page and the separator into the left page.
  if (left.count + 1 + right.count > sd_.max_items) return Status(err::kDamaged);
  // The separator is appended to the left page with the right page's LeftChild as its child,
  // followed by all of the right page's items.
  PageItem& sep = left.items[left.count];
  sep = pp.items[sep_index];
  sep.child = right.left_child;
  std::memcpy(&left.items[left.count + 1], right.items, sizeof(PageItem) * right.count);
  left.count = static_cast<std::uint16_t>(left.count + 1 + right.count);
  // Parent item sep_index + 1 (1-based) is the separator, whose link was the right page, so
  // removing it drops the parent's reference to the page freed below.
  RemoveItem(pp, sep_index + 1);
  (sibling_right ? a : b).MarkChanged();
  parent.MarkChanged();
  // Frees the right page, which is b when the sibling lies right and a otherwise.
  ZOZ_TRY(cache_.FreePage(fb_, k_, sibling_right ? &b : &a));
  *parent_may_underflow = true;
  return Status::Ok();
}

}  // namespace zoz::storage::detail
