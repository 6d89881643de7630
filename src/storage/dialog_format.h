// The dialog file of a fileblock: save-mode log or network station table.
//
// Byte 0 of the file is not significant. A file of exactly 1 byte is an
// empty log (and a new station table). From offset 1 the file holds either
// log records, each starting with a 16-bit tag (log_format.h), or a station
// table, marked by the tag 2000 at offset 1 (station_table_format.h). This
// header holds the constants both share.
#pragma once

#include <cstdint>

namespace zoz::storage::format {

inline constexpr std::int64_t kEmptyDialogSize = 1;
inline constexpr int kDialogTagOffset = 1;
inline constexpr std::uint16_t kLogHeaderTag = 1000;
inline constexpr int kLogHeaderRecordSize = 36;
inline constexpr std::int32_t kNoRestoreLink = -2;
inline constexpr int kLogPageFixedSize = 14;  // tag, key, 2 spare, page number, LeftChild
inline constexpr std::uint16_t kStationTableTag = 2000;
inline constexpr int kStationTableHeaderSize = 3;

constexpr int StationSlotBytes(int num_keys) { return (num_keys + 1) / 8 + 1; }
static_assert(StationSlotBytes(7) == 2);

}  // namespace zoz::storage::format
