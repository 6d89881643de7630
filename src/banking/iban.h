// IBAN derivation for German accounts.
//
// An IbanDeriver turns a bank code and account number into the bank code,
// account, BIC and IBAN a payment must carry: it follows the bank
// directory's successors, applies the IBAN rule records of the SEPA
// directory and the built-in IBAN rules (iban_rules.h), lets the account's
// check-digit method decide whether the account must be extended by its
// omitted sub-account digits, and builds the IBAN. What it did and why it
// may have refused is reported in IbanResult::status and the two-digit code.
//
// The deriver holds the two directories (opened on first use, held in
// memory, see bank_directory.h and sepa_directory.h) and a check-digit
// checker; it keeps no other state between calls. It uses the caller's
// storage engine and leaves the engine's status pair as it found it; the
// directories' opens change the engine's extension settings as described
// in their headers. Not thread-safe: one deriver per thread of use.
#pragma once

#include <cstdint>
#include <string_view>

#include "banking/bank_directory.h"
#include "banking/check_digits.h"
#include "banking/sepa_directory.h"
#include "common/text.h"

namespace zoz::storage {
class Storage;
}

namespace zoz::banking {

// Bits of IbanResult::status.
namespace iban_status {
inline constexpr std::uint64_t kNoIban = 0x1;               // no IBAN may be built (rule or rule record)
inline constexpr std::uint64_t kBankCodeReplaced = 0x2;     // bank code replaced by a rule record
inline constexpr std::uint64_t kBicFromRule = 0x4;          // BIC taken from a rule record
inline constexpr std::uint64_t kBankUnknown = 0x8;          // not in the directory, or below 10 000 000
inline constexpr std::uint64_t kSuccessorUsed = 0x10;       // the bank's successor bank code is used
inline constexpr std::uint64_t kBicMissing = 0x20;          // BIC missing or neither 8 nor 11 characters
inline constexpr std::uint64_t kBankDeleted = 0x40;         // marked deleted in the directory
inline constexpr std::uint64_t kAccountInvalid = 0x100;     // check digit, length or rule
inline constexpr std::uint64_t kAccountExtended = 0x200;    // extended by its sub-account digits
inline constexpr std::uint64_t kAmbiguous = 0x800;          // valid as passed and extended, undecided
inline constexpr std::uint64_t kReplacementAccount = 0x1000;  // with 0x20000
inline constexpr std::uint64_t kDeletionAnnounced = 0x2000;
inline constexpr std::uint64_t kResolvedExtended = 0x8000;  // a rule chose the extended account
inline constexpr std::uint64_t kResolvedAsPassed = 0x10000;  // a rule chose the account as passed
inline constexpr std::uint64_t kReplacementAccountUsed = 0x20000;
inline constexpr std::uint64_t kBankCodeChanged = 0x40000;  // the IBAN's bank code differs from the one passed in
}  // namespace iban_status

// The result of one derivation. Texts are Windows-1252; codes are digits.
struct IbanResult {
  Text bank_code_in;   // the bank code passed in, trimmed (8)
  Text bank_code_out;  // the bank code in the IBAN (8)
  Text account_in;     // the account passed in, ten digits
  Text account_out;    // the account in the IBAN (10)
  Text bic_in;         // the directory's BIC of bank_code_out at the start (11)
  Text bic_out;        // the BIC delivered (11)
  Text iban;           // 22 characters, or empty when none was built
  std::uint64_t status = 0;   // iban_status bits
  std::uint64_t actions = 0;  // actions collected from rule records
  std::uint8_t check_flags = 0;  // AccountChecker::LastCheckFlags of the check that counts
  Text code;           // two-digit status code
  Text method_code;    // the bank's check-digit method code

  // Every field emptied (text capacity kept for the next derivation).
  void Clear();
};

class IbanDeriver {
 public:
  // engine must be started and outlive the deriver; the directories lie in
  // app_data_directory (Windows-1252; see BankDirectory).
  IbanDeriver(storage::Storage& engine, std::string_view app_data_directory);
  ~IbanDeriver();
  IbanDeriver(const IbanDeriver&) = delete;
  IbanDeriver& operator=(const IbanDeriver&) = delete;

  // Derives for bank_code (at most 8 characters used, trimmed) and account
  // (trimmed, normalised to ten digits) into result, which is cleared
  // first. Never fails: a missing directory, bank or rule shows in
  // result.status and result.code; without an IBAN result.iban is empty.
  void IbanFromAccount(std::string_view bank_code, std::string_view account, IbanResult& result);

  BankDirectory& Banks() { return banks_; }
  SepaDirectory& Rules() { return rules_; }
  // The checker of the last derivation (C7Bits, LastCheckFlags).
  AccountChecker& Checker() { return checker_; }

 private:
  storage::Storage& engine_;
  BankDirectory banks_;
  SepaDirectory rules_;
  AccountChecker checker_;
};

// "DE", the check digits and the basic bank account number: the bank code
// trimmed, cut to 8 characters and right-aligned in 8 places with leading
// zeros, followed by the account normalised to ten digits (22 characters).
Text BuildIban(std::string_view bank_code, std::string_view account);

// The two check digits (ISO 7064 MOD 97-10) of an IBAN text: characters
// other than A-Z and 0-9 are dropped; empty when nothing is left or the
// first two are not both letters. The check digits in the text play no
// part.
Text IbanCheckDigits(std::string_view iban);

}  // namespace zoz::banking
