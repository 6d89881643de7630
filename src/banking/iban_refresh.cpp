/*
 * Refreshes the BIC, IBAN and (for bank details) bank name of converted records. It runs one
 * derivation through the caller's IbanDeriver, copies the output fields into the record, then
 * blanks the IBAN or BIC wherever the status bits refuse them; the caller writes the record back.
 */
#include "banking/iban_refresh.h"

#include "common/text.h"

namespace zoz::banking {
namespace {

namespace st = iban_status;

constexpr std::size_t kBankNameLength = 27;
constexpr std::int32_t kMinBankCode = 10'000'000;
// The bank code's place in a German IBAN, and the code no bank has.
constexpr std::size_t kIbanBankCodeOffset = 4;
constexpr std::string_view kNoBankCode = "00000000";

std::int64_t NumberOf(std::string_view text) { return TextToInt(TrimText(text)); }

}  // namespace

void RefreshBankDetails(IbanDeriver& deriver, hostdata::BankDetails& details) {
  const Text bank_code = details.BankCode();
  const Text account = details.AccountNumber();
  // Both values are trimmed and read as numbers first, so a bank code of "1" or an account of "9"
  // leaves the record untouched.
  if (NumberOf(bank_code) <= 1 || NumberOf(account) < 10) return;
  IbanResult result;
  deriver.IbanFromAccount(bank_code, account, result);
  details.SetBic(result.bic_out);
  details.SetIban(result.iban);
  // Looked up by the output bank code, so a replaced or successor bank supplies its own name.
  details.SetBankName(deriver.Banks().BankNameOf(result.bank_code_out).substr(0, kBankNameLength));
  // An IBAN of an unknown bank (bank code 00000000) or one the rules
  // forbid never goes into a record.
  const bool no_iban = (result.status & (st::kAccountInvalid | st::kAmbiguous | st::kBankUnknown | st::kNoIban)) != 0 ||
                       (result.iban.size() >= kIbanBankCodeOffset + kNoBankCode.size() &&
                        result.iban.compare(kIbanBankCodeOffset, kNoBankCode.size(), kNoBankCode) == 0);
  if (no_iban) details.SetIban("");
  if ((result.status & st::kBicMissing) != 0) details.SetBic("");
}

void RefreshMemberIban(IbanDeriver& deriver, hostdata::MemberRecord& member) {
  // Emptied before deriving, so the early return on a refused derivation leaves both fields empty.
  member.SetBic("");
  member.SetIban("");
  const Text account = AccountDigits10(member.AccountNumber());
  const Text bank_code = ReplaceChar(FitText(TrimText(member.BankCode()), 8, 'R'), ' ', '0');
  IbanResult result;
  deriver.IbanFromAccount(bank_code, account, result);
  constexpr std::uint64_t kRefused =
      st::kBankUnknown | st::kNoIban | st::kAccountInvalid | st::kAmbiguous | st::kBicMissing;
  if ((result.status & kRefused) != 0) return;
  // Strictly above 10 000 000: the bank code 10000000 itself gets neither BIC nor IBAN.
  if (NumberOf(bank_code) > kMinBankCode && NumberOf(account) >= 10) {
    member.SetBic(result.bic_out);
    member.SetIban(result.iban);
  }
}

}  // namespace zoz::banking
