// PC-CLB's member record and the seven keys of the member fileblock
// (layout in member_format.h). Reading and writing members are operations
// of the club data set (club_data.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/text.h"
#include "hostdata/host_record.h"
#include "hostdata/member_format.h"
#include "storage/key_encoding.h"

namespace zoz::hostdata {

class MemberRecord : public HostRecord {
 public:
  static constexpr std::size_t kBufferSize = 2738;
  MemberRecord() : HostRecord(kBufferSize) {}

  Text MemberNumber() const;
  void SetMemberNumber(std::string_view text);
  Text Name() const;
  void SetName(std::string_view text);
  Text SecondName() const;
  void SetSecondName(std::string_view text);  // cut to 138 characters

  Text BankCode() const;
  void SetBankCode(std::string_view text);
  Text AccountNumber() const;
  void SetAccountNumber(std::string_view text);
  Text BankName() const;
  void SetBankName(std::string_view text);
  Text Bic() const;
  void SetBic(std::string_view text);
  Text Iban() const;
  void SetIban(std::string_view text);

  // Copy of the club account that collects the member's payments.
  BankDetails CollectionAccount() const;
  void SetCollectionAccount(const BankDetails& account);

  std::uint8_t StatusCode() const;
  void SetStatusCode(std::uint8_t code);
  Text ChangedBy() const;
  void SetChangedBy(std::string_view user_name);
  std::uint8_t UpgradeMark() const;
  std::uint8_t UpgradeOption() const;

  // The texts indexed by keys 4 and 7 of a member (kind 1).
  Text Key4Number() const;
  void SetKey4Number(std::string_view text);
  Text Key7Number() const;
  void SetKey7Number(std::string_view text);
  // Kind 200: the number of key 4 and the two sort values of keys 3 and 7.
  std::int32_t Kind200Number() const;
  void SetKind200Number(std::int32_t value);
  std::int32_t SortValue1() const;
  std::int32_t SortValue2() const;
  void SetSortValues(std::int32_t first, std::int32_t second);
};

// The stored length of a member record of this kind: 45 for kind 0, 2237
// for kinds 1 and 200, 35 for any other.
std::size_t MemberStoredLength(std::uint8_t kind);

// The text of key key_number (1 to 7) of the member fileblock for record;
// empty for other key numbers and for kinds other than 1 and 200. When
// record is held scrambled, the key is built from its unscrambled bytes
// (record itself is not changed). At most 40 bytes.
//
//   key  kind 1                                kind 200
//   1    1, Number10(MemberNumber)             empty
//   2    1, 14 of Upper(Translit(Name))        empty
//   3    empty                                 200, Descending(sort values)
//   4    1, Number10(key-4 number)             200, LongToKey(number)
//   5    1, PackUpper(Bic 11 + Iban 29, 30)    200, 25 of Upper(Translit(
//                                                   Name + " " + SecondName))
//   6    1, LongToKey(bank code), PackNumeric( 200, Number10(MemberNumber)
//           AccountDigits10(account), 5)
//   7    1, Number10(key-7 number)             200, LongToKey of both sort
//                                                   values
// Number10(x) is BlanksToZeros(FitText(TrimText(x), 10, 'R')).
storage::Key MemberKey(const MemberRecord& record, int key_number);

// The member read fixes that need no fileblock, for a record of kind 1:
// status codes 243, 251, 253 and 254 become 1, bytes 2075 to 2236 are
// cleared, and an UpgradeMark other than 237 becomes 237 with the byte at
// 1936 set to 1. Records of other kinds are left alone.
void ApplyMemberReadFixes(MemberRecord& record);

}  // namespace zoz::hostdata
