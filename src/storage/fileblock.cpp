/*
 * Turns an open fileblock's descriptors into on-disk headers, writes them, and keeps each
 * structure's slot figures and free chain in step with the slots it hands out or takes back.
 * AllocateSlot, GiveBackSlot and ReleaseSlot change only the in-memory figures and the 4-byte
 * links inside the slots. The headers reach the files later through WriteDataHeader and
 * WriteKeyHeader, which clear header_dirty only after their write succeeded.
 */
#include "storage/fileblock.h"

namespace zoz::storage::detail {

format::DataHeader DataHeaderOf(const FileBlock& fb, std::uint8_t in_use) {
  const StructDesc& d = fb.sd[0];
  format::DataHeader h;
  h.first_free = d.first_free;
  h.num_free = d.num_free;
  h.num_rec = d.num_rec;
  // The data file's RecLen and NumRec live in the same descriptor fields that hold PageSize and
  // NumPages for a key.
  h.rec_len = d.section_len;
  h.num_keys = fb.num_keys;
  h.in_use = in_use;
  return h;
}

format::KeyHeader KeyHeaderOf(const StructDesc& sd) {
  format::KeyHeader h;
  h.first_free = sd.first_free;
  h.num_free = sd.num_free;
  h.num_pages = sd.num_rec;
  h.page_size = sd.section_len;
  h.root = sd.root;
  h.allow_dups = sd.allow_dups;
  h.num_entries = sd.num_entries;
  h.max_items = sd.max_items;
  return h;
}

Status WriteDataHeader(FileIo& io, FileBlock& fb, std::uint8_t in_use) {
  std::uint8_t buf[format::kDataHeaderSize];
  format::EncodeDataHeader(DataHeaderOf(fb, in_use), buf);
  ZOZ_TRY(io.WriteAt(fb.data, 0, buf, sizeof buf));
  fb.sd[0].header_dirty = false;
  // For network fileblocks, this notes that structure 0's header was written while the table lock
  // is held.
  if (fb.network) fb.network->written[0] = true;
  return Status::Ok();
}

Status WriteKeyHeader(FileIo& io, FileBlock& fb, int k) {
  std::uint8_t buf[format::kKeyHeaderSize];
  format::EncodeKeyHeader(KeyHeaderOf(fb.sd[k]), buf);
  ZOZ_TRY(io.WriteAt(fb.index, fb.sd[k].header_pos, buf, sizeof buf));
  fb.sd[k].header_dirty = false;
  if (fb.network) fb.network->written[static_cast<std::size_t>(k)] = true;
  return Status::Ok();
}

Status WriteDirtyKeyHeaders(FileIo& io, FileBlock& fb) {
  for (int k = 1; k <= fb.num_keys; ++k) {
    // The loop stops at the first failed write, leaving that header and the later ones still
    // dirty.
    if (fb.sd[k].header_dirty) ZOZ_TRY(WriteKeyHeader(io, fb, k));
  }
  return Status::Ok();
}

Status MarkChanged(FileIo& io, FileBlock& fb) {
  // Only the first change since the last write-back gets past this test.
  if (fb.dirty) return Status::Ok();
  fb.dirty = true;
  if (fb.save_mode) return Status::Ok();
  const std::uint8_t one = 1;
  ZOZ_TRY(io.WriteAt(fb.data, format::kDhInUse, &one, 1));
  // InUse reaches the disk before any change does, so that a crash in the
  // middle of the changes can never leave a damaged fileblock that looks
  // closed properly. (Network fileblocks of several stations force nothing.)
  if (fb.network && fb.network->shared) return Status::Ok();
  return io.Flush(fb.data, true);
}

Status AllocateSlot(FileIo& io, FileBlock& fb, int k, std::int32_t* slot) {
  StructDesc& d = fb.sd[k];
  d.header_dirty = true;
  // In save mode (no_reuse) the chain is left alone and slots are only appended.
  if (d.first_free != format::kChainEnd && !d.no_reuse) {
    if (d.first_free < 1 || d.first_free > d.num_rec) return Status(err::kFreeChainCorrupt);
    std::uint8_t link_bytes[format::kFreeLinkSize];
    ZOZ_TRY(io.ReadAt(StructFile(fb, k), SlotPosition(fb, k, d.first_free), link_bytes,
                      sizeof link_bytes));
    const std::int32_t link = LoadI32(link_bytes);
    if (link == 0 || link > d.num_rec || link < format::kChainEnd) {
      return Status(err::kFreeChainCorrupt);
    }
    // The chain's length must agree with NumFree: the last slot taken
    // leaves an empty chain and an empty chain leaves nothing to take.
    if ((link == format::kChainEnd) != (d.num_free == 1)) return Status(err::kFreeChainCorrupt);
    *slot = d.first_free;
    d.first_free = link;
    d.num_free -= 1;
    d.reused_free = true;
    return Status::Ok();
  }
  // An empty chain with NumFree not 0 is a mismatch too, unless save mode keeps the chain unused.
  if (d.num_free != 0 && !d.no_reuse) return Status(err::kFreeChainCorrupt);
  d.reused_free = false;
  // The next slot number would overflow, so the append fails as a short write would.
  if (d.num_rec == INT32_MAX) return Status(err::kWriteShort);
  const std::int32_t taken = d.num_rec + 1;
  // Page s of every key lies in index row s, so a row of zeros is added only when this key is the
  // first to reach that row. With rows 5 and taken 6, the zeros go to 6 * row_size and rows
  // becomes 6.
  if (k > 0 && taken > fb.rows) {
    ZOZ_TRY(io.WriteZeros(fb.index, static_cast<std::int64_t>(fb.rows + 1) * fb.row_size,
                          fb.row_size));
    fb.rows += 1;
  }
  d.num_rec = taken;
  *slot = taken;
  return Status::Ok();
}

void GiveBackSlot(FileIo& io, FileBlock& fb, int k, std::int32_t slot, const StructDesc& before) {
  StructDesc& d = fb.sd[k];
  if (d.reused_free) {
    std::uint8_t link_bytes[format::kFreeLinkSize];
    StoreI32(link_bytes, d.first_free);
    // first_free, after the allocation, holds the slot's old link, so writing it back makes the
    // chain read as before once first_free returns to the slot.
    if (!io.WriteAt(StructFile(fb, k), SlotPosition(fb, k, slot), link_bytes, sizeof link_bytes).ok()) {
      return;
    }
  }
  d.first_free = before.first_free;
  d.num_free = before.num_free;
  d.num_rec = before.num_rec;
  d.reused_free = before.reused_free;
  d.header_dirty = before.header_dirty;
}

Status ReleaseSlot(FileIo& io, FileBlock& fb, int k, std::int32_t slot) {
  StructDesc& d = fb.sd[k];
  // header_dirty is set before the write, and the head moves only after the write succeeds, so a
  // failed write leaves the chain unchanged.
  d.header_dirty = true;
  std::uint8_t link_bytes[format::kFreeLinkSize];
  StoreI32(link_bytes, d.first_free);
  ZOZ_TRY(io.WriteAt(StructFile(fb, k), SlotPosition(fb, k, slot), link_bytes, sizeof link_bytes));
  d.first_free = slot;
  d.num_free += 1;
  return Status::Ok();
}

}  // namespace zoz::storage::detail
