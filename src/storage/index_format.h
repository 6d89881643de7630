// The index file of a fileblock: key headers, page rows, pages and items.
//
// All integers little-endian; LongInt = signed 32-bit.
//
// The file is a sequence of rows of RowSize bytes. Each key k owns a fixed
// slot of PageSize(k) bytes in every row, starting at HeaderPos(k); the
// slots of keys 1 ... NumKeys lie one after the other:
//
//   HeaderPos(1) = 0,  HeaderPos(k) = PageSize(1) + ... + PageSize(k-1),
//   RowSize = PageSize(1) + ... + PageSize(NumKeys).
//
//           key 1 slot        key 2 slot             key n slot
//   row 0 | KeyHeader 1, 0.. | KeyHeader 2, 0.. | ... |            headers
//   row 1 | page 1 of key 1  | page 1 of key 2  | ... |
//   row 2 | page 2 of key 1  | page 2 of key 2  | ... |
//
// Row 0 holds the key headers (the first 28 bytes of each slot; the rest of
// row 0 is zero). Page n of key k lies at n * RowSize + HeaderPos(k). Page
// numbers are per key; page 0 stands for "no page". The file grows by whole
// rows of zeros whenever any key needs a page beyond the current rows.
//
// Key header (28 bytes):
//
//   offset width   field       meaning
//   0      LongInt FirstFree   first free page of this key, -1 when none
//   4      LongInt NumFree     number of free pages
//   8      LongInt NumPages    highest page number allocated for this key
//   12     LongInt PageSize    bytes per page slot = (KeyLen + 9) * MaxItems + 6
//   16     LongInt Root        root page, 0 when the index is empty
//   20     byte    AllowDups   1: several entries may share a key string
//   21     byte    reserved    written as 0, ignored on read
//   22     LongInt NumEntries  number of entries in the index
//   26     16-bit  MaxItems    items per page, 62; 0 is read as 62
//
// KeyLen (1 ... 40) is not stored: KeyLen = (PageSize - 6) / MaxItems - 9.
//
// Page (at the start of its slot; bytes after the used part are not
// significant and are left as they are):
//
//   offset               width        field
//   0                    16-bit       ItemCount (1 ... MaxItems in use)
//   2                    LongInt      LeftChild: entries below item 1, 0 in a leaf
//   6 + (i-1)*(KeyLen+9) KeyLen + 9   item i, i = 1 ... ItemCount
//
// Item:
//
//   offset width        field
//   0      LongInt      Ref    the record reference
//   4      LongInt      Child  entries between item i and i+1, 0 in a leaf
//   8      1 + KeyLen   Key    length byte, then KeyLen bytes (those after
//                              the length are not significant)
//
// Items are strictly ascending in key order; all pages of one tree level are
// leaves or none is. A free page carries the next free page (or -1) in its
// first 4 bytes. A page is written as (KeyLen + 9) * ItemCount + 6 bytes.
//
// Key order: unsigned bytes over the shorter length, then the shorter key
// first. With AllowDups, equal keys are ordered by Ref (signed); without it
// the Ref plays no part.
//
// Sizes: PageSize(40) = 49 * 62 + 6 = 3044, PageSize(1) = 10 * 62 + 6 = 626.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/le_bytes.h"

namespace zoz::storage::format {

inline constexpr int kKeyHeaderSize = 28;
inline constexpr int kKhFirstFree = 0;
inline constexpr int kKhNumFree = 4;
inline constexpr int kKhNumPages = 8;
inline constexpr int kKhPageSize = 12;
inline constexpr int kKhRoot = 16;
inline constexpr int kKhAllowDups = 20;
inline constexpr int kKhReserved = 21;
inline constexpr int kKhNumEntries = 22;
inline constexpr int kKhMaxItems = 26;

inline constexpr int kMaxKeyLen = 40;
inline constexpr int kMaxItems = 62;          // items per page written by the engine
// The smallest capacity with which splitting leaves both halves non-empty.
inline constexpr int kMinItems = 2;
inline constexpr int kPageHeaderSize = 6;     // ItemCount (2) + LeftChild (4)
inline constexpr int kItemFixedSize = 9;      // Ref (4) + Child (4) + length byte (1)
inline constexpr int kItemRef = 0;
inline constexpr int kItemChild = 4;
inline constexpr int kItemKey = 8;

// Levels of a tree. With at least 31 items in every page but the root, 8
// levels hold at least 2 * 32^7 - 1 entries, more than a LongInt counts.
inline constexpr int kMaxDepth = 8;

constexpr std::int32_t ItemSize(int key_len) { return key_len + kItemFixedSize; }
constexpr std::int32_t PageSize(int key_len, int max_items = kMaxItems) {
  return ItemSize(key_len) * max_items + kPageHeaderSize;
}
static_assert(PageSize(40) == 3044 && PageSize(1) == 626);

// Bytes of a page holding count items as written.
constexpr std::int32_t UsedPageBytes(int key_len, int count) {
  return ItemSize(key_len) * count + kPageHeaderSize;
}

struct KeyHeader {
  std::int32_t first_free = -1;
  std::int32_t num_free = 0;
  std::int32_t num_pages = 0;
  std::int32_t page_size = 0;
  std::int32_t root = 0;
  std::uint8_t allow_dups = 0;
  std::int32_t num_entries = 0;
  std::uint16_t max_items = kMaxItems;  // as stored (0 is read as 62 by the opener)
};

inline void EncodeKeyHeader(const KeyHeader& h, std::uint8_t* out /*[28]*/) {
  StoreI32(out + kKhFirstFree, h.first_free);
  StoreI32(out + kKhNumFree, h.num_free);
  StoreI32(out + kKhNumPages, h.num_pages);
  StoreI32(out + kKhPageSize, h.page_size);
  StoreI32(out + kKhRoot, h.root);
  out[kKhAllowDups] = h.allow_dups;
  out[kKhReserved] = 0;
  StoreI32(out + kKhNumEntries, h.num_entries);
  StoreU16(out + kKhMaxItems, h.max_items);
}

inline KeyHeader DecodeKeyHeader(const std::uint8_t* in /*[28]*/) {
  KeyHeader h;
  h.first_free = LoadI32(in + kKhFirstFree);
  h.num_free = LoadI32(in + kKhNumFree);
  h.num_pages = LoadI32(in + kKhNumPages);
  h.page_size = LoadI32(in + kKhPageSize);
  h.root = LoadI32(in + kKhRoot);
  h.allow_dups = in[kKhAllowDups];
  h.num_entries = LoadI32(in + kKhNumEntries);
  h.max_items = LoadU16(in + kKhMaxItems);
  return h;
}

// A page in memory, expanded: every item has room for 40 key bytes, so item
// positions do not depend on the key length. key[0] is the length byte;
// key bytes after the length are not significant.
struct PageItem {
  std::int32_t ref;
  std::int32_t child;
  std::uint8_t key[1 + kMaxKeyLen];
};
struct Page {
  std::uint16_t count;      // ItemCount
  std::int32_t left_child;  // LeftChild
  PageItem items[kMaxItems];  // item i (1-based) is items[i - 1]
};

// Expands a page read from disk (src holds at least UsedPageBytes(key_len,
// ItemCount) bytes; src_len says how many). Returns false, leaving *page
// undefined, when the page is impossible: ItemCount above max_items, fewer
// bytes than the items need, or a key length byte above key_len.
bool DecodePage(const std::uint8_t* src, std::size_t src_len, int key_len, int max_items,
                Page* page);
// Whether a decoded page has the shape of a page of a sound tree: a leaf
// (LeftChild 0) links to no page from any item; an inner page holds at least
// one item and every item links to a page. (A leaf holds items too, but an
// empty leaf does no harm to a walk; only the root can be one, briefly.)
bool PossiblePageShape(const Page& page);

// Whether NumEntries fits the tree a key header describes: none without a
// root, at least one with it, and no more than its pages in use can hold.
bool PossibleEntryCount(std::int32_t root, std::int32_t num_entries, std::int32_t num_pages,
                        std::int32_t num_free, int max_items);

// Compacts page into dst (UsedPageBytes(key_len, page.count) bytes, which
// it returns); dst_cap bytes of dst may be written, those after the
// returned length are undefined. REQUIRES: page.count <= kMaxItems, every
// key length <= key_len, dst_cap >= UsedPageBytes(key_len, page.count).
std::size_t EncodePage(const Page& page, int key_len, std::uint8_t* dst, std::size_t dst_cap);

}  // namespace zoz::storage::format
