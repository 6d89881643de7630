// The derivation over directories built from the real bank code file and
// the shared IBAN rule records: every plain bank derives the IBAN of its
// own code (or its successor's), and the banks of the rules the records
// cover get their accounts rewritten.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "banking/check_methods.h"
#include "banking/iban_fixture.h"
#include "banking/iban_rules.h"

namespace zoz::banking {
namespace {

namespace st = iban_status;

// A missing file makes the stream fail and yields an empty string, which SetUpTestSuite takes as
// no data.
std::string ReadDataFile(const std::string& name) {
  std::ifstream in(std::string(ZOZ_REAL_BANK_DATA) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RealData : public ::testing::Test {
 protected:
  // Runs once for the suite; when either file is empty it returns without building, derive_ stays
  // null and SetUp skips every test.
  static void SetUpTestSuite() {
    const std::string bank_file = ReadDataFile("blz_20230904.txt");
    const std::string rule_file = ReadDataFile("sepa_rules.tsv");
    if (bank_file.empty() || rule_file.empty()) return;
    std::vector<std::string> errors;
    ASSERT_TRUE(ParseBankCodeFile(bank_file, entries_, errors)) << errors.front();
    ASSERT_TRUE(ParseSepaRules(rule_file, rules_, errors)) << errors.front();
    derive_ = std::make_unique<testing::Derive>();
    derive_->WriteBanks(entries_);
    derive_->WriteRules(rules_);
    // Only main entries go into main_, keyed by bank code.
    for (const BankDirectoryEntry& e : entries_) {
      if (e.k == kMainEntry) main_[e.record.bank_code] = e.record;
    }
  }
  static void TearDownTestSuite() {
    derive_.reset();
    entries_.clear();
    rules_.clear();
    main_.clear();
  }
  void SetUp() override {
    if (!derive_) GTEST_SKIP() << "the real bank data is not beside the source tree";
  }

  // The bank code an IBAN of `code` carries: its successor's when it has one.
  static Text Target(std::int32_t code) {
    const auto it = main_.find(code);
    // A successor of at least 10'000'000 is an eight-digit code; a smaller value, such as 0, means
    // no successor.
    if (it != main_.end() && it->second.successor >= 10'000'000) return FormatBankCode(it->second.successor);
    return FormatBankCode(code);
  }

  // Built once and shared by all tests of the suite; TearDownTestSuite frees them.
  static std::vector<BankDirectoryEntry> entries_;
  static std::vector<IbanRuleRecord> rules_;
  static std::map<std::int32_t, BankDirectoryRecord> main_;
  static std::unique_ptr<testing::Derive> derive_;
};
std::vector<BankDirectoryEntry> RealData::entries_;
std::vector<IbanRuleRecord> RealData::rules_;
std::map<std::int32_t, BankDirectoryRecord> RealData::main_;
std::unique_ptr<testing::Derive> RealData::derive_;

// A valid account of 10 (else 9, 8 ...) digits for the method, with a
// fourth digit other than 0, that the check returns unchanged.
Text ValidAccount(AccountChecker& checker, int method, std::string_view bank) {
  for (int digits = 10; digits >= 6; --digits) {
    std::int64_t base = 1;
    // base is 10 to the power of digits minus 1, the smallest number of that many digits.
    for (int i = 1; i < digits; ++i) base *= 10;
    // Some methods accept only certain leading digits: try each.
    for (std::int64_t lead = 1; lead <= 9; ++lead) {
      // For 10 digits and lead 1: 1'000'000'000 + 142'857'142 + 1111 = 1'142'858'253, whose fourth
      // digit is 2; 500 candidates follow from there.
      const std::int64_t first = lead * base + base / 7 + 1111;
      for (std::int64_t n = first; n < first + 500; ++n) {
        Text account = std::to_string(n);
        if (account[3] == '0') continue;
        Text checked = account;
        // The account the check returns must equal AccountDigits10 of the text, so an account the
        // check rewrites is passed over.
        if (checker.CheckAccountNumber(method, bank, checked) == kAccountValid &&
            checked == AccountDigits10(account)) {
          return account;
        }
      }
    }
  }
  // Empty when no candidate of 10 down to 6 digits passes.
  return {};
}

TEST_F(RealData, EveryPlainBankDerivesItsOwnIban) {
  AccountChecker checker;
  int derived = 0;
  int eligible = 0;
  for (const auto& [code, bank] : main_) {
    // Banks with an IBAN rule, a method without a row, or method code "31" are left out.
    if (bank.iban_rule != 0 || !HasMethodRow(bank.method_number) || bank.method_code == "31") continue;
    ++eligible;
    const Text code_text = FormatBankCode(code);
    const Text account = ValidAccount(checker, bank.method_number, code_text);
    EXPECT_FALSE(account.empty()) << code_text;
    if (account.empty()) continue;
    SCOPED_TRACE(code_text + " " + account);
    IbanResult r;
    derive_->deriver.IbanFromAccount(code_text, account, r);
    const bool successor = bank.successor >= 10'000'000;
    // Without a successor, only deletion, deleted-bank and missing-BIC statuses may appear.
    std::uint64_t allowed = st::kDeletionAnnounced | st::kBankDeleted | st::kBicMissing;
    if (successor) {
      const auto next = main_.find(bank.successor);
      // No successor entry, or a successor with rule 1, leaves nothing to compare.
      if (next == main_.end() || next->second.iban_rule == 1) continue;  // nothing to derive into
      allowed = st::kSuccessorUsed | st::kBicMissing;
      // A successor with another method may judge the same account invalid.
      if (next->second.method_number != bank.method_number) allowed |= st::kAccountInvalid;
    }
    // Every status bit outside the allowed set fails the test.
    EXPECT_EQ(r.status & ~allowed, 0u) << std::hex << r.status;
    EXPECT_EQ(r.status & st::kSuccessorUsed, successor ? st::kSuccessorUsed : 0u);
    EXPECT_EQ(r.iban, BuildIban(Target(code), account));
    ++derived;
  }
  // Only banks whose successor forbids every IBAN are left out.
  EXPECT_GT(derived, eligible * 99 / 100);
  EXPECT_GT(eligible, 2000);
}

TEST_F(RealData, TypedScansFindWhatKeyScansFind) {
  SepaDirectory& rules = derive_->deriver.Rules();
  ASSERT_TRUE(rules.Open());
  // Equal scans give the same entries in the same storage, so matching size and first-entry
  // address are taken as the same result.
  auto same = [](std::span<const SepaDirectory::Entry> a, std::span<const SepaDirectory::Entry> b) {
    return a.size() == b.size() && (a.empty() || a.data() == b.data());
  };
  int nonempty = 0;
  for (const auto& [code, bank] : main_) {
    IbanRuleRecord key;
    key.bank_code = code;
    EXPECT_TRUE(same(rules.ScanBankCode(code), rules.Scan(1, IbanRuleKey(key, 1)))) << code;
    nonempty += rules.ScanBankCode(code).empty() ? 0 : 1;
  }
  EXPECT_GT(nonempty, 100);
  // Scans by rule number must agree with scans by the kind-4 key for rules 0 to 99.
  for (int rule = 0; rule < 100; ++rule) {
    IbanRuleRecord key;
    key.iban_rule = static_cast<std::int16_t>(rule);
    EXPECT_TRUE(same(rules.ScanIbanRule(rule), rules.Scan(4, IbanRuleKey(key, 4)))) << rule;
  }
  // Includes a code without a method row, an empty code and a one-character code.
  for (const char* method : {"13", "09", "ZZ", "A0", "", "1"}) {
    IbanRuleRecord key;
    key.method_code = method;
    EXPECT_TRUE(same(rules.ScanMethodCode(method), rules.Scan(2, IbanRuleKey(key, 2)))) << method;
  }
  EXPECT_TRUE(same(rules.ScanBankCodePatterns(), rules.Scan(3, "\x05?")));
  EXPECT_EQ(rules.ScanIbanRule(32).size(), 1u);
}

// The banks a rule record is for: its own bank code, or up to three main
// entries of its rule number.
std::vector<std::int32_t> BanksOf(const IbanRuleRecord& rec, const std::map<std::int32_t, BankDirectoryRecord>& banks,
                                  bool deletion_announced = false) {
  // A record with its own bank code is for that bank alone; otherwise it is for the first three
  // codes in ascending map order whose main entry has the record's rule number, the given deletion
  // state and no successor.
  if (rec.bank_code != 0) return {rec.bank_code};
  std::vector<std::int32_t> codes;
  for (const auto& [code, bank] : banks) {
    if (bank.iban_rule == rec.iban_rule && (bank.deletion_announced != 0) == deletion_announced &&
        bank.successor == 0 && codes.size() < 3) {
      codes.push_back(code);
    }
  }
  return codes;
}

TEST_F(RealData, RuleRecordsRewriteTheirAccounts) {
  int replaced_accounts = 0, replaced_banks = 0, refused = 0, circles = 0;
  for (const IbanRuleRecord& rec : rules_) {
    const std::uint64_t f = rec.flags;
    for (const std::int32_t bank : BanksOf(rec, main_)) {
      const Text code = FormatBankCode(bank);
      IbanResult r;
      // Only the first 40 records with flags 0x10004 and a replacement account are tried, each
      // with the first account of its range.
      if (f == 0x10004 && !rec.replacement_account.empty() && replaced_accounts < 40) {
        SCOPED_TRACE(code + " account " + std::to_string(rec.first_account));
        derive_->deriver.IbanFromAccount(code, std::to_string(rec.first_account), r);
        EXPECT_TRUE(r.status & st::kReplacementAccountUsed) << std::hex << r.status;
        EXPECT_EQ(r.account_out, AccountDigits10(rec.replacement_account));
        // The expected bank is the replacement code when it has eight digits, else the bank's own,
        // in either case followed to its successor.
        const Text target = rec.replacement_bank_code >= 10'000'000 ? Target(rec.replacement_bank_code) : Target(bank);
        EXPECT_EQ(r.bank_code_out, target);
        EXPECT_EQ(r.iban, BuildIban(target, rec.replacement_account));
        ++replaced_accounts;
      } else if (f == 0x4 || f == 0x2004) {
        // A range from 0 takes 1234567890, otherwise the first account plus 23456.
        const std::int64_t account = rec.first_account == 0 ? 1234567890 : rec.first_account + 23456;
        SCOPED_TRACE(code + " account " + std::to_string(account));
        derive_->deriver.IbanFromAccount(code, std::to_string(account), r);
        EXPECT_TRUE(r.status & st::kBankCodeReplaced) << std::hex << r.status;
        EXPECT_EQ(r.bank_code_out, Target(rec.replacement_bank_code));
        if (!rec.replacement_bic.empty()) {
          EXPECT_EQ(r.bic_out, rec.replacement_bic);
        }
        const Text expected_account =
            f == 0x2004 ? AccountDigits10(std::to_string(account)).substr(3) + "000" : AccountDigits10(std::to_string(account));
        // The IBAN is compared only when the derivation gave one.
        if (!r.iban.empty()) {
          EXPECT_EQ(r.iban, BuildIban(r.bank_code_out, expected_account));
        }
        ++replaced_banks;
      } else if ((f & 0x1) != 0) {
        // A range starting below 10 moves to the first account plus 4711, so 0 gives 4711.
        const std::int64_t account = rec.first_account + (rec.first_account < 10 ? 4711 : 0);
        SCOPED_TRACE(code + " account " + std::to_string(account));
        derive_->deriver.IbanFromAccount(code, std::to_string(account), r);
        EXPECT_TRUE(r.status & st::kNoIban) << std::hex << r.status;
        EXPECT_EQ(r.iban, "");
        ++refused;
      }
    }
  }
  // Account circles: a 10-digit account at a bank of rule 32 goes to the
  // circle's bank code.
  std::vector<std::int32_t> rule32;
  for (const auto& [code, bank] : main_) {
    // The candidate banks for account circles: main entries of rule 32 without announced deletion
    // or successor.
    if (bank.iban_rule == 32 && bank.deletion_announced == 0 && bank.successor == 0) rule32.push_back(code);
  }
  ASSERT_FALSE(rule32.empty());
  for (const IbanRuleRecord& rec : rules_) {
    if (rec.flags != 0x40 || circles >= 12) continue;
    // The first 12 records with flags exactly 0x40 are tried, going through the rule-32 banks in
    // turn by index modulo their count.
    const Text code = FormatBankCode(rule32[static_cast<std::size_t>(circles) % rule32.size()]);
    const std::int64_t account = rec.first_account + 4711;
    SCOPED_TRACE(code + " account " + std::to_string(account));
    IbanResult r;
    derive_->deriver.IbanFromAccount(code, std::to_string(account), r);
    EXPECT_TRUE(r.status & st::kBankCodeReplaced) << std::hex << r.status;
    // The expected code is the record's replacement code as formatted, not followed to a
    // successor.
    EXPECT_EQ(r.bank_code_out, FormatBankCode(rec.replacement_bank_code));
    ++circles;
  }
  EXPECT_GT(replaced_accounts, 20);
  EXPECT_GT(replaced_banks, 20);
  EXPECT_GT(refused, 5);
  // Exactly 12 means the rule records hold at least 12 records with flags 0x40.
  EXPECT_EQ(circles, 12);
}

}  // namespace
}  // namespace zoz::banking
