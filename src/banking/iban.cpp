/*
 * Derives a German IBAN from a bank code and an account number, and builds IBANs and their check
 * digits. IbanDeriver::IbanFromAccount guards the storage engine's status and wraps the bank
 * directory, the rule directory, the checker and the caller's result in a Derivation. It then runs
 * IbanSteps over that Derivation. Start resets the result and fills the shared state; Derive looks
 * up the bank, applies rule records and settles the account; Finish builds the IBAN and rechecks
 * it; SetCode turns the collected status bits into a two-digit code. Each step reads what the
 * earlier ones left in the result and state. BuildIban and IbanCheckDigits need no directory and
 * compute the MOD 97-10 check digits directly.
 */
#include "banking/iban.h"

#include <array>

#include "banking/digit_text.h"
#include "banking/directory_format.h"
#include "banking/iban_rules.h"
#include "common/text.h"
#include "storage/engine.h"

namespace zoz::banking {
namespace {

namespace st = iban_status;

// The smallest eight-digit number; successors and out bank codes below it count as absent.
constexpr std::int32_t kMinBankCode = 10'000'000;
constexpr std::size_t kBankCodeLength = 8;
// Method code held until a bank is found; ScanMethodRecords never matches a record carrying this
// value.
constexpr std::string_view kNoMethodCode = "ZZ";

// Status bits to two-digit codes, in the order they are applied: the last
// set bit of the table decides.
struct CodeRow {
  std::uint64_t bit;
  const char* code;
};
// For example, a status with kAccountInvalid and kBicMissing gives 23, since kBicMissing's row
// comes later. A status with none of these bits keeps the default 00.
constexpr std::array<CodeRow, 13> kCodeTable = {{
    {st::kAccountExtended, "00"},
    {st::kSuccessorUsed, "13"},
    {st::kResolvedAsPassed, "51"},
    {st::kAccountInvalid, "11"},
    {st::kBankUnknown, "12"},
    {st::kNoIban, "12"},
    {st::kBankDeleted, "16"},
    {st::kDeletionAnnounced, "14"},
    {st::kBicMissing, "23"},
    {st::kAmbiguous, "50"},
    {st::kResolvedExtended, "49"},
    {st::kBankCodeChanged, "15"},
    {st::kReplacementAccountUsed, "01"},
}};

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
// Drops the first k characters and appends k zeros, keeping the length: ShiftLeft("0012345678", 2)
// is "1234567800".
Text ShiftLeft(std::string_view account, std::size_t k) { return Text(account.substr(k)) + Text(k, '0'); }

// MOD 97-10 of a text of digits and capital letters (A = 10 ... Z = 35),
// the remainder taken digit by digit, as equal to taking it in pieces.
int Mod97(std::string_view digits_and_letters) {
  int r = 0;
  for (char c : digits_and_letters) {
    if (c >= '0' && c <= '9') {
      r = (r * 10 + (c - '0')) % 97;
    } else {
      // A letter stands for two digits, hence r * 100. "DE" gives 13, then (13 * 100 + 14) % 97 =
      // 53. r stays below 97, so the sum never overflows int.
      const int v = c - 'A' + 10;
      r = (r * 100 + v) % 97;
    }
  }
  return r;
}

// value must be 0 to 99; IbanCheckDigits passes 98 minus a remainder below 97, which is 2 to 98.
Text TwoDigits(int value) { return Text{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)}; }

// The derivation's steps over one Derivation.
class IbanSteps {
 public:
  explicit IbanSteps(Derivation& d) : d_(d), r_(d.result), s_(d.state) {}

  // Finish runs only when Derive reaches an IBAN, but SetCode always runs, so a failed derivation
  // still gets the code of its status bits.
  void Run(std::string_view bank_code, std::string_view account) {
    Start(bank_code, account);
    if (Derive()) Finish();
    SetCode();
  }

 private:
  void Start(std::string_view bank_code, std::string_view account) {
    r_.Clear();
    // The bank code is trimmed and cut to eight characters. The account's Digits10 form goes into
    // three state slots that later steps change separately. work may be extended, pattern is what
    // account patterns match, and input is what the as-passed branches restore.
    Text code = Trimmed(bank_code);
    if (code.size() > kBankCodeLength) code.resize(kBankCodeLength);
    s_.input_account = Digits10(account);
    s_.work_account = s_.input_account;
    s_.pattern_account = s_.input_account;
    s_.account_value = AccountValue(s_.input_account);
    s_.bank_method_code = kNoMethodCode;
    r_.account_in = s_.input_account;
    r_.account_out = s_.input_account;
    r_.bank_code_in = std::move(code);
  }

  // Steps 2 to 18; false when the derivation ends without an IBAN.
  bool Derive() {
    // The bank code passed in, then the code its IBAN goes to.
    const BankDirectory::Route route = d_.FindRoute(r_.bank_code_in);
    // Without an entry the bank code was not found. The rule number is set to 0, so the scan by
    // IBAN rule looks for rule 0.
    if (route.entry != nullptr) {
      const BankDirectoryRecord& bank = *route.entry;
      r_.bank_code_out = *route.out_code;
      s_.method_number = bank.method_number;
      s_.bank_method_code = bank.method_code;
      s_.rule_number = bank.iban_rule;
      s_.deletion_announced = bank.deletion_announced != 0;
      // An eight-digit successor takes precedence over the deletion markers; a successor from 1 to
      // 9,999,999 sets none of these bits.
      if (bank.successor >= kMinBankCode) {
        r_.status |= st::kSuccessorUsed;
      } else if (bank.successor == 0) {
        if (s_.deletion_announced) r_.status |= st::kDeletionAnnounced;
        if (bank.change_marker == 'D') r_.status |= st::kBankDeleted;
      }
    } else {
      r_.status |= st::kBankUnknown;
      s_.rule_number = 0;
    }
    // The BIC comes from the route's out entry, the same route that gave bank_code_out.
    if (route.out_entry != nullptr) {
      r_.bic_in = route.out_entry->bic;
      r_.bic_out = route.out_entry->bic;
    }
    // The rule of the bank whose code goes into the IBAN (the successor's).
    if (s_.bank_record->iban_rule == 1) {
      r_.status |= st::kNoIban;
      return false;
    }
    r_.method_code = s_.bank_method_code;
    s_.check_result = d_.Check(s_.method_number, r_.bank_code_in, s_.work_account);

    // ScanRuleRecords runs between the first check and ApplyBuiltInRules, which takes that check's
    // result and returns the one used from here on.
    ScanRuleRecords();
    s_.check_result = d_.ApplyBuiltInRules(s_.method_number, r_.bank_code_in, s_.check_result);
    if (r_.status == st::kNoIban) return false;

    r_.account_out = s_.work_account;
    if (s_.check_result < 0) r_.status |= st::kAccountInvalid;
    r_.check_flags = d_.Checker().LastCheckFlags();
    // An out code whose value is below 10,000,000, such as 1234567, marks the bank unknown even
    // when a route was found.
    if (BankCodeValue(r_.bank_code_out) < kMinBankCode) r_.status |= st::kBankUnknown;
    r_.bic_out = Trimmed(r_.bic_out);
    // An eight-character BIC is padded to eleven with XXX. Any length other than 8 or 11, an empty
    // BIC included, sets kBicMissing and leaves the BIC as it is.
    if (r_.bic_out.size() != 8 && r_.bic_out.size() != 11) r_.status |= st::kBicMissing;
    if (r_.bic_out.size() == 8) r_.bic_out += "XXX";
    // An invalid account stops here, with kAccountInvalid already set, before the method records
    // and the account decisions run.
    if (s_.check_result < 0) return false;
    s_.extended = s_.check_result == kAccountExtended;

    ScanMethodRecords();
    DecideAccount();
    d_.CheckAccountLength();
    if ((r_.status & st::kAccountInvalid) != 0) return false;
    // An account valid both as passed and extended stays ambiguous unless it ended up extended.
    if (s_.check_result == kAccountValidBoth && !s_.extended) r_.status |= st::kAmbiguous;
    return true;
  }

  // Steps 19 to 23: the IBAN, and the account checked once more as it goes in.
  void Finish() {
    // The IBAN uses the out bank code, which can be a successor's, with the account as
    // DecideAccount left it.
    r_.iban = BuildIban(r_.bank_code_out, s_.work_account);
    s_.pattern_account = s_.work_account;
    // Unless kKeepAccount is among the actions, the account going into the IBAN is checked again
    // and check_flags are replaced, so the final kAccountInvalid reflects this second check.
    if ((r_.actions & action::kKeepAccount) == 0) {
      if (d_.FindBank(r_.bank_code_out)) s_.method_number = s_.bank_record->method_number;
      r_.method_code = s_.bank_record->method_code;
      s_.check_result = d_.Check(s_.method_number, r_.bank_code_in, s_.pattern_account);
      r_.check_flags = d_.Checker().LastCheckFlags();
    }
    if (s_.check_result < 0) r_.status |= st::kAccountInvalid;
    if (s_.extended) r_.status |= st::kAccountExtended;
    r_.account_out = s_.work_account;
  }

  void SetCode() {
    r_.code = "00";
    for (const CodeRow& row : kCodeTable) {
      if ((r_.status & row.bit) != 0) r_.code = row.code;
    }
  }

  // The three scans of the rule records: by bank-code pattern, by exact
  // bank code, by IBAN rule. Each stops at a record that forbids an IBAN.
  void ScanRuleRecords() {
    // A stop in one scan ends only that scan; the following scans still run. When OpenRules fails,
    // no record is applied and the derivation goes on with the bank's own data.
    SepaDirectory& rules = d_.Rules();
    if (!d_.OpenRules()) return;
    for (const SepaDirectory::Entry& e : rules.ScanBankCodePatterns()) {
      const Text& pattern = e.record->bank_code_pattern;
      // The pattern's first character is not part of the match, and a pattern of one character or
      // none is skipped.
      if (pattern.size() <= 1 || !MatchBankCodePattern(r_.bank_code_in, std::string_view(pattern).substr(1))) {
        continue;
      }
      if (!d_.ApplyRuleRecord(*e.record, true)) break;
    }
    for (const SepaDirectory::Entry& e : rules.ScanBankCode(BankCodeValue(r_.bank_code_in))) {
      if (!d_.ApplyRuleRecord(*e.record, false)) break;
    }
    for (const SepaDirectory::Entry& e : rules.ScanIbanRule(s_.rule_number)) {
      if (!d_.ApplyRuleRecord(*e.record, true)) break;
    }
  }

  // Step 14: the records selected by the bank's check-digit method.
  void ScanMethodRecords() {
    SepaDirectory& rules = d_.Rules();
    if (!d_.OpenRules()) return;
    for (const SepaDirectory::Entry& e : rules.ScanMethodCode(s_.bank_method_code)) {
      const IbanRuleRecord& rec = *e.record;
      // A record matches when the account value lies in its inclusive range or the pattern account
      // matches its account pattern.
      const bool matches =
          rec.method_code != kNoMethodCode &&
          ((s_.account_value >= rec.first_account && s_.account_value <= rec.last_account) ||
           MatchAccountPattern(s_.pattern_account, rec.account_pattern));
      // When rule_actions_taken is already set, every record is skipped. Among matching records,
      // the first nonzero digit limits are kept and the action bits are OR-ed together.
      if (!matches || s_.rule_actions_taken) continue;
      if (s_.max_digits == 0 && rec.max_digits > 0) s_.max_digits = rec.max_digits;
      if (s_.min_digits == 0 && rec.min_digits > 0) s_.min_digits = rec.min_digits;
      r_.actions |= rec.flags & rule_flags::kMethodActions;
      if ((rec.flags & rule_flags::kInvalid) != 0) {
        r_.status |= st::kAccountInvalid;
        s_.check_result = kAccountInvalid;
      }
    }
  }

  // Step 15: the account as passed or extended, by the collected actions.
  // The branches are tested in order, each on what the ones before left.
  void DecideAccount() {
    // Each branch that sets check_result to kAccountValid keeps the later branches that need
    // both() from firing. kAsPassed, kExtendTwo and kExtendThree do not test check_result; they
    // start again from the input and override the earlier branches.
    const std::uint64_t a = r_.actions;
    Text& work = s_.work_account;
    const Text& input = s_.input_account;
    auto both = [&] { return s_.check_result == kAccountValidBoth; };
    auto extend = [&](std::size_t k) {
      work = ShiftLeft(work, k);
      s_.extended = true;
      s_.check_result = kAccountValid;
    };
    auto write_out = [&] { r_.account_out = work; };

    if ((a & action::kAsPassedIfBoth) != 0 && both()) {
      work = input;
      s_.extended = false;
      s_.check_result = kAccountValid;
      write_out();
    }
    // Requires method 13, check flags 2 or 3, a BIC beginning with these eight characters in any
    // case, and an output account value below 100,000,000. The input then loses its first two
    // characters and gains two trailing zeros.
    if ((a & action::kSavingsBank) != 0 && r_.method_code == "13" &&
        (r_.check_flags == 2 || r_.check_flags == 3) && UpperText(r_.bic_out.substr(0, 8)) == "ESSEDE5F" &&
        AccountValue(r_.account_out) < 100'000'000) {
      work = ShiftLeft(input, 2);
      s_.check_result = kAccountValid;
      s_.extended = true;
      write_out();
    }
    if ((a & action::kAsPassed) != 0) {
      work = input;
      s_.extended = false;
      s_.check_result = kAccountValid;
      write_out();
    }
    // When the input does not begin with 00, work is reset to the input but account_out is not
    // rewritten.
    if ((a & action::kExtendTwoIfBoth) != 0 && both()) {
      work = input;
      if (StartsWith(work, "00")) {
        extend(2);
        write_out();
      }
    }
    if ((a & action::kExtendTwoUnlessEnds00) != 0 && both()) {
      // The ending 00 is tested on work as the earlier branches left it, before work is reset; the
      // leading 00 is tested on the input.
      const bool not_ending_00 = !EndsWith(work, "00");
      work = input;
      if (StartsWith(work, "00") && not_ending_00) {
        extend(2);
        r_.status &= ~st::kAmbiguous;
        r_.status |= st::kResolvedExtended;
      }
      write_out();
    }
    if ((a & action::kAsPassedIfEnds00) != 0 && both()) {
      // Here too the ending 00 is tested on work as the earlier branches left it, and account_out
      // is written whether or not it matched.
      if (EndsWith(work, "00")) {
        work = input;
        s_.check_result = kAccountValid;
        r_.status &= ~st::kAmbiguous;
        r_.status |= st::kResolvedAsPassed;
      }
      write_out();
    }
    if ((a & action::kAsPassedIfBothAlways) != 0 && both()) {
      work = input;
      s_.check_result = kAccountValid;
      r_.status &= ~st::kAmbiguous;
      r_.status |= st::kResolvedAsPassed;
      write_out();
    }
    if ((a & action::kExtendThreeIfBoth) != 0 && both()) {
      work = input;
      if (StartsWith(work, "000")) extend(3);
      write_out();
    }
    if ((a & action::kExtendTwo) != 0) {
      work = input;
      if (StartsWith(work, "00")) extend(2);
      write_out();
    }
    if ((a & action::kExtendThree) != 0) {
      work = input;
      if (StartsWith(work, "000")) extend(3);
      write_out();
    }
    // These two change only the status and the extended mark, not the account, and they run last.
    if ((a & action::kInvalid) != 0) {
      s_.extended = false;
      r_.status |= st::kAccountInvalid;
    }
    if ((a & action::kAmbiguous) != 0) {
      s_.extended = false;
      r_.status |= st::kAmbiguous;
    }
  }

  Derivation& d_;
  IbanResult& r_;
  DerivationState& s_;
};

}  // namespace

// Start calls this first, so a reused result carries none of these fields over.
void IbanResult::Clear() {
  for (Text* t : {&bank_code_in, &bank_code_out, &account_in, &account_out, &bic_in, &bic_out, &iban, &code,
                  &method_code}) {
    t->clear();
  }
  status = 0;
  actions = 0;
  check_flags = 0;
}

IbanDeriver::IbanDeriver(storage::Storage& engine, std::string_view app_data_directory)
    : engine_(engine), banks_(engine, app_data_directory), rules_(engine, app_data_directory) {}

IbanDeriver::~IbanDeriver() = default;

void IbanDeriver::IbanFromAccount(std::string_view bank_code, std::string_view account, IbanResult& result) {
  // The guard puts the engine's status back on return; SettleExtensions runs after the steps, over
  // the same derivation.
  KeepEngineStatus keep(engine_);
  Derivation derivation(banks_, rules_, checker_, result);
  IbanSteps(derivation).Run(bank_code, account);
  derivation.SettleExtensions();
}

Text BuildIban(std::string_view bank_code, std::string_view account) {
  // Bank codes of up to eight digits and accounts of up to ten digits take the numeric path;
  // anything else, such as text with spaces or letters, takes the text path.
  if (bank_code.size() <= kBankCodeLength && AllDigits(bank_code) && account.size() <= 10 && AllDigits(account)) {
    // Digits only: the basic bank account number is one 18-digit number,
    // and its remainder with "DE00" (131400) appended is that of the text.
    std::uint64_t bank = 0, number = 0;
    for (char c : bank_code) bank = bank * 10 + static_cast<std::uint64_t>(c - '0');
    for (char c : account) number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // The result is below 10^18, so it fits in 64 bits: bank 12345678 and account 42 give
    // 123456780000000042.
    const std::uint64_t bban = bank * 10'000'000'000ULL + number;
    const int check = 98 - static_cast<int>((bban % 97 * 1'000'000 + 131'400) % 97);
    Text iban = "DE00000000000000000000";
    iban[2] = static_cast<char>('0' + check / 10);
    iban[3] = static_cast<char>('0' + check % 10);
    std::uint64_t rest = bban;
    // Fills the 18 places after the check digits from the right, so shorter numbers get leading
    // zeros: bank code 1 and account 5 give 000000010000000005.
    for (std::size_t i = iban.size(); i > 4; --i, rest /= 10) iban[i - 1] = static_cast<char>('0' + rest % 10);
    return iban;
  }
  // The bank code is cut to kMaxTextLength before trimming and to eight characters after it.
  // FitText fits it to eight, its spaces become zeros, and AccountDigits10 of the trimmed account
  // is appended. The check digits come from IbanCheckDigits over DE00 followed by that text.
  Text bank = TrimText(bank_code.substr(0, std::min(bank_code.size(), kMaxTextLength)));
  if (bank.size() > kBankCodeLength) bank.resize(kBankCodeLength);
  const Text bban = ReplaceChar(FitText(bank, kBankCodeLength, 'R'), ' ', '0') + AccountDigits10(TrimText(account));
  return "DE" + IbanCheckDigits("DE00" + bban) + bban;
}

Text IbanCheckDigits(std::string_view iban) {
  Text s;
  s.reserve(iban.size());
  for (char c : iban) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) s.push_back(c);
  }
  auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
  // Only capital letters and digits are kept, so spaces and lower-case letters are dropped;
  // without two leading capitals the result is empty.
  if (s.size() < 2 || !letter(s[0]) || !letter(s[1])) return {};
  // The first four kept characters, the country and its given check digits, are dropped, and the
  // country and 00 are appended. For DE alone the text is DE00, whose remainder 62 gives 36.
  const Text rearranged = s.substr(std::min<std::size_t>(4, s.size())) + s.substr(0, 2) + "00";
  return TwoDigits(98 - Mod97(rearranged));
}

}  // namespace zoz::banking
