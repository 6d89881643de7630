// Variable-length records: chains of data slots (varrec_format.h).
#include <algorithm>
#include <cstring>
#include <new>

#include "storage/engine_impl.h"
#include "storage/varrec_format.h"

namespace zoz::storage {

using detail::Status;
using format::SectionCount;
using format::SectionLink;

// Grows var_buf_ to hold at least one slot of rec_len bytes and never shrinks it. A failed
// allocation comes back as kNoMemoryVarRecBuffer instead of an exception. Every path that formats
// or reads a section through var_buf_ calls this first with the fileblock's rec_len.
Status Storage::Impl::EnsureVarBuffer(std::int32_t rec_len) {
  const auto n = static_cast<std::size_t>(rec_len);
  if (var_buf_.size() >= n) return Status::Ok();
  try {
    var_buf_.resize(n);
  } catch (const std::bad_alloc&) {
    return Status(err::kNoMemoryVarRecBuffer);
  }
  return Status::Ok();
}

// Writes the n bytes as a continuation chain, last chunk first, each through AddSlot. This way
// every section can carry, as its link, the slot of the chunk that follows it. *head receives the
// slot of the first chunk. Example with L = 100 and n = 100: cap is 93 and there are 2 chunks.
// Bytes 93 to 99 (7 bytes) are written first with link 0, then bytes 0 to 92 with that slot as
// link. With n = 0 nothing is written and *head is 0.
Status Storage::Impl::WriteContinuations(FileBlock& fb, const std::uint8_t* rec, std::size_t n,
                                         std::int32_t* head) {
  const std::int32_t rec_len = fb.rec_len();
  const auto cap = static_cast<std::size_t>(format::ContinuationCapacity(rec_len));
  std::uint8_t* buf = var_buf_.data();
  const std::size_t chunks = (n + cap - 1) / cap;
  std::int32_t next = 0;
  // Counting down with i-- > 0 visits chunks - 1 down to 0 without wrapping the unsigned index.
  for (std::size_t i = chunks; i-- > 0;) {
    const std::size_t begin = i * cap;
    const std::size_t len = std::min(cap, n - begin);
    format::FormatContinuation(buf, rec_len, rec + begin, len, next);
    ZOZ_TRY(AddSlot(fb, buf, &next));
  }
  *head = next;
  return Status::Ok();
}

// Fills chain_ with the slots reached from slot by following only each slot's link field, stopping
// at link 0. A slot outside 1 to num_rec, or one met twice, gives kDamaged, so a cyclic chain
// cannot loop forever. chain_ is overwritten by the next call, so callers must use it before
// calling again.
Status Storage::Impl::CollectChain(FileBlock& fb, std::int32_t slot) {
  const std::int32_t rec_len = fb.rec_len();
  const std::int32_t num_rec = fb.sd[0].num_rec;
  chain_.clear();
  seen_.Clear();
  while (slot != 0) {
    if (slot < 1 || slot > num_rec || !seen_.Insert(slot)) return Status(err::kDamaged);
    chain_.push_back(slot);
    std::uint8_t link[4];
    ZOZ_TRY(io.ReadAt(fb.data, detail::SlotPosition(fb, 0, slot) + rec_len - format::kSectionLinkFromEnd,
                      link, sizeof link));
    slot = LoadI32(link);
  }
  return Status::Ok();
}

Status Storage::Impl::AddVariableRecord(FileBlock* fb, std::int32_t& ref, const void* rec,
                                        std::size_t len) {
  ZOZ_TRY(Enter(fb, kHandle | kModify | kLock));
  Status s = [&]() -> Status {
    // An oversized record is rejected before any hook runs or any slot is touched.
    if (len > format::kMaxVarRecLen) return Status(err::kRecordSize);
    const std::int32_t rec_len = fb->rec_len();
    ZOZ_TRY(EnsureVarBuffer(rec_len));
    CallHook(*fb, rec, len, 0);
    const auto* bytes = static_cast<const std::uint8_t*>(rec);
    if (fb->save_mode) {
      ZOZ_TRY(SaveAddVariable(*fb, bytes, len, &ref));
      if (!fb->default_hook) CallHook(*fb, rec, len, 1);
      return Status::Ok();
    }
    const auto first_cap = static_cast<std::size_t>(format::FirstSectionCapacity(rec_len));
    std::int32_t slot = 0;
    // Sections written before a failure stay behind unreferenced (never
    // handed out again, harmless).
    const Status change = Changed(*fb, [&]() -> Status {
      std::int32_t head = 0;
      // Continuations go first so that the first section knows its link. The first section is
      // added last, and its slot becomes the record's ref.
      if (len > first_cap) ZOZ_TRY(WriteContinuations(*fb, bytes + first_cap, len - first_cap, &head));
      const std::size_t first = std::min(len, first_cap);
      std::uint8_t* buf = var_buf_.data();
      format::FormatFirstSection(buf, rec_len, bytes, first, head);
      return AddSlot(*fb, buf, &slot);
    }());
    ZOZ_TRY(change);
    // ref is set only after every slot was written without error.
    ref = slot;
    if (!fb->default_hook) CallHook(*fb, rec, len, 1);
    return Status::Ok();
  }();
  return Leave(fb, s);
}

Status Storage::Impl::PutVariableRecord(FileBlock* fb, std::int32_t ref, const void* rec,
                                        std::size_t len) {
  ZOZ_TRY(Enter(fb, kHandle | kModify | kLock));
  Status s = [&]() -> Status {
    // A zero ref has its own code; a negative ref or one above num_rec gets the range code.
    if (ref == 0) return Status(err::kPutRefZero);
    if (ref < 0 || ref > fb->sd[0].num_rec) return Status(err::kRefOutOfRange);
    if (len > format::kMaxVarRecLen) return Status(err::kRecordSize);
    const std::int32_t rec_len = fb->rec_len();
    ZOZ_TRY(EnsureVarBuffer(rec_len));
    CallHook(*fb, rec, len, 0);
    const auto* bytes = static_cast<const std::uint8_t*>(rec);
    if (fb->save_mode) {
      ZOZ_TRY(SavePutVariable(*fb, ref, bytes, len));
      if (!fb->default_hook) CallHook(*fb, rec, len, 1);
      return Status::Ok();
    }
    const auto first_cap = static_cast<std::size_t>(format::FirstSectionCapacity(rec_len));
    const Status change = Changed(*fb, [&]() -> Status {
      // The new chain first: the old sections are never reused for the
      // same record.
      std::int32_t head = 0;
      if (len > first_cap) ZOZ_TRY(WriteContinuations(*fb, bytes + first_cap, len - first_cap, &head));
      // The old link is read only after the new chain exists, so the new chain's slots cannot be
      // the old ones.
      const std::int64_t pos = detail::SlotPosition(*fb, 0, ref);
      std::uint8_t old_link[4];
      ZOZ_TRY(io.ReadAt(fb->data, pos + rec_len - format::kSectionLinkFromEnd, old_link,
                        sizeof old_link));
      const std::int32_t old_head = LoadI32(old_link);
      // The first section with the new head is written before the old
      // chain is released, so a failure in between never leaves the record
      // pointing at freed slots (the bytes at the end are the same either
      // way).
      const std::size_t first = std::min(len, first_cap);
      std::uint8_t* buf = var_buf_.data();
      format::FormatFirstSection(buf, rec_len, bytes, first, head);
      ZOZ_TRY(io.WriteAt(fb->data, pos, buf, static_cast<std::size_t>(rec_len)));
      // A link of 0 means the old record fit in its first section, and nothing is left to free.
      if (old_head == 0) return Status::Ok();
      ZOZ_TRY(CollectChain(*fb, old_head));
      // Every old slot was gathered and checked before the first DeleteSlot, so a damaged chain
      // releases nothing.
      for (std::int32_t slot : chain_) ZOZ_TRY(DeleteSlot(*fb, slot));
      return Status::Ok();
    }());
    ZOZ_TRY(change);
    if (!fb->default_hook) CallHook(*fb, rec, len, 1);
    return Status::Ok();
  }();
  return Leave(fb, s);
}

Status Storage::Impl::DeleteVariableRecord(FileBlock* fb, std::int32_t ref) {
  ZOZ_TRY(Enter(fb, kHandle | kModify | kLock));
  Status s = [&]() -> Status {
    if (ref < 1 || ref > fb->sd[0].num_rec) return Status(err::kRefOutOfRange);
    // The whole chain is checked before the first slot is released: a
    // chain that comes back to a slot must not put it on the free chain
    // twice.
    ZOZ_TRY(CollectChain(*fb, ref));
    // In save mode the whole chain, first section included, is freed in one logged operation.
    if (fb->save_mode) return SaveFreeSlots(*fb, chain_);
    return Changed(*fb, [&]() -> Status {
      for (std::int32_t slot : chain_) ZOZ_TRY(DeleteSlot(*fb, slot));
      return Status::Ok();
    }());
  }();
  return Leave(fb, s);
}

// Copies section by section into rec, up to min(capacity, kMaxVarRecLen) bytes. On truncation or a
// foreign lock, len still holds the bytes delivered and the hook still runs before the error code
// is returned.
Status Storage::Impl::GetVariableRecord(FileBlock* fb, std::int32_t ref, void* rec,
                                        std::size_t capacity, std::size_t& len) {
  ZOZ_TRY(Enter(fb, kHandle | kRefresh));
  Status s = [&]() -> Status {
    const std::int32_t rec_len = fb->rec_len();
    ZOZ_TRY(EnsureVarBuffer(rec_len));
    std::uint8_t* buf = var_buf_.data();
    auto* out = static_cast<std::uint8_t*>(rec);
    std::size_t room = std::min(capacity, format::kMaxVarRecLen);
    std::size_t delivered = 0;
    bool locked = false;
    bool too_long = false;
    std::int32_t slot = ref;
    std::size_t data_offset = 0;
    seen_.Clear();
    for (;;) {
      if (data_offset == 0) {
        ZOZ_TRY(ReadSlot(*fb, slot, buf, static_cast<std::size_t>(rec_len), true, &locked));
        // The first slot goes into the just-cleared set, so a link back to it counts as damage.
        static_cast<void>(seen_.Insert(slot));
      } else {
        bool unused = false;
        ZOZ_TRY(ReadSlot(*fb, slot, buf, static_cast<std::size_t>(rec_len), false, &unused));
      }
      const std::size_t count = SectionCount(buf, rec_len);
      const auto section_cap = static_cast<std::size_t>(
          data_offset == 0 ? format::FirstSectionCapacity(rec_len)
                           : format::ContinuationCapacity(rec_len));
      // A count above the section's capacity marks damage and keeps the memcpy inside the slot
      // buffer.
      if (count > section_cap) return Status(err::kDamaged);
      const std::size_t n = std::min(room, count);
      // Bytes under another station's lock were not read: the caller's
      // keep their content.
      const std::size_t skip = data_offset == 0 && locked ? std::min<std::size_t>(n, 4) : 0;
      if (n > skip) std::memcpy(out + delivered + skip, buf + data_offset + skip, n - skip);
      delivered += n;
      room -= n;
      const std::int32_t link = SectionLink(buf, rec_len);
      // The room ran out inside this section.
      if (n < count) {
        too_long = true;
        break;
      }
      if (link == 0) break;
      // Room is used up exactly, yet a link remains. Example with L = 100, capacity 94 and a
      // 95-byte record: n = 94 and room becomes 0, so this reports kRecordSize with len 94.
      if (room == 0) {
        too_long = true;
        break;
      }
      // Each link is range-checked and checked for repeats before it is followed.
      if (link < 1 || link > fb->sd[0].num_rec || !seen_.Insert(link)) {
        return Status(err::kDamaged);
      }
      slot = link;
      // Continuation data starts after the one mark byte.
      data_offset = format::kContinuationDataOffset;
    }
    len = delivered;
    CallHook(*fb, rec, delivered, 1);
    if (too_long) return Status(err::kRecordSize);
    if (locked) return Status(err::kRecordLocked);
    return Status::Ok();
  }();
  return Leave(fb, s);
}

// Frees the buffer's memory. The next EnsureVarBuffer allocates it again.
Status Storage::Impl::ReleaseVarRecBuffer() {
  ZOZ_TRY(Enter(nullptr, 0));
  var_buf_.clear();
  var_buf_.shrink_to_fit();
  return Status::Ok();
}

}  // namespace zoz::storage
