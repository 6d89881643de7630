// The mapping database: the tool's own fileblock "ZOZAziror" (ZOZAziror.dat
// and ZOZAziror.idx) beside the program file, one record for every bank
// connection that the merger changes.
//
// MappingRecord, 100 bytes, little-endian. Text fields are short strings (a
// length byte, then the characters); the bytes after a text are zero.
//
//   offset  size  field        type      content
//   ------  ----  -----------  --------  ------------------------------------
//        0     4  OldCode      int32     old bank code as a number
//        4     4  NewCode      int32     new bank code as a number
//        8    11  OldAccount   str[10]   old account number, ten digits
//       19    11  NewAccount   str[10]   new account number, ten digits
//       30    12  OldBic       str[11]   old BIC (empty for a short line)
//       42    12  NewBic       str[11]   new BIC (empty for a short line)
//       54    23  OldIban      str[22]   old IBAN
//       77    23  NewIban      str[22]   new IBAN
//
// Stored scrambled: the 100 bytes as a whole pass through ScrambleBuffer with
// seed 0 before AddRecord or PutRecord and again after GetRecord.
//
// Keys (duplicates allowed in both):
//   1  account key, length 10: LongToKey(OldCode) (4 bytes) followed by
//      PackNumericKey(AccountDigits10(TrimText(OldAccount)), 5): 9 bytes
//   2  IBAN key, length 25: PackAlnumKey(BIC + IBAN, 25), the BIC (first 15
//      characters) and the IBAN (first 30) each upper-cased and trimmed, a
//      BIC of exactly 8 characters with "XXX" appended
// Every record has a key-1 entry; a key-2 entry only when its old IBAN is
// not empty.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zoz::app::mapping_format {

inline constexpr std::size_t kRecordSize = 100;

inline constexpr std::size_t kOldCode = 0;
inline constexpr std::size_t kNewCode = 4;
inline constexpr std::size_t kOldAccount = 8;
inline constexpr std::size_t kNewAccount = 19;
inline constexpr std::size_t kOldBic = 30;
inline constexpr std::size_t kNewBic = 42;
inline constexpr std::size_t kOldIban = 54;
inline constexpr std::size_t kNewIban = 77;

// Capacities of the short strings (the field takes one byte more).
inline constexpr std::size_t kAccountCapacity = 10;
inline constexpr std::size_t kBicCapacity = 11;
inline constexpr std::size_t kIbanCapacity = 22;

static_assert(kNewIban + 1 + kIbanCapacity == kRecordSize);

inline constexpr int kAccountKey = 1;
inline constexpr int kIbanKey = 2;
inline constexpr int kKeyCount = 2;
inline constexpr std::uint8_t kAccountKeyLength = 10;
inline constexpr std::uint8_t kIbanKeyLength = 25;
// Output lengths of the packers inside the keys.
inline constexpr std::uint8_t kPackedAccountLength = 5;

}  // namespace zoz::app::mapping_format
