/*
 * Computes the dialog file's lock ranges from a station number and the slot size, and keeps one
 * engine's table of held byte-range locks per file handle. Each held range is found by handle and
 * start offset and carries a use count, so nested locks of one range cost a single platform lock.
 * LockWaiting repeats Lock, Unlock counts down, and ReleaseAll drops a handle's entries before it
 * closes. TakeStationNumber tries station marks through Lock until one is free.
 */
#include "storage/net_locks.h"

#include <algorithm>

#include "storage/station_table_format.h"

namespace zoz::storage::detail {

using platform::IoError;
using platform::IoStatus;

LockRange OpenGuardRange() { return {format::kStationSlotsOffset, 1}; }

LockRange TableLockRange(int stations, int slot_bytes) {
  // Slot 0 plus one slot per station, computed in 64 bits: with 4 stations and 2-byte slots the
  // length is 10.
  return {format::kStationSlotsOffset,
          static_cast<std::uint64_t>(stations + 1) * static_cast<std::uint64_t>(slot_bytes)};
}

LockRange ReadLockRange(int station, int slot_bytes) {
  return {static_cast<std::uint64_t>(format::StationSlotOffset(station, slot_bytes)),
          static_cast<std::uint64_t>(slot_bytes)};
}

LockRange StationMarkRange(int station) {
  // Marks run downwards from the base: station 3's mark is the single byte at kStationMarkBase -
  // 3.
  return {kStationMarkBase - static_cast<std::uint64_t>(station), 1};
}

std::vector<LockRange> OtherSlotsRanges(int station, int stations, int slot_bytes) {
  std::vector<LockRange> ranges;
  const auto b = static_cast<std::uint64_t>(slot_bytes);
  // Slot 0 and the slots below the own one.
  ranges.push_back({format::kStationSlotsOffset, static_cast<std::uint64_t>(station) * b});
  // The last station has no slots above its own, so it gets one range only.
  if (station < stations) {
    const LockRange own = ReadLockRange(station, slot_bytes);
    ranges.push_back({own.offset + b, static_cast<std::uint64_t>(stations - station) * b});
  }
  return ranges;
}

std::vector<LockTable::Held>::iterator LockTable::Find(const platform::File* file,
                                                       std::uint64_t offset) {
  return std::find_if(held_.begin(), held_.end(),
                      [&](const Held& h) { return h.file == file && h.offset == offset; });
}

LockResult LockTable::Lock(platform::File* file, LockRange range, IoStatus* os) {
  if (!real_) return LockResult::kOk;
  auto it = Find(file, range.offset);
  if (it != held_.end()) {
    // Same start but a different length is refused without counting up.
    if (it->length != range.length) return LockResult::kFailed;
    ++it->uses;
    return LockResult::kOk;
  }
  // A zero-length range is never recorded; Unlock also returns kOk for it, so the pair stays
  // balanced.
  if (range.length == 0) return LockResult::kOk;
  IoStatus s = file->Lock(range.offset, range.length);
  if (!s.ok()) {
    if (os != nullptr) *os = s;
    // Only a lock violation counts as busy, and busy is the only result LockWaiting retries.
    return s.kind() == IoError::kLockViolation ? LockResult::kBusy : LockResult::kFailed;
  }
  held_.push_back({file, range.offset, range.length, 1});
  return LockResult::kOk;
}

LockResult LockTable::LockWaiting(platform::Env& env, platform::File* file, LockRange range,
                                  int limit_ms, IoStatus* os) {
  for (int tries = 1;; ++tries) {
    const LockResult r = Lock(file, range, os);
    if (r != LockResult::kBusy) return r;
    // With 64 and 768 the twelfth failed try reaches 768, so there are 12 tries and 11 sleeps.
    if (tries * kRetryDelayMs >= limit_ms) return LockResult::kBusy;
    env.SleepMs(kRetryDelayMs);
  }
}

LockResult LockTable::Unlock(platform::File* file, LockRange range, IoStatus* os) {
  if (!real_) return LockResult::kOk;
  if (range.length == 0) return LockResult::kOk;
  auto it = Find(file, range.offset);
  if (it == held_.end() || it->length != range.length) return LockResult::kFailed;
  if (--it->uses > 0) return LockResult::kOk;
  // The entry is erased before the platform call, so a failed unlock leaves nothing recorded.
  held_.erase(it);
  IoStatus s = file->Unlock(range.offset, range.length);
  if (!s.ok()) {
    if (os != nullptr) *os = s;
    return LockResult::kFailed;
  }
  return LockResult::kOk;
}

void LockTable::ReleaseAll(platform::File* file) {
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->file == file) {
      static_cast<void>(file->Unlock(it->offset, it->length));
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
}

int LockTable::UseCount(const platform::File* file, std::uint64_t offset) const {
  for (const Held& h : held_) {
    if (h.file == file && h.offset == offset) return h.uses;
  }
  return 0;
}

std::size_t LockTable::HeldRanges(const platform::File* file) const {
  return static_cast<std::size_t>(
      std::count_if(held_.begin(), held_.end(), [&](const Held& h) { return h.file == file; }));
}

int TakeStationNumber(LockTable& locks, platform::File* file, int stations, int start) {
  if (stations < 1) return 0;
  if (start < 1 || start > stations) start = 1;
  int s = start;
  for (int tried = 0; tried < stations; ++tried) {
    if (locks.Lock(file, StationMarkRange(s)) == LockResult::kOk) return s;
    // Wraps from 1 to the top: start 3 of 4 tries 3, 2, 1, 4.
    s = s == 1 ? stations : s - 1;
  }
  return 0;
}

}  // namespace zoz::storage::detail
