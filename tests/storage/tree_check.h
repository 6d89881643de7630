// Reads a key's B-tree from index file bytes and checks its shape: key
// order, leaves at one depth, the fill of every page but the root, the
// entry count, and that every page is either in the tree or on the free
// chain, once.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "storage/index_format.h"
#include "storage_test_util.h"

namespace zoz::storage::testing {

struct TreeShape {
  std::string error;  // empty: sound
  // The depth of the leaves, with the root at 1; it stays 0 for an empty tree.
  int depth = 0;
  std::vector<std::pair<std::string, std::int32_t>> entries;  // in order
  std::vector<int> leaf_counts;                                  // left to right
};

class TreeReader {
 public:
  // key_nr 1-based; header_pos and row_size as in the index file.
  TreeReader(const std::string& index, std::int32_t header_pos, std::int32_t row_size)
      : index_(index), header_pos_(header_pos), row_size_(row_size) {
    // The key's header is decoded at header_pos; pages are found relative to the same position.
    header_ = format::DecodeKeyHeader(reinterpret_cast<const std::uint8_t*>(index.data()) + header_pos);
    // A stored max_items of 0 is read as 62.
    max_items_ = header_.max_items == 0 ? 62 : header_.max_items;
    // Each page spends 6 bytes of its own and 9 bytes per item beside the key; for example,
    // page_size 1024 with 62 items gives 1018 / 62 = 16, minus 9 = 7.
    key_len_ = (header_.page_size - 6) / max_items_ - 9;
  }

  const format::KeyHeader& header() const { return header_; }

  // Page no lies no * row_size bytes after header_pos; false if it would run past the end of the
  // bytes or if DecodePage rejects it.
  bool ReadPage(std::int32_t no, format::Page* page) const {
    const std::size_t pos = static_cast<std::size_t>(no) * static_cast<std::size_t>(row_size_) +
                            static_cast<std::size_t>(header_pos_);
    if (pos + static_cast<std::size_t>(header_.page_size) > index_.size()) return false;
    return format::DecodePage(reinterpret_cast<const std::uint8_t*>(index_.data()) + pos,
                              static_cast<std::size_t>(header_.page_size), key_len_, max_items_, page);
  }

  TreeShape Check() const {
    TreeShape shape;
    std::set<std::int32_t> seen;
    // A root of 0 is an empty tree: no pages are walked, and the later checks then expect no
    // entries.
    if (header_.root != 0) Walk(header_.root, 1, true, &seen, &shape);
    if (!shape.error.empty()) return shape;
    for (std::size_t i = 1; i < shape.entries.size(); ++i) {
      if (!Less(shape.entries[i - 1], shape.entries[i])) {
        shape.error = "order at entry " + std::to_string(i);
        return shape;
      }
    }
    if (static_cast<std::int32_t>(shape.entries.size()) != header_.num_entries) {
      shape.error = "NumEntries " + std::to_string(header_.num_entries) + " but " +
                    std::to_string(shape.entries.size()) + " entries";
      return shape;
    }
    // Each free page's first 4 bytes give the next free page, and -1 ends the chain. seen is
    // shared with the walk, so a page both in the tree and on the chain, or a cycle, is reported.
    std::int32_t free = header_.first_free;
    int free_count = 0;
    while (free != -1) {
      if (free < 1 || free > header_.num_pages || !seen.insert(free).second) {
        shape.error = "free chain at " + std::to_string(free);
        return shape;
      }
      ++free_count;
      const std::size_t pos = static_cast<std::size_t>(free) * static_cast<std::size_t>(row_size_) +
                              static_cast<std::size_t>(header_pos_);
      free = GetLe32(index_, pos);
    }
    if (free_count != header_.num_free) shape.error = "NumFree";
    // This check runs after NumFree and overwrites its message when both fail.
    if (static_cast<std::int32_t>(seen.size()) != header_.num_pages) shape.error = "lost pages";
    return shape;
  }

 private:
  // Keys compare by bytes over their common length, then the shorter one first. Equal keys count
  // as ordered only with allow_dups and strictly rising refs, so any duplicate in a no-dups key is
  // reported as an order error.
  bool Less(const std::pair<std::string, std::int32_t>& a,
            const std::pair<std::string, std::int32_t>& b) const {
    const int c = std::memcmp(a.first.data(), b.first.data(), std::min(a.first.size(), b.first.size()));
    if (c != 0) return c < 0;
    if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
    return header_.allow_dups != 0 && a.second < b.second;
  }

  // In-order walk: the left_child subtree, then each item followed by its child's subtree, so a
  // sound tree yields sorted entries.
  void Walk(std::int32_t no, int depth, bool root, std::set<std::int32_t>* seen, TreeShape* shape) const {
    if (!shape->error.empty()) return;
    format::Page page;
    if (no < 1 || no > header_.num_pages || !seen->insert(no).second || !ReadPage(no, &page)) {
      shape->error = "bad page " + std::to_string(no);
      return;
    }
    // A non-root page needs at least half of max_items; with 62 that is 31.
    if (!root && page.count < max_items_ / 2) {
      shape->error = "page " + std::to_string(no) + " holds " + std::to_string(page.count);
      return;
    }
    if (root && page.count == 0) {
      shape->error = "empty root";
      return;
    }
    // left_child 0 marks a leaf, and every item's child must agree with it.
    const bool leaf = page.left_child == 0;
    if (leaf) {
      // The first leaf reached fixes the depth that every other leaf must match.
      if (shape->depth == 0) shape->depth = depth;
      if (shape->depth != depth) {
        shape->error = "leaves at depths " + std::to_string(shape->depth) + " and " + std::to_string(depth);
        return;
      }
      shape->leaf_counts.push_back(page.count);
    } else {
      Walk(page.left_child, depth + 1, false, seen, shape);
    }
    for (int i = 0; i < page.count; ++i) {
      const format::PageItem& item = page.items[i];
      if ((item.child == 0) != leaf) {
        shape->error = "mixed page " + std::to_string(no);
        return;
      }
      // Keys are stored length-prefixed: byte 0 is the length, and the key bytes follow.
      shape->entries.emplace_back(std::string(reinterpret_cast<const char*>(item.key + 1), item.key[0]),
                                  item.ref);
      if (!leaf) Walk(item.child, depth + 1, false, seen, shape);
    }
  }

  // Held by reference, so the string must outlive the reader.
  const std::string& index_;
  std::int32_t header_pos_;
  std::int32_t row_size_;
  format::KeyHeader header_;
  int max_items_;
  int key_len_;
};

}  // namespace zoz::storage::testing
