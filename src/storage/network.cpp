// Network mode: open and close of network fileblocks, the entry and exit
// checks' read lock, refresh, publish, LockFileBlock and UnlockFileBlock.
// The protocol, its lock regions and invariants are in net_locks.h; the
// station table's bytes in station_table_format.h.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <random>

#include "storage/data_format.h"
#include "storage/engine_impl.h"
#include "storage/index_format.h"
#include "storage/station_table_format.h"

namespace zoz::storage {

using detail::LockRange;
using detail::LockResult;
using detail::NetworkRecord;
using detail::Status;

// Both the fileblock's net flag and the engine's network mode are needed.
bool Storage::Impl::NetShared(const FileBlock& fb) const {
  return fb.net && net_mode == kNetwork;
}

// ---------------------------------------------------------------- open, close

Status Storage::Impl::NetOpenBegin(FileBlock& fb) {
  // A failed allocation is reported as kNoMemoryNetRecord instead of throwing.
  fb.network.reset(new (std::nothrow) NetworkRecord());
  if (!fb.network) return Status(err::kNoMemoryNetRecord);
  NetworkRecord& n = *fb.network;
  n.no_locks = fb.no_locks;
  n.shared = net_mode == kNetwork;
  // Without locks no open guard is taken; NetPrepare and NetEnter then skip locking as well.
  if (fb.no_locks) return Status::Ok();
  // The guard lies inside the table lock, so an open waits up to kOpenGuardLimitMs while a writer
  // holds it.
  if (locks.LockWaiting(io.env(), fb.dialog.file.get(), detail::OpenGuardRange(),
                        detail::kOpenGuardLimitMs) != LockResult::kOk) {
    return Status(err::kOpenGuardFailed);
  }
  n.open_guard = true;
  return Status::Ok();
}

Status Storage::Impl::NetPrepare(FileBlock& fb) {
  NetworkRecord& n = *fb.network;
  // Set before the no_locks return, so every network record has its slot size.
  n.slot_bytes = format::StationSlotBytes(fb.num_keys);
  if (fb.no_locks) return Status::Ok();
  platform::File* dialog = fb.dialog.file.get();

  // Valid, new (1 byte) or in need of recovery.
  std::int64_t size = 0;
  ZOZ_TRY(io.Size(fb.dialog, &size));
  int stations = format::StationsFromSize(size, n.slot_bytes);
  bool valid = false;
  if (size >= format::kStationTableHeaderSize) {
    std::uint8_t head[format::kStationTableHeaderSize];
    ZOZ_TRY(io.ReadAt(fb.dialog, 0, head, sizeof head));
    // A table counts as valid only when the tag matches and the station count fits the mode: at
    // least one station when shared, none in single-user mode.
    valid = LoadU16(head + format::kDialogTagOffset) == format::kStationTableTag &&
            (n.shared ? stations >= 1 : stations == 0);
  }
  // A dialog file of the empty size holds no log, so nothing is replayed for it.
  const bool fresh = size == format::kEmptyDialogSize;
  if (!valid) {
    // The table is written anew: nobody else may have the fileblock open.
    if (fb.read_only) return Status(err::kDialogNeedsRecovery);
    // The probe covers every station mark, and this open has not taken its own mark yet, so busy
    // means another station has the fileblock open. The probe is released at once.
    const LockResult r = locks.Lock(dialog, detail::kActivityProbe);
    if (r == LockResult::kBusy) return Status(err::kStationsActive);
    if (r != LockResult::kOk) return Status(err::kOpenGuardFailed);
    static_cast<void>(locks.Unlock(dialog, detail::kActivityProbe));
    stations = n.shared ? format::kNewTableStationsNetwork : format::kNewTableStationsSingleUser;
  }
  n.stations = stations;
  // Slot 0 plus one slot per station.
  n.table_bytes = static_cast<std::int64_t>(stations + 1) * n.slot_bytes;

  if (n.shared) {
    // Seeded once per engine. A zero state would stay zero under xorshift, hence the 1.
    if (random_state_ == 0) {
      std::random_device device;
      random_state_ = device() ^ static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this)) ^
                      static_cast<std::uint32_t>(
                          std::chrono::steady_clock::now().time_since_epoch().count());
      if (random_state_ == 0) random_state_ = 1;
    }
    // xorshift32
    random_state_ ^= random_state_ << 13;
    random_state_ ^= random_state_ >> 17;
    random_state_ ^= random_state_ << 5;
    // Maps the state into 1 ... stations, the start of the mark search.
    const int start = 1 + static_cast<int>(random_state_ % static_cast<std::uint32_t>(stations));
    n.station = detail::TakeStationNumber(locks, dialog, stations, start);
    if (n.station == 0) return Status(err::kNoFreeStation);
  }

  if (!valid) {
    // Neither a table nor empty: a log a crash left, or damage; nothing
    // vouches for its bytes, so the log is checked as a whole.
    if (!fresh) ZOZ_TRY(save_log.Replay(fb, ForceWrites(fb), /*recovery=*/true));
    // Written after the station number is taken, so the own slot is the one left zero.
    ZOZ_TRY(WriteNewTable(fb));
  }
  return Status::Ok();
}

Status Storage::Impl::NetOpenEnd(FileBlock& fb) {
  NetworkRecord& n = *fb.network;
  // Only an open that took the guard releases it.
  if (!n.open_guard) return Status::Ok();
  n.open_guard = false;
  if (locks.Unlock(fb.dialog.file.get(), detail::OpenGuardRange()) != LockResult::kOk) {
    return Status(err::kOpenGuardReleaseFailed);
  }
  return Status::Ok();
}

void Storage::Impl::NetOpenFailed(FileBlock& fb) {
  // Drops whatever the failed open still holds on the dialog file, such as the guard or a mark.
  if (fb.dialog.open()) locks.ReleaseAll(fb.dialog.file.get());
  fb.network.reset();
}

Status Storage::Impl::NetClose(FileBlock& fb) {
  NetworkRecord& n = *fb.network;
  Status s;
  if (fb.dialog.open()) {
    // A failed mark unlock is reported, but ReleaseAll still runs and the record is reset either
    // way.
    if (n.station != 0 &&
        locks.Unlock(fb.dialog.file.get(), detail::StationMarkRange(n.station)) != LockResult::kOk) {
      s = Status(err::kReadUnlockFailed);
    }
    locks.ReleaseAll(fb.dialog.file.get());
  }
  fb.network.reset();
  return s;
}

Status Storage::Impl::WriteNewTable(FileBlock& fb) {
  const NetworkRecord& n = *fb.network;
  const auto size = static_cast<std::size_t>(format::StationTableSize(n.stations, n.slot_bytes));
  // Every station slot stays all ones, so each other station rereads everything at its next
  // refresh; slot 0 and the own slot are then zeroed.
  table_buf_.assign(size, 0xFF);
  table_buf_[0] = 0;
  StoreU16(table_buf_.data() + format::kDialogTagOffset, format::kStationTableTag);
  const auto b = static_cast<std::size_t>(n.slot_bytes);
  std::memset(table_buf_.data() + format::StationSlotOffset(0, n.slot_bytes), 0, b);
  std::memset(table_buf_.data() + format::StationSlotOffset(n.station, n.slot_bytes), 0, b);
  ZOZ_TRY(io.WriteAt(fb.dialog, 0, table_buf_.data(), size));
  std::int64_t now = 0;
  ZOZ_TRY(io.Size(fb.dialog, &now));
  // Truncates only when the size differs, for instance when a replayed log was longer than the
  // table.
  if (now != static_cast<std::int64_t>(size)) ZOZ_TRY(io.Truncate(fb.dialog, static_cast<std::int64_t>(size)));
  return Status::Ok();
}

// ---------------------------------------------------------------- checks

Status Storage::Impl::NetEnter(FileBlock& fb, unsigned flags) {
  if (!fb.network) return Status::Ok();
  NetworkRecord& n = *fb.network;
  // Cleared on every entry, so NetLeave releases only a read lock that this entry took.
  n.temp_read_lock = false;
  // Under the table lock, LockFileBlock has refreshed already and no other station can write.
  if ((flags & kRefresh) == 0 || n.locked || n.no_locks) return Status::Ok();
  const Status s = Refresh(fb, true);
  // Refresh also reports a timed-out read lock as kIoError.
  if (!s.ok()) return s.Is(err::kIoError) ? Status(err::kRefreshFailed) : s;
  // On success Refresh keeps the read lock held; NetLeave releases it.
  n.temp_read_lock = true;
  return Status::Ok();
}

Status Storage::Impl::NetLeave(FileBlock& fb) {
  if (!fb.network || !fb.network->temp_read_lock) return Status::Ok();
  NetworkRecord& n = *fb.network;
  n.temp_read_lock = false;
  if (locks.Unlock(fb.dialog.file.get(), detail::ReadLockRange(n.station, n.slot_bytes)) !=
      LockResult::kOk) {
    return Status(err::kReadUnlockFailed);
  }
  return Status::Ok();
}

// ---------------------------------------------------------------- refresh

Status Storage::Impl::RereadHeader(FileBlock& fb, int k) {
  detail::StructDesc& d = fb.sd[k];
  if (k == 0) {
    std::uint8_t buf[format::kDataHeaderSize];
    ZOZ_TRY(io.ReadAt(fb.data, 0, buf, sizeof buf));
    TakeHeaderFigures(d, format::DecodeDataHeader(buf));
  } else {
    std::uint8_t buf[format::kKeyHeaderSize];
    ZOZ_TRY(io.ReadAt(fb.index, d.header_pos, buf, sizeof buf));
    const format::KeyHeader h = format::DecodeKeyHeader(buf);
    TakeHeaderFigures(d, h);
    // Rows grow to at least the header's page count, and the key's cached pages are dropped so
    // they are read again.
    fb.rows = std::max(fb.rows, h.num_pages);
    cache.Drop(fb, k);
  }
  // The header in memory now matches the disk.
  d.header_dirty = false;
  return Status::Ok();
}

Status Storage::Impl::Refresh(FileBlock& fb, bool read_lock) {
  NetworkRecord& n = *fb.network;
  platform::File* dialog = fb.dialog.file.get();
  const int b = n.slot_bytes;
  const LockRange own = detail::ReadLockRange(n.station, b);
  // The own slot lies inside the table lock, so this waits while a writer holds it.
  if (read_lock &&
      locks.LockWaiting(io.env(), dialog, own, detail::kReadLockLimitMs) != LockResult::kOk) {
    return Status(err::kIoError);
  }
  // Used only on error paths: a successful refresh leaves the read lock for NetLeave.
  auto fail = [&](Status s) {
    if (read_lock) static_cast<void>(locks.Unlock(dialog, own));
    return s;
  };

  // The table and the own slot; a file too short for them is invalid.
  std::uint8_t head[format::kStationTableHeaderSize];
  // Sized for the most keys and zero-filled; only b bytes are read into it.
  std::uint8_t slot[format::StationSlotBytes(format::kMaxKeys)] = {};
  bool valid = false;
  Status s = io.ReadAt(fb.dialog, 0, head, sizeof head);
  if (s.ok()) {
    valid = LoadU16(head + format::kDialogTagOffset) == format::kStationTableTag;
    if (valid) s = io.ReadAt(fb.dialog, format::StationSlotOffset(n.station, b), slot,
                             static_cast<std::size_t>(b));
  }
  // A file too short for the header or the slot is treated as an invalid table, not as an error.
  if (s.Is(err::kReadBeyondEnd)) {
    valid = false;
    s = Status::Ok();
  }
  if (!s.ok()) return fail(s);

  const int any = format::AnyChangeBit(fb.num_keys);
  if (valid) {
    // An earlier refresh failed after clearing the slot on disk, so every structure is treated as
    // changed.
    if (n.refresh_incomplete) {
      std::memset(slot, 0xFF, sizeof slot);
      n.refresh_incomplete = false;
    }
    // No any-change bit means nothing to reread; the read lock stays held.
    if (!format::TestChangeBit(slot, any)) return Status::Ok();
    s = Status::Ok();
    // The slot is zeroed on disk before rereading. If a reread fails, refresh_incomplete makes the
    // next refresh reread everything. A read-only station never clears its slot, so its bits stay
    // set.
    if (!fb.read_only) {
      const std::uint8_t zeros[sizeof slot] = {};
      s = io.WriteAt(fb.dialog, format::StationSlotOffset(n.station, b), zeros,
                     static_cast<std::size_t>(b));
    }
    // Bit 0 is the data header; bits 1 ... num_keys are the key headers.
    for (int i = 0; s.ok() && i <= fb.num_keys; ++i) {
      if (format::TestChangeBit(slot, i)) s = RereadHeader(fb, i);
    }
    if (!s.ok()) {
      n.refresh_incomplete = true;
      return fail(s);
    }
    return Status::Ok();
  }

  // Invalid: a station died while it held the table lock. The dialog file is
  // replayed as a save-mode log, everything is read again, and the table is
  // written anew, while no other station reads or writes.
  std::vector<LockRange> others;
  // Only the read-lock variant needs this: the table lock already covers every slot. If any range
  // fails, those taken so far are released.
  if (read_lock) {
    for (const LockRange& r : detail::OtherSlotsRanges(n.station, n.stations, b)) {
      if (locks.Lock(dialog, r) != LockResult::kOk) {
        for (const LockRange& t : others) static_cast<void>(locks.Unlock(dialog, t));
        return fail(Status(err::kLockFailed));
      }
      others.push_back(r);
    }
  }
  s = save_log.Replay(fb, ForceWrites(fb));
  for (int i = 0; s.ok() && i <= fb.num_keys; ++i) s = RereadHeader(fb, i);
  // After every header is reread, the whole cache is dropped.
  if (s.ok()) cache.Drop(fb);
  // The table-lock variant of a save-mode fileblock leaves the table to
  // its unlock, which writes it anyway.
  if (s.ok() && (read_lock || !fb.save_mode)) s = WriteNewTable(fb);
  // Released on failure too, before refresh_incomplete is set.
  for (const LockRange& t : others) static_cast<void>(locks.Unlock(dialog, t));
  if (!s.ok()) {
    n.refresh_incomplete = true;
    return fail(s);
  }
  return Status::Ok();
}

// ---------------------------------------------------------------- publish

Status Storage::Impl::Publish(FileBlock& fb) {
  NetworkRecord& n = *fb.network;
  const int b = n.slot_bytes;
  std::uint8_t set[format::StationSlotBytes(format::kMaxKeys)] = {};
  // In save mode every other slot gets all ones and nothing is written back here.
  const bool all = fb.save_mode;
  if (all) {
    // Every operation was written and committed already.
    std::memset(set, 0xFF, sizeof set);
  } else {
    // A fileblock that is not dirty publishes nothing and leaves the table untouched.
    if (!fb.dirty) return Status::Ok();
    // The any-change bit, plus the bit of each structure whose header is dirty or which was
    // written under this lock.
    format::SetChangeBit(set, format::AnyChangeBit(fb.num_keys));
    for (int k = 0; k <= fb.num_keys; ++k) {
      if (fb.sd[k].header_dirty || n.written[static_cast<std::size_t>(k)]) {
        format::SetChangeBit(set, k);
      }
    }
    if (fb.num_keys > 0) {
      ZOZ_TRY(cache.WriteBackAll(fb, false));
      ZOZ_TRY(detail::WriteDirtyKeyHeaders(io, fb));
    }
    // Otherwise only the byte at kDhInUse is written, as zero.
    if (fb.sd[0].header_dirty || n.written[0]) {
      ZOZ_TRY(detail::WriteDataHeader(io, fb, 0));
    } else {
      const std::uint8_t zero = 0;
      ZOZ_TRY(io.WriteAt(fb.data, format::kDhInUse, &zero, 1));
    }
  }

  // The table in chunks; the first write puts the tag back.
  const int chunk = format::PublishChunkSlots(b);
  const auto ub = static_cast<std::size_t>(b);
  // Chunk by chunk: with 10 stations and a chunk of 4 slots, the chunks are [0, 4), [4, 8) and [8,
  // 11).
  for (int first = 0; first <= n.stations; first += chunk) {
    const int end = std::min(first + chunk, n.stations + 1);
    const std::int64_t at = format::StationSlotOffset(first, b);
    // The first chunk's buffer starts with two bytes for the tag, written just before slot 0 in
    // the same write.
    const std::size_t tag = first == 0 ? 2 : 0;
    const std::size_t len = static_cast<std::size_t>(end - first) * ub;
    table_buf_.assign(tag + len, 0);
    std::uint8_t* slots = table_buf_.data() + tag;
    // In save mode the slots are not read: the zero buffer ORed with all ones gives each other
    // station all ones.
    if (!all) ZOZ_TRY(io.ReadAt(fb.dialog, at, slots, len));
    // Slot 0 is written back unchanged, or as zeros in save mode.
    for (int s = std::max(first, 1); s < end; ++s) {
      std::uint8_t* p = slots + static_cast<std::size_t>(s - first) * ub;
      for (std::size_t i = 0; i < ub; ++i) {
        // The own slot is written as zero: this station needs no reread of its own changes.
        p[i] = s == n.station ? 0 : static_cast<std::uint8_t>(p[i] | set[i]);
      }
    }
    if (first == 0) StoreU16(table_buf_.data(), format::kStationTableTag);
    ZOZ_TRY(io.WriteAt(fb.dialog, at - static_cast<std::int64_t>(tag), table_buf_.data(),
                       table_buf_.size()));
  }
  return Status::Ok();
}

// ---------------------------------------------------------------- lock, unlock

Status Storage::Impl::Unlock(FileBlock& fb) {
  NetworkRecord& n = *fb.network;
  // Publishing happens while the table lock is still held, so the bits are set before any other
  // station can read. The lock is released even when publishing fails, and the publish error is
  // returned first.
  const Status p = fb.read_only ? Status::Ok() : Publish(fb);
  const LockResult r = locks.Unlock(fb.dialog.file.get(), detail::TableLockRange(n.stations, n.slot_bytes));
  n.locked = false;
  ZOZ_TRY(p);
  // Cleared only for a shared fileblock, and only after a successful publish.
  if (n.shared) fb.dirty = false;
  if (r != LockResult::kOk) return Status(err::kUnlockFailed);
  return Status::Ok();
}

Status Storage::Impl::LockFileBlock(FileBlock* fb) {
  ZOZ_TRY(Enter(fb, kHandle));
  // Locking again while locked succeeds without counting, so a single UnlockFileBlock releases it.
  if (!fb->network || fb->no_locks || fb->network->locked) return Status::Ok();
  NetworkRecord& n = *fb->network;
  platform::File* dialog = fb->dialog.file.get();
  const LockRange table = detail::TableLockRange(n.stations, n.slot_bytes);
  if (locks.LockWaiting(io.env(), dialog, table, detail::kTableLockLimitMs) != LockResult::kOk) {
    return Status(err::kLockFailed);
  }
  // No read lock: the table lock already covers the own slot.
  Status s = Refresh(*fb, false);
  // While the table lock is held, a save-mode fileblock's dialog file is
  // its log.
  if (s.ok() && fb->save_mode) s = save_log.CommitFile(*fb, ForceWrites(*fb));
  if (!s.ok()) {
    static_cast<void>(locks.Unlock(dialog, table));
    // The table lock is released before the error is returned, so a failed lock leaves nothing
    // held.
    return Leave(fb, s);
  }
  n.locked = true;
  // Publish uses these flags to mark the structures written while the lock was held.
  n.written.fill(false);
  return Status::Ok();
}

Status Storage::Impl::UnlockFileBlock(FileBlock* fb) {
  ZOZ_TRY(Enter(fb, kHandle));
  if (!fb->network || !fb->network->locked) return Status::Ok();
  return Leave(fb, Unlock(*fb));
}

Status Storage::Impl::FileBlockLocked(FileBlock* fb, bool* locked) {
  *locked = false;
  ZOZ_TRY(Enter(fb, kHandle));
  *locked = fb->network && fb->network->locked;
  return Status::Ok();
}

Status Storage::Impl::UnlockAllRecords(FileBlock* fb) {
  // Record locks are never taken.
  return Enter(fb, kHandle);
}

Status Storage::Impl::RecordLocked(FileBlock* fb, std::int32_t ref, bool* locked) {
  static_cast<void>(ref);
  *locked = false;
  return Enter(fb, kHandle);
}

}  // namespace zoz::storage
