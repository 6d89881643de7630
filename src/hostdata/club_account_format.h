// PC-CLB's club bank account: item record of kind 2 or 32.
//
// Read into the item buffer of 64047 bytes (other item kinds are far
// longer); stored with 167 bytes. The header (host_record_format.h, 35-byte
// variant) takes bytes 0 to 34.
//
//   offset  width  type        field
//   6       1      byte        Kind: 2 (by bank code and account number) or
//                              32 (by BIC and IBAN)
//   35      132    bank block  Account: BankCode at 35, AccountNumber at 44,
//                              BankName at 55, Bic at 99, Iban at 111
#pragma once

#include <cstddef>
#include <cstdint>

namespace zoz::hostdata::club_account_format {

inline constexpr std::uint8_t kAccountKind = 2;
inline constexpr std::uint8_t kIbanAccountKind = 32;
inline constexpr std::size_t kAccount = 35;
inline constexpr std::size_t kStoredLength = 167;

static_assert(kAccount + 132 == kStoredLength);

}  // namespace zoz::hostdata::club_account_format
