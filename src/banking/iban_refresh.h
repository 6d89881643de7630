// The IBAN refresh of a converted record: after the conversion gave a
// record a new bank code and account from an old-new line without a BIC,
// BIC and IBAN (and for a bank connection block the bank name) are derived
// anew. Only the fields named change; the caller writes the record back.
#pragma once

#include "banking/iban.h"
#include "hostdata/bank_details.h"
#include "hostdata/member.h"

namespace zoz::banking {

// A club account's or a bookkeeping party's bank connection. Nothing
// changes when the bank code as a number is 1 or less or the account below
// 10. Otherwise: Bic := the derived BIC, empty when it is missing or
// malformed; Iban := the derived IBAN, empty when the account is invalid
// or ambiguous, the bank code is unknown (or below 10 000 000) or no IBAN
// may be built, so no IBAN with bank code 00000000 is ever stored;
// BankName := the directory's name of the IBAN's bank code, cut to 27
// characters (empty when unknown). BankCode and AccountNumber stay.
void RefreshBankDetails(IbanDeriver& deriver, hostdata::BankDetails& details);

// A member's BIC and IBAN: both emptied, then set from the derivation for
// the bank code (trimmed, right-aligned in 8 places with zeros) and the
// account (ten digits) unless the bank code is unknown, no IBAN may be
// built, the account is invalid or ambiguous, or the BIC is missing; and
// only for a bank code above 10 000 000 and an account of 10 or more.
// BankCode, AccountNumber and BankName stay.
void RefreshMemberIban(IbanDeriver& deriver, hostdata::MemberRecord& member);

}  // namespace zoz::banking
