// Variable-length records: a record stored as a chain of data slots.
//
// With L = RecLen of the fileblock (L >= 21), a record of n bytes occupies a
// first section, whose slot number is the record's ref, and a chain of
// continuation sections:
//
// First section (slot = ref):
//
//   offset  width         content
//   0       up to L - 6   the record's first bytes
//   L - 6   16-bit        number of record bytes in this section
//   L - 4   LongInt       slot of the first continuation section, 0: none
//
// Continuation section:
//
//   offset  width         content
//   0       byte          1
//   1       up to L - 7   the next record bytes
//   L - 6   16-bit        number of record bytes in this section
//   L - 4   LongInt       slot of the next continuation section, 0: last
//
// Bytes between a section's data and offset L - 6 are not significant. The
// first section holds min(n, L - 6) bytes; the rest r = n - (L - 6) > 0
// takes ceil(r / (L - 7)) continuation sections, all full but the last.
// Continuation chunks are written last chunk first, so a chain written by
// the engine links slots in allocation order reversed.
//
// Example, L = 100: 94 bytes fit one section; 95 bytes take a first section
// of 94 and one continuation of 1; 281 = 94 + 93 + 93 + 1 bytes take three
// continuations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "storage/le_bytes.h"

namespace zoz::storage::format {

inline constexpr int kSectionCountFromEnd = 6;   // 16-bit count at L - 6
inline constexpr int kSectionLinkFromEnd = 4;    // LongInt link at L - 4
inline constexpr std::uint8_t kContinuationMark = 1;
inline constexpr int kContinuationDataOffset = 1;
// Record lengths are 16-bit; a record is read into at most 65520 bytes.
inline constexpr std::size_t kMaxVarRecLen = 65520;

constexpr std::int32_t FirstSectionCapacity(std::int32_t rec_len) {
  return rec_len - kSectionCountFromEnd;
}
constexpr std::int32_t ContinuationCapacity(std::int32_t rec_len) {
  return rec_len - kSectionCountFromEnd - kContinuationDataOffset;
}
// Number of continuation sections of a record of n bytes.
constexpr std::int64_t ContinuationSections(std::int64_t n, std::int32_t rec_len) {
  const std::int64_t rest = n - FirstSectionCapacity(rec_len);
  return rest <= 0 ? 0 : (rest + ContinuationCapacity(rec_len) - 1) / ContinuationCapacity(rec_len);
}
static_assert(ContinuationSections(94, 100) == 0 && ContinuationSections(95, 100) == 1 &&
              ContinuationSections(281, 100) == 3 && ContinuationSections(0, 100) == 0);

inline std::int32_t SectionLink(const std::uint8_t* section, std::int32_t rec_len) {
  return LoadI32(section + rec_len - kSectionLinkFromEnd);
}
inline std::uint16_t SectionCount(const std::uint8_t* section, std::int32_t rec_len) {
  return LoadU16(section + rec_len - kSectionCountFromEnd);
}

// Lays out section (rec_len bytes, zeroed first): the first section of a
// record holding n <= FirstSectionCapacity bytes of data, linked to link.
inline void FormatFirstSection(std::uint8_t* section, std::int32_t rec_len,
                               const std::uint8_t* data, std::size_t n, std::int32_t link) {
  std::memset(section, 0, static_cast<std::size_t>(rec_len));
  if (n > 0) std::memcpy(section, data, n);
  StoreU16(section + rec_len - kSectionCountFromEnd, static_cast<std::uint16_t>(n));
  StoreI32(section + rec_len - kSectionLinkFromEnd, link);
}
// The same for a continuation section (n <= ContinuationCapacity).
inline void FormatContinuation(std::uint8_t* section, std::int32_t rec_len,
                               const std::uint8_t* data, std::size_t n, std::int32_t link) {
  std::memset(section, 0, static_cast<std::size_t>(rec_len));
  section[0] = kContinuationMark;
  if (n > 0) std::memcpy(section + kContinuationDataOffset, data, n);
  StoreU16(section + rec_len - kSectionCountFromEnd, static_cast<std::uint16_t>(n));
  StoreI32(section + rec_len - kSectionLinkFromEnd, link);
}

}  // namespace zoz::storage::format
