// The message file: numbered message texts built from the text file that
// ships with the tool (see messages.h for the text file's lines).
//
// Message file, little-endian:
//
//   offset  size   content
//   ------  -----  ---------------------------------------------------------
//        0   6006  index: 1001 slots for the numbers 0 to 1000, 6 bytes
//                  each: the entry's record offset in the file (int32),
//                  then its record length (uint16); all zero for a number
//                  without an entry
//     6006      …  the entries' records, one after the other, in the order
//                  of the text file
//
// An entry's record:
//
//   offset  size   content
//   ------  -----  ---------------------------------------------------------
//        0      4  marker, int32, 1538260
//        4      1  kind: 1 warning, 2 information, 3 question (Yes/No),
//                  4 stop, anything else a plain box
//        5      1  default button: 2 makes the second button the default
//        6      …  the text lines as short strings (length byte, then the
//                  characters), title first, then one zero byte
//
// The record length is 7 plus the sum of (length + 1) over its text lines;
// the lines of one record, each with its length byte, fit into 3000 bytes.
// A reader takes a record into a zeroed buffer of 3007 bytes and never reads
// more.
//
// "Vorlagen.dat": 4 bytes, a DayNumber (int32), the day of the last
// conversion of the text file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zoz::message_file_format {

inline constexpr int kMaxNumber = 1000;
inline constexpr std::size_t kSlotCount = kMaxNumber + 1;
inline constexpr std::size_t kSlotSize = 6;            // int32 offset, uint16 length
inline constexpr std::size_t kSlotLengthOffset = 4;
inline constexpr std::size_t kIndexSize = kSlotCount * kSlotSize;  // 6006

inline constexpr std::int32_t kRecordMarker = 1538260;
inline constexpr std::size_t kMarkerOffset = 0;
inline constexpr std::size_t kKindOffset = 4;
inline constexpr std::size_t kDefaultButtonOffset = 5;
inline constexpr std::size_t kLinesOffset = 6;
// Room for the text lines with their length bytes, and the whole buffer:
// header, lines and the closing zero byte.
inline constexpr std::size_t kLinesRoom = 3000;
inline constexpr std::size_t kRecordBufferSize = kLinesOffset + kLinesRoom + 1;  // 3007

// The title and up to 20 message lines.
inline constexpr std::size_t kMaxTextLines = 21;

static_assert(kIndexSize == 6006 && kRecordBufferSize == 3007);

}  // namespace zoz::message_file_format
