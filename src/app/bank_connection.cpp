/*
 * Performs one bank-connection conversion in two independent steps. A mapping lookup, by IBAN
 * first and then by account, may rewrite code, account, BIC and IBAN. A separate rule then
 * compares the result against the configured new bank and may rewrite the bank name, whether the
 * lookup hit or not.
 */
#include "app/bank_connection.h"

namespace zoz::app {
namespace {

constexpr std::size_t kFullBicLength = 11;
constexpr int kBankCodeDigits = 8;

Text NameForComparison(std::string_view name) {
  return UpperText(TransliterateUmlauts(TrimText(name)));
}

// Trimmed texts equal, a non-empty setting required.
bool MatchesSetting(std::string_view field, std::string_view setting) {
  const Text wanted = TrimText(setting);
  return !wanted.empty() && TrimText(field) == wanted;
}

}  // namespace

bool ConvertBankConnection(MappingDatabase& mapping, const Settings& settings, BankFields& fields,
                           const IbanRefresh& refresh, bool club_account) {
  bool changed = false;
  const bool have_name = !TrimText(settings.new_bank_name).empty();
  // The name is cut once here, so both the club-account branch and the name rule write the same
  // value of at most 27 characters.
  const Text new_name = settings.new_bank_name.substr(0, kRecordBankNameLength);

  MappingRecord m;
  int hit = mapping.FindByIban(fields.bic, fields.iban, m);
  if (hit == kMappingNotFound) hit = mapping.FindByAccount(fields.bank_code, fields.account, m);
  if (hit != kMappingNotFound) {
    fields.bank_code = BlanksToZeros(FormatNumber(m.NewCode(), kBankCodeDigits, false));
    fields.account = m.NewAccount();
    fields.bic = m.NewBic();
    fields.iban = m.NewIban();
    if (club_account && have_name) fields.bank_name = new_name;
    // A mapping's new BIC that is not exactly 11 characters, such as an 8-character one, leaves
    // BIC and IBAN empty for the record kind's refresh to recompute; an empty refresh leaves them
    // empty.
    if (m.NewBic().size() != kFullBicLength) {
      fields.bic.clear();
      fields.iban.clear();
      if (refresh) refresh(fields);
    }
    changed = true;
  }

  if (have_name && (MatchesSetting(fields.bank_code, settings.new_bank_code) ||
                    MatchesSetting(fields.bic, settings.new_bank_bic))) {
    // The normalized comparison keeps a name that differs only in case, written-out umlauts or
    // outer blanks, so it is neither rewritten nor counted as changed.
    if (NameForComparison(fields.bank_name) != NameForComparison(settings.new_bank_name)) {
      fields.bank_name = new_name;
      changed = true;
    }
  }
  return changed;
}

}  // namespace zoz::app
