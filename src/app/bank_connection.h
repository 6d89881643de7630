// The conversion of one bank connection, shared by the run's three passes
// (members, bookkeeping records, club accounts).
#pragma once

#include <functional>

#include "app/mapping_database.h"
#include "app/settings.h"
#include "common/text.h"

namespace zoz::app {

// Width of a record's bank-name field: the new bank's name is cut to it.
inline constexpr std::size_t kRecordBankNameLength = 27;

// The five fields of a record's bank connection, as the record holds them.
struct BankFields {
  Text bank_code;
  Text account;
  Text bank_name;
  Text bic;
  Text iban;

  friend bool operator==(const BankFields&, const BankFields&) = default;
};

// The IBAN refresh of the record kind: computes BIC and IBAN (for a bank
// details block the bank name too) from the new bank code and account.
using IbanRefresh = std::function<void(BankFields&)>;

// Converts fields in place; true when anything changed.
//  1. Lookup: FindByIban(BIC, IBAN) first, FindByAccount(bank code, account)
//     when that finds nothing.
//  2. On a hit: the new bank code (eight digits with leading zeros), account,
//     BIC and IBAN of the mapping; with club_account also the new bank's name
//     (cut to 27). When the mapping's new BIC is not exactly 11 characters,
//     BIC and IBAN are emptied and refresh fills them.
//  3. Bank name, hit or not: when the trimmed bank code equals the trimmed
//     NewBankCode, or the trimmed BIC the trimmed NewBankBic, and the bank
//     name differs from NewBankName in more than case, written-out umlauts
//     and blanks at the ends, the name becomes NewBankName (cut to 27).
// An empty setting never matches (an empty NewBankCode does not make every
// record without bank code the new bank's), and an empty NewBankName is never
// written.
bool ConvertBankConnection(MappingDatabase& mapping, const Settings& settings, BankFields& fields,
                           const IbanRefresh& refresh, bool club_account);

}  // namespace zoz::app
