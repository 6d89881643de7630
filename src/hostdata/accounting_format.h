// PC-CLB's bookkeeping record of kinds 6, 8 and 9.
//
// Unpacked form, as held in the read buffer of 1794 bytes. The header
// (host_record_format.h, 35-byte variant, with ChangedBy) takes bytes 0 to
// 34. "short string" is a length byte and that many bytes.
//
//   offset  width  type           field
//   19      11     str[10]        ChangedBy (header)
//   35      4      int32          EntryNumber: number within the kind; key 1
//   39      ...    short string   key 3
//   55      ...    short string   key 2
//   187     ...    short string   key 4, first part
//   192     ...    short string   key 4, second part
//   198     ...    short string   key 5
//   540     132    bank block     Party: the counterparty; converted
//   969     2      uint16         TextLength: length of FreeText
//   971     310    10 x str[30]   Lines (31 bytes each)
//   1281    513    bytes          FreeText, ended by a zero byte
//
// Stored (packed) form: bytes 0 to 970 as above, then from 971 the packed
// tail:
//   1 byte     n, the number of lines that follow (the non-blank ones)
//   n lines    each a length byte and that many characters
//   FreeText   TextLength bytes, without the ending zero
// Stored length = 971 + tail length: 972 for an empty record, at most
// 971 + 1 + 10 * 31 + 512 = 1794.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zoz::hostdata::accounting_format {

inline constexpr std::size_t kEntryNumber = 35;
inline constexpr std::size_t kKey3Number = 39;
inline constexpr std::size_t kKey2Name = 55;
inline constexpr std::size_t kKey4Prefix = 187;
inline constexpr std::size_t kKey4Number = 192;
inline constexpr std::size_t kKey5Text = 198;
inline constexpr std::size_t kParty = 540;
inline constexpr std::size_t kTextLength = 969;
inline constexpr std::size_t kLines = 971;
inline constexpr std::size_t kLineCount = 10;
inline constexpr std::size_t kLineCapacity = 30;
inline constexpr std::size_t kLineSize = kLineCapacity + 1;
inline constexpr std::size_t kFreeText = 1281;
inline constexpr std::size_t kFreeTextSize = 513;
inline constexpr std::size_t kMaxTextLength = kFreeTextSize - 1;

// The packed tail starts where the lines do.
inline constexpr std::size_t kTail = kLines;
inline constexpr std::size_t kMaxTailLength = 1 + kLineCount * kLineSize + kMaxTextLength;

inline constexpr std::size_t kBufferSize = 1794;

// The kinds that carry a counterparty and are packed.
inline constexpr std::uint8_t kPackedKinds[] = {6, 8, 9};
// The kind whose writes maintain key 5 only.
inline constexpr std::uint8_t kKeyFiveOnlyKind = 200;

static_assert(kLines + kLineCount * kLineSize == kFreeText);
static_assert(kFreeText + kFreeTextSize == kBufferSize);
static_assert(kTail + kMaxTailLength == kBufferSize);

}  // namespace zoz::hostdata::accounting_format
