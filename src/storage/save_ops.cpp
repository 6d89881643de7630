// Save mode: the changing operations of a save-mode fileblock, each one
// logged operation (save_log.h), and the dialog file at open.
//
// Every operation runs: Begin (a log left by a failed earlier operation is
// rolled back first), the changes with their log records collected, the
// log forced before the first byte of the data or index file changes, the
// writes, the files forced, the commit. A failure rolls back and reports
// 10001 ... 10004 when the rollback worked, else the rollback's code.
//
// A variable-length record is written in at most three operations, each
// leaving a sound fileblock: its new continuation sections (added, not yet
// referenced), its first section (one in-place write, like PutRecord), its
// old continuation sections (freed). A crash between them leaves sections
// that no record references, never a record that references a free slot.
#include <algorithm>
#include <cstring>

#include "storage/data_format.h"
#include "storage/dialog_format.h"
#include "storage/engine_impl.h"
#include "storage/key_index.h"
#include "storage/station_table_format.h"
#include "storage/varrec_format.h"

namespace zoz::storage {

using detail::Status;

bool Storage::Impl::ForceWrites(const FileBlock& fb) const { return !NetShared(fb); }

Status Storage::Impl::PrepareSaveDialog(FileBlock& fb) {
  std::int64_t size = 0;
  ZOZ_TRY(io.Size(fb.dialog, &size));
  if (size < format::kEmptyDialogSize) {
    // Created, but its one byte never reached the disk: an empty log.
    if (fb.read_only) return Status::Ok();
    const std::uint8_t zero = 0;
    return io.WriteAt(fb.dialog, 0, &zero, 1);
  }
  if (size == format::kEmptyDialogSize) return Status::Ok();
  std::uint8_t tag[2] = {0, 0};
  if (size >= format::kDialogTagOffset + 2) {
    ZOZ_TRY(io.ReadAt(fb.dialog, format::kDialogTagOffset, tag, sizeof tag));
  }
  const int stations =
      format::StationsFromSize(size, format::StationSlotBytes(fb.num_keys));
  const bool table = LoadU16(tag) == format::kStationTableTag &&
                     (net_mode == kNetwork ? stations >= 1 : stations == 0);
  if (table) {
    // A station table holds nothing to replay; as log it starts empty.
    return fb.save_mode ? save_log.CommitFile(fb, true) : Status::Ok();
  }
  // A log left by an interrupted run.
  if (fb.read_only) return Status(err::kDialogNeedsRecovery);
  return save_log.Replay(fb, true, /*recovery=*/true);
}

// ---------------------------------------------------------------- keys

Status Storage::Impl::SaveKeyOperation(FileBlock& fb, int key_nr, std::int32_t ref,
                                       std::string_view key, bool insert) {
  ZOZ_TRY(save_log.Begin(fb, key_nr, ForceWrites(fb)));
  // A deletion frees pages: its header goes first.
  if (!insert) save_log.LogStartHeader(format::kNoRestoreLink);
  bool done = false;
  Status s = detail::MarkChanged(io, fb);
  if (s.ok()) {
    detail::KeyIndex index(cache, io, fb, key_nr);
    s = insert ? index.Insert(key, ref, &done) : index.Delete(key, ref, &done);
  }
  if (s.ok()) {
    save_log.LogStartHeader(format::kNoRestoreLink);
    s = save_log.Flush();
    if (s.ok()) s = cache.WriteBackAll(fb, false);
    if (s.ok()) s = detail::WriteDirtyKeyHeaders(io, fb);
    if (s.ok() && ForceWrites(fb)) s = io.Flush(fb.index, true);
    if (s.ok()) {
      const Status c = save_log.Commit();
      save_log.End();
      ZOZ_TRY(c);
      if (done) return Status::Ok();
      return Status(insert ? err::kKeyPresent : err::kDeleteNotFound);
    }
  }
  const Status r = save_log.Rollback();
  save_log.End();
  ZOZ_TRY(r);
  return Status(insert ? err::kAddKeyRolledBack : err::kDeleteKeyRolledBack);
}

// ---------------------------------------------------------------- data slots

Status Storage::Impl::SaveTakeSlots(FileBlock& fb, std::size_t n, std::int32_t* slots) {
  struct Undo {
    std::uint8_t image[format::kLogImageSize];
    std::int32_t link;
  };
  std::vector<Undo> undo;
  detail::StructDesc& d = fb.sd[0];
  for (std::size_t i = 0; i < n; ++i) {
    Undo u;
    detail::SaveLog::DataImage(fb, u.image);
    ZOZ_TRY(detail::AllocateSlot(io, fb, 0, &slots[i]));
    if (d.reused_free) {
      u.link = d.first_free;
      undo.push_back(u);
    }
  }
  // Newest first: the replay puts the slots back one by one and ends with
  // the header as it was before the operation.
  if (undo.empty()) {
    save_log.LogStartHeader(format::kNoRestoreLink);
  } else {
    for (std::size_t j = undo.size(); j-- > 1;) save_log.LogHeader(0, undo[j].image, undo[j].link);
    save_log.LogStartHeader(undo[0].link);
  }
  return save_log.Flush();
}

Status Storage::Impl::SaveFinishData(FileBlock& fb, Status s, std::int32_t rolled_back) {
  if (s.ok()) {
    s = detail::WriteDataHeader(io, fb, 0);
    if (s.ok() && ForceWrites(fb)) s = io.Flush(fb.data, true);
    if (s.ok()) {
      const Status c = save_log.Commit();
      save_log.End();
      return c;
    }
  }
  const Status r = save_log.Rollback();
  save_log.End();
  ZOZ_TRY(r);
  return Status(rolled_back);
}

Status Storage::Impl::SaveFreeSlots(FileBlock& fb, const std::vector<std::int32_t>& slots) {
  ZOZ_TRY(save_log.Begin(fb, 0, ForceWrites(fb), /*redo=*/true));
  Status s = [&]() -> Status {
    ZOZ_TRY(detail::MarkChanged(io, fb));
    // Per slot the header just after it is freed, with the old head of the
    // chain as restore link: replaying them frees the slots again.
    format::DataHeader h = detail::DataHeaderOf(fb, 0);
    for (std::int32_t slot : slots) {
      std::uint8_t image[format::kLogImageSize];
      const std::int32_t old_head = h.first_free;
      h.first_free = slot;
      h.num_free += 1;
      format::EncodeDataImage(h, image);
      save_log.LogHeader(0, image, old_head);
    }
    ZOZ_TRY(save_log.Flush());
    for (std::int32_t slot : slots) ZOZ_TRY(detail::ReleaseSlot(io, fb, 0, slot));
    ZOZ_TRY(detail::WriteDataHeader(io, fb, 0));
    if (ForceWrites(fb)) ZOZ_TRY(io.Flush(fb.data, true));
    return Status::Ok();
  }();
  if (s.ok()) {
    const Status c = save_log.Commit();
    save_log.End();
    return c;
  }
  bool completed = false;
  const Status r = save_log.Rollback(&completed);
  save_log.End();
  ZOZ_TRY(r);
  return completed ? Status::Ok() : Status(err::kDeleteRecordRolledBack);
}

// ---------------------------------------------------------------- records

Status Storage::Impl::SaveAddRecord(FileBlock& fb, const std::uint8_t* rec, std::int32_t* ref) {
  ZOZ_TRY(save_log.Begin(fb, 0, ForceWrites(fb)));
  std::int32_t slot = 0;
  Status s = [&]() -> Status {
    ZOZ_TRY(detail::MarkChanged(io, fb));
    ZOZ_TRY(SaveTakeSlots(fb, 1, &slot));
    return io.WriteAt(fb.data, detail::SlotPosition(fb, 0, slot), rec,
                      static_cast<std::size_t>(fb.rec_len()));
  }();
  ZOZ_TRY(SaveFinishData(fb, s, err::kAddRecordRolledBack));
  *ref = slot;
  return Status::Ok();
}

// Writes the n bytes at rec as continuation sections into slots[0 ...
// chunks - 1], taken beforehand, as a chain written chunk by chunk would lie,
// last chunk first: the slot taken first holds the last chunk. *head
// receives the slot of the first chunk.
Status Storage::Impl::SaveWriteContinuations(FileBlock& fb, const std::uint8_t* rec, std::size_t n,
                                             const std::int32_t* slots, std::int32_t* head) {
  const std::int32_t rec_len = fb.rec_len();
  const auto cap = static_cast<std::size_t>(format::ContinuationCapacity(rec_len));
  const std::size_t chunks = (n + cap - 1) / cap;
  std::uint8_t* buf = var_buf_.data();
  std::int32_t next = 0;
  for (std::size_t i = chunks; i >= 1; --i) {
    const std::size_t begin = (i - 1) * cap;
    const std::int32_t slot = slots[chunks - i];
    format::FormatContinuation(buf, rec_len, rec + begin, std::min(cap, n - begin), next);
    ZOZ_TRY(io.WriteAt(fb.data, detail::SlotPosition(fb, 0, slot), buf,
                       static_cast<std::size_t>(rec_len)));
    next = slot;
  }
  *head = next;
  return Status::Ok();
}

Status Storage::Impl::SaveAddVariable(FileBlock& fb, const std::uint8_t* rec, std::size_t len,
                                      std::int32_t* ref) {
  const std::int32_t rec_len = fb.rec_len();
  const auto first_cap = static_cast<std::size_t>(format::FirstSectionCapacity(rec_len));
  const auto chunks = static_cast<std::size_t>(format::ContinuationSections(
      static_cast<std::int64_t>(len), rec_len));
  ZOZ_TRY(save_log.Begin(fb, 0, ForceWrites(fb)));
  std::int32_t head_slot = 0;
  Status s = [&]() -> Status {
    ZOZ_TRY(detail::MarkChanged(io, fb));
    slots_.assign(chunks + 1, 0);
    ZOZ_TRY(SaveTakeSlots(fb, chunks + 1, slots_.data()));
    // The slot taken last holds the first section.
    std::int32_t next = 0;
    if (chunks > 0) {
      ZOZ_TRY(SaveWriteContinuations(fb, rec + first_cap, len - first_cap, slots_.data(), &next));
    }
    std::uint8_t* buf = var_buf_.data();
    head_slot = slots_[chunks];
    format::FormatFirstSection(buf, rec_len, rec, std::min(len, first_cap), next);
    return io.WriteAt(fb.data, detail::SlotPosition(fb, 0, head_slot), buf,
                      static_cast<std::size_t>(rec_len));
  }();
  ZOZ_TRY(SaveFinishData(fb, s, err::kAddRecordRolledBack));
  *ref = head_slot;
  return Status::Ok();
}

Status Storage::Impl::SavePutVariable(FileBlock& fb, std::int32_t ref, const std::uint8_t* rec,
                                      std::size_t len) {
  const std::int32_t rec_len = fb.rec_len();
  const auto first_cap = static_cast<std::size_t>(format::FirstSectionCapacity(rec_len));
  const std::int64_t pos = detail::SlotPosition(fb, 0, ref);
  std::uint8_t old_link[4];
  ZOZ_TRY(io.ReadAt(fb.data, pos + rec_len - format::kSectionLinkFromEnd, old_link,
                    sizeof old_link));
  const std::int32_t old_head = LoadI32(old_link);

  // 1. The new continuation sections, added but not yet referenced.
  std::int32_t head = 0;
  if (len > first_cap) {
    const auto chunks = static_cast<std::size_t>(format::ContinuationSections(
        static_cast<std::int64_t>(len), rec_len));
    ZOZ_TRY(save_log.Begin(fb, 0, ForceWrites(fb)));
    Status s = [&]() -> Status {
      ZOZ_TRY(detail::MarkChanged(io, fb));
      slots_.assign(chunks, 0);
      ZOZ_TRY(SaveTakeSlots(fb, chunks, slots_.data()));
      return SaveWriteContinuations(fb, rec + first_cap, len - first_cap, slots_.data(), &head);
    }();
    ZOZ_TRY(SaveFinishData(fb, s, err::kAddRecordRolledBack));
  }

  // 2. The first section, in place: from here on the record is the new one.
  std::uint8_t* buf = var_buf_.data();
  format::FormatFirstSection(buf, rec_len, rec, std::min(len, first_cap), head);
  ZOZ_TRY(io.WriteAt(fb.data, pos, buf, static_cast<std::size_t>(rec_len)));
  if (ForceWrites(fb)) ZOZ_TRY(io.Flush(fb.data, true));

  // 3. The old continuation sections, freed.
  if (old_head == 0) return Status::Ok();
  ZOZ_TRY(CollectChain(fb, old_head));
  return SaveFreeSlots(fb, chain_);
}

}  // namespace zoz::storage
