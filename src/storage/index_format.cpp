#include "storage/index_format.h"

#include <cstring>

namespace zoz::storage::format {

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
  for (int i = 0; i < count; ++i, p += item_size) {
    PageItem& item = page->items[i];
    if (p[kItemKey] > key_len) return false;
    item.ref = LoadI32(p + kItemRef);
    item.child = LoadI32(p + kItemChild);
    std::memcpy(item.key, p + kItemKey, static_cast<std::size_t>(key_len) + 1);
  }
  return true;
}

std::size_t EncodePage(const Page& page, int key_len, std::uint8_t* dst) {
  StoreU16(dst, page.count);
  StoreI32(dst + 2, page.left_child);
  const std::size_t item_size = static_cast<std::size_t>(ItemSize(key_len));
  std::uint8_t* p = dst + kPageHeaderSize;
  for (int i = 0; i < page.count; ++i, p += item_size) {
    const PageItem& item = page.items[i];
    StoreI32(p + kItemRef, item.ref);
    StoreI32(p + kItemChild, item.child);
    std::memcpy(p + kItemKey, item.key, static_cast<std::size_t>(key_len) + 1);
  }
  return kPageHeaderSize + item_size * page.count;
}

}  // namespace zoz::storage::format
