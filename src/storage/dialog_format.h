// The dialog file of a fileblock: save-mode log or network station table.
//
// Byte 0 of the file is not significant. A file of exactly 1 byte is an
// empty log (and a new station table). From offset 1 the file holds either
// log records, each starting with a 16-bit tag, or a station table, marked
// by the tag 2000 at offset 1.
//
// Log header record (tag 1000), 36 bytes:
//
//   offset width    content
//   0      16-bit   1000
//   2      16-bit   structure: 0 = data file, k = key k
//   4      28 bytes the structure's header before the operation: a key
//                   header (index_format.h), or for the data file FirstFree,
//                   NumFree, NumRec, RecLen, NumKeys as LongInts and 8 zeros
//   32     LongInt  restore link: -2, or the value to put back into the first
//                   4 bytes of the slot the operation took from the free chain
//
// Log page record (tag n = 1 ... 62, the page's ItemCount before the change),
// (KeyLen + 9) * n + 14 bytes:
//
//   offset               width             content
//   0                    16-bit            n
//   2                    16-bit            key number
//   4                    2 bytes           not significant
//   6                    (KeyLen + 9) * n  the items, compacted as on disk
//   6 + (KeyLen + 9) * n LongInt           page number
//   10 + (KeyLen + 9) * n LongInt          the page's LeftChild
//
// Station table (tag 2000 at offset 1), B = (NumKeys + 1) / 8 + 1 bytes per
// slot, S stations:
//
//   offset    width  content
//   0         byte   not significant
//   1         16-bit 2000
//   3 + s*B   B      change bits of station s, s = 0 ... S
//
// The replay, the station protocol and its lock regions belong to the save
// and network modes; this header states the bytes they share.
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
