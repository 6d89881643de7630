/*
 * Runs ConvertBankConnection against a mapping database kept by a storage engine over an in-memory
 * environment, filled in SetUp with three mapping lines, and against settings that name the new
 * bank by code, BIC and name. The table test feeds each case's bank fields and club-account flag,
 * then checks the returned changed flag, all five fields afterwards and how often the IBAN refresh
 * callback ran. The two single tests check that the new name is cut to the record's field, and
 * that empty or blank settings neither match empty fields nor overwrite a name.
 */
#include "app/bank_connection.h"

#include <gtest/gtest.h>

#include <string>

#include "common/cp1252.h"
#include "platform/mem_env.h"
#include "storage/engine.h"

namespace zoz::app {
namespace {

// BIC and IBAN default to empty, so calling this with four arguments gives a mapping line without
// them, the kind SetUp calls a short line.
MappingRecord Mapping(std::int32_t old_code, const Text& old_account, std::int32_t new_code,
                      const Text& new_account, const Text& old_bic = "", const Text& old_iban = "",
                      const Text& new_bic = "", const Text& new_iban = "") {
  MappingRecord m;
  m.SetOldCode(old_code);
  m.SetOldAccount(old_account);
  m.SetNewCode(new_code);
  m.SetNewAccount(new_account);
  m.SetOldBic(old_bic);
  m.SetOldIban(old_iban);
  m.SetNewBic(new_bic);
  m.SetNewIban(new_iban);
  return m;
}

// The members are built in declaration order, which the code relies on: env_ before storage_,
// which is built on it, and storage_ before mapping_, which is built on storage_.
class ConvertBankConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The result must be above zero for the storage to count as initialised; every later step
    // needs it.
    ASSERT_GT(storage_.InitStorage(storage::kSingleUser, 16), 0);
    // Opened read-write because SetUp adds the three mapping lines next.
    ASSERT_TRUE(mapping_.OpenMappingDatabase(kMappingReadWrite));
    // A long line: old BIC and IBAN with the new ones.
    ASSERT_TRUE(mapping_.AddMapping(Mapping(10010010, "0000012345", 50050000, "0000987654",
                                            "OLDBDEFFXXX", "DE02100100100000012345",
                                            "NEWBDEFFXXX", "DE44500500000000987654")));
    // A short line: no BIC, no IBAN.
    ASSERT_TRUE(mapping_.AddMapping(Mapping(10010010, "0000055555", 50050000, "0000055555")));
    // Into another bank than the new one.
    ASSERT_TRUE(mapping_.AddMapping(Mapping(30030030, "0000000001", 60060060, "0000000002",
                                            "THRDDEFFXXX", "DE11300300300000000001",
                                            "SIXTDEFFXXX", "DE22600600600000000002")));
    // A record counts as being at the new bank by this code or by this BIC; the name is what such
    // records and converted club accounts receive.
    settings_.new_bank_code = "50050000";
    settings_.new_bank_bic = "NEWBDEFFXXX";
    settings_.new_bank_name = "Neue Bank Köln"_cp;
  }
  // Closes in the reverse order of SetUp: the mapping database before the storage it lives in.
  void TearDown() override {
    mapping_.CloseMappingDatabase();
    storage_.ExitStorage();
  }

  platform::MemEnv env_;
  storage::Storage storage_{env_};
  MappingDatabase mapping_{storage_, "/ZOZAziror"};
  Settings settings_;
  // Reset before every case, so each case sees only its own refresh calls.
  int refreshes_ = 0;
  // Fills BIC and IBAN from the converted code and account. For example, code 50050000 with
  // account 0000055555 gives "DE99500500000000055555", which the short-line case expects.
  IbanRefresh refresh_ = [this](BankFields& f) {
    ++refreshes_;
    f.bic = "DERIVEDXXXX";
    f.iban = "DE99" + f.bank_code + f.account;
  };
};

// In the first case, account 55555 alone would hit the short line (0000055555), but the IBAN
// matches the long line, so the long line's new account 0000987654 wins. In the third case, "12
// 345" is read as 120345, which no line has; dropping the blank would give 12345 and hit the long
// line. Only the short-line case calls the refresh, because its line has no new BIC or IBAN.
TEST_F(ConvertBankConnectionTest, Cases) {
  struct Case {
    const char* name;
    BankFields before;
    bool club_account;
    bool changed;
    BankFields after;
    int refreshes;
  };
  // Held as Text so that every expected name compares as the same type as BankFields::bank_name.
  const Text new_name(Text("Neue Bank Köln"_cp));
  const Case cases[] = {
      {"BIC and IBAN are looked up before bank code and account",
       {"10010010", "55555", "Alte Bank", "OLDBDEFFXXX", "DE02100100100000012345"}, false, true,
       {"50050000", "0000987654", new_name, "NEWBDEFFXXX", "DE44500500000000987654"}, 0},
      {"a short line's entry: BIC and IBAN from the refresh",
       {"10010010", "55555", "Alte Bank", "", ""}, false, true,
       {"50050000", "0000055555", new_name, "DERIVEDXXXX", "DE99500500000000055555"}, 1},
      {"an inner blank of the account is a zero",
       {"10010010", "12 345", "Alte Bank", "", ""}, false, false,
       {"10010010", "12 345", "Alte Bank", "", ""}, 0},
      {"another bank stays as it is",
       {"20020020", "12345", "Andere Bank", "OTHRDEFFXXX", "DE33200200200000012345"}, false, false,
       {"20020020", "12345", "Andere Bank", "OTHRDEFFXXX", "DE33200200200000012345"}, 0},
      {"the new bank's name in capitals with umlaut written out",
       {"50050000", "1", " NEUE BANK KOELN ", "", ""}, false, false,
       {"50050000", "1", " NEUE BANK KOELN ", "", ""}, 0},
      {"any other name of the new bank's code is replaced",
       {"50050000 ", "1", "Neue Bank Koln", "", ""}, false, true,
       {"50050000 ", "1", new_name, "", ""}, 0},
      {"the new bank's BIC decides too",
       {"99999999", "1", "Irgendwas", " NEWBDEFFXXX", ""}, false, true,
       {"99999999", "1", new_name, " NEWBDEFFXXX", ""}, 0},
      {"a club account takes the new name into any bank",
       {"30030030", "1", "Dritte Bank", "THRDDEFFXXX", "DE11300300300000000001"}, true, true,
       {"60060060", "0000000002", new_name, "SIXTDEFFXXX", "DE22600600600000000002"}, 0},
      {"a member converted into another bank keeps its name",
       {"30030030", "1", "Dritte Bank", "THRDDEFFXXX", "DE11300300300000000001"}, false, true,
       {"60060060", "0000000002", "Dritte Bank", "SIXTDEFFXXX", "DE22600600600000000002"}, 0},
  };
  // Each case works on its own copy of before, so one case's conversion cannot leak into the next.
  for (const Case& c : cases) {
    refreshes_ = 0;
    BankFields f = c.before;
    EXPECT_EQ(ConvertBankConnection(mapping_, settings_, f, refresh_, c.club_account), c.changed)
        << c.name;
    EXPECT_EQ(f.bank_code, c.after.bank_code) << c.name;
    EXPECT_EQ(f.account, c.after.account) << c.name;
    EXPECT_EQ(f.bank_name, c.after.bank_name) << c.name;
    EXPECT_EQ(f.bic, c.after.bic) << c.name;
    EXPECT_EQ(f.iban, c.after.iban) << c.name;
    EXPECT_EQ(refreshes_, c.refreshes) << c.name;
  }
}

// The 29 characters come out as the first 27: "Volksbank Raiffeisenbank No".
TEST_F(ConvertBankConnectionTest, TheNameIsCutToTheRecordsField) {
  settings_.new_bank_name = "Volksbank Raiffeisenbank Nord";  // 29 characters
  BankFields f{"50050000", "1", "Alt", "", ""};
  EXPECT_TRUE(ConvertBankConnection(mapping_, settings_, f, refresh_, false));
  EXPECT_EQ(f.bank_name, "Volksbank Raiffeisenbank No");
}

// With neither code nor BIC set, the blank record must not count as being at the new bank, so its
// name stays and the call reports no change.
TEST_F(ConvertBankConnectionTest, EmptySettingsNeverMatchEmptyFieldsAndAreNeverWritten) {
  Settings empty;
  empty.new_bank_name = "Neue Bank";
  BankFields blank{"", "", "Irgendeine Bank", "", ""};
  EXPECT_FALSE(ConvertBankConnection(mapping_, empty, blank, refresh_, false));
  EXPECT_EQ(blank.bank_name, "Irgendeine Bank");

  // No name set: a record of the new bank keeps its name, and a converted
  // club account keeps its own.
  settings_.new_bank_name = " ";
  // A blank new_bank_name counts as unset. This record is at the new bank by code, yet its name
  // stays and the call returns false.
  BankFields own{"50050000", "1", "Eigene Schreibweise", "", ""};
  EXPECT_FALSE(ConvertBankConnection(mapping_, settings_, own, refresh_, false));
  EXPECT_EQ(own.bank_name, "Eigene Schreibweise");
  // The club account is still moved to the third line's new code 60060060, so the call returns
  // true, but without a new name set it keeps "Dritte Bank".
  BankFields club{"30030030", "1", "Dritte Bank", "THRDDEFFXXX", "DE11300300300000000001"};
  EXPECT_TRUE(ConvertBankConnection(mapping_, settings_, club, refresh_, true));
  EXPECT_EQ(club.bank_name, "Dritte Bank");
  EXPECT_EQ(club.bank_code, "60060060");
}

}  // namespace
}  // namespace zoz::app
