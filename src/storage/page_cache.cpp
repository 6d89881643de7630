/*
 * Implements the page cache's buffer pool. Start allocates the pages and buffers, a power-of-two
 * hash table chains owned buffers by (fileblock, key, page number), and a circular LRU list with a
 * sentinel orders every buffer. Fetch and NewPage either find a buffer or take a victim, then read
 * or allocate the page, hash it, move it to the most recently used end and return a Pin. Releasing
 * that Pin decrements the buffer's pin count. Every write of a buffer goes through WriteBack,
 * which first asks the save log, when one is set, to force its records. FreePage, WriteBackAll and
 * Drop empty buffers and park them at the least recently used end for reuse.
 */
#include "storage/page_cache.h"

#include <new>

#include "storage/log_format.h"
#include "storage/save_log.h"

namespace zoz::storage::detail {

// This releases its own pin before taking o's. The self-check stops a self-move from unpinning the
// page it still holds.
Pin& Pin::operator=(Pin&& o) noexcept {
  if (this != &o) {
    Release();
    cache_ = o.cache_;
    buf_ = o.buf_;
    o.buf_ = nullptr;
  }
  return *this;
}

// Calling it twice does nothing the second time, because buf_ is nulled after unpinning; a
// moved-from Pin also has buf_ null.
void Pin::Release() {
  if (buf_ != nullptr) {
    cache_->Unpin(buf_);
    buf_ = nullptr;
  }
}

int PageCache::Start(int n) {
  // Any earlier pool is freed first, so Start may be called again; its pages are discarded, not
  // written.
  Stop();
  try {
    pages_.reserve(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // A failed page allocation ends the loop early, so the pool may hold fewer than n buffers; the
  // return value gives the count obtained.
  for (int i = 0; i < n; ++i) {
    format::Page* page = new (std::nothrow) format::Page();
    if (page == nullptr) break;
    pages_.emplace_back(page);
  }
  try {
    buffers_.resize(pages_.size());
  } catch (const std::bad_alloc&) {
    pages_.clear();
    return 0;
  }
  for (std::size_t i = 0; i < pages_.size(); ++i) buffers_[i].page = pages_[i].get();
  // The bucket count is the smallest power of two, at least 16, that reaches twice the buffer
  // count. For 100 buffers, 16 doubles to 256 (256 >= 200), and hash_mask_ is 255.
  std::size_t buckets = 16;
  while (buckets < buffers_.size() * 2) buckets *= 2;
  hash_.assign(buckets, nullptr);
  hash_mask_ = buckets - 1;
  lru_.lru_next = lru_.lru_prev = &lru_;
  for (PageBuffer& b : buffers_) LruPushMru(&b);
  io_buf_.assign(static_cast<std::size_t>(format::PageSize(format::kMaxKeyLen)), 0);
  return static_cast<int>(buffers_.size());
}

void PageCache::Stop() {
  buffers_.clear();
  pages_.clear();
  hash_.clear();
  hash_mask_ = 0;
  lru_.lru_next = lru_.lru_prev = &lru_;
}

std::size_t PageCache::Bucket(const FileBlock* fb, int k, std::int32_t page_no) const {
  // This mixes the fileblock address, the page number shifted left by 5 and the key. It multiplies
  // to spread them into the high half, then keeps the bits from 32 upward under the mask.
  std::uint64_t h = reinterpret_cast<std::uintptr_t>(fb);
  h ^= (static_cast<std::uint64_t>(static_cast<std::uint32_t>(page_no)) << 5) ^
       static_cast<std::uint64_t>(k);
  h *= 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(h >> 32) & hash_mask_;
}

void PageCache::HashInsert(PageBuffer* buf) {
  PageBuffer*& head = hash_[Bucket(buf->fb, buf->key, buf->page_no)];
  buf->hash_next = head;
  head = buf;
}

void PageCache::HashRemove(PageBuffer* buf) {
  // The loop walks by pointer-to-link, so a head entry and an inner entry are unlinked alike; a
  // buffer absent from the chain leaves it untouched.
  PageBuffer** p = &hash_[Bucket(buf->fb, buf->key, buf->page_no)];
  while (*p != nullptr && *p != buf) p = &(*p)->hash_next;
  if (*p == buf) *p = buf->hash_next;
  buf->hash_next = nullptr;
}

void PageCache::LruUnlink(PageBuffer* buf) {
  buf->lru_prev->lru_next = buf->lru_next;
  buf->lru_next->lru_prev = buf->lru_prev;
}

void PageCache::LruPushMru(PageBuffer* buf) {
  buf->lru_prev = lru_.lru_prev;
  buf->lru_next = &lru_;
  lru_.lru_prev->lru_next = buf;
  lru_.lru_prev = buf;
}

void PageCache::LruPushLru(PageBuffer* buf) {
  buf->lru_next = lru_.lru_next;
  buf->lru_prev = &lru_;
  lru_.lru_next->lru_prev = buf;
  lru_.lru_next = buf;
}

void PageCache::Empty(PageBuffer* buf) {
  // Only owned buffers are in the hash. The removal must come before the identity is cleared,
  // because Bucket reads it.
  if (buf->fb != nullptr) HashRemove(buf);
  buf->fb = nullptr;
  buf->key = 0;
  buf->page_no = 0;
  buf->changed = false;
  buf->logged = false;
}

Status PageCache::ReadPage(FileBlock& fb, int k, std::int32_t page_no, format::Page* page) {
  const StructDesc& d = fb.sd[k];
  const auto n = static_cast<std::size_t>(d.section_len);
  if (n > io_buf_.size()) return Status(err::kDamaged);
  ZOZ_TRY(io_.ReadAt(fb.index, SlotPosition(fb, k, page_no), io_buf_.data(), n));
  if (!format::DecodePage(io_buf_.data(), n, d.key_len, d.max_items, page) ||
      !format::PossiblePageShape(*page)) {
    return Status(err::kDamaged);
  }
  // Items out of order would be logged as they are, and a save-mode log must
  // hold pages of sound trees only.
  for (int i = 1; i < page->count; ++i) {
    if (!ItemsFollow(page->items[i - 1], page->items[i], d.allow_dups != 0)) return Status(err::kDamaged);
  }
  return Status::Ok();
}

Status PageCache::WritePage(FileBlock& fb, int k, std::int32_t page_no, const format::Page& page) {
  const StructDesc& d = fb.sd[k];
  const std::size_t n = format::EncodePage(page, d.key_len, io_buf_.data(), io_buf_.size());
  return io_.WriteAt(fb.index, SlotPosition(fb, k, page_no), io_buf_.data(), n);
}

Status PageCache::WriteBack(PageBuffer* buf) {
  // Save mode (write-ahead): nothing of a fileblock reaches its index file
  // before the log records of the running operation are forced to disk.
  if (log_ != nullptr) ZOZ_TRY(log_->BeforeWrite(*buf->fb));
  ZOZ_TRY(WritePage(*buf->fb, buf->key, buf->page_no, *buf->page));
  buf->changed = false;
  return Status::Ok();
}

Status PageCache::TakeVictim(PageBuffer** out) {
  // The scan starts at the least recently used end and skips pinned buffers. A failed write-back
  // returns its error and leaves the buffer as it was.
  for (PageBuffer* b = lru_.lru_next; b != &lru_; b = b->lru_next) {
    if (b->pins > 0) continue;
    if (b->fb != nullptr && b->changed) ZOZ_TRY(WriteBack(b));
    Empty(b);
    *out = b;
    return Status::Ok();
  }
  // Unreachable with at least 8 buffers: no operation pins more than four.
  return Status(err::kNoPageBuffers);
}

Status PageCache::Fetch(FileBlock& fb, int k, std::int32_t page_no, Pin* pin) {
  // Dropping the caller's previous pin first lets that same buffer become the victim.
  pin->Release();
  if (page_no < 1 || page_no > fb.sd[k].num_rec) return Status(err::kDamaged);
  for (PageBuffer* b = hash_[Bucket(&fb, k, page_no)]; b != nullptr; b = b->hash_next) {
    if (b->fb == &fb && b->key == k && b->page_no == page_no) {
      LruUnlink(b);
      LruPushMru(b);
      ++b->pins;
      *pin = Pin(this, b);
      return Status::Ok();
    }
  }
  PageBuffer* b = nullptr;
  ZOZ_TRY(TakeVictim(&b));
  LruUnlink(b);
  if (Status s = ReadPage(fb, k, page_no, b->page); !s.ok()) {
    // The victim was already emptied, so it goes back to the least recently used end for the next
    // miss.
    LruPushLru(b);
    return s;
  }
  b->fb = &fb;
  b->key = k;
  b->page_no = page_no;
  HashInsert(b);
  LruPushMru(b);
  ++b->pins;
  *pin = Pin(this, b);
  return Status::Ok();
}

Status PageCache::NewPage(FileBlock& fb, int k, Pin* pin) {
  pin->Release();
  PageBuffer* b = nullptr;
  // The victim is taken before a slot is allocated, so a failed write-back leaves the index file's
  // free chain untouched.
  ZOZ_TRY(TakeVictim(&b));
  std::int32_t page_no = 0;
  ZOZ_TRY(AllocateSlot(io_, fb, k, &page_no));
  // The log records the new page number as allocated by the operation, so it never logs a
  // before-image for it.
  if (log_ != nullptr) log_->AfterAllocate(fb, k, page_no);
  LruUnlink(b);
  b->fb = &fb;
  b->key = k;
  b->page_no = page_no;
  b->page->count = 0;
  b->page->left_child = 0;
  HashInsert(b);
  LruPushMru(b);
  ++b->pins;
  *pin = Pin(this, b);
  return Status::Ok();
}

Status PageCache::FreePage(FileBlock& fb, int k, Pin* pin) {
  PageBuffer* b = pin->buffer();
  const std::int32_t page_no = b->page_no;
  // The free link overwrites the page's first bytes.
  if (log_ != nullptr) ZOZ_TRY(log_->BeforeChange(b));
  pin->Release();
  if (log_ != nullptr) ZOZ_TRY(log_->BeforeWrite(fb));
  ZOZ_TRY(ReleaseSlot(io_, fb, k, page_no));
  // If another Pin still holds the page, the buffer stays as it is. Only an unpinned buffer is
  // emptied and parked for reuse.
  if (b->pins == 0) {
    Empty(b);
    LruUnlink(b);
    LruPushLru(b);
  }
  return Status::Ok();
}

Status PageCache::WriteBackAll(FileBlock& fb, bool release) {
  // This keeps the first failure while the loop goes on with the remaining pages. A buffer whose
  // write failed stays changed and is not released.
  Status first;
  for (PageBuffer& owned : buffers_) {
    PageBuffer* b = &owned;
    if (b->fb != &fb) continue;
    if (b->changed) {
      Status s = WriteBack(b);
      if (!s.ok()) {
        if (first.ok()) first = s;
        continue;
      }
    }
    if (release && b->pins == 0) {
      Empty(b);
      LruUnlink(b);
      LruPushLru(b);
    }
  }
  return first;
}

void PageCache::Drop(FileBlock& fb, int k) {
  for (PageBuffer& owned : buffers_) {
    PageBuffer* b = &owned;
    // A k of 0 matches every key of fb. Changed pages are discarded without being written.
    if (b->fb != &fb || (k > 0 && b->key != k)) continue;
    Empty(b);
    LruUnlink(b);
    LruPushLru(b);
  }
}

Status PageCache::BeforeChange(const Pin& pin) {
  return log_ != nullptr ? log_->BeforeChange(pin.buffer()) : Status::Ok();
}

}  // namespace zoz::storage::detail
