#include "storage/index_format.h"

#include <algorithm>
#include <cstring>

namespace zoz::storage::format {

namespace {

// The length byte and the longest key.
constexpr std::size_t kKeyField = sizeof(PageItem::key);

// How many items from the first on have their whole key field (kKeyField
// bytes, more than a shorter key takes) within a page buffer of len bytes.
int ItemsWithFullKeyField(std::size_t len, std::size_t item_size) {
  const std::size_t first_end = kPageHeaderSize + kItemKey + kKeyField;
  return len < first_end ? 0 : static_cast<int>((len - first_end) / item_size + 1);
}

}  // namespace

bool DecodePage(const std::uint8_t* src, std::size_t src_len, int key_len, int max_items,
                Page* page) {
  if (src_len < static_cast<std::size_t>(kPageHeaderSize) || key_len < 1 ||
      key_len > kMaxKeyLen || max_items > kMaxItems) {
    return false;
  }
  const int count = LoadU16(src);
  if (count > max_items) return false;
  const std::size_t item_size = static_cast<std::size_t>(ItemSize(key_len));
  if (src_len < kPageHeaderSize + item_size * static_cast<std::size_t>(count)) return false;
  page->count = static_cast<std::uint16_t>(count);
  page->left_child = LoadI32(src + 2);
  const std::uint8_t* p = src + kPageHeaderSize;
  // Items whose whole key field (41 bytes) lies within src are copied with
  // one fixed-size move: the bytes after the key's length are not
  // significant, so taking the next item's bytes along does no harm.
  const int fixed = std::min(count, ItemsWithFullKeyField(src_len, item_size));
  int i = 0;
  for (; i < fixed; ++i, p += item_size) {
    PageItem& item = page->items[i];
    if (p[kItemKey] > key_len) return false;
    item.ref = LoadI32(p + kItemRef);
    item.child = LoadI32(p + kItemChild);
    std::memcpy(item.key, p + kItemKey, kKeyField);
  }
  for (; i < count; ++i, p += item_size) {
    PageItem& item = page->items[i];
    if (p[kItemKey] > key_len) return false;
    item.ref = LoadI32(p + kItemRef);
    item.child = LoadI32(p + kItemChild);
    std::memcpy(item.key, p + kItemKey, static_cast<std::size_t>(key_len) + 1);
  }
  return true;
}

bool PossiblePageShape(const Page& page) {
  if (page.left_child == 0) {
    for (int i = 0; i < page.count; ++i) {
      if (page.items[i].child != 0) return false;
    }
    return true;
  }
  if (page.count == 0) return false;
  for (int i = 0; i < page.count; ++i) {
    if (page.items[i].child == 0) return false;
  }
  return true;
}

bool PossibleEntryCount(std::int32_t root, std::int32_t num_entries, std::int32_t num_pages,
                        std::int32_t num_free, int max_items) {
  if (num_entries < 0 || (root == 0) != (num_entries == 0)) return false;
  const std::int64_t in_use = static_cast<std::int64_t>(num_pages) - num_free;
  return num_entries <= in_use * max_items;
}

std::size_t EncodePage(const Page& page, int key_len, std::uint8_t* dst, std::size_t dst_cap) {
  StoreU16(dst, page.count);
  StoreI32(dst + 2, page.left_child);
  const std::size_t item_size = static_cast<std::size_t>(ItemSize(key_len));
  std::uint8_t* p = dst + kPageHeaderSize;
  // Items are written in ascending order, so a fixed-size key move that
  // runs past the key field is overwritten by the next item; past the last
  // one it only touches dst beyond the bytes returned.
  const int fixed = std::min<int>(page.count, ItemsWithFullKeyField(dst_cap, item_size));
  int i = 0;
  for (; i < fixed; ++i, p += item_size) {
    const PageItem& item = page.items[i];
    StoreI32(p + kItemRef, item.ref);
    StoreI32(p + kItemChild, item.child);
    std::memcpy(p + kItemKey, item.key, kKeyField);
  }
  for (; i < page.count; ++i, p += item_size) {
    const PageItem& item = page.items[i];
    StoreI32(p + kItemRef, item.ref);
    StoreI32(p + kItemChild, item.child);
    std::memcpy(p + kItemKey, item.key, static_cast<std::size_t>(key_len) + 1);
  }
  return kPageHeaderSize + item_size * page.count;
}

}  // namespace zoz::storage::format
