/*
 * Converts bank directory records and IBAN rule records to and from their fixed byte layouts, and
 * builds the bank directory's key and a directory's fileblock name. Each Encode starts from a
 * zero-filled buffer and writes every field at its offset through Store or StoreShort. Each Decode
 * reads the same offsets back through Load or LoadShort. The two stay symmetric only while both
 * use the same offset and capacity constants. Numbers are little-endian on any host, and short
 * strings are cut to their capacity when written and when read.
 */
#include "banking/directory_format.h"

#include <algorithm>
#include <cstring>

#include "common/text.h"

namespace zoz::banking::format {
namespace {

template <typename T>
T Load(const std::uint8_t* p) {
  // Stored little-endian; assembled byte by byte so the host order does not matter.
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  // The cast keeps only T's low bytes, so the int16 bytes FF FF come back as -1.
  return static_cast<T>(v);
}

// Widening to 64 bits sign-extends a negative value, and only the low sizeof(T) bytes are written,
// lowest first: an int32 of -2 is stored as FE FF FF FF.
template <typename T>
void Store(std::uint8_t* p, T value) {
  const auto v = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A short string of the given capacity at p: never more than capacity
// characters, whatever the length byte says.
Text LoadShort(const std::uint8_t* p, std::size_t capacity) {
  const std::size_t n = std::min<std::size_t>(p[0], capacity);
  return Text(reinterpret_cast<const char*>(p + 1), n);
}

// Text longer than capacity is cut without notice, and the length byte holds what was copied: with
// capacity 11, a 14-character text stores length 11 and its first 11 characters. Bytes after the
// copied ones keep what the buffer held, which the encoders zero-fill.
void StoreShort(std::uint8_t* p, std::string_view text, std::size_t capacity) {
  const std::size_t n = std::min(text.size(), capacity);
  p[0] = static_cast<std::uint8_t>(n);
  std::memcpy(p + 1, text.data(), n);
}

}  // namespace

BankDirectoryRecord DecodeBankRecord(const BankRecordBytes& b) {
  BankDirectoryRecord rec;
  rec.bank_code = Load<std::int32_t>(&b[kBankCodeOffset]);
  // Only the first 30 of the up to 58 stored name characters are read back, so a longer full name
  // does not survive a round trip through this record.
  rec.name = LoadShort(&b[kBankNameOffset], kBankNameReadLength);
  rec.method_number = Load<std::int16_t>(&b[kMethodNumberOffset]);
  rec.method_code = LoadShort(&b[kMethodCodeOffset], kMethodCodeCapacity);
  rec.bic = LoadShort(&b[kBicOffset], kBicCapacity);
  rec.deletion_announced = b[kDeletionOffset];
  rec.successor = Load<std::int32_t>(&b[kSuccessorOffset]);
  rec.change_marker = static_cast<char>(b[kChangeMarkerOffset]);
  rec.iban_rule = Load<std::int16_t>(&b[kIbanRuleOffset]);
  return rec;
}

BankRecordBytes EncodeBankRecord(const BankDirectoryRecord& rec, std::string_view name) {
  // b{} zero-fills the record, so every unlisted byte and the unused tail of each short string
  // stay 0, as the layout requires.
  BankRecordBytes b{};
  Store(&b[kBankCodeOffset], rec.bank_code);
  // The name comes from the separate argument, not from rec.name, so up to 58 characters are
  // stored even though a decoded record keeps 30.
  StoreShort(&b[kBankNameOffset], name, kBankNameCapacity);
  Store(&b[kMethodNumberOffset], rec.method_number);
  StoreShort(&b[kMethodCodeOffset], rec.method_code, kMethodCodeCapacity);
  StoreShort(&b[kBicOffset], rec.bic, kBicCapacity);
  b[kDeletionOffset] = rec.deletion_announced;
  Store(&b[kSuccessorOffset], rec.successor);
  b[kChangeMarkerOffset] = static_cast<std::uint8_t>(rec.change_marker);
  Store(&b[kIbanRuleOffset], rec.iban_rule);
  return b;
}

storage::Key BankKey(std::int32_t bank_code, int k) {
  // Bank code 10020030 with a secondary entry (k 2) gives LongToKey(100200302). Each bank code
  // therefore has one key for its main entry and one key shared by all its secondary entries. The
  // largest eight-digit code times ten still fits in int32.
  return storage::Key(1, kCountryGermany) + storage::LongToKey(bank_code * 10 + k);
}

// Mirrors EncodeRuleRecord field for field; the single-byte digit counts come back as 0 to 255.
IbanRuleRecord DecodeRuleRecord(const RuleRecordBytes& b) {
  IbanRuleRecord rec;
  rec.record_type = b[kRuleTypeOffset];
  rec.method_code = LoadShort(&b[kRuleMethodCodeOffset], kMethodCodeCapacity);
  rec.bank_code = Load<std::int32_t>(&b[kRuleBankCodeOffset]);
  rec.replacement_bank_code = Load<std::int32_t>(&b[kRuleReplacementBankOffset]);
  rec.replacement_bic = LoadShort(&b[kRuleBicOffset], kBicCapacity);
  rec.first_account = Load<std::int64_t>(&b[kRuleFirstAccountOffset]);
  rec.last_account = Load<std::int64_t>(&b[kRuleLastAccountOffset]);
  rec.flags = Load<std::uint64_t>(&b[kRuleFlagsOffset]);
  rec.min_digits = b[kRuleMinDigitsOffset];
  rec.max_digits = b[kRuleMaxDigitsOffset];
  rec.required_digits = b[kRuleRequiredDigitsOffset];
  rec.bank_code_pattern = LoadShort(&b[kRuleBankPatternOffset], kRuleBankPatternCapacity);
  rec.account_pattern = LoadShort(&b[kRuleAccountPatternOffset], kRuleAccountCapacity);
  rec.replacement_account = LoadShort(&b[kRuleReplacementAccountOffset], kRuleAccountCapacity);
  rec.second_method_code = LoadShort(&b[kRuleSecondMethodOffset], kMethodCodeCapacity);
  rec.iban_rule = Load<std::int16_t>(&b[kRuleIbanRuleOffset]);
  return rec;
}

RuleRecordBytes EncodeRuleRecord(const IbanRuleRecord& rec) {
  RuleRecordBytes b{};
  b[kRuleTypeOffset] = rec.record_type;
  StoreShort(&b[kRuleMethodCodeOffset], rec.method_code, kMethodCodeCapacity);
  Store(&b[kRuleBankCodeOffset], rec.bank_code);
  Store(&b[kRuleReplacementBankOffset], rec.replacement_bank_code);
  StoreShort(&b[kRuleBicOffset], rec.replacement_bic, kBicCapacity);
  Store(&b[kRuleFirstAccountOffset], rec.first_account);
  Store(&b[kRuleLastAccountOffset], rec.last_account);
  Store(&b[kRuleFlagsOffset], rec.flags);
  b[kRuleMinDigitsOffset] = rec.min_digits;
  b[kRuleMaxDigitsOffset] = rec.max_digits;
  b[kRuleRequiredDigitsOffset] = rec.required_digits;
  StoreShort(&b[kRuleBankPatternOffset], rec.bank_code_pattern, kRuleBankPatternCapacity);
  StoreShort(&b[kRuleAccountPatternOffset], rec.account_pattern, kRuleAccountCapacity);
  StoreShort(&b[kRuleReplacementAccountOffset], rec.replacement_account, kRuleAccountCapacity);
  StoreShort(&b[kRuleSecondMethodOffset], rec.second_method_code, kMethodCodeCapacity);
  Store(&b[kRuleIbanRuleOffset], rec.iban_rule);
  return b;
}

Text DirectoryFileBlockName(std::string_view app_data_directory, std::string_view name) {
  constexpr std::size_t kMaxDirectoryLength = 200;
  const std::string_view dir = app_data_directory.substr(0, kMaxDirectoryLength);
  // A directory of two characters or fewer, such as an empty one or a bare drive like C:, yields
  // the bare name. Otherwise, for C:\data and BLZ, the result is AddBackslash of C:\data followed
  // by BLZ.
  if (dir.size() <= 2) return Text(name);
  return AddBackslash(dir) + Text(name);
}

}  // namespace zoz::banking::format
