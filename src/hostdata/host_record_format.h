// The header every record of PC-CLB's club fileblocks begins with, the bank
// connection block embedded in several record kinds, and the fixed read
// buffer sizes.
//
// Header, member fileblock (20 bytes; the member data follow at 20):
//
//   offset  width  content
//   0       4      int32, written as 0
//   4       1      written as 99
//   5       1      Scrambled: 1 while the buffer holds the scrambled bytes
//   6       1      Kind: selects stored length and layout
//   16      1      written as 1
//   17      1      written as 0
//   18      2      uint16, written as 328
//
// Header, item, bookkeeping and global fileblocks (35 bytes; the data of
// the kind begin at 35):
//
//   offset  width  content
//   0       4      int32, written as 0
//   4       1      written as 99
//   5       1      Scrambled
//   6       1      Kind
//   15      1      written as 1
//   16      1      written as 0
//   17      2      uint16, written as 328
//   19      11     bookkeeping only: ChangedBy str[10]
//
// Bytes of the header not listed are carried as they are. Bytes 6 to the
// end of a stored record are scrambled (ScrambleRecord, scramble.h).
//
// Bank connection block (132 bytes), offsets relative to the block; str[N]
// is a length byte followed by N bytes (Windows-1252):
//
//   offset  width  field
//   0       9      BankCode       str[8]
//   9       11     AccountNumber  str[10]
//   20      28     BankName       str[27]
//   64      12     Bic            str[11]
//   76      36     Iban           str[35]
//   112     4      four single bytes, carried unchanged
//
// Bytes 48 to 63 and 116 to 131 of the block are carried unchanged too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zoz::hostdata::host_record_format {

// Common header.
inline constexpr std::size_t kZeroWord = 0;         // int32 := 0
inline constexpr std::size_t kMarker = 4;           // := 99
inline constexpr std::size_t kScrambled = 5;
inline constexpr std::size_t kKind = 6;
inline constexpr std::uint8_t kMarkerValue = 99;
inline constexpr std::uint16_t kHeaderWordValue = 328;

// Member fileblock header.
inline constexpr std::size_t kMemberOne = 16;        // := 1
inline constexpr std::size_t kMemberZero = 17;       // := 0
inline constexpr std::size_t kMemberWord = 18;       // uint16 := 328

// Item, bookkeeping and global fileblock header.
inline constexpr std::size_t kOne = 15;              // := 1
inline constexpr std::size_t kZero = 16;             // := 0
inline constexpr std::size_t kWord = 17;             // uint16 := 328
inline constexpr std::size_t kChangedBy = 19;        // bookkeeping: str[10]
inline constexpr std::size_t kChangedByCapacity = 10;
inline constexpr std::size_t kHeaderSize = 35;

// Bank connection block.
inline constexpr std::size_t kBankDetailsSize = 132;
inline constexpr std::size_t kBankCode = 0;
inline constexpr std::size_t kBankCodeCapacity = 8;
inline constexpr std::size_t kAccountNumber = 9;
inline constexpr std::size_t kAccountNumberCapacity = 10;
inline constexpr std::size_t kBankName = 20;
inline constexpr std::size_t kBankNameCapacity = 27;
inline constexpr std::size_t kBic = 64;
inline constexpr std::size_t kBicCapacity = 11;
inline constexpr std::size_t kIban = 76;
inline constexpr std::size_t kIbanCapacity = 35;
inline constexpr std::size_t kCarriedBytes = 112;

static_assert(kBankCode + 1 + kBankCodeCapacity <= kAccountNumber);
static_assert(kAccountNumber + 1 + kAccountNumberCapacity <= kBankName);
static_assert(kBankName + 1 + kBankNameCapacity <= kBic);
static_assert(kBic + 1 + kBicCapacity <= kIban);
static_assert(kIban + 1 + kIbanCapacity == kCarriedBytes);
static_assert(kCarriedBytes + 4 <= kBankDetailsSize);

// Read buffers, cleared before each read.
inline constexpr std::size_t kMemberBufferSize = 2738;
inline constexpr std::size_t kItemBufferSize = 64047;
inline constexpr std::size_t kBookkeepingBufferSize = 1794;
inline constexpr std::size_t kGlobalBufferSize = 23568;

// The most a variable-length record read may deliver.
inline constexpr std::size_t kMaxRead = 65520;

}  // namespace zoz::hostdata::host_record_format
