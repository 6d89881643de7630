/*
 * Decides whether a whole log could be replayed into a fileblock without leaving it unsound.
 * VerifyLog reads every record through LogReader, keeping the last image of each page and each
 * header and the restore links each header record would write. When whole is set, it then walks
 * the data free chain and, for each key some record touched, runs a TreeWalk over that key's tree
 * as the replay would leave it, with logged pages taking the place of those in the index file. On
 * one TreeWalk, Run must come before FreeChain: both add to seen_, and FreeChain's final count
 * needs the tree pages and the free pages together to be every page up to NumPages exactly once.
 */
#include "storage/log_verify.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "storage/le_bytes.h"

namespace zoz::storage::detail {

namespace {

std::string Num(std::int64_t v) { return std::to_string(v); }

// Walks key k's tree as the replay would leave it; empty when sound, else
// what is wrong.
class TreeWalk {
 public:
  // buf_ is sized to one page of this key, for pages read from the index file.
  TreeWalk(const LogShape& shape, int k, const format::KeyHeader& header, std::int32_t num_rec,
           const std::map<std::int32_t, const format::Page*>& logged, const FileReadFn& read_index)
      : shape_(shape), k_(k), header_(header), num_rec_(num_rec), logged_(logged), read_index_(read_index),
        ks_(shape.keys[k]), buf_(static_cast<std::size_t>(ks_.page_size)) {}

  std::string Run() {
    // Root 0 is an empty tree: Run reports it sound without comparing NumEntries.
    if (header_.root == 0) return {};
    struct Frame {
      std::unique_ptr<format::Page> page;
      int depth = 0;
      // For a page with 2 items the steps go 0 (LeftChild), 1 (item 1), 2 (child of item 1), 3
      // (item 2), 4 (child of item 2); step 5 exceeds 2 * count and pops the frame.
      int step = 0;  // even 2j: child j next; odd 2i-1: item i next
    };
    std::vector<Frame> stack;
    std::string why;
    // push loads and checks the page before stacking it; on failure why holds the reason and push
    // returns false.
    auto push = [&](std::int32_t page_no, int depth) {
      auto page = std::make_unique<format::Page>();
      why = Load(page_no, depth, page.get());
      if (!why.empty()) return false;
      stack.push_back(Frame{std::move(page), depth, 0});
      return true;
    };
    // The root counts as depth 1, so kMaxDepth bounds the number of levels.
    if (!push(header_.root, 1)) return why;
    std::int64_t entries = 0;
    int leaf_depth = 0;
    format::PageItem prev{};
    bool have_prev = false;
    while (!stack.empty()) {
      Frame& top = stack.back();
      const format::Page& page = *top.page;
      const bool leaf = page.left_child == 0;
      if (top.step > 2 * page.count) {
        stack.pop_back();
        continue;
      }
      // The step is advanced through top before any push, because push_back may move the frames.
      const int step = top.step++;
      if (step % 2 == 0) {
        if (leaf) {
          // A leaf has no children at even steps. Only step 0 records its depth: the first leaf
          // fixes leaf_depth, and every later leaf must match it.
          if (step == 0) {
            if (leaf_depth == 0) leaf_depth = top.depth;
            if (top.depth != leaf_depth) return "leaves of key " + Num(k_) + " lie at different depths";
          }
          continue;
        }
        const int j = step / 2;
        const std::int32_t child = j == 0 ? page.left_child : page.items[j - 1].child;
        if (!push(child, top.depth + 1)) return why;  // top is invalid from here on
        continue;
      }
      // Odd step 2i - 1 names item i, so step 1 reads items[0] and step 3 reads items[1].
      const format::PageItem& item = page.items[(step + 1) / 2 - 1];
      // The walk visits every entry in key order across pages, so checking each entry against the
      // previous one checks the order of the whole tree.
      if (have_prev && !ItemsFollow(prev, item, ks_.allow_dups != 0)) {
        return "entries of key " + Num(k_) + " are out of key order";
      }
      // Refs must name data slots 1 ... NumRec of the data header the replay leaves.
      if (item.ref < 1 || item.ref > num_rec_) {
        return "an entry of key " + Num(k_) + " refers to slot " + Num(item.ref) + ", outside NumRec";
      }
      prev = item;
      have_prev = true;
      ++entries;
    }
    if (entries != header_.num_entries) {
      return "key " + Num(k_) + " holds " + Num(entries) + " entries, its header counts " +
             Num(header_.num_entries);
    }
    return {};
  }

 private:
  std::string Load(std::int32_t page_no, int depth, format::Page* page) {
    const std::string where = "page " + Num(page_no) + " of key " + Num(k_);
    // Range and depth are checked before seen_, and a page reached a second time is refused before
    // it is read, which catches cycles and shared children.
    if (page_no < 1 || page_no > header_.num_pages) return "a link of key " + Num(k_) + " leads to page " + Num(page_no) + ", outside NumPages";
    if (depth > format::kMaxDepth) return "key " + Num(k_) + " is deeper than 8 levels";
    if (!seen_.insert(page_no).second) return where + " is reached twice";
    auto it = logged_.find(page_no);
    // The last logged image of a page takes the place of the disk copy, as the replay would write
    // it.
    if (it != logged_.end()) {
      *page = *it->second;
    } else {
      // Page page_no of this key sits at page_no * row_size + header_pos; page 3 with row_size
      // 1000 and header_pos 200 is at 3200.
      const std::int64_t pos = static_cast<std::int64_t>(page_no) * shape_.row_size + ks_.header_pos;
      if (!read_index_(pos, buf_.data(), buf_.size()).ok()) return where + " cannot be read";
      if (!format::DecodePage(buf_.data(), buf_.size(), ks_.key_len, ks_.max_items, page)) {
        return where + " holds impossible values";
      }
    }
    // A count of 0 is refused even for the root. Below the root at least max_items / 2 items are
    // needed, e.g. 31 when MaxItems is 62.
    if (page->count == 0 || !format::PossiblePageShape(*page)) return where + " is no page of a tree";
    if (depth > 1 && page->count < ks_.max_items / 2) return where + " holds too few items";
    return {};
  }

 public:
  // The key's free chain (the links the replay writes first, else as on
  // disk) must reach NumFree pages, none in the tree, and together they
  // must be every page up to NumPages.
  std::string FreeChain(const std::map<std::int32_t, std::int32_t>& links) {
    std::int64_t n = 0;
    // n counts the free pages passed; each one also goes into seen_, next to the tree pages Run
    // put there.
    for (std::int32_t cur = header_.first_free; cur != format::kChainEnd; ++n) {
      const std::string where = "page " + Num(cur) + " of key " + Num(k_);
      if (cur < 1 || cur > header_.num_pages) return "the free chain of key " + Num(k_) + " leaves NumPages";
      // A logged page is refused here too, because the replay writes it as a page of the tree.
      if (!seen_.insert(cur).second || logged_.count(cur) != 0) return where + " is both free and in use";
      // A link the replay writes into this page takes the place of the one on disk.
      if (auto it = links.find(cur); it != links.end()) {
        cur = it->second;
        continue;
      }
      std::uint8_t link[format::kFreeLinkSize];
      const std::int64_t pos = static_cast<std::int64_t>(cur) * shape_.row_size + ks_.header_pos;
      if (!read_index_(pos, link, sizeof link).ok()) return where + " cannot be read";
      // On disk a free page's first 4 bytes hold the next link of the chain.
      cur = LoadI32(link);
    }
    if (n != header_.num_free) return "the free chain of key " + Num(k_) + " is not as long as NumFree";
    // Duplicates were refused on insert, so seen_ equal to NumPages means no page is lost,
    // counting tree pages and free pages together.
    if (static_cast<std::int64_t>(seen_.size()) != header_.num_pages) return "pages of key " + Num(k_) + " are lost";
    return {};
  }

 private:

  const LogShape& shape_;
  int k_;
  const format::KeyHeader& header_;
  std::int32_t num_rec_;
  const std::map<std::int32_t, const format::Page*>& logged_;
  const FileReadFn& read_index_;
  const LogShape::KeyShape& ks_;
  std::vector<std::uint8_t> buf_;
  std::set<std::int32_t> seen_;
};

}  // namespace

LogVerdict VerifyLog(const LogShape& shape, const LogState& now, std::int64_t log_size,
                     const LogReader::ReadFn& read_log, bool whole) {
  LogVerdict v;
  // The last image of every page and key header (a later record of the
  // same page wins, as it would on disk).
  std::map<std::pair<int, std::int32_t>, std::unique_ptr<format::Page>> pages;
  format::KeyHeader last_header[format::kMaxKeys + 1];
  // The images start from the fileblock's current headers, and each header record replaces them in
  // log order.
  format::DataHeader last_data = now.data;
  bool touched[format::kMaxKeys + 1] = {};
  bool data_touched = false;
  for (int k = 1; k <= shape.num_keys; ++k) last_header[k] = now.keys[k];
  // The links the replay writes into free slots and pages, per structure.
  std::map<std::int32_t, std::int32_t> links[format::kMaxKeys + 1];

  LogReader reader(shape, log_size, read_log);
  LogRecord rec;
  for (;;) {
    const LogReader::Next next = reader.Read(&rec);
    // Both the end of the file and a station table end the reading; the records read so far are
    // still verified.
    if (next == LogReader::Next::kEnd || next == LogReader::Next::kStationTable) break;
    if (next == LogReader::Next::kReadFailed) {
      v.kind = LogVerdict::Kind::kReadFailed;
      v.offset = reader.position();
      v.what = "cannot read";
      v.status = reader.status();
      return v;
    }
    if (next == LogReader::Next::kInvalid) {
      v.kind = LogVerdict::Kind::kInvalid;
      v.offset = reader.position();
      v.what = reader.what();
      return v;
    }
    ++v.records;
    if (rec.kind == LogRecord::kPage) {
      touched[rec.key] = true;
      // operator[] creates an empty slot for a page not seen before; a repeat of the same page
      // only replaces its image.
      std::unique_ptr<format::Page>& slot = pages[{rec.key, rec.page_no}];
      if (!slot) {
        // The size is taken after the new slot is inserted, so the 31st distinct page is refused;
        // repeated pages never count again.
        if (pages.size() > static_cast<std::size_t>(format::kMaxLoggedPages)) {
          v.kind = LogVerdict::Kind::kInvalid;
          v.offset = rec.offset;
          v.what = "more page records than an operation changes pages";
          return v;
        }
        slot = std::make_unique<format::Page>();
      }
      *slot = rec.page;
    } else {
      const int k = rec.header.structure;
      std::int32_t first_free = 0;
      if (k == 0) {
        data_touched = true;
        last_data = format::DecodeDataImage(rec.header.image);
        first_free = last_data.first_free;
      } else {
        touched[k] = true;
        last_header[k] = format::DecodeKeyHeader(rec.header.image);
        first_free = last_header[k].first_free;
      }
      // The link is kept under the image's FirstFree, the slot the replay writes it into; a later
      // record naming the same slot replaces it.
      if (rec.header.restore_link != format::kNoRestoreLink) links[k][first_free] = rec.header.restore_link;
    }
  }
  // Without whole, only the per-record checks and the record count are reported.
  if (!whole) return v;

  // The data free chain can change only through a data header record, so it is walked only then.
  if (data_touched) {
    // The data free chain the replay leaves.
    std::set<std::int32_t> seen;
    std::int64_t n = 0;
    for (std::int32_t cur = last_data.first_free; cur != format::kChainEnd; ++n) {
      // seen catches a chain that loops back to a slot it has already passed.
      if (cur < 1 || cur > last_data.num_rec || !seen.insert(cur).second) {
        v.kind = LogVerdict::Kind::kInvalid;
        v.offset = -1;
        v.what = "the replay would leave an unsound fileblock: the free chain of data slots is broken";
        return v;
      }
      if (auto it = links[0].find(cur); it != links[0].end()) {
        cur = it->second;
        continue;
      }
      std::uint8_t link[format::kFreeLinkSize];
      // Slot cur lies at cur * rec_len in the data file; a slot the replay has not relinked is
      // read from there.
      if (!now.read_data(static_cast<std::int64_t>(cur) * shape.rec_len, link, sizeof link).ok()) {
        v.kind = LogVerdict::Kind::kInvalid;
        v.offset = -1;
        v.what = "the replay would leave an unsound fileblock: the free chain of data slots leaves the file";
        return v;
      }
      cur = LoadI32(link);
    }
    if (n != last_data.num_free) {
      v.kind = LogVerdict::Kind::kInvalid;
      v.offset = -1;
      v.what = "the replay would leave an unsound fileblock: the free chain of data slots is not as long as NumFree";
      return v;
    }
  }

  // Keys with no record are skipped, since the replay leaves their trees and headers as they are.
  for (int k = 1; k <= shape.num_keys; ++k) {
    if (!touched[k]) continue;
    std::map<std::int32_t, const format::Page*> logged;
    for (const auto& [id, page] : pages) {
      if (id.first == k) logged.emplace(id.second, page.get());
    }
    // last_data.num_rec bounds the refs, so entries are checked against the data header the replay
    // leaves.
    TreeWalk walk(shape, k, last_header[k], last_data.num_rec, logged, now.read_index);
    std::string why = walk.Run();
    // FreeChain runs only after Run succeeds on the same walk, so seen_ already holds every tree
    // page.
    if (why.empty()) why = walk.FreeChain(links[k]);
    if (!why.empty()) {
      v.kind = LogVerdict::Kind::kInvalid;
      v.offset = -1;
      v.what = "the replay would leave an unsound fileblock: " + why;
      return v;
    }
  }
  return v;
}

}  // namespace zoz::storage::detail
