// The IBAN derivation over small directories: successors, IBAN rule 1,
// the extension decision, rule records, built-in rules, the status code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "banking/iban_fixture.h"
#include "banking/iban_rules.h"

namespace zoz::banking {
namespace {

using testing::Bank;
using testing::Derive;
using testing::FindAccount;
using testing::Rule;
namespace st = iban_status;

TEST(Iban, CheckDigitsAndBuild) {
  EXPECT_EQ(BuildIban("37040044", "532013000"), "DE89370400440532013000");
  EXPECT_EQ(BuildIban(" 37040044 ", " 0532013000"), "DE89370400440532013000");
  EXPECT_EQ(BuildIban("", "12345").substr(4), "000000000000012345");
  EXPECT_EQ(BuildIban("1234", "1").substr(4), "000012340000000001");
  EXPECT_EQ(BuildIban("370400441", "532013000"), "DE89370400440532013000");  // cut to 8
  const struct {
    const char* text;
    const char* digits;
  } cases[] = {
      {"DE89 3704 0044 0532 0130 00", "89"},
      {"DE00370400440532013000", "89"},  // the digits present play no part
      {"GB82WEST12345698765432", "82"},
      {"GB00 WEST 1234 5698 7654 32", "82"},
      {"de89370400440532013000", ""},  // lower case is dropped: digits first
      {"", ""},
      {"D1", ""},
      {"-- ..", ""},
      {"DE", "36"},  // "DE00": 131400 mod 97 = 62
  };
  for (const auto& c : cases) EXPECT_EQ(IbanCheckDigits(c.text), c.digits) << c.text;
}

TEST(IbanRules, PatternsAndDigits) {
  EXPECT_TRUE(MatchBankCodePattern("50041100", "???411??"));
  EXPECT_FALSE(MatchBankCodePattern("50042100", "???411??"));
  EXPECT_FALSE(MatchBankCodePattern("5004110", "???411??"));  // 7 characters
  EXPECT_FALSE(MatchBankCodePattern("5004110", "???411?"));
  EXPECT_TRUE(MatchAccountPattern("0012345678", "00????5678"));
  EXPECT_FALSE(MatchAccountPattern("0012345679", "00????5678"));
  EXPECT_FALSE(MatchAccountPattern("0012345678", "00????567"));
  EXPECT_FALSE(MatchAccountPattern("0012345678", ""));
  EXPECT_EQ(SignificantDigits("0000123456"), 6);
  EXPECT_EQ(SignificantDigits(" 123 "), 3);
  EXPECT_EQ(SignificantDigits("0"), 0);
  EXPECT_EQ(SignificantDigits(""), 0);
  EXPECT_EQ(SignificantDigits("9999999999"), 10);
}

TEST(IbanDerivation, PlainAccountBicsAndMissingBanks) {
  Derive d;
  d.WriteBanks({Bank(10020000, "09", "PLAINDEF"), Bank(10020001, "09", ""), Bank(10020002, "09", "BADBIC")});
  IbanResult r = d.Run(" 10020000 ", "12345");
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.code, "00");
  EXPECT_EQ(r.bank_code_in, "10020000");
  EXPECT_EQ(r.bank_code_out, "10020000");
  EXPECT_EQ(r.account_in, "0000012345");
  EXPECT_EQ(r.account_out, "0000012345");
  EXPECT_EQ(r.bic_in, "PLAINDEFXXX");
  EXPECT_EQ(r.bic_out, "PLAINDEFXXX");
  EXPECT_EQ(r.method_code, "09");
  EXPECT_EQ(r.iban, BuildIban("10020000", "12345"));
  EXPECT_EQ(r.iban.size(), 22u);

  // A missing or malformed BIC: the IBAN is still built.
  for (const char* code : {"10020001", "10020002"}) {
    r = d.Run(code, "12345");
    EXPECT_EQ(r.status, st::kBicMissing) << code;
    EXPECT_EQ(r.code, "23");
    EXPECT_EQ(r.iban, BuildIban(code, "12345"));
  }

  // A bank code missing from the directory: bank code 00000000.
  r = d.Run("99999999", "12345");
  EXPECT_EQ(r.status, st::kBankUnknown | st::kBicMissing);
  EXPECT_EQ(r.code, "23");
  EXPECT_EQ(r.bank_code_out, "");
  EXPECT_EQ(r.iban, BuildIban("00000000", "12345"));

  // No directories at all: the same.
  Derive none;
  const IbanResult n = none.Run("10020000", "12345");
  EXPECT_EQ(n.status, st::kBankUnknown | st::kBicMissing);
  EXPECT_EQ(n.iban, BuildIban("00000000", "12345"));
}

TEST(IbanDerivation, SuccessorsAndRuleOne) {
  Derive d;
  d.WriteBanks({Bank(20000001, "09", "AAAADEFF", 1, 20000002), Bank(20000002, "09", "SUCCDEFFXXX"),
                Bank(20000003, "09", "CCCCDEFF", 0, 20000004), Bank(20000004, "09", "DDDDDEFF", 1),
                Bank(20000005, "09", "EEEEDEFF", 1), Bank(20000006, "09", "FFFFDEFF", 0, 20000002)});
  // Rule 1 with a successor of rule 0: the successor's IBAN.
  IbanResult r = d.Run("20000001", "12345");
  EXPECT_EQ(r.status, st::kSuccessorUsed);
  EXPECT_EQ(r.code, "13");
  EXPECT_EQ(r.bank_code_out, "20000002");
  EXPECT_EQ(r.bic_out, "SUCCDEFFXXX");
  EXPECT_EQ(r.iban, BuildIban("20000002", "12345"));
  // Rule 0 with a successor of rule 1: none.
  r = d.Run("20000003", "12345");
  EXPECT_EQ(r.status, st::kSuccessorUsed | st::kNoIban);
  EXPECT_EQ(r.code, "12");
  EXPECT_EQ(r.iban, "");
  // Rule 1 without successor: none.
  r = d.Run("20000005", "12345");
  EXPECT_EQ(r.status, st::kNoIban);
  EXPECT_EQ(r.code, "12");
  EXPECT_EQ(r.iban, "");
  // Rule 0 with a successor of rule 0.
  r = d.Run("20000006", "12345");
  EXPECT_EQ(r.status, st::kSuccessorUsed);
  EXPECT_EQ(r.iban, BuildIban("20000002", "12345"));
}

TEST(IbanDerivation, ExtensionByTheCheckDigitMethod) {
  Derive d;
  BankDirectoryEntry announced = Bank(10020031, "13", "ANNODEFF");
  announced.record.deletion_announced = 1;
  BankDirectoryEntry deleted = Bank(10020032, "09", "DELEDEFF");
  deleted.record.change_marker = 'D';
  d.WriteBanks({Bank(10020030, "13", "BANKDEFF"), announced, deleted});
  // Valid only extended by "00".
  IbanResult r = d.Run("10020030", "766972");
  EXPECT_EQ(r.status, st::kAccountExtended);
  EXPECT_EQ(r.code, "00");
  EXPECT_EQ(r.account_out, "0076697200");
  EXPECT_EQ(r.iban, BuildIban("10020030", "0076697200"));
  // Valid both ways, nothing decides: as passed, code 50.
  r = d.Run("10020030", "986091");
  EXPECT_EQ(r.status, st::kAmbiguous);
  EXPECT_EQ(r.code, "50");
  EXPECT_EQ(r.iban, BuildIban("10020030", "986091"));
  // Invalid: no IBAN.
  const Text invalid = FindAccount(13, "10020030", 8, kAccountInvalid);
  r = d.Run("10020030", invalid);
  EXPECT_EQ(r.status, st::kAccountInvalid);
  EXPECT_EQ(r.code, "11");
  EXPECT_EQ(r.iban, "");
  // The code table's order: invalid at a bank whose deletion is announced.
  r = d.Run("10020031", invalid);
  EXPECT_EQ(r.status, st::kAccountInvalid | st::kDeletionAnnounced);
  EXPECT_EQ(r.code, "14");
  r = d.Run("10020032", "12345");
  EXPECT_EQ(r.status, st::kBankDeleted);
  EXPECT_EQ(r.code, "16");
  EXPECT_EQ(r.iban, BuildIban("10020032", "12345"));
}

TEST(IbanDerivation, KeepsTheEngineStatus) {
  Derive d;
  d.WriteBanks({Bank(10020000, "09", "PLAINDEF")});
  d.WriteRules({Rule(10020000, 0x1, 5, 5)});
  d.engine.RestoreStatus({false, 10250});
  IbanResult r;
  d.deriver.IbanFromAccount("10020000", "12345", r);
  d.deriver.IbanFromAccount("10020000", "5", r);
  EXPECT_FALSE(d.engine.StoreOk());
  EXPECT_EQ(d.engine.StoreError(), 10250);
}

TEST(IbanDerivation, LeavesTheExtensionsAsTheLastDirectoryCallDoes) {
  Derive d;
  d.WriteBanks({Bank(10020000, "09", "PLAINDEF"), Bank(10020005, "09", "RULEDEFF", 1)});
  IbanRuleRecord keep = Rule(10020000, 0x10004, 777, 777);  // step 20 is skipped: the method scan is last
  d.WriteRules({keep});
  // Ends at the bank's rule 1: the bank directory was asked last.
  d.Run("10020005", "12345");
  EXPECT_EQ(d.engine.DataExtension(), "DAT");
  EXPECT_EQ(d.engine.IndexExtension(), "IDX");
  // The SEPA directory opened by this call and asked again at the method
  // scan: found open there.
  d.Run("10020000", "777");
  EXPECT_EQ(d.engine.DataExtension(), "dat");
  EXPECT_EQ(d.engine.IndexExtension(), "idx");
  // A plain derivation ends with the bank directory's lookup of step 20.
  d.Run("10020000", "12345");
  EXPECT_EQ(d.engine.DataExtension(), "DAT");

  // Without a SEPA directory every call tries to open it and leaves "spa".
  Derive no_rules;
  no_rules.WriteBanks({Bank(10020000, "09", "PLAINDEF")});
  IbanResult r;
  no_rules.deriver.IbanFromAccount("10020000", "0", r);  // invalid: ends after the rule scans
  EXPECT_EQ(no_rules.engine.DataExtension(), "spa");
  EXPECT_EQ(no_rules.engine.IndexExtension(), "spa");
}

// ---- rule records ----

constexpr std::int32_t kBankX = 30000001;  // method 09
constexpr std::int32_t kBankY = 30000002;  // method 00, the replacement

std::vector<BankDirectoryEntry> RuleBanks() {
  return {Bank(kBankX, "09", "XBANKDEFXXX"), Bank(kBankY, "00", "YBANKDEFXXX")};
}

TEST(IbanRuleRecords, NoIbanAndItsCondition) {
  IbanRuleRecord forbid = Rule(kBankX, 0x1, 100000, 199999);
  IbanRuleRecord same_bank = Rule(kBankX, 0x11, 200000, 299999);
  same_bank.replacement_bank_code = kBankX;
  same_bank.second_method_code = "09";
  IbanRuleRecord other_bank = Rule(kBankX, 0x11, 300000, 399999);
  other_bank.replacement_bank_code = kBankY;
  other_bank.second_method_code = "09";
  Derive d;
  d.WriteBanks(RuleBanks());
  d.WriteRules({forbid, same_bank, other_bank});
  const struct {
    const char* account;
    std::uint64_t status;
    const char* code;
    bool iban;
  } cases[] = {
      {"150000", st::kNoIban, "12", false},
      {"250000", 0, "00", true},  // 0x10 with the record's bank code: nothing forbidden
      {"350000", st::kNoIban, "12", false},
      {"450000", 0, "00", true},  // no record's range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    const IbanResult r = d.Run("30000001", c.account);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.iban.empty(), !c.iban);
  }
}

TEST(IbanRuleRecords, ReplacementBankCodeBicAndAccount) {
  const Text valid_y = FindAccount(0, "30000002", 7, kAccountValid);
  const Text invalid_y = FindAccount(0, "30000002", 7, kAccountInvalid);
  {
    // 0x4: bank code, BIC and method of the replacement; the account is
    // tested with the replacement's method.
    Derive d;
    d.WriteBanks(RuleBanks());
    IbanRuleRecord replace = Rule(kBankX, 0x4);
    replace.replacement_bank_code = kBankY;
    d.WriteRules({replace});
    IbanResult r = d.Run("30000001", valid_y);
    EXPECT_EQ(r.status, st::kBankCodeReplaced | st::kBankCodeChanged);
    EXPECT_EQ(r.code, "15");
    EXPECT_EQ(r.bank_code_out, "30000002");
    EXPECT_EQ(r.bic_out, "YBANKDEFXXX");
    EXPECT_EQ(r.bic_in, "XBANKDEFXXX");
    EXPECT_EQ(r.method_code, "00");
    EXPECT_EQ(r.iban, BuildIban("30000002", valid_y));
    r = d.Run("30000001", invalid_y);
    EXPECT_TRUE(r.status & st::kAccountInvalid);
    EXPECT_EQ(r.iban, "");
  }
  {
    // 0x4 with a BIC of 8 characters in the record.
    Derive d;
    d.WriteBanks(RuleBanks());
    IbanRuleRecord replace = Rule(kBankX, 0x4);
    replace.replacement_bank_code = kBankY;
    replace.replacement_bic = "RULEDEFF";
    d.WriteRules({replace});
    const IbanResult r = d.Run("30000001", valid_y);
    EXPECT_EQ(r.status, st::kBankCodeReplaced | st::kBankCodeChanged | st::kBicFromRule);
    EXPECT_EQ(r.bic_out, "RULEDEFFXXX");
  }
  {
    // 0x10004 with a replacement account, and without one (account as
    // passed, no check).
    Derive d;
    d.WriteBanks(RuleBanks());
    IbanRuleRecord with = Rule(kBankX, 0x10004, 100, 100);
    with.replacement_bank_code = kBankY;
    with.replacement_account = valid_y;
    IbanRuleRecord without = Rule(kBankX, 0x10004, 200, 200);
    without.replacement_bank_code = kBankY;
    d.WriteRules({with, without});
    IbanResult r = d.Run("30000001", "100");
    EXPECT_EQ(r.status, st::kBankCodeReplaced | st::kBankCodeChanged | st::kReplacementAccount |
                            st::kReplacementAccountUsed);
    EXPECT_EQ(r.code, "01");
    EXPECT_EQ(r.account_in, "0000000100");
    EXPECT_EQ(r.account_out, AccountDigits10(valid_y));
    EXPECT_EQ(r.iban, BuildIban("30000002", valid_y));
    EXPECT_TRUE(r.actions & 0x10000);
    r = d.Run("30000001", "200");  // invalid for method 00, taken all the same
    EXPECT_EQ(r.status, st::kBankCodeReplaced | st::kBankCodeChanged);
    EXPECT_EQ(r.iban, BuildIban("30000002", "200"));
  }
  {
    // 0x2004: an account beginning "000" gets three zeros, whatever the check said.
    Derive d;
    d.WriteBanks({Bank(kBankX, "09", "XBANKDEFXXX"), Bank(kBankY, "09", "YBANKDEFXXX")});
    IbanRuleRecord shift = Rule(kBankX, 0x2004);
    shift.replacement_bank_code = kBankY;
    d.WriteRules({shift});
    IbanResult r = d.Run("30000001", "123456");
    EXPECT_EQ(r.account_out, "0123456000");
    EXPECT_EQ(r.iban, BuildIban("30000002", "0123456000"));
    EXPECT_TRUE(r.status & st::kAccountExtended);
    r = d.Run("30000001", "12345678");
    EXPECT_EQ(r.account_out, "0012345678");
  }
}

TEST(IbanRuleRecords, LengthRulesAndAccountCircles) {
  Derive d;
  d.WriteBanks({Bank(70020270, "09", "HYVEDEMM", 33), Bank(76020070, "09", "HYVEDEMM448"),
                Bank(60020290, "09", "HYVEDEMM473", 34)});
  IbanRuleRecord circle = Rule(76020070, 0x40, 1000000000, 1009999999);
  circle.replacement_bank_code = 76020070;
  circle.required_digits = 10;
  IbanRuleRecord rule33 = Rule(0, 0x20, 0, 0);
  rule33.required_digits = 10;
  rule33.iban_rule = 33;
  IbanRuleRecord rule34 = Rule(0, 0x21, 800000000, 899999999);
  rule34.required_digits = 10;
  rule34.iban_rule = 34;
  d.WriteRules({circle, rule33, rule34});
  IbanResult r = d.Run("70020270", "1001234567");
  EXPECT_EQ(r.status, st::kBankCodeReplaced | st::kBankCodeChanged);
  EXPECT_EQ(r.bank_code_out, "76020070");
  EXPECT_EQ(r.bic_out, "HYVEDEMM448");
  EXPECT_EQ(r.iban, BuildIban("76020070", "1001234567"));
  // Ten digits outside every circle: the record's own range and length
  // decide (no IBAN), not the last circle entry the search read.
  r = d.Run("70020270", "2001234567");
  EXPECT_EQ(r.status, st::kNoIban);
  EXPECT_EQ(r.iban, "");
  // Other lengths are not touched.
  r = d.Run("70020270", "123456");
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.iban, BuildIban("70020270", "123456"));
  // 0x21: nine digits in the refused range.
  r = d.Run("60020290", "850000000");
  EXPECT_EQ(r.status, st::kNoIban);
  r = d.Run("60020290", "1001234567");
  EXPECT_EQ(r.bank_code_out, "76020070");
}

TEST(IbanRuleRecords, DigitLimits) {
  Derive d;
  d.WriteBanks(RuleBanks());
  IbanRuleRecord limit = Rule(kBankX, 0);
  limit.min_digits = 8;
  d.WriteRules({limit});
  IbanResult r = d.Run("30000001", "0000123456");
  EXPECT_EQ(r.status, st::kAccountInvalid);
  EXPECT_EQ(r.code, "11");
  EXPECT_EQ(r.iban, "");
  r = d.Run("30000001", "12345678");
  EXPECT_EQ(r.status, 0u);
}

// Accounts of method 13 at bank code 40000001 by their check outcome.
struct Method13Accounts {
  Text only_extended_6 = "766972";
  Text only_extended_8 = FindAccount(13, "40000001", 8, kAccountExtended);
  Text both_8_not_00 = FindBoth(false);
  Text both_ending_00 = FindBoth(true);

  // Eight digits not ending in "00", or six ending in "00".
  static Text FindBoth(bool ending_00) {
    AccountChecker checker;
    const std::int64_t first = ending_00 ? 100'000 : 10'000'000;
    const std::int64_t step = ending_00 ? 100 : 1;
    for (std::int64_t n = first; n < first * 10; n += step) {
      Text a = std::to_string(n);
      if (!ending_00 && n % 100 == 0) continue;
      if (checker.CheckAccountNumber(13, "40000001", a) == kAccountValidBoth) return std::to_string(n);
    }
    return {};
  }
};

TEST(IbanRuleRecords, MethodRecordsDecideTheExtension) {
  const Method13Accounts acc;
  ASSERT_FALSE(acc.both_8_not_00.empty());
  ASSERT_FALSE(acc.both_ending_00.empty());
  const struct {
    std::uint64_t flags;
    Text account;
    std::uint64_t status;
    const char* code;
    Text account_out;
  } cases[] = {
      // 0x800: as passed, neither extended nor ambiguous.
      {0x800, acc.only_extended_6, 0, "00", AccountDigits10(acc.only_extended_6)},
      // 0x2000 with an account not beginning "000": as passed, still 0x200.
      {0x2000, acc.only_extended_8, st::kAccountExtended, "00", AccountDigits10(acc.only_extended_8)},
      // 0x20000: both ways and not ending in 00: extended, 0x8200.
      {0x20000, acc.both_8_not_00, st::kResolvedExtended | st::kAccountExtended, "49",
       AccountDigits10(acc.both_8_not_00).substr(2) + "00"},
      {0x20000, acc.both_ending_00, st::kAmbiguous, "50", AccountDigits10(acc.both_ending_00)},
      // 0x80000: both ways and ending in 00: as passed, 0x10000.
      {0x80000, acc.both_ending_00, st::kResolvedAsPassed, "51", AccountDigits10(acc.both_ending_00)},
      {0x80000, acc.both_8_not_00, st::kAmbiguous, "50", AccountDigits10(acc.both_8_not_00)},
      // 0x100000: both ways: as passed.
      {0x100000, acc.both_8_not_00, st::kResolvedAsPassed, "51", AccountDigits10(acc.both_8_not_00)},
      // 0x100: both ways: as passed, nothing ambiguous left.
      {0x100, acc.both_8_not_00, 0, "00", AccountDigits10(acc.both_8_not_00)},
      // 0x1000: an account beginning "00" gets two zeros.
      {0x1000, "766972", st::kAccountExtended, "00", "0076697200"},
      // 0x4000: invalid.
      {0x4000, acc.only_extended_6, st::kAccountInvalid, "11", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.flags << " " << c.account);
    Derive d;
    d.WriteBanks({Bank(40000001, "13", "MMMMDEFF")});
    IbanRuleRecord rec = Rule(0, c.flags);
    rec.method_code = "13";
    d.WriteRules({rec});
    const IbanResult r = d.Run("40000001", c.account);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.code, c.code);
    if (c.account_out.empty()) {
      EXPECT_EQ(r.iban, "");
    } else {
      EXPECT_EQ(r.account_out, c.account_out);
      EXPECT_EQ(r.iban, BuildIban("40000001", c.account_out));
    }
  }
  // A record of method "ZZ" never matches, and a record outside its range does not.
  Derive d;
  d.WriteBanks({Bank(40000001, "13", "MMMMDEFF")});
  IbanRuleRecord narrow = Rule(0, 0x800, 5, 6);
  narrow.method_code = "13";
  d.WriteRules({narrow});
  EXPECT_EQ(d.Run("40000001", acc.only_extended_6).status, st::kAccountExtended);
}

// ---- built-in rules ----

TEST(IbanBuiltInRules, PublishedExamples) {
  Derive d;
  d.WriteBanks({Bank(50000009, "09", "NINEDEFF", 9), Bank(50000029, "09", "TWENDEFF", 29),
                Bank(40060000, "09", "COBADEFF", 49), Bank(50050005, "13", "FIVEDEFF", 5),
                Bank(50000047, "09", "FORTDEFF", 47), Bank(50000052, "09", "FIFTDEFF", 52),
                Bank(51210800, "09", "COMMDEFF"), Bank(20120100, "09", "COMMDEFF")});
  IbanResult r = d.Run("50000009", "1116123456");
  EXPECT_EQ(r.bank_code_out, "68351557");
  EXPECT_EQ(r.bic_out, "SOLADES1SFH");
  EXPECT_EQ(r.iban, BuildIban("68351557", "3047123456"));
  r = d.Run("50000009", "2116123456");
  EXPECT_EQ(r.iban, BuildIban("50000009", "2116123456"));

  r = d.Run("50000029", "1230456789");
  EXPECT_EQ(r.account_out, "0123456789");
  EXPECT_EQ(r.iban, BuildIban("50000029", "0123456789"));
  EXPECT_EQ(r.status, st::kAccountExtended);

  r = d.Run("40060000", "0000912345");
  EXPECT_EQ(r.account_out, "9123450000");
  EXPECT_EQ(r.iban, BuildIban("40060000", "9123450000"));
  r = d.Run("40060000", "0000812345");
  EXPECT_EQ(r.account_out, "0000812345");

  // Rule 5, method 13: eight digits valid only extended lose the extension,
  // seven keep it.
  const Text eight = FindAccount(13, "50050005", 8, kAccountExtended);
  const Text seven = FindAccount(13, "50050005", 7, kAccountExtended);
  r = d.Run("50050005", eight);
  EXPECT_EQ(r.account_out, AccountDigits10(eight));
  EXPECT_EQ(r.status & st::kAccountExtended, 0u);
  EXPECT_EQ(r.iban, BuildIban("50050005", eight));
  r = d.Run("50050005", seven);
  EXPECT_EQ(r.account_out, AccountDigits10(seven).substr(2) + "00");
  EXPECT_TRUE(r.status & st::kAccountExtended);

  // Rule 47: eight significant digits are shifted by two.
  r = d.Run("50000047", "12345678");
  EXPECT_EQ(r.account_out, "1234567800");
  // Rule 52 without a rule record keeping the account: no IBAN.
  r = d.Run("50000052", "12345678");
  EXPECT_EQ(r.status, st::kNoIban);
  EXPECT_EQ(r.iban, "");
  // The common rules of two bank codes.
  r = d.Run("51210800", "1230456789");
  EXPECT_EQ(r.account_out, "0123456789");
  r = d.Run("20120100", "0000123456");
  EXPECT_EQ(r.account_out, "1000123456");
}

TEST(IbanBuiltInRules, Rule20RefusesTheSecondVariantOfC7Only) {
  constexpr int kC7 = 179;
  const Text second_only = FindAccount(kC7, "60000020", 10, kAccountValid, 0,
                                       [](const AccountChecker& c) { return c.C7Bits() == kC7Second; });
  const Text first = FindAccount(kC7, "60000020", 9, kAccountValid, 0,
                                 [](const AccountChecker& c) { return (c.C7Bits() & 3) != 0; });
  Derive d;
  d.WriteBanks({Bank(60000020, "C7", "TWNYDEFF", 20)});
  IbanResult r = d.Run("60000020", second_only);
  EXPECT_EQ(r.status, st::kNoIban);
  EXPECT_EQ(r.code, "12");
  EXPECT_EQ(r.iban, "");
  r = d.Run("60000020", first);
  EXPECT_EQ(r.status & st::kNoIban, 0u);
  EXPECT_FALSE(r.iban.empty());
}

TEST(IbanBuiltInRules, CommonRuleResolvesMethod13AtTheBankCodes10111And10112) {
  Derive d;
  d.WriteBanks({Bank(10010111, "13", "SPECDEFF"), Bank(10010112, "13", "SPECDEFF"), Bank(10010113, "13", "SPECDEFF")});
  for (const char* code : {"10010111", "10010112"}) {
    const IbanResult r = d.Run(code, "986091");
    EXPECT_EQ(r.status, 0u) << code;
    EXPECT_EQ(r.code, "00");
  }
  const IbanResult r = d.Run("10010113", "986091");
  EXPECT_EQ(r.status, st::kAmbiguous);
  EXPECT_EQ(r.code, "50");
}

}  // namespace
}  // namespace zoz::banking
