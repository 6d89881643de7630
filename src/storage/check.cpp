/*
 * Checks a fileblock (a data file and an index file) read-only and returns a list of Problems,
 * each a place and a description. CheckFileBlock resolves the two paths and then drives one
 * Checker in a fixed order. CheckNames and ReadData come first and stop the run if they fail.
 * CheckDataFreeChain marks free slots in owner_. ReadKeys reads every key header and works out how
 * many pages of each key lie in the file. CheckKey walks each key's tree and free chain, using
 * marks_, and collects record refs. CheckRecords then follows each referenced record's section
 * chain through owner_. ReadFileBlockFigures and ReadKeyEntries reuse the header reads and
 * single-key walks.
 */
#include "storage/check.h"

#include "storage/data_format.h"
#include "storage/engine.h"
#include "storage/index_format.h"
#include "storage/le_bytes.h"
#include "storage/varrec_format.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace zoz::storage {
namespace {

using platform::Access;
using platform::Env;
using platform::File;
using platform::IoStatus;
using platform::Share;

// The layouts are those of data_format.h, index_format.h and
// varrec_format.h; only their constants and header codecs are shared with
// the engine, the walks are the checker's own.
using format::kChainEnd;
using format::kContinuationMark;
using format::kDataHeaderSize;
using format::kItemFixedSize;
using format::kKeyHeaderSize;
using format::kMaxDepth;
using format::kMaxItems;
using format::kMaxKeyLen;
using format::kMaxKeys;
using format::kMinItems;
using format::kMinRecLen;
using format::kPageHeaderSize;
// Smallest KeyLen accepted. Together with kMaxKeyLen it bounds the key length derived from
// PageSize and MaxItems.
constexpr int kMinKeyLen = 1;

std::string Num(std::int64_t v) { return std::to_string(v); }

// Escaping puts control bytes, quotes and backslashes into a message as \xHH.
std::string Quoted(std::string_view key) { return "\"" + EscapeBytes(key) + "\""; }

// Keys compare as unsigned bytes over the shorter length, the shorter first.
int CompareKeys(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  // When n is 0, memcmp is skipped, so the data pointer of an empty view is never passed to it.
  // For example, "ab" against "abc" ties on 2 bytes and then gives -1 by length.
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Replaces the text after the last dot, but only if no path separator (as judged by
// platform::IsPathSeparator) follows that dot; otherwise ".ext" is appended. With ext "X": "a.txt"
// gives "a.X", "a." gives "a.X", and "d.v/f" gives "d.v/f.X".
std::string ForceExtension(std::string_view name, std::string_view ext) {
  std::string out(name);
  std::size_t dot = out.rfind('.');
  bool replace = dot != std::string::npos &&
                 std::none_of(out.begin() + static_cast<std::ptrdiff_t>(dot) + 1, out.end(),
                              platform::IsPathSeparator);
  if (replace) {
    out.resize(dot + 1);
  } else {
    out += '.';
  }
  out += ext;
  return out;
}

// Page marks of one key and owner marks of data slots.
enum PageMark : std::uint8_t { kUnseen = 0, kInTree = 1, kFreePage = 2 };
constexpr std::int32_t kSlotFree = -1;  // owner of a slot on the free chain

// Per-key state of one check. fig mirrors the header, max_items replaces a header value of 0 with
// kMaxItems, and usable is false when the tree cannot be walked.
struct KeyState {
  KeyFigures fig;
  int max_items = 0;  // effective
  bool usable = false;
  std::int32_t pages_in_file = 0;  // pages 1 ... this lie wholly inside the file
};

// One index entry as read from a page: ref is the data slot it names, child is the page below it
// (0 in a leaf), and key holds at most KeyLen bytes.
struct Item {
  std::int32_t ref = 0;
  std::int32_t child = 0;
  std::string key;
};

// One page on the walk stack. For count 2, steps run 0 (LeftChild), 1 (item 1), 2 (child of item
// 1), 3 (item 2), 4 (child of item 2), and at 5 the frame is popped. This visits the items in key
// order.
struct Frame {
  std::int32_t page = 0;
  int depth = 0;
  std::int32_t left = 0;
  std::vector<Item> items;
  int step = 0;  // even 2j: descend child j; odd 2i-1: item i
};

class Checker {
 public:
  // A Checker serves one check. Its files, marks and problem list are not reset between
  // fileblocks.
  Checker(Env& env, std::size_t max_problems) : env_(env), max_problems_(max_problems) {}

  // False (reported) when a file name is longer than the engine takes.
  bool CheckNames(const FileBlockPaths& paths);
  // Opens the data file and reads its header; false when nothing more can
  // be checked.
  bool ReadData(const FileBlockPaths& paths);
  void CheckDataFreeChain();
  // Opens the index file and reads the key headers.
  void ReadKeys(const FileBlockPaths& paths);
  // Walks key k's tree (and, if asked, its free chain and lost pages).
  void CheckKey(KeyState& key, bool free_chain);
  void CheckRecords();

  // Must be set before CheckKey runs, because refs are gathered during the tree walk.
  void set_collect_refs(bool on) { collect_refs_ = on; }
  void set_entry_sink(std::function<void(const Item&)> sink) { sink_ = std::move(sink); }

  FileBlockFigures& figures() { return figures_; }
  std::vector<KeyState>& keys() { return keys_; }
  std::vector<Problem> TakeProblems();

 private:
  void Report(std::string where, std::string what);
  bool ReadExact(File& file, std::uint64_t pos, void* buf, std::size_t n);
  // Row 0 of the index holds the key headers, and row p holds page p of every key. Each key's page
  // sits at its own header offset within the row. For example, with a row of 1024 bytes and key
  // 2's header at 512, page 3 of key 2 starts at 3*1024+512 = 3584.
  std::uint64_t PagePos(const KeyState& key, std::int32_t page) const {
    return static_cast<std::uint64_t>(page) * static_cast<std::uint64_t>(row_size_) +
           static_cast<std::uint64_t>(key.fig.header_pos);
  }
  // Checks the link and reads the page; false when it cannot be followed.
  bool LoadPage(KeyState& key, std::int32_t page, int depth, const std::string& from, Frame* frame);

  Env& env_;
  std::size_t max_problems_;
  std::vector<Problem> problems_;
  // Number of problems dropped once max_problems_ were already listed.
  std::size_t suppressed_ = 0;

  FileBlockFigures figures_;
  std::unique_ptr<File> data_;
  std::unique_ptr<File> index_;
  // Set by ReadData. While it is false, the data free chain, ref range tests and CheckRecords are
  // all skipped.
  bool data_slots_ok_ = false;        // RecLen and NumRec usable
  std::int32_t slots_in_file_ = 0;    // record slots 1 ... this lie inside the file
  // Index 0 is unused. The vector has slots_in_file_+1 entries, so every slot number that passed
  // the range tests can index it directly.
  std::vector<std::int32_t> owner_;   // per slot: 0, kSlotFree, or the owning record
  std::vector<KeyState> keys_;
  // Sum of all keys' PageSize up to the key where header reading stopped; this is the length of
  // one index row.
  std::int64_t row_size_ = 0;

  // Reassigned for each key with pages_in_file+1 entries. The tree walk and the free chain share
  // it, so a page found on both is detected.
  std::vector<std::uint8_t> marks_;   // page marks of the key being checked
  std::vector<std::pair<std::int32_t, int>> refs_;  // (ref, key) for the record check
  bool collect_refs_ = false;
  std::function<void(const Item&)> sink_;
};

// After the cap is reached, later problems are only counted. TakeProblems adds one summary line
// for them, so the result can hold max_problems_+1 entries.
void Checker::Report(std::string where, std::string what) {
  if (problems_.size() >= max_problems_) {
    ++suppressed_;
    return;
  }
  problems_.push_back(Problem{std::move(where), std::move(what)});
}

// Hands over the list and clears it, so problems are never returned twice.
std::vector<Problem> Checker::TakeProblems() {
  std::vector<Problem> out = std::move(problems_);
  if (suppressed_ > 0) {
    out.push_back(Problem{"check", Num(static_cast<std::int64_t>(suppressed_)) +
                                       " further problems not listed"});
  }
  problems_.clear();
  suppressed_ = 0;
  return out;
}

// A short read counts as a failure just like an error status.
bool Checker::ReadExact(File& file, std::uint64_t pos, void* buf, std::size_t n) {
  std::size_t got = 0;
  IoStatus st = file.ReadAt(pos, buf, n, &got);
  return st.ok() && got == n;
}

bool Checker::CheckNames(const FileBlockPaths& paths) {
  bool ok = true;
  for (const std::string* path : {&paths.data, &paths.index}) {
    if (path->size() > kMaxFileNameLength) {
      Report("name", *path + " is longer than " + Num(kMaxFileNameLength) + " characters");
      ok = false;
    }
  }
  return ok;
}

// Returns false only when the file cannot be opened or sized, or is too small for its header. Bad
// header values are reported but still return true, and they may leave data_slots_ok_ false.
bool Checker::ReadData(const FileBlockPaths& paths) {
  DataFigures& d = figures_.data;
  d.path = paths.data;
  IoStatus st = env_.OpenFile(paths.data, Access::kReadOnly, Share::kShared, &data_);
  if (!st.ok()) {
    Report("data file", "cannot open " + paths.data + ": " + platform::IoErrorName(st.kind()));
    return false;
  }
  if (!data_->Size(&d.file_size).ok()) {
    Report("data file", "cannot get the size of " + paths.data);
    return false;
  }
  std::uint8_t h[kDataHeaderSize];
  if (d.file_size < static_cast<std::uint64_t>(kDataHeaderSize) ||
      !ReadExact(*data_, 0, h, sizeof h)) {
    Report("data file", "holds " + Num(static_cast<std::int64_t>(d.file_size)) +
                            " bytes, too few for the data header");
    return false;
  }
  const format::DataHeader header = format::DecodeDataHeader(h);
  d.first_free = header.first_free;
  d.num_free = header.num_free;
  d.num_rec = header.num_rec;
  d.rec_len = header.rec_len;
  d.num_keys = LoadI32(h + format::kDhNumKeys);  // the whole LongInt, for the figures
  d.in_use = header.in_use;

  const std::string where = "data header";
  if (d.in_use == 1) {
    Report(where, "InUse is 1: the fileblock was not closed properly");
  } else if (d.in_use != 0) {
    Report(where, "InUse is " + Num(d.in_use) + ", not 0 or 1");
  }
  // Only the low byte of NumKeys is taken as the key count; the full value stays in the figures.
  if ((d.num_keys & 0xFF) > kMaxKeys) {
    Report(where, "NumKeys " + Num(d.num_keys & 0xFF) + " is above " + Num(kMaxKeys));
  }
  bool ok = true;
  if (d.rec_len < kMinRecLen) {
    Report(where, "RecLen " + Num(d.rec_len) + " is below " + Num(kMinRecLen));
    ok = false;
  }
  if (d.num_rec < 0) {
    Report(where, "NumRec " + Num(d.num_rec) + " is negative");
    ok = false;
  }
  if (ok) {
    // Slot n lies at n*RecLen and slot 0 holds the header. For example, with RecLen 100 and a
    // 550-byte file there are 5 slots, slots 1 to 4 are complete, and that number is then capped
    // at NumRec.
    std::uint64_t slots = d.file_size / static_cast<std::uint64_t>(d.rec_len);
    slots_in_file_ = slots == 0 ? 0
                     : static_cast<std::int32_t>(
                           std::min<std::uint64_t>(slots - 1, static_cast<std::uint64_t>(d.num_rec)));
    if (slots_in_file_ < d.num_rec) {
      Report(where, "NumRec is " + Num(d.num_rec) + " but the file holds only " +
                        Num(static_cast<std::int64_t>(slots == 0 ? 0 : slots - 1)) +
                        " complete record slots");
    }
    if (d.num_free < 0 || d.num_free > d.num_rec) {
      Report(where, "NumFree " + Num(d.num_free) + " is outside 0 ... NumRec (" + Num(d.num_rec) + ")");
    }
    owner_.assign(static_cast<std::size_t>(slots_in_file_) + 1, 0);
  }
  data_slots_ok_ = ok;
  return true;
}

// Walks the chain from FirstFree, reading each next link from the first bytes of a free slot,
// until kChainEnd. NumFree is compared with the count only if the walk ended normally.
void Checker::CheckDataFreeChain() {
  if (!data_slots_ok_) return;
  const DataFigures& d = figures_.data;
  std::int32_t cur = d.first_free;
  std::string from = "data header";
  std::int64_t count = 0;
  bool intact = true;
  // Every pass marks one more slot of owner_, so the walk ends.
  while (cur != kChainEnd) {
    if (cur < 1 || cur > d.num_rec) {
      Report(from, "free chain link " + Num(cur) + " is outside 1 ... NumRec (" + Num(d.num_rec) + ")");
      intact = false;
      break;
    }
    if (cur > slots_in_file_) {
      Report(from, "free chain link " + Num(cur) + " lies beyond the end of the data file");
      intact = false;
      break;
    }
    // A slot already marked kSlotFree means the chain has come back on itself; this mark is what
    // stops a looping chain.
    if (owner_[static_cast<std::size_t>(cur)] == kSlotFree) {
      Report(from, "free chain returns to slot " + Num(cur) + " (a cycle)");
      intact = false;
      break;
    }
    owner_[static_cast<std::size_t>(cur)] = kSlotFree;
    ++count;
    std::uint8_t link[format::kFreeLinkSize];
    if (!ReadExact(*data_, static_cast<std::uint64_t>(cur) * static_cast<std::uint64_t>(d.rec_len),
                   link, sizeof link)) {
      Report("data slot " + Num(cur), "cannot be read");
      intact = false;
      break;
    }
    from = "data slot " + Num(cur);
    cur = LoadI32(link);
  }
  if (intact && count != d.num_free) {
    Report("data header", "NumFree is " + Num(d.num_free) + " but the free chain holds " +
                              Num(count) + " slots");
  }
}

// Key headers lie back to back at the start of the index, and each takes PageSize bytes, so a
// key's header_pos is the sum of the earlier PageSizes. Reading stops at the first header that
// cannot be read or has an unusable PageSize, because every later position depends on it.
void Checker::ReadKeys(const FileBlockPaths& paths) {
  const int num_keys = figures_.data.num_keys & 0xFF;
  if (num_keys == 0 || num_keys > kMaxKeys) return;
  figures_.index_path = paths.index;
  IoStatus st = env_.OpenFile(paths.index, Access::kReadOnly, Share::kShared, &index_);
  if (!st.ok()) {
    Report("index file", "cannot open " + paths.index + ": " + platform::IoErrorName(st.kind()));
    return;
  }
  if (!index_->Size(&figures_.index_size).ok()) {
    Report("index file", "cannot get the size of " + paths.index);
    return;
  }
  row_size_ = 0;
  for (int k = 1; k <= num_keys; ++k) {
    const std::string where = "key " + Num(k) + " header";
    KeyState key;
    KeyFigures& f = key.fig;
    f.number = k;
    f.header_pos = row_size_;
    std::uint8_t h[kKeyHeaderSize];
    if (!ReadExact(*index_, static_cast<std::uint64_t>(row_size_), h, sizeof h)) {
      Report(where, "lies beyond the end of the index file");
      break;
    }
    const format::KeyHeader header = format::DecodeKeyHeader(h);
    f.first_free = header.first_free;
    f.num_free = header.num_free;
    f.num_pages = header.num_pages;
    f.page_size = header.page_size;
    f.root = header.root;
    f.allow_dups = header.allow_dups;
    f.num_entries = header.num_entries;
    f.max_items = header.max_items;
    // A MaxItems of 0 in the header stands for kMaxItems.
    key.max_items = f.max_items == 0 ? kMaxItems : f.max_items;

    bool usable = true;
    if (key.max_items > kMaxItems) {
      Report(where, "MaxItems " + Num(key.max_items) + " is above " + Num(kMaxItems));
      usable = false;
    } else if (key.max_items < kMinItems) {
      Report(where, "MaxItems " + Num(key.max_items) + " is below " + Num(kMinItems));
      usable = false;
    }
    if (f.page_size <= kPageHeaderSize) {
      Report(where, "PageSize " + Num(f.page_size) + " is too small");
      keys_.push_back(key);
      break;  // the positions of the following keys are unknown
    }
    if (usable) {
      // A page is kPageHeaderSize bytes plus MaxItems items of KeyLen + kItemFixedSize bytes each,
      // so KeyLen is derived back from PageSize.
      if ((f.page_size - kPageHeaderSize) % key.max_items != 0) {
        Report(where, "PageSize " + Num(f.page_size) + " does not hold a whole number of " +
                          Num(key.max_items) + " items");
        usable = false;
      } else {
        int key_len = (f.page_size - kPageHeaderSize) / key.max_items - kItemFixedSize;
        if (key_len < kMinKeyLen || key_len > kMaxKeyLen) {
          Report(where, "PageSize " + Num(f.page_size) + " gives key length " + Num(key_len) +
                            ", outside 1 ... 40");
          usable = false;
        } else {
          f.key_len = key_len;
        }
      }
    }
    if (f.allow_dups > 1) Report(where, "AllowDups is " + Num(f.allow_dups) + ", not 0 or 1");
    if (f.num_entries < 0) Report(where, "NumEntries " + Num(f.num_entries) + " is negative");
    // A negative NumPages makes the key unusable. NumFree is range-checked only against a NumPages
    // that is not negative.
    if (f.num_pages < 0) {
      Report(where, "NumPages " + Num(f.num_pages) + " is negative");
      usable = false;
    } else {
      if (f.num_free < 0 || f.num_free > f.num_pages) {
        Report(where, "NumFree " + Num(f.num_free) + " is outside 0 ... NumPages (" +
                          Num(f.num_pages) + ")");
      }
    }
    key.usable = usable;
    keys_.push_back(key);
    // The row grows even for an unusable key, because its PageSize was already found large enough
    // to place the next header.
    row_size_ += f.page_size;
  }
  // The figures get a copy of each key's header data; usable and pages_in_file stay internal.
  figures_.keys.clear();
  for (const KeyState& key : keys_) figures_.keys.push_back(key.fig);

  if (figures_.index_size < static_cast<std::uint64_t>(row_size_)) {
    Report("index file", "holds " + Num(static_cast<std::int64_t>(figures_.index_size)) +
                             " bytes, fewer than its header row of " + Num(row_size_));
  }
  for (KeyState& key : keys_) {
    std::uint64_t end = static_cast<std::uint64_t>(key.fig.header_pos + key.fig.page_size);
    // Page p ends at header_pos + p*row + PageSize, so whole pages number (size - end)/row. For
    // example, with a row of 1024, header_pos 512, PageSize 512 and a 4000-byte file: end is 1024,
    // giving (4000-1024)/1024 = 2 pages.
    std::uint64_t pages = figures_.index_size < end || row_size_ <= 0
                              ? 0
                              : (figures_.index_size - end) / static_cast<std::uint64_t>(row_size_);
    key.pages_in_file = static_cast<std::int32_t>(
        std::min<std::uint64_t>(pages, static_cast<std::uint64_t>(std::max(key.fig.num_pages, 0))));
    // The shortfall is reported only for usable keys, since unusable ones are never walked.
    if (key.usable && key.pages_in_file < key.fig.num_pages) {
      Report("key " + Num(key.fig.number) + " header",
             "NumPages is " + Num(key.fig.num_pages) + " but the index file ends within page " +
                 Num(key.pages_in_file + 1));
    }
  }
}

// The tests run in this order: range, file end, already reached, depth. The page is marked before
// the depth test, so a page that is too deep still counts as in the tree and is not listed as
// lost. A false return leaves frame unfilled.
bool Checker::LoadPage(KeyState& key, std::int32_t page, int depth, const std::string& from,
                       Frame* frame) {
  const KeyFigures& f = key.fig;
  const std::string where = "key " + Num(f.number) + " page " + Num(page);
  if (page < 1 || page > f.num_pages) {
    Report(from, "link to page " + Num(page) + " is outside 1 ... NumPages (" + Num(f.num_pages) + ")");
    return false;
  }
  if (page > key.pages_in_file) {
    Report(from, "link to page " + Num(page) + " lies beyond the end of the index file");
    return false;
  }
  std::uint8_t& mark = marks_[static_cast<std::size_t>(page)];
  if (mark == kInTree) {
    Report(from, "link to page " + Num(page) + ", which was reached before");
    return false;
  }
  mark = kInTree;
  if (depth > kMaxDepth) {
    Report(where, "lies at depth " + Num(depth) + ", deeper than " + Num(kMaxDepth) + " levels");
    return false;
  }
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(f.page_size));
  if (!ReadExact(*index_, PagePos(key, page), buf.data(), buf.size())) {
    Report(where, "cannot be read");
    return false;
  }
  // Page layout: a 16-bit ItemCount at offset 0 and a 32-bit LeftChild at offset 2, then
  // fixed-size items from kPageHeaderSize. An empty or underfilled page is reported but still
  // walked. The half-full rule exempts the root at depth 1.
  const int count = LoadU16(buf.data());
  if (count == 0) {
    Report(where, "holds no items");
  } else if (count > key.max_items) {
    Report(where, "ItemCount " + Num(count) + " is above MaxItems (" + Num(key.max_items) + ")");
    return false;
  } else if (depth > 1 && count < key.max_items / 2) {
    Report(where, "holds " + Num(count) + " items, fewer than " + Num(key.max_items / 2));
  }
  frame->page = page;
  frame->depth = depth;
  frame->left = LoadI32(buf.data() + 2);
  frame->step = 0;
  frame->items.resize(static_cast<std::size_t>(count));
  // A LeftChild of 0 makes the page a leaf. Each item's child must then be 0, and in an inner page
  // each must be nonzero. Only the count of offending items and the first one are reported.
  const bool leaf = frame->left == 0;
  int bad_links = 0;
  int first_bad = 0;
  for (int i = 1; i <= count; ++i) {
    const std::uint8_t* p = buf.data() + kPageHeaderSize + (i - 1) * (f.key_len + kItemFixedSize);
    Item& item = frame->items[static_cast<std::size_t>(i - 1)];
    item.ref = LoadI32(p + format::kItemRef);
    item.child = LoadI32(p + format::kItemChild);
    int len = p[format::kItemKey];
    if (len > f.key_len) {
      Report(where, "item " + Num(i) + " has key length " + Num(len) + ", above KeyLen (" +
                        Num(f.key_len) + ")");
      // The length is capped at KeyLen so the copy stays inside the item.
      len = f.key_len;
    }
    item.key.assign(reinterpret_cast<const char*>(p + format::kItemKey + 1), static_cast<std::size_t>(len));
    if ((leaf && item.child != 0) || (!leaf && item.child == 0)) {
      if (bad_links++ == 0) first_bad = i;
    }
  }
  if (bad_links > 0) {
    const Item& first = frame->items[static_cast<std::size_t>(first_bad - 1)];
    Report(where, leaf ? "is a leaf, but " + Num(bad_links) + " of its items link to pages (item " +
                             Num(first_bad) + " to page " + Num(first.child) + ")"
                       : "is an inner page, but " + Num(bad_links) +
                             " of its items have no child (the first is item " + Num(first_bad) + ")");
  }
  return true;
}

// An in-order walk using an explicit stack of Frames instead of recursion. Pages are marked in
// marks_, which the free-chain walk and the lost-page scan then read.
void Checker::CheckKey(KeyState& key, bool free_chain) {
  if (!key.usable || !index_) return;
  const KeyFigures& f = key.fig;
  const std::string kname = "key " + Num(f.number);
  marks_.assign(static_cast<std::size_t>(key.pages_in_file) + 1, kUnseen);

  // The tree, in key order. Each page is loaded once (marks_), and at most
  // kMaxDepth frames are stacked.
  bool tree_intact = true;
  std::int64_t entries = 0;
  std::int64_t bad_refs = 0;
  std::string first_bad_ref;
  int leaf_depth = 0;
  bool have_prev = false;
  Item prev;
  std::vector<Frame> stack;
  if (f.root != 0) {
    Frame root;
    if (LoadPage(key, f.root, 1, kname + " header", &root)) {
      stack.push_back(std::move(root));
    } else {
      tree_intact = false;
    }
  }
  while (!stack.empty()) {
    Frame& top = stack.back();
    const int count = static_cast<int>(top.items.size());
    // Once all 2*count+1 steps of a page are done, its frame is popped and the parent carries on.
    if (top.step > 2 * count) {
      stack.pop_back();
      continue;
    }
    const int step = top.step++;
    const std::string where = kname + " page " + Num(top.page);
    if (step % 2 == 0) {
      const int j = step / 2;
      // A leaf has no children to descend into, so even steps do nothing. At step 0 its depth is
      // compared with the first leaf's, since all leaves must sit at one depth.
      if (top.left == 0) {
        if (j == 0) {
          if (leaf_depth == 0) {
            leaf_depth = top.depth;
          } else if (top.depth != leaf_depth) {
            Report(where, "is a leaf at depth " + Num(top.depth) + ", other leaves are at depth " +
                              Num(leaf_depth));
          }
        }
        continue;
      }
      const std::int32_t child = j == 0 ? top.left : top.items[static_cast<std::size_t>(j - 1)].child;
      // LoadPage has already reported a missing child in an inner page; here it only stops the
      // lost-page scan.
      if (child == 0) {
        tree_intact = false;
        continue;
      }
      Frame next;
      const int depth = top.depth + 1;
      if (LoadPage(key, child, depth, where + (j == 0 ? " LeftChild" : " item " + Num(j)), &next)) {
        stack.push_back(std::move(next));  // top is invalid from here on
      } else {
        tree_intact = false;
      }
      continue;
    }
    const int i = (step + 1) / 2;
    const Item& item = top.items[static_cast<std::size_t>(i - 1)];
    if (have_prev) {
      int c = CompareKeys(prev.key, item.key);
      // With duplicates allowed, the (key, ref) pairs must strictly increase. Without them, the
      // keys alone must strictly increase.
      if (f.allow_dups != 0) {
        if (c > 0 || (c == 0 && prev.ref >= item.ref)) {
          Report(where, "item " + Num(i) + " (" + Quoted(item.key) + ", ref " + Num(item.ref) +
                            ") does not follow (" + Quoted(prev.key) + ", ref " + Num(prev.ref) + ")");
        }
      } else if (c > 0) {
        Report(where, "item " + Num(i) + " key " + Quoted(item.key) + " does not follow key " +
                          Quoted(prev.key));
      } else if (c == 0) {
        Report(where, "item " + Num(i) + " key " + Quoted(item.key) +
                          " occurs twice in an index without duplicates");
      }
    }
    // The item is copied because its frame is popped later, while prev must survive until the next
    // item is visited.
    prev = item;
    have_prev = true;
    ++entries;
    if (sink_) sink_(item);
    // Out-of-range refs are counted and summarized once per key, and they are kept out of refs_,
    // so CheckRecords never indexes owner_ with them.
    if (data_slots_ok_ && (item.ref < 1 || item.ref > figures_.data.num_rec)) {
      // The next record added could take a slot such a key names.
      if (bad_refs++ == 0) first_bad_ref = "(ref " + Num(item.ref) + " at " + where + " item " + Num(i) + ")";
    } else if (collect_refs_) {
      refs_.emplace_back(item.ref, f.number);
    }
  }
  if (bad_refs > 0) {
    Report(kname, Num(bad_refs) + " entries refer to slots outside 1 ... NumRec (" +
                      Num(figures_.data.num_rec) + "), the first " + first_bad_ref);
  }
  // The count includes every item visited, even items reported as out of order or as having bad
  // refs.
  if (entries != f.num_entries) {
    Report(kname + " header", "NumEntries is " + Num(f.num_entries) + " but the tree holds " +
                                  Num(entries) + " entries");
  }
  // ReadKeyEntries passes false, so a plain entry listing skips the free chain and the lost-page
  // report.
  if (!free_chain) return;

  // The free page chain; every pass marks one more page.
  bool free_intact = true;
  std::int64_t num_free = 0;
  std::int32_t cur = f.first_free;
  std::string from = kname + " header";
  while (cur != kChainEnd) {
    if (cur < 1 || cur > f.num_pages) {
      Report(from, "free chain link " + Num(cur) + " is outside 1 ... NumPages (" + Num(f.num_pages) + ")");
      free_intact = false;
      break;
    }
    if (cur > key.pages_in_file) {
      Report(from, "free chain link " + Num(cur) + " lies beyond the end of the index file");
      free_intact = false;
      break;
    }
    // A page marked in the tree or already marked free stops the walk. Each accepted page gets
    // kFreePage, so the loop ends.
    std::uint8_t& mark = marks_[static_cast<std::size_t>(cur)];
    if (mark == kInTree) {
      Report(from, "free chain reaches page " + Num(cur) + ", which is in the tree");
      free_intact = false;
      break;
    }
    if (mark == kFreePage) {
      Report(from, "free chain returns to page " + Num(cur) + " (a cycle)");
      free_intact = false;
      break;
    }
    mark = kFreePage;
    ++num_free;
    std::uint8_t link[format::kFreeLinkSize];
    if (!ReadExact(*index_, PagePos(key, cur), link, sizeof link)) {
      Report(kname + " page " + Num(cur), "cannot be read");
      free_intact = false;
      break;
    }
    from = kname + " page " + Num(cur);
    cur = LoadI32(link);
  }
  if (free_intact && num_free != f.num_free) {
    Report(kname + " header", "NumFree is " + Num(f.num_free) + " but the free chain holds " +
                                  Num(num_free) + " pages");
  }
  // Lost pages are listed only when both walks finished, because a broken walk leaves pages
  // unmarked that are not actually lost. At most the first ten page numbers are shown.
  if (tree_intact && free_intact) {
    std::vector<std::int32_t> lost;
    for (std::int32_t p = 1; p <= key.pages_in_file; ++p) {
      if (marks_[static_cast<std::size_t>(p)] == kUnseen) lost.push_back(p);
    }
    if (!lost.empty()) {
      std::string list;
      for (std::size_t n = 0; n < lost.size() && n < 10; ++n) list += (n ? ", " : "") + Num(lost[n]);
      if (lost.size() > 10) list += ", ...";
      Report(kname, Num(static_cast<std::int64_t>(lost.size())) +
                        " pages are neither in the tree nor on the free chain: " + list);
    }
  }
}

// refs_ is sorted by (ref, key), and then only the first pair per ref is kept, so each record is
// walked once and named with its lowest key. Each walk claims its slots in owner_. A later ref
// that lands on a claimed slot is reported as shared instead of being walked again.
void Checker::CheckRecords() {
  if (!data_slots_ok_) return;
  const DataFigures& d = figures_.data;
  const std::int32_t len = d.rec_len;
  std::sort(refs_.begin(), refs_.end());
  refs_.erase(std::unique(refs_.begin(), refs_.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              refs_.end());
  // Taken when the first section is read: a section lies in the file, so a
  // damaged RecLen never makes the buffer larger than the file.
  std::vector<std::uint8_t> section;
  for (const auto& [ref, k] : refs_) {
    const std::string where = "record " + Num(ref) + " (key " + Num(k) + ")";
    // (Refs outside 1 ... NumRec were reported with their key.)
    if (ref > slots_in_file_) {
      Report(where, "lies beyond the end of the data file");
      continue;
    }
    std::int32_t& first_owner = owner_[static_cast<std::size_t>(ref)];
    if (first_owner == kSlotFree) {
      Report(where, "is on the free chain");
      continue;
    }
    if (first_owner != 0) {
      Report(where, "is also a continuation section of record " + Num(first_owner));
      continue;
    }
    first_owner = ref;
    std::size_t total = 0;
    std::int32_t slot = ref;
    bool first = true;
    // Every pass claims one more slot of owner_, so the walk ends.
    for (;;) {
      const std::string at = first ? where : where + " section " + Num(slot);
      // Section layout: a continuation starts with kContinuationMark, and the byte count and the
      // next-slot link sit at fixed offsets from the end of the slot.
      section.resize(static_cast<std::size_t>(len));
      if (!ReadExact(*data_, static_cast<std::uint64_t>(slot) * static_cast<std::uint64_t>(len),
                     section.data(), section.size())) {
        Report(at, "cannot be read");
        break;
      }
      const int room = first ? format::FirstSectionCapacity(len) : format::ContinuationCapacity(len);
      if (!first && section[0] != kContinuationMark) {
        Report(at, "continuation section starts with " + Num(section[0]) + ", not 1");
      }
      const int count = LoadU16(section.data() + len - format::kSectionCountFromEnd);
      if (count > room) {
        Report(at, "holds a count of " + Num(count) + " bytes, more than its " + Num(room));
      }
      // An excessive count adds only the section's capacity, so total stays bounded by what the
      // sections can hold.
      total += static_cast<std::size_t>(std::min(count, room));
      const std::int32_t next = LoadI32(section.data() + len - format::kSectionLinkFromEnd);
      // A link of 0 ends the record normally.
      if (next == 0) break;
      if (next < 1 || next > d.num_rec) {
        Report(at, "links to slot " + Num(next) + ", outside 1 ... NumRec (" + Num(d.num_rec) + ")");
        break;
      }
      if (next > slots_in_file_) {
        Report(at, "links to slot " + Num(next) + ", beyond the end of the data file");
        break;
      }
      std::int32_t& o = owner_[static_cast<std::size_t>(next)];
      if (o == kSlotFree) {
        Report(at, "links to slot " + Num(next) + ", which is on the free chain");
        break;
      }
      if (o == ref) {
        Report(at, "links back to slot " + Num(next) + " of the same record (a cycle)");
        break;
      }
      if (o != 0) {
        Report(at, "links to slot " + Num(next) + ", which belongs to record " + Num(o));
        break;
      }
      o = ref;
      slot = next;
      first = false;
    }
    // The size is compared after the walk, including when it stopped early at a bad link.
    if (total > format::kMaxVarRecLen) {
      Report(where, "holds " + Num(static_cast<std::int64_t>(total)) + " bytes, more than the " +
                        Num(format::kMaxVarRecLen) + " a read delivers");
    }
  }
}

}  // namespace

std::string Problem::Line() const { return where + ": " + what; }

// Printable ASCII other than '"' and '\' is kept as is, and every other byte becomes \xHH with
// uppercase hex. For example, a newline becomes \x0A and '"' becomes \x22.
std::string EscapeBytes(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\') {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// "a;b" takes the data path from a and the index path from b, and anything after a second ';' is
// ignored. Without ';', both paths come from the whole name, each with its own extension forced.
FileBlockPaths ResolveFileBlockPaths(std::string_view name, const FileBlockExtensions& extensions) {
  std::string_view data_part = name;
  std::string_view index_part = name;
  std::size_t semi = name.find(';');
  if (semi != std::string_view::npos) {
    data_part = name.substr(0, semi);
    index_part = name.substr(semi + 1);
    std::size_t second = index_part.find(';');
    if (second != std::string_view::npos) index_part = index_part.substr(0, second);
  }
  return {ForceExtension(data_part, extensions.data), ForceExtension(index_part, extensions.index)};
}

std::vector<Problem> CheckFileBlock(Env& env, std::string_view name,
                                    const FileBlockExtensions& extensions,
                                    const CheckOptions& options) {
  // The cap is at least 1, so a limit of 0 still lists one problem and the summary of the rest.
  Checker checker(env, std::max<std::size_t>(options.max_problems, 1));
  const FileBlockPaths paths = ResolveFileBlockPaths(name, extensions);
  // Without usable names or a readable data header, nothing else can be checked.
  if (!checker.CheckNames(paths) || !checker.ReadData(paths)) return checker.TakeProblems();
  checker.CheckDataFreeChain();
  checker.ReadKeys(paths);
  // Refs are collected only when records are to be checked, and they must be collected before the
  // key walks fill refs_.
  checker.set_collect_refs(options.records);
  for (KeyState& key : checker.keys()) checker.CheckKey(key, true);
  if (options.records) checker.CheckRecords();
  return checker.TakeProblems();
}

FileBlockFigures ReadFileBlockFigures(Env& env, std::string_view name,
                                      const FileBlockExtensions& extensions,
                                      std::vector<Problem>* problems) {
  // Reads only the headers: no tree, chain or record walk runs, so the figures can come from a
  // damaged fileblock.
  Checker checker(env, 1000);
  const FileBlockPaths paths = ResolveFileBlockPaths(name, extensions);
  if (checker.CheckNames(paths) && checker.ReadData(paths)) checker.ReadKeys(paths);
  std::vector<Problem> found = checker.TakeProblems();
  if (problems) problems->insert(problems->end(), found.begin(), found.end());
  return checker.figures();
}

std::vector<KeyEntry> ReadKeyEntries(Env& env, std::string_view name,
                                     const FileBlockExtensions& extensions, int key,
                                     std::vector<Problem>* problems) {
  // Walks the tree of the requested key only, without its free chain. The entries come out in the
  // walk's key order, and header problems of the whole fileblock are returned alongside them.
  Checker checker(env, 1000);
  const FileBlockPaths paths = ResolveFileBlockPaths(name, extensions);
  std::vector<KeyEntry> entries;
  if (checker.CheckNames(paths) && checker.ReadData(paths)) {
    checker.ReadKeys(paths);
    bool found = false;
    for (KeyState& k : checker.keys()) {
      if (k.fig.number != key) continue;
      found = true;
      checker.set_entry_sink([&entries](const Item& item) { entries.push_back({item.key, item.ref}); });
      checker.CheckKey(k, false);
    }
    // A key within NumKeys whose header could not be read has its problem
    // listed already.
    const bool in_range = key >= 1 && key <= (checker.figures().data.num_keys & 0xFF);
    // A key number outside the header's key count gets its own "does not exist" problem, but only
    // when problems is given.
    if (!found && !in_range && problems) problems->push_back({"key " + Num(key), "does not exist"});
  }
  std::vector<Problem> found = checker.TakeProblems();
  if (problems) problems->insert(problems->end(), found.begin(), found.end());
  return entries;
}

}  // namespace zoz::storage
