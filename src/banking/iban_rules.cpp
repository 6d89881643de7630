/*
 * Implements the steps of one IBAN derivation on a shared Derivation: directory lookups that open
 * each directory at most once per derivation while remembering which open came last, so
 * SettleExtensions can restore the engine's extension settings afterwards; a one-entry memo around
 * the account check; the application of SEPA rule records; the account-circle search; the length
 * limits; and the built-in rules chosen by rule number and bank code. Steps communicate through
 * result and state, so a later step sees what an earlier one changed.
 */
#include "banking/iban_rules.h"

#include <array>
#include <cstring>

#include "banking/digit_text.h"
#include "common/text.h"
#include "storage/engine.h"

namespace zoz::banking {
namespace {

namespace st = iban_status;

constexpr std::int32_t kMinBankCode = 10'000'000;
constexpr int kMethodC7 = 179;

// Target of state.bank_record when a lookup finds nothing, keeping that pointer non-null.
const BankDirectoryRecord kNoBankRecord{};

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The account d1..dk removed and k zeros appended (as the check methods
// extend an account).
Text ShiftLeft(std::string_view account, std::size_t k) { return Text(account.substr(k)) + Text(k, '0'); }

// d_i of a ten-digit account (1-based).
char Digit(const Text& account, int i) { return account[static_cast<std::size_t>(i - 1)]; }

}  // namespace

// Example: "0001234567" has its first non-zero digit at index 3, giving 10 - 3 = 7; all zeros give
// 0.
int SignificantDigits(std::string_view account) {
  const Text digits = AccountDigits10(account);
  const std::size_t first = digits.find_first_not_of('0');
  return first == Text::npos ? 0 : static_cast<int>(digits.size() - first);
}

bool MatchBankCodePattern(std::string_view bank_code, std::string_view pattern) {
  if (bank_code.size() != 8 || pattern.size() != 8) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (pattern[i] != '?' && pattern[i] != bank_code[i]) return false;
  }
  return true;
}

// A shorter account is compared only over its own length, so "123" matches "12?4567890" as a
// prefix.
bool MatchAccountPattern(std::string_view account, std::string_view pattern) {
  if (pattern.size() != 10 || account.size() > 10) return false;
  for (std::size_t i = 0; i < account.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != account[i]) return false;
  }
  return true;
}

// Non-digits are skipped, so "12-34" gives 1234.
std::int64_t AccountValue(std::string_view account) {
  std::int64_t v = 0;
  for (char c : account) {
    if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
  }
  return v;
}

// Only kOpen skips the open, so after a failed open every later lookup tries again; last_open_ is
// set even then.
bool Derivation::FindBank(std::string_view bank_code) {
  if (banks_opened_ != Opened::kOpen) banks_opened_ = banks_.Open() ? Opened::kOpen : Opened::kFailed;
  last_open_ = LastOpen::kBanks;
  const BankDirectoryRecord* found =
      banks_opened_ == Opened::kOpen ? banks_.FindMainEntryOpen(bank_code) : nullptr;
  state.bank_record = found != nullptr ? found : &kNoBankRecord;
  return found != nullptr;
}

// With the directory closed, the route stays default-constructed and bank_record falls back to the
// empty record.
BankDirectory::Route Derivation::FindRoute(std::string_view bank_code) {
  if (banks_opened_ != Opened::kOpen) banks_opened_ = banks_.Open() ? Opened::kOpen : Opened::kFailed;
  last_open_ = LastOpen::kBanks;
  BankDirectory::Route route;
  if (banks_opened_ == Opened::kOpen) route = banks_.FindRouteOpen(bank_code);
  state.bank_record = route.out_entry != nullptr ? route.out_entry : &kNoBankRecord;
  return route;
}

// Distinguishes an already-open directory from a real open, since only the former needs its
// extension settings repeated by SettleExtensions.
bool Derivation::OpenRules() {
  if (rules_opened_ == Opened::kOpen) {
    last_open_ = LastOpen::kRulesFoundOpen;
    return true;
  }
  // A real open call: it leaves the extensions as they must be.
  rules_opened_ = rules_.Open() ? Opened::kOpen : Opened::kFailed;
  last_open_ = LastOpen::kRulesOpenedForReal;
  return rules_opened_ == Opened::kOpen;
}

// Banks use upper-case extensions and the rules lower-case; after a real rules open, or when
// nothing was opened, the engine is left as it is.
void Derivation::SettleExtensions() {
  storage::Storage& engine = banks_.Engine();
  switch (last_open_) {
    case LastOpen::kBanks:
      engine.SetDataExtension("DAT");
      engine.SetIndexExtension("IDX");
      break;
    case LastOpen::kRulesFoundOpen:
      engine.SetDataExtension("dat");
      engine.SetIndexExtension("idx");
      break;
    case LastOpen::kRulesOpenedForReal:
    case LastOpen::kNone:
      break;
  }
}

// On a memo hit the stored output account is copied over account and the stored result is
// returned; the checker is not called.
int Derivation::Check(int method, std::string_view bank_code, Text& account) {
  // Accounts of ten characters and bank codes of up to eight are
  // remembered; anything else is checked every time.
  constexpr std::size_t kAccount = sizeof memo_.account_in;
  const bool fits = account.size() == kAccount && bank_code.size() <= sizeof memo_.bank_code;
  if (fits && memo_.valid && memo_.method == method && memo_.bank_length == bank_code.size() &&
      std::memcmp(memo_.bank_code, bank_code.data(), bank_code.size()) == 0 &&
      std::memcmp(memo_.account_in, account.data(), kAccount) == 0) {
    std::memcpy(account.data(), memo_.account_out, kAccount);
    return memo_.result;
  }
  // The input is saved before the check because CheckAccountNumber may rewrite account in place.
  char given[kAccount];
  if (fits) std::memcpy(given, account.data(), kAccount);
  memo_.result = checker_.CheckAccountNumber(method, bank_code, account);
  // A check that changed the account's length, or an input that did not fit, invalidates the memo,
  // so the next call runs the check.
  memo_.valid = fits && account.size() == kAccount;
  if (memo_.valid) {
    memo_.method = method;
    memo_.bank_length = bank_code.size();
    std::memcpy(memo_.bank_code, bank_code.data(), bank_code.size());
    std::memcpy(memo_.account_in, given, kAccount);
    std::memcpy(memo_.account_out, account.data(), kAccount);
  }
  return memo_.result;
}

// Order matters: length rule, range or pattern match, digit limits, forbidding flags, bank
// replacement, BIC, actions, then the invalid and as-passed flags.
bool Derivation::ApplyRuleRecord(const IbanRuleRecord& rec, bool length_rules) {
  const std::uint64_t f = rec.flags;
  // Records this record's flags and forbids an IBAN; the false return stops the calling scan.
  auto forbid = [&] {
    result.actions |= f;
    result.status |= st::kNoIban;
    return false;
  };
  // Length rules: the special bank codes of the account-circle rules
  // take their bank code from the circle table.
  if (length_rules && (f & rule_flags::kLengthRule) != 0) {
    const int n = SignificantDigits(result.account_in);
    // With the required digit count, only the listed rule and bank-code pairs search the circle
    // table; rule 31 with any other count forbids.
    if (n == rec.required_digits) {
      const std::string_view bank = result.bank_code_in;
      const bool special = (rec.iban_rule == 31 && state.deletion_announced) ||
                           (rec.iban_rule == 32 && !state.deletion_announced) ||
                           (bank == "70020270" && rec.iban_rule == 33) ||
                           (bank == "60020290" && rec.iban_rule == 34) ||
                           (bank == "79020076" && rec.iban_rule == 35);
      // After a search that found nothing, the steps below go on with this
      // record (rec), never with whatever the search read last.
      if (special && FindBankByAccountRange()) return true;
    } else if (rec.iban_rule == 31) {
      return forbid();
    }
  }
  // A record matches by the account value's range or by its account pattern.
  const bool matches = (state.account_value >= rec.first_account && state.account_value <= rec.last_account) ||
                       MatchAccountPattern(state.pattern_account, rec.account_pattern);
  if (!matches) {
    // A length-rule record that does not match still forbids when the digit count equals its
    // required digits.
    if ((f & rule_flags::kLengthRule) != 0 && SignificantDigits(result.account_in) == rec.required_digits) {
      return forbid();
    }
    return true;
  }
  // Zero leaves a limit set by an earlier record; CheckAccountLength reads them at the end.
  if (rec.max_digits > 0) state.max_digits = rec.max_digits;
  if (rec.min_digits > 0) state.min_digits = rec.min_digits;
  if ((f & (rule_flags::kNoIban | rule_flags::kNoIbanToo | rule_flags::kConditional)) != 0) {
    // Without kConditional the forbidding flags always forbid; with it, only when both listed
    // conditions hold.
    const bool forbids = (f & rule_flags::kConditional) == 0 ||
                         (BankCodeValue(result.bank_code_in) != rec.replacement_bank_code &&
                          result.method_code == rec.second_method_code);
    if (forbids) return forbid();
  }
  if ((f & rule_flags::kReplaceBank) == 0) return true;

  // Below 10 000 000 the bank lookup is skipped, but the replacement BIC and actions below still
  // apply.
  if (rec.replacement_bank_code >= kMinBankCode) {
    result.status |= st::kBankCodeReplaced;
    result.bank_code_out = FormatBankCode(rec.replacement_bank_code);
    if (FindBank(result.bank_code_out)) {
      const BankDirectoryRecord& bank = *state.bank_record;
      if (result.bank_code_out != result.bank_code_in) result.status |= st::kBankCodeChanged;
      result.bic_out = bank.bic;
      result.method_code = bank.method_code;
      // The bank-specific bits are cleared and then set again from the replacement bank's own
      // record.
      result.status &= ~(st::kSuccessorUsed | st::kDeletionAnnounced | st::kBankDeleted);
      // A successor moves the output bank code on; bic_out and method_code stay those of the
      // replacement bank.
      if (bank.successor >= kMinBankCode) {
        result.bank_code_out = FormatBankCode(bank.successor);
        result.status |= st::kBankCodeChanged;
      } else if (bank.deletion_announced != 0) {
        result.status |= st::kDeletionAnnounced;
      }
      if (bank.change_marker == 'D') result.status |= st::kBankDeleted;
      result.status &= ~st::kAccountInvalid;
      // The working account is checked anew with the replacement bank's method after
      // kAccountInvalid has been cleared.
      state.check_result = Check(bank.method_number, result.bank_code_out, state.work_account);
    }
  }
  // A replacement BIC counts only at 8 or 11 characters after trimming; otherwise bic_out stays.
  const Text bic = TrimText(rec.replacement_bic);
  if (bic.size() == 8 || bic.size() == 11) {
    result.bic_out = bic;
    result.status |= st::kBicFromRule;
  }
  result.actions |= f & rule_flags::kReplacementActions;
  state.rule_actions_taken = true;
  if ((f & rule_flags::kInvalid) != 0) {
    result.status |= st::kAccountInvalid;
    state.rule_actions_taken = true;
    state.check_result = kAccountInvalid;
  }
  // The output account reverts to the one passed in; a replacement account is checked with the
  // current bank's method and becomes both the input and the working account, with account_value
  // recomputed for later range tests.
  if ((f & rule_flags::kAsPassedOrReplaced) != 0) {
    result.actions |= action::kKeepAccount;
    result.check_flags = 0;
    result.account_out = result.account_in;
    result.status &= ~st::kAccountInvalid;
    state.check_result = kAccountValid;
    const Text replacement = TrimText(rec.replacement_account);
    if (!replacement.empty()) {
      state.input_account = replacement;
      result.status |= st::kReplacementAccount | st::kReplacementAccountUsed;
      state.work_account = state.input_account;
      state.check_result = Check(state.bank_record->method_number, result.bank_code_out, state.work_account);
      state.input_account = state.work_account;
      state.account_value = AccountValue(state.input_account);
    }
    state.work_account = state.input_account;
    state.rule_actions_taken = false;
  }
  return true;
}

// Scans the rule records of the IBAN-rule record type; the bank code is replaced even when its
// lookup fails, in which case bic_out is left as it was.
bool Derivation::FindBankByAccountRange() {
  const std::int64_t v = AccountValue(result.account_in);
  for (const SepaDirectory::Entry& entry : rules_.Scan(1, Text(1, static_cast<char>(kIbanRuleRecordType)))) {
    const IbanRuleRecord& rec = *entry.record;
    if ((rec.flags & rule_flags::kAccountCircle) == 0 || v < rec.first_account || v > rec.last_account) continue;
    result.bank_code_out = FormatBankCode(rec.replacement_bank_code);
    if (FindBank(result.bank_code_out)) result.bic_out = state.bank_record->bic;
    result.status |= st::kBankCodeReplaced;
    result.status &= ~(st::kBankDeleted | st::kDeletionAnnounced);
    if (result.bank_code_out != result.bank_code_in) result.status |= st::kBankCodeChanged;
    return true;
  }
  return false;
}

// Leading zeros are stripped, but at least two digits always count: "0000000005" gives 2,
// "0000012345" gives 5.
void Derivation::CheckAccountLength() {
  const Text digits = AccountDigits10(result.account_out);
  std::size_t first = 0;
  while (digits.size() - first > 2 && digits[first] == '0') ++first;
  const int n = static_cast<int>(digits.size() - first);
  if ((state.min_digits != 0 && n < state.min_digits) || (state.max_digits != 0 && n > state.max_digits)) {
    result.status |= st::kAccountInvalid;
  }
}

// Works on state.work_account; a rule number without a case of its own falls through to the common
// handling.
int Derivation::ApplyBuiltInRules(int method, std::string_view bank_code, int check_result) {
  Text& account = state.work_account;
  // The account is ten digits already (every check leaves it so); the
  // normalisation only guards the digit tests.
  auto normalise = [&] { account = Digits10(account); };
  // Keeps account_value in step with the account.
  auto set_account = [&](Text value) {
    account = std::move(value);
    state.account_value = AccountValue(account);
  };
  // d4 removed, a zero in front.
  auto rule29 = [&] {
    // Example: "1230456789" has d1 = 1 and d4 = 0, so it becomes "123" + "456789", padded to
    // "0123456789".
    normalise();
    if (Digit(account, 1) != '0' && Digit(account, 4) == '0') {
      set_account(AccountDigits10(account.substr(0, 3) + account.substr(4)));
      check_result = kAccountExtended;
    }
  };
  auto common = [&] {
    // Valid-both turns into valid for bank codes ending 10111 or 10112; negative results are
    // returned without the bank-code rules.
    if (check_result == kAccountValidBoth &&
        (MatchBankCodePattern(bank_code, "???10111") || MatchBankCodePattern(bank_code, "???10112"))) {
      check_result = kAccountValid;
    }
    if (check_result < 0) return check_result;
    if (bank_code == "51210800") {
      rule29();
    } else if (bank_code == "20120100") {
      normalise();
      // Example: "0000123456" becomes "1000123456".
      if (StartsWith(account, "0000")) {
        set_account("1000" + account.substr(4));
        check_result = kAccountExtended;
      }
    }
    return check_result;
  };

  if (state.rule_number != 0 || bank_code == "51210800" || bank_code == "20120100") normalise();
  switch (state.rule_number) {
    case 5:
      // Above 999 999 999 means ten significant digits; then the extension is undone and the
      // account passed in counts as valid.
      if (check_result == kAccountExtended && method == 13 && AccountValue(account) > 999'999'999) {
        set_account(result.account_in);
        check_result = kAccountValid;
      }
      if (MatchBankCodePattern(bank_code, "???411??")) {
        result.bic_out = result.bic_in;
        result.status &= ~st::kBicFromRule;
      }
      return check_result;
    case 9:
      if (!StartsWith(account, "1116")) return common();
      // Example: "1116123456" becomes "3047123456" at the fixed bank code and BIC.
      set_account("3047" + account.substr(4));
      result.account_out = account;
      result.bank_code_out = "68351557";
      result.bic_out = "SOLADES1SFH";
      return kAccountExtended;
    case 20:
      if (method == kMethodC7 && checker_.C7Bits() == kC7Second) result.status |= st::kNoIban;
      return check_result;
    case 21: {
      // Only 6, 7, 9 or 10 significant digits are accepted; any other count marks the account
      // invalid.
      const int n = SignificantDigits(account);
      if (n != 6 && n != 7 && n != 9 && n != 10) {
        result.status |= st::kAccountInvalid;
        return kAccountInvalid;
      }
      return check_result;
    }
    case 29:
      rule29();
      return check_result;
    case 42: {
      bool keep = false;
      const int n = SignificantDigits(account);
      // Eight digits are kept when d6 is 0 or d3..d10 lies in either range, but never when d6 and
      // d7 are both 0; ten digits need d4 = d5 = 4 and a non-zero d6..d10; other counts are never
      // kept.
      if (n == 8) {
        if (Digit(account, 6) == '0') keep = true;
        const std::int64_t v = AccountValue(std::string_view(account).substr(2));
        if ((v >= 50'462'000 && v <= 50'463'999) || (v >= 50'469'000 && v <= 50'469'999)) keep = true;
        if (Digit(account, 6) == '0' && Digit(account, 7) == '0') keep = false;
      } else if (n == 10) {
        keep = Digit(account, 4) == '4' && Digit(account, 5) == '4' &&
               AccountValue(std::string_view(account).substr(5)) > 0;
      }
      if (!keep) {
        result.status |= st::kNoIban;
        result.actions |= action::kForbidden;
      }
      return check_result;
    }
    case 47:
      if (SignificantDigits(account) == 8) {
        // Example: "0012345678" becomes "1234567800".
        set_account(ShiftLeft(account, 2));
        check_result = kAccountExtended;
      }
      return check_result;
    case 49:
      if (bank_code != "30060010" && bank_code != "40060000" && bank_code != "57060000") return common();
      // Example: "1234987654" has d5 = 9 and is rotated to "9876541234".
      if (Digit(account, 5) == '9') {
        account = account.substr(4) + account.substr(0, 4);  // the account value stays
        result.actions |= action::kKeepAccount;
        result.check_flags = 0;
        return kAccountExtended;
      }
      return check_result;
    case 52:
      // Forbids unless a rule record already asked to keep the account.
      if ((result.actions & action::kKeepAccount) == 0) result.status |= st::kNoIban;
      return common();
    default:
      return common();
  }
}

}  // namespace zoz::banking
