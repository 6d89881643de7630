/*
 * Maps the member record's named fields onto fixed offsets of its 2738-byte buffer through the
 * HostRecord string, integer and bank-block helpers. MemberStoredLength picks the stored length
 * from the kind byte. MemberKey builds the index keys. It first unscrambles a copy when needed,
 * then dispatches on kind 1 or 200 to a per-kind builder, and cuts the result to 40 bytes.
 * ApplyMemberReadFixes brings a freshly read kind-1 record into the form the rest of the code
 * expects, and changes only that record's own bytes.
 */
#include "hostdata/member.h"

#include <algorithm>
#include <cstring>

#include "common/text.h"
#include "hostdata/key_texts.h"

namespace zoz::hostdata {
namespace {

namespace fmt = member_format;
using storage::Key;

// The second name runs up to the bank code.
constexpr std::size_t kSecondNameCapacity = fmt::kBankCode - fmt::kSecondName - 1;
// Longest key MemberKey returns, counting the leading kind byte.
constexpr std::size_t kMaxKey = 40;

// Keys already n bytes or shorter come back unchanged.
Key Cut(Key key, std::size_t n) {
  if (key.size() > n) key.resize(n);
  return key;
}

}  // namespace

Text MemberRecord::MemberNumber() const {
  return ShortStringAt(fmt::kMemberNumber, fmt::kMemberNumberCapacity);
}
void MemberRecord::SetMemberNumber(std::string_view text) {
  SetShortStringAt(fmt::kMemberNumber, fmt::kMemberNumberCapacity, text);
}
Text MemberRecord::Name() const { return ShortStringAt(fmt::kName, fmt::kNameCapacity); }
void MemberRecord::SetName(std::string_view text) { SetShortStringAt(fmt::kName, fmt::kNameCapacity, text); }
// The read is bounded only by the default capacity and the buffer end, while SetSecondName cuts to
// 138 (213 - 74 - 1) so the field ends before BankCode.
Text MemberRecord::SecondName() const { return ShortStringAt(fmt::kSecondName); }
void MemberRecord::SetSecondName(std::string_view text) {
  SetShortStringAt(fmt::kSecondName, kSecondNameCapacity, text);
}
Text MemberRecord::BankCode() const { return ShortStringAt(fmt::kBankCode, fmt::kBankCodeCapacity); }
void MemberRecord::SetBankCode(std::string_view text) {
  SetShortStringAt(fmt::kBankCode, fmt::kBankCodeCapacity, text);
}
Text MemberRecord::AccountNumber() const {
  return ShortStringAt(fmt::kAccountNumber, fmt::kAccountNumberCapacity);
}
void MemberRecord::SetAccountNumber(std::string_view text) {
  SetShortStringAt(fmt::kAccountNumber, fmt::kAccountNumberCapacity, text);
}
Text MemberRecord::BankName() const { return ShortStringAt(fmt::kBankName, fmt::kBankNameCapacity); }
void MemberRecord::SetBankName(std::string_view text) {
  SetShortStringAt(fmt::kBankName, fmt::kBankNameCapacity, text);
}
Text MemberRecord::Bic() const { return ShortStringAt(fmt::kBic, fmt::kBicCapacity); }
void MemberRecord::SetBic(std::string_view text) { SetShortStringAt(fmt::kBic, fmt::kBicCapacity, text); }
Text MemberRecord::Iban() const { return ShortStringAt(fmt::kIban, fmt::kIbanCapacity); }
void MemberRecord::SetIban(std::string_view text) { SetShortStringAt(fmt::kIban, fmt::kIbanCapacity, text); }
BankDetails MemberRecord::CollectionAccount() const { return BankDetailsAt(fmt::kCollectionAccount); }
void MemberRecord::SetCollectionAccount(const BankDetails& account) {
  SetBankDetailsAt(fmt::kCollectionAccount, account);
}
std::uint8_t MemberRecord::StatusCode() const { return data()[fmt::kStatusCode]; }
void MemberRecord::SetStatusCode(std::uint8_t code) { data()[fmt::kStatusCode] = code; }
Text MemberRecord::ChangedBy() const { return ShortStringAt(fmt::kChangedBy, fmt::kChangedByCapacity); }
void MemberRecord::SetChangedBy(std::string_view user_name) {
  SetShortStringAt(fmt::kChangedBy, fmt::kChangedByCapacity, user_name);
}
std::uint8_t MemberRecord::UpgradeMark() const { return data()[fmt::kUpgradeMark]; }
std::uint8_t MemberRecord::UpgradeOption() const { return data()[fmt::kUpgradeOption]; }
Text MemberRecord::Key4Number() const { return ShortStringAt(fmt::kKey4Number); }
void MemberRecord::SetKey4Number(std::string_view text) {
  SetShortStringAt(fmt::kKey4Number, kMaxTextLength, text);
}
Text MemberRecord::Key7Number() const { return ShortStringAt(fmt::kKey7Number); }
void MemberRecord::SetKey7Number(std::string_view text) {
  SetShortStringAt(fmt::kKey7Number, kMaxTextLength, text);
}
std::int32_t MemberRecord::Kind200Number() const { return Int32At(fmt::kKind200Number); }
void MemberRecord::SetKind200Number(std::int32_t value) { SetInt32At(fmt::kKind200Number, value); }
std::int32_t MemberRecord::SortValue1() const { return Int32At(fmt::kSortValue1); }
std::int32_t MemberRecord::SortValue2() const { return Int32At(fmt::kSortValue2); }
// Set as a pair because keys 3 and 7 of kind 200 are both built from the two values together.
void MemberRecord::SetSortValues(std::int32_t first, std::int32_t second) {
  SetInt32At(fmt::kSortValue1, first);
  SetInt32At(fmt::kSortValue2, second);
}

// Any kind not listed falls to kOtherLength, which ends just before MemberNumber at offset 35.
std::size_t MemberStoredLength(std::uint8_t kind) {
  switch (kind) {
    case fmt::kShortKind:
      return fmt::kShortKindLength;
    case fmt::kMemberKind:
    case fmt::kSecondKind:
      return fmt::kMemberLength;
    default:
      return fmt::kOtherLength;
  }
}

namespace {

// Kind-1 keys are the byte 1 followed by the encoded field; key 3 and numbers outside 1 to 7 give
// an empty key.
Key MemberKindKey(const MemberRecord& r, int key_number) {
  const Key kind(1, static_cast<char>(fmt::kMemberKind));
  switch (key_number) {
    case 1:
      return kind + Number10(r.MemberNumber());
    case 2:
      // Cutting to 30 before transliteration and to 14 after means only the start of the name
      // reaches the key.
      return kind + UpperText(TransliterateUmlauts(Cut(TrimText(r.Name()), 30))).substr(0, 14);
    case 4:
      return kind + Number10(r.Key4Number());
    case 5:
      return kind + PackedBicIbanKey(r.Bic(), r.Iban());
    case 6:
      // The bank code is parsed as a number, so leading zeros don't change the key; the account's
      // digits are packed to 5 bytes.
      return kind + storage::LongToKey(static_cast<std::int32_t>(TextToInt(r.BankCode()))) +
             storage::PackNumericKey(AccountDigits10(TrimText(r.AccountNumber())), 5);
    case 7:
      return kind + Number10(r.Key7Number());
    default:
      return {};
  }
}

// Kind-200 keys; keys 1 and 2 give empty. Key 3 passes the sort-value bytes through DescendingKey,
// and key 7 uses them as they are.
Key SecondKindKey(const MemberRecord& r, int key_number) {
  const Key kind(1, static_cast<char>(fmt::kSecondKind));
  const Key sort_values = storage::LongToKey(r.SortValue1()) + storage::LongToKey(r.SortValue2());
  switch (key_number) {
    case 3:
      return kind + storage::DescendingKey(sort_values, 8);
    case 4:
      return kind + storage::LongToKey(r.Kind200Number());
    case 5: {
      // Trimming again after the join drops the blank left by an empty SecondName: "Smith" and ""
      // give "Smith", not "Smith ".
      const Text joined = Cut(TrimText(r.Name()) + " " + TrimText(r.SecondName()), 64);
      const Text x = Cut(TrimText(joined), 40);
      return kind + UpperText(TransliterateUmlauts(x)).substr(0, 25);
    }
    case 6:
      return kind + Number10(r.MemberNumber());
    case 7:
      return kind + sort_values;
    default:
      return {};
  }
}

}  // namespace

storage::Key MemberKey(const MemberRecord& record, int key_number) {
  // The kind byte at offset 6 lies inside the scrambled range, so it can only be read after
  // unscrambling. UnscrambledCopy clears the flag, so the recursion goes one level deep.
  if (record.Scrambled()) {
    return MemberKey(UnscrambledCopy(record, record.size()), key_number);
  }
  // Kinds other than 1 and 200, such as 0, have no keys.
  switch (record.Kind()) {
    case fmt::kMemberKind:
      return Cut(MemberKindKey(record, key_number), kMaxKey);
    case fmt::kSecondKind:
      return Cut(SecondKindKey(record, key_number), kMaxKey);
    default:
      return {};
  }
}

void ApplyMemberReadFixes(MemberRecord& record) {
  // Records of kind 0 or 200 keep every byte.
  if (record.Kind() != fmt::kMemberKind) return;
  const std::uint8_t status = record.StatusCode();
  // A status of 243 becomes 1; any other status, 0 included, stays as read.
  if (std::find(std::begin(fmt::kStatusCodesReadAsOne), std::end(fmt::kStatusCodesReadAsOne), status) !=
      std::end(fmt::kStatusCodesReadAsOne)) {
    record.SetStatusCode(1);
  }
  // Clears 162 bytes, 2075 to 2236 inclusive, which is the tail of the 2237-byte stored kind-1
  // length.
  std::memset(record.data() + fmt::kClearedFrom, 0, fmt::kClearedTo - fmt::kClearedFrom + 1);
  // Setting the mark makes this step run once: a record already marked 237 keeps its upgrade
  // option.
  if (record.UpgradeMark() != fmt::kUpgradeMarkValue) {
    record.data()[fmt::kUpgradeMark] = fmt::kUpgradeMarkValue;
    record.data()[fmt::kUpgradeOption] = 1;
  }
}

}  // namespace zoz::hostdata
