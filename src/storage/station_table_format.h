// The dialog file of a network fileblock as station table.
//
// All integers little-endian. With B = (NumKeys + 1) div 8 + 1 bytes per
// slot and S stations:
//
//   offset     width   content
//   0          byte    not significant
//   1          16-bit  2000: the table is valid
//   3 + s * B  B       slot of station s, s = 0 ... S (slot 0 belongs to no
//                      station)
//
// The file is 3 + (S + 1) * B bytes long. A slot is a set of change bits:
// bit i lies in byte i div 8 with value 2^(i mod 8); bit 0 = the data header
// changed, bit k = key k's header or pages changed, bit NumKeys + 1 =
// anything changed. A writer ORs what it changed into every other station's
// slot; a reader rereads what its slot names and clears it.
//
// A table created by the engine has S = 1000 in network mode and S = 0 in
// single-user mode. An existing file is a valid table when it carries the
// tag, its size is 3 + (S + 1) * B for a whole S, and S is 1 ... 65534 in
// network mode or 0 in single-user mode. The limit keeps every station mark
// (at 2147483647 - s, see net_locks.h) inside the activity probe's range
// and every size computation small; a larger table needs recovery.
//
// Example: 7 keys give B = 2; a new network table is 3 + 1001 * 2 = 2005
// bytes, station 17's slot starts at offset 37.
#pragma once

#include <cstdint>

#include "storage/dialog_format.h"

namespace zoz::storage::format {

inline constexpr int kNewTableStationsNetwork = 1000;
inline constexpr int kNewTableStationsSingleUser = 0;
inline constexpr int kMaxStations = 65534;
inline constexpr int kStationSlotsOffset = kStationTableHeaderSize;  // slot 0
// The table is rewritten in chunks of 513 div B slots.
inline constexpr int kPublishChunkBytes = 513;

constexpr std::int64_t StationSlotOffset(int station, int slot_bytes) {
  return kStationSlotsOffset + static_cast<std::int64_t>(station) * slot_bytes;
}
constexpr std::int64_t StationTableSize(int stations, int slot_bytes) {
  return StationSlotOffset(stations + 1, slot_bytes);
}
constexpr int PublishChunkSlots(int slot_bytes) { return kPublishChunkBytes / slot_bytes; }
// The bit telling that anything changed.
constexpr int AnyChangeBit(int num_keys) { return num_keys + 1; }

static_assert(StationSlotBytes(7) == 2 && StationTableSize(1000, 2) == 2005 &&
              StationSlotOffset(17, 2) == 37);
static_assert(StationSlotBytes(20) == 3 && StationSlotBytes(6) == 1);

// The number of stations of a table file of `size` bytes, or -1 when no
// whole S in 0 ... 65534 gives that size.
constexpr int StationsFromSize(std::int64_t size, int slot_bytes) {
  if (slot_bytes < 1 || size < StationTableSize(0, slot_bytes)) return -1;
  const std::int64_t body = size - kStationSlotsOffset;
  if (body % slot_bytes != 0) return -1;
  const std::int64_t stations = body / slot_bytes - 1;
  return stations > kMaxStations ? -1 : static_cast<int>(stations);
}
static_assert(StationsFromSize(2005, 2) == 1000 && StationsFromSize(2004, 2) == -1 &&
              StationsFromSize(3 + 2, 2) == 0 && StationsFromSize(3 + 65536LL * 3, 3) == -1 &&
              StationsFromSize(3 + 65535LL * 3, 3) == kMaxStations);

constexpr bool TestChangeBit(const std::uint8_t* slot, int bit) {
  return (slot[bit / 8] & (1u << (bit % 8))) != 0;
}
inline void SetChangeBit(std::uint8_t* slot, int bit) {
  slot[bit / 8] = static_cast<std::uint8_t>(slot[bit / 8] | (1u << (bit % 8)));
}

}  // namespace zoz::storage::format
