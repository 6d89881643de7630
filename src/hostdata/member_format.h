// PC-CLB's member record, as far as this system reads or writes it.
//
// Read into a buffer of 2738 bytes; stored with a length that depends on
// the kind: kind 0 45 bytes, kinds 1 (member) and 200 2237 bytes, any other
// kind 35 bytes. The header (host_record_format.h, member variant) takes
// bytes 0 to 19. "short string" is a length byte and that many bytes.
//
//   offset  width  type          field
//   20      4      int32         kind 200: number (key 4 of kind 200)
//   35      11     str[10]       MemberNumber
//   46      28     str[27]       Name
//   74      ...    short string  SecondName
//   213     9      str[8]        BankCode           converted
//   222     11     str[10]       AccountNumber      converted
//   233     28     str[27]       BankName           converted
//   261     132    bank block    CollectionAccount  refreshed on every read
//   393     ...    short string  key-7 number (kind 1)
//   708     1      byte          StatusCode         243/251/253/254 read as 1
//   709     ...    short string  key-4 number (kind 1)
//   1840    11     str[10]       ChangedBy          kind 1: the last writer
//   1852    12     str[11]       Bic                converted
//   1864    36     str[35]       Iban               converted
//   1936    1      byte          upgrade option     1 with the upgrade mark
//   1945    1      byte          UpgradeMark        237: brought up to date
//   1956    4      int32         kind 200: first sort value
//   1960    4      int32         kind 200: second sort value
//   2075    162    -             cleared on every read and write of kind 1
//
// Every other byte is carried unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zoz::hostdata::member_format {

inline constexpr std::uint8_t kMemberKind = 1;
inline constexpr std::uint8_t kSecondKind = 200;
inline constexpr std::uint8_t kShortKind = 0;

inline constexpr std::size_t kShortKindLength = 45;
inline constexpr std::size_t kMemberLength = 2237;
inline constexpr std::size_t kOtherLength = 35;

inline constexpr std::size_t kKind200Number = 20;
inline constexpr std::size_t kMemberNumber = 35;
inline constexpr std::size_t kMemberNumberCapacity = 10;
inline constexpr std::size_t kName = 46;
inline constexpr std::size_t kNameCapacity = 27;
inline constexpr std::size_t kSecondName = 74;
inline constexpr std::size_t kBankCode = 213;
inline constexpr std::size_t kBankCodeCapacity = 8;
inline constexpr std::size_t kAccountNumber = 222;
inline constexpr std::size_t kAccountNumberCapacity = 10;
inline constexpr std::size_t kBankName = 233;
inline constexpr std::size_t kBankNameCapacity = 27;
inline constexpr std::size_t kCollectionAccount = 261;
inline constexpr std::size_t kKey7Number = 393;
inline constexpr std::size_t kStatusCode = 708;
inline constexpr std::size_t kKey4Number = 709;
inline constexpr std::size_t kChangedBy = 1840;
inline constexpr std::size_t kChangedByCapacity = 10;
inline constexpr std::size_t kBic = 1852;
inline constexpr std::size_t kBicCapacity = 11;
inline constexpr std::size_t kIban = 1864;
inline constexpr std::size_t kIbanCapacity = 35;
inline constexpr std::size_t kUpgradeOption = 1936;
inline constexpr std::size_t kUpgradeMark = 1945;
inline constexpr std::uint8_t kUpgradeMarkValue = 237;
inline constexpr std::size_t kSortValue1 = 1956;
inline constexpr std::size_t kSortValue2 = 1960;
inline constexpr std::size_t kClearedFrom = 2075;
inline constexpr std::size_t kClearedTo = 2236;  // inclusive

// Status codes read as 1.
inline constexpr std::uint8_t kStatusCodesReadAsOne[] = {243, 251, 253, 254};

static_assert(kClearedTo + 1 == kMemberLength);
static_assert(kCollectionAccount + 132 == kKey7Number);

}  // namespace zoz::hostdata::member_format
