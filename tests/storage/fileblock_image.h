// Builds the bytes of a fileblock's data and index files by hand, so that
// tests can lay out sound and damaged files without the engine.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zoz::storage::testing {

// Public fields hold the headers, pages and slots; the Add and Free helpers keep counts and chains
// in step, and DataBytes and IndexBytes lay everything out only when called, so a test can set any
// field, impossible values included, before taking the bytes.
class FileBlockImage {
 public:
  // key_len is the key field width; dups becomes the header's allow_dups byte.
  struct KeySpec {
    int key_len = 10;
    bool dups = false;
  };
  struct Item {
    // child 0 means no child, as on every leaf item BuildTree makes.
    std::int32_t ref = 0;
    std::int32_t child = 0;
    std::string key;
  };
  struct Page {
    std::int32_t left = 0;
    std::vector<Item> items;
    int count_override = -1;   // >= 0: stored ItemCount instead of items.size()
    bool free = false;          // a free page: only `link` is written
    // Next free page; -1, also the header's first_free default, ends the chain.
    std::int32_t link = -1;
  };
  // One key's header; pages maps page numbers (from 1) to contents, and numbers missing from the
  // map are written as zero bytes.
  struct KeyHeader {
    std::int32_t first_free = -1;
    std::int32_t num_free = 0;
    std::int32_t num_pages = 0;
    std::int32_t page_size = 0;
    std::int32_t root = 0;
    std::uint8_t allow_dups = 0;
    std::int32_t num_entries = 0;
    // Stored at header offset 26; the constructor's page size always assumes 62 items whatever
    // this holds.
    std::uint16_t max_items = 62;
    int key_len = 0;  // used to compact items; not stored
    std::map<std::int32_t, Page> pages;
  };
  struct DataHeader {
    std::int32_t first_free = -1;
    std::int32_t num_free = 0;
    std::int32_t num_rec = 0;
    std::int32_t rec_len = 0;
    std::int32_t num_keys = 0;
    std::uint8_t in_use = 0;
  };

  // Page size follows the key width: 9 bytes of ref, child and length per item, 62 items, a 6-byte
  // page header; key_len 5 gives (5 + 9) * 62 + 6 = 874.
  FileBlockImage(std::int32_t rec_len, std::vector<KeySpec> keys) {
    data.rec_len = rec_len;
    data.num_keys = static_cast<std::int32_t>(keys.size());
    for (const KeySpec& spec : keys) {
      KeyHeader h;
      h.key_len = spec.key_len;
      h.page_size = (spec.key_len + 9) * 62 + 6;
      h.allow_dups = spec.dups ? 1 : 0;
      key.push_back(h);
    }
  }

  DataHeader data;
  std::vector<KeyHeader> key;  // key[0] is key 1
  // Slot s starts at s times the row length in DataBytes; row 0 is the header.
  std::map<std::int32_t, std::string> slots;  // slot contents (padded to RecLen)
  std::int64_t index_extra_bytes = 0;  // < 0 cuts the index file short

  // k is 1-based; at() throws std::out_of_range for a key that doesn't exist.
  KeyHeader& Key(int k) { return key.at(static_cast<std::size_t>(k - 1)); }

  // ---- data slots ----
  std::int32_t AddSlot(std::string_view bytes) {
    // Numbering starts at 1 because row 0 holds the data header; NumRec grows with each slot.
    std::int32_t s = ++data.num_rec;
    slots[s] = Pad(bytes);
    return s;
  }
  // Releases a slot onto the free chain the way the engine does.
  void FreeSlot(std::int32_t s) {
    // A slot not yet in the map is created empty and padded, so freeing it still writes a full
    // row; NumRec is left as it is.
    std::string& b = slots[s];
    b = Pad(b);
    // The old head's number goes in the slot's first four bytes, making s the new head.
    PutLong(&b, 0, data.first_free);
    data.first_free = s;
    ++data.num_free;
  }
  void SetSlotLong(std::int32_t s, std::size_t offset, std::int32_t v) {
    std::string& b = slots[s];
    b = Pad(b);
    PutLong(&b, offset, v);
  }
  void SetSlotWord(std::int32_t s, std::size_t offset, std::uint16_t v) {
    std::string& b = slots[s];
    b = Pad(b);
    b[offset] = static_cast<char>(v & 0xFF);
    b[offset + 1] = static_cast<char>(v >> 8);
  }
  // A variable-length record: continuation sections added from the last to
  // the first, then the first section.
  std::int32_t AddVariableRecord(std::string_view rec) {
    // The first section keeps 6 bytes at its end for count (2) and link (4); a continuation also
    // spends byte 0 on a flag set to 1.
    const std::size_t len = static_cast<std::size_t>(data.rec_len);
    const std::size_t first = len - 6;
    const std::size_t cont = len - 7;
    std::vector<std::string_view> chunks;
    // With rec_len 100 and 281 bytes, chunks start at 94, 187 and 280 with 93, 93 and 1 bytes; a
    // record of 94 bytes or less has none.
    for (std::size_t pos = first; pos < rec.size(); pos += cont) chunks.push_back(rec.substr(pos, cont));
    std::int32_t head = 0;
    // Built from the last chunk back, so each section already knows its successor's slot, and head
    // 0 ends the chain; the 281-byte example fills slots 1, 2, 3, then the first section takes
    // slot 4, the returned ref.
    for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
      std::string b(len, '\0');
      b[0] = 1;
      b.replace(1, it->size(), *it);
      PutWord(&b, len - 6, static_cast<std::uint16_t>(it->size()));
      PutLong(&b, len - 4, head);
      head = AddSlot(b);
    }
    std::string b(len, '\0');
    std::string_view part = rec.substr(0, std::min(rec.size(), first));
    b.replace(0, part.size(), part);
    PutWord(&b, len - 6, static_cast<std::uint16_t>(part.size()));
    PutLong(&b, len - 4, head);
    return AddSlot(b);
  }

  // ---- index pages ----
  std::int32_t AddPage(int k, Page page) {
    KeyHeader& h = Key(k);
    // Numbering starts at 1 because row 0 holds the key headers; freed pages are never reused
    // here.
    std::int32_t p = ++h.num_pages;
    h.pages[p] = std::move(page);
    return p;
  }
  void FreePage(int k, std::int32_t p) {
    KeyHeader& h = Key(k);
    Page& page = h.pages[p];
    // A free page's items stay in the map but IndexBytes writes only its link; NumPages is
    // unchanged.
    page.free = true;
    page.link = h.first_free;
    h.first_free = p;
    ++h.num_free;
  }
  // A sound tree of the sorted entries: one leaf root for up to 62 entries,
  // otherwise leaves of about `fill` items (evenly spread) under one root.
  void BuildTree(int k, const std::vector<std::pair<std::string, std::int32_t>>& entries,
                 std::size_t fill = 40) {
    // entries must already be sorted; nothing here sorts them.
    KeyHeader& h = Key(k);
    h.num_entries = static_cast<std::int32_t>(entries.size());
    // An empty tree keeps root 0 and adds no page.
    if (entries.empty()) return;
    if (entries.size() <= 62) {
      Page leaf;
      for (const auto& [text, ref] : entries) leaf.items.push_back({ref, 0, text});
      h.root = AddPage(k, leaf);
      return;
    }
    // Each leaf but the last is followed by one root item, so n entries need ceil((n + 1) / (fill
    // + 1)) leaves; n = 100, fill 40 gives 141 / 41 = 3 leaves holding 98 entries.
    const std::size_t leaves = (entries.size() + 1 + fill) / (fill + 1);
    const std::size_t in_leaves = entries.size() - (leaves - 1);
    Page root;
    std::size_t pos = 0;
    for (std::size_t l = 0; l < leaves; ++l) {
      // The remainder goes to the first leaves: 98 over 3 gives 33, 33, 32.
      const std::size_t n = in_leaves / leaves + (l < in_leaves % leaves ? 1 : 0);
      Page leaf;
      for (std::size_t i = 0; i < n; ++i) leaf.items.push_back({entries[pos + i].second, 0, entries[pos + i].first});
      pos += n;
      std::int32_t p = AddPage(k, leaf);
      // The first leaf is the root's left child; each later leaf becomes the child of the
      // separator just before it.
      if (l == 0) {
        root.left = p;
      } else {
        root.items.back().child = p;
      }
      if (l + 1 < leaves) {
        // The entry after each leaf but the last moves into the root as a separator.
        root.items.push_back({entries[pos].second, 0, entries[pos].first});
        ++pos;
      }
    }
    assert(pos == entries.size() && root.items.size() <= 62);
    // The root gets the highest page number, after all leaves.
    h.root = AddPage(k, root);
  }

  // ---- bytes ----
  std::string DataBytes() const {
    // Row length is the record length, never below 21, the size of the header fields written next.
    const std::size_t len = static_cast<std::size_t>(data.rec_len < 21 ? 21 : data.rec_len);
    std::string out(len, '\0');
    PutLong(&out, 0, data.first_free);
    PutLong(&out, 4, data.num_free);
    PutLong(&out, 8, data.num_rec);
    PutLong(&out, 12, data.rec_len);
    PutLong(&out, 16, data.num_keys);
    out[20] = static_cast<char>(data.in_use);
    // Gaps between slots stay zero, and a slot longer than a row is cut to it.
    for (const auto& [s, bytes] : slots) {
      std::size_t at = static_cast<std::size_t>(s) * len;
      if (out.size() < at + len) out.resize(at + len, '\0');
      out.replace(at, len, Pad(bytes).substr(0, len));
    }
    return out;
  }
  std::string IndexBytes() const {
    // One index row holds a page of every key side by side: row sums the page sizes, and rows is
    // the highest page number of any key, counting num_pages even where the map has no such page.
    std::size_t row = 0;
    std::int32_t rows = 0;
    for (const KeyHeader& h : key) {
      row += static_cast<std::size_t>(h.page_size);
      for (const auto& entry : h.pages) rows = std::max(rows, entry.first);
      rows = std::max(rows, h.num_pages);
    }
    // rows + 1 because row 0 holds the headers.
    std::string out((static_cast<std::size_t>(rows) + 1) * row, '\0');
    std::size_t pos = 0;
    for (const KeyHeader& h : key) {
      PutLong(&out, pos + 0, h.first_free);
      PutLong(&out, pos + 4, h.num_free);
      PutLong(&out, pos + 8, h.num_pages);
      PutLong(&out, pos + 12, h.page_size);
      PutLong(&out, pos + 16, h.root);
      out[pos + 20] = static_cast<char>(h.allow_dups);
      PutLong(&out, pos + 22, h.num_entries);
      PutWord(&out, pos + 26, h.max_items);
      // Item offsets use key_len while rows use page_size, so changing one alone gives items that
      // don't match their pages.
      const std::size_t stride = static_cast<std::size_t>(h.key_len) + 9;
      for (const auto& [p, page] : h.pages) {
        // Page p of a key lies in row p at that key's offset within the row.
        const std::size_t at = static_cast<std::size_t>(p) * row + pos;
        if (page.free) {
          PutLong(&out, at, page.link);
          continue;
        }
        int count = page.count_override >= 0 ? page.count_override : static_cast<int>(page.items.size());
        PutWord(&out, at, static_cast<std::uint16_t>(count));
        PutLong(&out, at + 2, page.left);
        // At most 62 items are written, whatever count is stored.
        for (std::size_t i = 0; i < page.items.size() && i < 62; ++i) {
          const Item& item = page.items[i];
          const std::size_t it = at + 6 + i * stride;
          PutLong(&out, it, item.ref);
          PutLong(&out, it + 4, item.child);
          // The length byte takes the key's full size but at most key_len bytes are copied, so an
          // overlong key yields a length byte above key_len.
          out[it + 8] = static_cast<char>(item.key.size());
          std::string_view text(item.key);
          text = text.substr(0, static_cast<std::size_t>(h.key_len));
          out.replace(it + 9, text.size(), text);
        }
      }
      pos += static_cast<std::size_t>(h.page_size);
    }
    // Negative values drop bytes from the end, leaving later pages unreadable; positive values
    // append zeros.
    if (index_extra_bytes < 0) {
      out.resize(out.size() - static_cast<std::size_t>(-index_extra_bytes));
    } else {
      out.resize(out.size() + static_cast<std::size_t>(index_extra_bytes), '\0');
    }
    return out;
  }

  // Little-endian, two's complement through the unsigned cast: -1 becomes FF FF FF FF. The string
  // must already hold at + 4 bytes.
  static void PutLong(std::string* b, std::size_t at, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) (*b)[at + static_cast<std::size_t>(i)] = static_cast<char>(u >> (8 * i));
  }
  static void PutWord(std::string* b, std::size_t at, std::uint16_t v) {
    (*b)[at] = static_cast<char>(v & 0xFF);
    (*b)[at + 1] = static_cast<char>(v >> 8);
  }

 private:
  std::string Pad(std::string_view bytes) const {
    std::string b(bytes);
    // Trims or zero-pads to the row length DataBytes uses, with the same floor of 21.
    b.resize(static_cast<std::size_t>(data.rec_len < 21 ? 21 : data.rec_len), '\0');
    return b;
  }
};

}  // namespace zoz::storage::testing
