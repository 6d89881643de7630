// The working state of one IBAN derivation and the steps that act on it:
// the IBAN rule records of the SEPA directory and the built-in IBAN rules
// (private to banking; iban.h is the public side).
//
// Rule-record flags (the record's flag field):
//   0x1, 0x2   when the record matches: no IBAN
//   0x4        when the record matches: replace bank code and BIC, then
//              collect the record's actions
//   0x10       makes 0x1 / 0x2 conditional: they forbid only when the bank
//              code passed in differs from the replacement bank code and
//              the bank's method code equals the record's second method code
//   0x20       length rule: the account's significant digits are compared
//              with the record's required digits
//   0x40       an account-circle entry for FindBankByAccountRange
//   0x8, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x20000, 0x40000,
//   0x80000, 0x100000  actions, collected into IbanResult::actions and
//              acted on by the derivation's decision on the account
//   0x4000     the account is invalid
//   0x10000    the account is taken as passed, or replaced by the record's
//              replacement account
// Other record types and flag bits have no effect.
#pragma once

#include <cstdint>
#include <string_view>

#include "banking/bank_directory.h"
#include "banking/check_digits.h"
#include "banking/iban.h"
#include "banking/sepa_directory.h"
#include "common/text.h"

namespace zoz::banking {

namespace rule_flags {
inline constexpr std::uint64_t kNoIban = 0x1;
inline constexpr std::uint64_t kNoIbanToo = 0x2;
inline constexpr std::uint64_t kReplaceBank = 0x4;
inline constexpr std::uint64_t kConditional = 0x10;
inline constexpr std::uint64_t kLengthRule = 0x20;
inline constexpr std::uint64_t kAccountCircle = 0x40;
inline constexpr std::uint64_t kInvalid = 0x4000;
inline constexpr std::uint64_t kAsPassedOrReplaced = 0x10000;
// Collected by a record that replaces the bank code.
inline constexpr std::uint64_t kReplacementActions =
    0x40000 | 0x100 | 0x200 | 0x20000 | 0x80000 | 0x100000 | 0x400 | 0x800 | 0x1000 | 0x2000 | 0x8;
// Collected by a record selected by check-digit method.
inline constexpr std::uint64_t kMethodActions =
    0x100 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x2000 | 0x20000 | 0x80000 | 0x100000;
}  // namespace rule_flags

// Actions as the decision on the account reads them.
namespace action {
inline constexpr std::uint64_t kForbidden = 0x2;  // set by rule 42
inline constexpr std::uint64_t kAsPassedIfBoth = 0x100;
inline constexpr std::uint64_t kExtendTwoIfBoth = 0x200;
inline constexpr std::uint64_t kExtendThreeIfBoth = 0x400;
inline constexpr std::uint64_t kAsPassed = 0x800;
inline constexpr std::uint64_t kExtendTwo = 0x1000;
inline constexpr std::uint64_t kExtendThree = 0x2000;
inline constexpr std::uint64_t kInvalid = 0x4000;
inline constexpr std::uint64_t kAmbiguous = 0x8000;
inline constexpr std::uint64_t kKeepAccount = 0x10000;
inline constexpr std::uint64_t kExtendTwoUnlessEnds00 = 0x20000;
inline constexpr std::uint64_t kSavingsBank = 0x40000;
inline constexpr std::uint64_t kAsPassedIfEnds00 = 0x80000;
inline constexpr std::uint64_t kAsPassedIfBothAlways = 0x100000;
}  // namespace action

// The working variables of one call, shared by its steps.
struct DerivationState {
  Text input_account;    // as passed, ten digits; a replacement account replaces it
  Text work_account;     // the account being derived
  Text pattern_account;  // for the account-pattern tests
  std::int64_t account_value = 0;  // input_account as a number, for the range tests
  int check_result = 0;  // kAccountInvalid, kAccountValid, kAccountExtended, kAccountValidBoth
  int rule_number = 0;   // IBAN rule of the bank code passed in
  int method_number = -1;
  Text bank_method_code;  // of the bank code passed in; "ZZ" at the start
  bool deletion_announced = false;
  const BankDirectoryRecord* bank_record = nullptr;  // the last looked up; never null
  int min_digits = 0;  // limits of significant digits from rule records; 0: none
  int max_digits = 0;
  bool extended = false;
  bool rule_actions_taken = false;
};

// One derivation: the result, the state and the sources both are filled from.
class Derivation {
 public:
  Derivation(BankDirectory& banks, SepaDirectory& rules, AccountChecker& checker, IbanResult& out)
      : banks_(banks), rules_(rules), checker_(checker), result(out) {}

  // Applies one IBAN rule record (length rules of the bank-code-pattern and
  // rule-number scans enabled). False when the record forbade an IBAN; the
  // calling scan then stops.
  bool ApplyRuleRecord(const IbanRuleRecord& rec, bool length_rules);
  // The first account-circle entry whose range holds the account passed in
  // takes effect: its bank code becomes the output's. True when one did.
  bool FindBankByAccountRange();
  // The built-in rules by rule number and bank code; the new check result.
  int ApplyBuiltInRules(int method, std::string_view bank_code, int check_result);
  // kAccountInvalid into status when the output account's digits fall
  // outside the limits rule records set.
  void CheckAccountLength();

  // Looks the main entry of bank_code up; state.bank_record is it, or an
  // empty record when there is none.
  bool FindBank(std::string_view bank_code);
  // The lookups of the bank code passed in and of the code its IBAN goes
  // to, in one: as FindBank(bank_code) followed by FindBank(the route's
  // out_code); state.bank_record is the second one's record.
  BankDirectory::Route FindRoute(std::string_view bank_code);
  // Whether the SEPA directory is open (opening it when it is not).
  bool OpenRules();
  // Leaves the engine's extension settings as the last directory call of
  // the derivation would have left them had every call opened its
  // directory anew; the directories are opened for real only when they are
  // not open yet.
  void SettleExtensions();
  // CheckAccountNumber; a repetition of the check just run gives the same
  // answer (and leaves the checker's state as that check left it) without
  // running the method again.
  int Check(int method, std::string_view bank_code, Text& account);

  BankDirectory& Banks() { return banks_; }
  SepaDirectory& Rules() { return rules_; }
  AccountChecker& Checker() { return checker_; }

 private:
  BankDirectory& banks_;
  SepaDirectory& rules_;
  AccountChecker& checker_;
  // The directories' open state within this derivation.
  enum class Opened { kNotTried, kOpen, kFailed };
  Opened banks_opened_ = Opened::kNotTried;
  Opened rules_opened_ = Opened::kNotTried;
  // Which directory's open call came last, and whether that call found the
  // directory open (then only its extension settings need repeating).
  enum class LastOpen { kNone, kBanks, kRulesFoundOpen, kRulesOpenedForReal };
  LastOpen last_open_ = LastOpen::kNone;
  // The last account check, repeated without running it again when asked
  // for the same account, method and bank code.
  struct CheckMemo {
    bool valid = false;
    int method = 0;
    std::size_t bank_length = 0;
    char bank_code[8] = {};
    char account_in[10] = {};  // accounts of ten characters only
    char account_out[10] = {};
    int result = 0;
  } memo_;

 public:
  IbanResult& result;
  DerivationState state;
};

// The digits left of an account after normalising to ten digits and
// removing leading zeros (0 for an account of zeros).
int SignificantDigits(std::string_view account);
// Both exactly 8 characters, and every character equal or '?' in pattern.
bool MatchBankCodePattern(std::string_view bank_code, std::string_view pattern);
// pattern exactly 10 characters, and every character of account equal to
// the pattern's at its place or '?' there.
bool MatchAccountPattern(std::string_view account, std::string_view pattern);
// The ten-digit account as a number.
std::int64_t AccountValue(std::string_view account);

}  // namespace zoz::banking
