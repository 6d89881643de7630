/*
 * Reads and writes the bank code and bank name of a kind-30 global record through HostRecord's
 * short-string helpers, gives the stored length for each global kind, and builds the record's only
 * key from its trimmed bank code.
 */
#include "hostdata/bank_codes.h"

#include "common/text.h"

namespace zoz::hostdata {
namespace {

namespace fmt = bank_code_format;

// Bytes unscrambled to build the key of a record held scrambled.
constexpr std::size_t kKeyBytes = 128;

}  // namespace

Text BankCodeRecord::BankCode() const { return ShortStringAt(fmt::kBankCode, fmt::kBankCodeCapacity); }
void BankCodeRecord::SetBankCode(std::string_view text) {
  SetShortStringAt(fmt::kBankCode, fmt::kBankCodeCapacity, text);
}
Text BankCodeRecord::BankName() const { return ShortStringAt(fmt::kBankName, fmt::kBankNameCapacity); }
void BankCodeRecord::SetBankName(std::string_view text) {
  SetShortStringAt(fmt::kBankName, fmt::kBankNameCapacity, text);
}

std::size_t GlobalStoredLength(std::uint8_t kind) {
  return kind == fmt::kBankCodeKind ? fmt::kStoredLength : 0;
}

storage::Key BankCodeKey(const BankCodeRecord& record) {
  // A scrambled record is keyed from an unscrambled copy of its first 128 bytes, which include the
  // bank code at 35.
  if (record.Scrambled()) return BankCodeKey(UnscrambledCopy(record, kKeyBytes));
  return storage::Key(1, static_cast<char>(fmt::kBankCodeKind)) +
         BlanksToZeros(FitText(TrimText(record.BankCode()), 8, 'R'));
}

}  // namespace zoz::hostdata
