// The IBAN refresh of a club account's bank connection and of a member.
#include <gtest/gtest.h>

#include "banking/iban_fixture.h"
#include "banking/iban_refresh.h"

namespace zoz::banking {
namespace {

using testing::Bank;
using testing::Derive;
using testing::FindAccount;

class Refresh : public ::testing::Test, public Derive {
 protected:
  Refresh() {
    BankDirectoryEntry named = Bank(10020030, "13", "BANKDEFF");
    named.full_name = "Sparkasse mit einem sehr langen Namen";
    named.record.name = named.full_name.substr(0, 30);
    WriteBanks({named, Bank(10020040, "09", ""), Bank(10000000, "09", "MARKDEF1100"), Bank(1234567, "09", "LOWBDEFF"),
                Bank(10020050, "09", "RULEDEFF", 1)});
  }

  static hostdata::BankDetails Details(std::string_view bank_code, std::string_view account) {
    hostdata::BankDetails d;
    d.SetBankCode(bank_code);
    d.SetAccountNumber(account);
    d.SetBankName("Alter Name");
    d.SetBic("OLDBICXXXXX");
    d.SetIban("DE00OLD");
    return d;
  }
  static hostdata::MemberRecord Member(std::string_view bank_code, std::string_view account) {
    hostdata::MemberRecord m;
    m.SetBankCode(bank_code);
    m.SetAccountNumber(account);
    m.SetBankName("Alter Name");
    m.SetBic("OLDBICXXXXX");
    m.SetIban("DE00OLD");
    return m;
  }
};

TEST_F(Refresh, ClubAccountGetsBicIbanAndName) {
  hostdata::BankDetails d = Details("10020030", "766972");
  RefreshBankDetails(deriver, d);
  EXPECT_EQ(d.Bic(), "BANKDEFFXXX");
  EXPECT_EQ(d.Iban(), BuildIban("10020030", "0076697200"));
  EXPECT_EQ(d.Iban().size(), 22u);
  EXPECT_EQ(d.BankName(), "Sparkasse mit einem sehr la");  // 27 characters
  EXPECT_EQ(d.BankCode(), "10020030");
  EXPECT_EQ(d.AccountNumber(), "766972");

  // Account failing its check digit: the BIC, no IBAN.
  d = Details("10020030", FindAccount(13, "10020030", 8, kAccountInvalid));
  RefreshBankDetails(deriver, d);
  EXPECT_EQ(d.Bic(), "BANKDEFFXXX");
  EXPECT_EQ(d.Iban(), "");
  // Ambiguous: no IBAN either.
  d = Details("10020030", "986091");
  RefreshBankDetails(deriver, d);
  EXPECT_EQ(d.Iban(), "");
  // A bank without BIC: the IBAN, no BIC.
  d = Details("10020040", "12345");
  RefreshBankDetails(deriver, d);
  EXPECT_EQ(d.Bic(), "");
  EXPECT_EQ(d.Iban(), BuildIban("10020040", "12345"));
}

TEST_F(Refresh, ClubAccountNeverGetsAnIbanOfAnUnknownBank) {
  // Unknown bank code, a bank code below 10 000 000, a bank of IBAN rule 1.
  for (const char* code : {"99999999", "01234567", "10020050"}) {
    SCOPED_TRACE(code);
    hostdata::BankDetails d = Details(code, "12345");
    RefreshBankDetails(deriver, d);
    EXPECT_EQ(d.Iban(), "");
    EXPECT_EQ(d.BankCode(), code);
  }
  hostdata::BankDetails d = Details("99999999", "12345");
  RefreshBankDetails(deriver, d);
  EXPECT_EQ(d.BankName(), "");
  EXPECT_EQ(d.Bic(), "");
}

TEST_F(Refresh, ClubAccountWithoutBankCodeOrAccountStaysAsItIs) {
  for (const auto& [code, account] : {std::pair{"1", "12345"}, {"10020030", "9"}, {"", "12345"}}) {
    hostdata::BankDetails d = Details(code, account);
    const hostdata::BankDetails before = d;
    RefreshBankDetails(deriver, d);
    EXPECT_EQ(d, before) << code << " " << account;
  }
}

TEST_F(Refresh, Member) {
  // Valid only extended: the IBAN with the extended account, the account stays.
  hostdata::MemberRecord m = Member("10020030", "766972");
  RefreshMemberIban(deriver, m);
  EXPECT_EQ(m.Bic(), "BANKDEFFXXX");
  EXPECT_EQ(m.Iban(), BuildIban("10020030", "0076697200"));
  EXPECT_EQ(m.AccountNumber(), "766972");
  EXPECT_EQ(m.BankName(), "Alter Name");

  // Neither BIC nor IBAN: invalid account, no BIC, bank code 10000000,
  // unknown bank, IBAN rule 1, account below 10.
  const struct {
    const char* code;
    Text account;
  } refused[] = {
      {"10020030", FindAccount(13, "10020030", 8, kAccountInvalid)},
      {"10020040", "12345"},
      {"10000000", "12345"},
      {"99999999", "12345"},
      {"10020050", "12345"},
      {"10020030", "5"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.code) + " " + c.account);
    m = Member(c.code, c.account);
    RefreshMemberIban(deriver, m);
    EXPECT_EQ(m.Bic(), "");
    EXPECT_EQ(m.Iban(), "");
    EXPECT_EQ(m.BankCode(), c.code);
  }
}

}  // namespace
}  // namespace zoz::banking
