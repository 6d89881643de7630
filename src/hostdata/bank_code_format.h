// PC-CLB's private bank-code record: kind 30 of the global fileblock.
//
// Read into the global buffer of 23568 bytes; stored with 75 bytes. The
// header (host_record_format.h, 35-byte variant) takes bytes 0 to 34.
//
//   offset  width  type     field
//   6       1      byte     Kind: 30
//   35      9      str[8]   BankCode
//   44      31     str[30]  BankName
#pragma once

#include <cstddef>
#include <cstdint>

namespace zoz::hostdata::bank_code_format {

inline constexpr std::uint8_t kBankCodeKind = 30;
inline constexpr std::size_t kBankCode = 35;
inline constexpr std::size_t kBankCodeCapacity = 8;
inline constexpr std::size_t kBankName = 44;
inline constexpr std::size_t kBankNameCapacity = 30;
inline constexpr std::size_t kStoredLength = 75;

static_assert(kBankName + 1 + kBankNameCapacity == kStoredLength);

}  // namespace zoz::hostdata::bank_code_format
