// The page cache: a fixed set of page buffers shared by every open fileblock
// of one engine, holding index pages expanded (index_format.h, Page).
//
// Replacement is least-recently-used: a hit makes the buffer most recently
// used; a miss takes the least recently used buffer that is not pinned,
// writing its page back first when it is changed. Buffers without a page
// sit at the least-recently-used end, so they are reused first. Look-up is
// by a hash of (fileblock, key, page number).
//
// Pins: a fetched or new page is pinned until its Pin handle goes out of
// scope; a pinned buffer is never evicted. An operation holds at most four
// pins at once (a page, its parent, a sibling and a new page), so eight
// buffers always suffice.
//
// Save-mode seam (save_log.h): each buffer carries a logged flag (its
// before-image is in the save log). While a save-mode operation runs, a
// page's before-image is logged before its first change (BeforeChange),
// nothing of the fileblock is written before the collected log records are
// forced to disk, and page allocation tells the log.
//
// Spill (fileblocks opened with write_behind only, see OpenMode): a changed
// page that is evicted is kept, compacted, in memory instead of being
// written; a later fetch takes it back from there. The spilled pages go to
// the index file in file order when they exceed kSpillBytes, and at the
// fileblock's write-back (WriteBackAll). A page is either in a buffer or
// spilled, never both.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "storage/fileblock.h"
#include "storage/index_format.h"
#include "storage/status.h"

namespace zoz::storage::detail {

// A buffer's identity and links, kept apart from the page itself so that
// look-ups and LRU moves touch only these few bytes.
struct PageBuffer {
  format::Page* page = nullptr;
  FileBlock* fb = nullptr;  // owner; null: the buffer holds no page
  int key = 0;
  std::int32_t page_no = 0;
  bool changed = false;
  bool logged = false;
  int pins = 0;
  PageBuffer* lru_prev = nullptr;
  PageBuffer* lru_next = nullptr;
  PageBuffer* hash_next = nullptr;
};

class PageCache;
class SaveLog;

// A pinned page; unpins on destruction.
class Pin {
 public:
  Pin() = default;
  Pin(PageCache* cache, PageBuffer* buf) : cache_(cache), buf_(buf) {}
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;
  Pin(Pin&& o) noexcept : cache_(o.cache_), buf_(o.buf_) { o.buf_ = nullptr; }
  Pin& operator=(Pin&& o) noexcept;
  ~Pin() { Release(); }

  void Release();
  explicit operator bool() const { return buf_ != nullptr; }
  PageBuffer* buffer() const { return buf_; }
  format::Page& page() const { return *buf_->page; }
  std::int32_t page_no() const { return buf_->page_no; }
  void MarkChanged() const { buf_->changed = true; }

 private:
  PageCache* cache_ = nullptr;
  PageBuffer* buf_ = nullptr;
};

class PageCache {
 public:
  explicit PageCache(FileIo& io) : io_(io) {}
  ~PageCache() = default;
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  // Allocates up to n buffers; returns how many were obtained.
  int Start(int n);
  // Frees every buffer (their pages are not written).
  void Stop();
  int size() const { return static_cast<int>(buffers_.size()); }

  // Page page_no of key k, pinned. Fails with 10175 when page_no is outside
  // 1 ... NumPages or the page read is impossible; with the I/O code when
  // writing back an evicted page or reading fails.
  Status Fetch(FileBlock& fb, int k, std::int32_t page_no, Pin* pin);
  // A newly allocated page of key k (from its free chain first), pinned; its
  // content is undefined until the caller fills it.
  Status NewPage(FileBlock& fb, int k, Pin* pin);
  // Releases the page to key k's free chain and empties its buffer; pin is
  // released.
  Status FreePage(FileBlock& fb, int k, Pin* pin);

  // Writes back every changed page of fb; with release the buffers are
  // emptied as well.
  Status WriteBackAll(FileBlock& fb, bool release);
  // Empties the buffers of fb's pages (of key k only, when k > 0) without
  // writing them.
  void Drop(FileBlock& fb, int k = 0);

  void Unpin(PageBuffer* buf) { --buf->pins; }

  // The most bytes of spilled pages kept in memory. A bound that does not
  // grow with the fileblock, so that a bulk load of any size peaks at the
  // same memory; small, because the spill's gain is the writes it gathers
  // into file order and those a later change of the page makes needless,
  // and both are nearly as large at half a mebibyte as at several.
  static constexpr std::size_t kSpillBytes = 512u << 10;

  // The save log that watches changes and writes (null: none).
  void SetSaveLog(SaveLog* log) { log_ = log; }
  // Before the pinned page changes (see the save-mode seam above).
  Status BeforeChange(const Pin& pin);

  // Reads and writes one page of key k directly (compacted on disk).
  Status ReadPage(FileBlock& fb, int k, std::int32_t page_no, format::Page* page);
  Status WritePage(FileBlock& fb, int k, std::int32_t page_no, const format::Page& page);

 private:
  Status WriteBack(PageBuffer* buf);
  // The least recently used buffer that is not pinned, its page written
  // back and removed from the hash; becomes empty.
  Status TakeVictim(PageBuffer** out);
  void Empty(PageBuffer* buf);

  // A spilled page: ordered by fileblock, then file position.
  struct SpillId {
    const FileBlock* fb;
    std::int32_t page_no;
    int key;
    bool operator<(const SpillId& o) const {
      return std::tie(fb, page_no, key) < std::tie(o.fb, o.page_no, o.key);
    }
  };
  Status Spill(PageBuffer* buf);
  // Writes the spilled pages of fb (of every fileblock when null) and
  // forgets them.
  Status WriteSpilled(const FileBlock* fb);
  // Forgets the spilled page, when it is spilled.
  void Unspill(const FileBlock& fb, int k, std::int32_t page_no);

  std::size_t Bucket(const FileBlock* fb, int k, std::int32_t page_no) const;
  void HashInsert(PageBuffer* buf);
  void HashRemove(PageBuffer* buf);
  void LruUnlink(PageBuffer* buf);
  void LruPushMru(PageBuffer* buf);  // most recently used end
  void LruPushLru(PageBuffer* buf);  // least recently used end

  FileIo& io_;
  SaveLog* log_ = nullptr;
  std::vector<PageBuffer> buffers_;
  std::vector<std::unique_ptr<format::Page>> pages_;
  std::vector<PageBuffer*> hash_;
  std::size_t hash_mask_ = 0;
  PageBuffer lru_;  // sentinel: lru_.lru_next is least recently used
  std::vector<std::uint8_t> io_buf_;  // one compacted page
  std::map<SpillId, std::vector<std::uint8_t>> spilled_;
  std::size_t spilled_bytes_ = 0;
};

}  // namespace zoz::storage::detail
