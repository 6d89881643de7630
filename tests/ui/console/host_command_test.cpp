// `zozaziror host dump` as a process on POSIX, on a club written through
// the club data set: every section, the read-only promise, a missing and a
// damaged fileblock, the installation prefix with a QVP02 override.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostdata/club_data.h"
#include "platform/env.h"
#include "storage/engine.h"
#include "ui/console/console_process.h"

namespace zoz::console {
namespace {

using testing::ConsoleRun;
using testing::ReadFileBytes;
using testing::RunConsole;
using testing::Shown;
using testing::WriteFileBytes;

// Fills a BankDetails through its five setters. BuildClub passes the same value as both account
// arguments of WriteClubAccount and as the bookkeeping party.
hostdata::BankDetails Bank(const char* code, const char* account, const char* bic, const char* iban,
                           const char* name) {
  hostdata::BankDetails d;
  d.SetBankCode(code);
  d.SetAccountNumber(account);
  d.SetBic(bic);
  d.SetIban(iban);
  d.SetBankName(name);
  return d;
}

// Club 000001 with one member, one club account of each kind, one
// bookkeeping record and one private bank code, under the prefix of codes.
void BuildClub(const std::string& data_directory, const hostdata::InstallationCodes& codes = {}) {
  // A fresh Storage over the default environment. Each ASSERT in this void helper returns only
  // from BuildClub, not from the caller.
  platform::Env& env = *platform::Env::Default();
  storage::Storage engine(env);
  ASSERT_TRUE(hostdata::OpenHostStorage(engine, false));
  {
    hostdata::HostEnvironment host;
    host.data_directory = data_directory;
    // The braces end the data set's lifetime before CloseHostStorage runs, so every write happens
    // while the engine is open.
    hostdata::ClubDataSet data(env, engine, host, codes);
    // This user name comes back as "changed by" on the kind 8 bookkeeping entry.
    data.SetUserName("Kassierer");
    // Club "1" appears as 000001 in file names and output, so with default codes the member data
    // goes to 000000_0000_000001_Daten_Dat.clb.
    data.SelectClub("1");
    const hostdata::BankDetails account =
        Bank("37040044", "532013000", "COBADEFFXXX", "DE89370400440532013000", "Commerzbank K\xF6ln");
    ASSERT_TRUE(data.WriteClubAccount(true, account, account));
    ASSERT_TRUE(data.WriteClubAccount(false, account, account));
    ASSERT_TRUE(data.OpenMemberFile());
    hostdata::MemberRecord m;
    m.SetKind(1);
    m.SetMemberNumber("42");
    m.SetName("M\xFCller, J\xF6rg");
    m.SetBankCode("37040044");
    // The account keeps its space; the dump shows "12 345" unchanged.
    m.SetAccountNumber("12 345");
    // ref receives the new member's reference and is not read afterwards.
    std::int32_t ref = 0;
    ASSERT_TRUE(data.AddMember(m, &ref));
    ASSERT_TRUE(data.OpenBookkeepingFile());
    hostdata::AccountingRecord r;
    r.SetParty(account);
    r.SetKey2Name("Beitrag");
    // Dumped as kind 8 with entry 1, carrying the same account as its party.
    ASSERT_TRUE(data.WriteAccountingRecord(8, {}, r, 0));
    // A freshly built directory has no private code 50040000, so the refresh must report kAdded.
    // The dump shows it as kind 30.
    ASSERT_EQ(data.RefreshPrivateBankCode("50040000", "Neue Bank"), hostdata::BankCodeRefresh::kAdded);
  }
  hostdata::CloseHostStorage(engine);
}

class ConsoleHostTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary directory holding a freshly built club.
  void SetUp() override { BuildClub(dir_); }
  platform::testing::TempDir temp_;
  // Initialized after temp_ because members initialize in declaration order. The trailing slash
  // lets file names be appended directly.
  const std::string dir_ = temp_.path() + "/";
};

TEST_F(ConsoleHostTest, EverySectionOfAClubIsShown) {
  const std::string member_data = dir_ + "000000_0000_000001_Daten_Dat.clb";
  // The member data's bytes before the dump, compared at the end to show nothing was written.
  const std::string before = ReadFileBytes(member_data);
  const ConsoleRun run = RunConsole({"host", "dump", dir_, "--club", "1"});
  ASSERT_EQ(run.exit_code, 0) << Shown(run);
  const std::string& out = run.out;
  EXPECT_NE(out.find("club 000001 in " + dir_), std::string::npos) << out;
  // The member, in UTF-8, with its keys and the collection account taken
  // from the kind-32 club account.
  EXPECT_NE(out.find("kind 1  number \"42\"  name \"Müller, Jörg\"  bank code \"37040044\"  account "
                     "\"12 345\""),
            std::string::npos)
      << out;
  // The member section repeats the club account's fields, with the bank name printed as UTF-8.
  EXPECT_NE(out.find("collection account: bank code \"37040044\"  account \"532013000\"  BIC "
                     "\"COBADEFFXXX\"  IBAN \"DE89370400440532013000\"  bank name \"Commerzbank Köln\""),
            std::string::npos)
      << out;
  // Non-printable key bytes print as \x escapes. Key 1 carries the member number "42" zero-padded
  // to ten digits, 0000000042.
  EXPECT_NE(out.find("keys 1:\"\\x010000000042\" 2:\"\\x01MUELLER, JOERG\""), std::string::npos) << out;
  EXPECT_NE(out.find("6:\"\\x01\\x825/\\xACffxi\\xAB\""), std::string::npos) << out;
  // Club accounts: kind 2 first in key order.
  const std::size_t kind2 = out.find("kind 2  bank code \"37040044\"");
  const std::size_t kind32 = out.find("kind 32  bank code \"37040044\"");
  ASSERT_NE(kind2, std::string::npos) << out;
  ASSERT_NE(kind32, std::string::npos) << out;
  // Positions in the output prove the order, not just presence.
  EXPECT_LT(kind2, kind32);
  EXPECT_NE(out.find("kind 8  entry 1  changed by \"Kassierer\"  party: bank code \"37040044\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("kind 30  bank code \"50040000\"  bank name \"Neue Bank\"  keys 1:\"\\x1E50040000\""),
            std::string::npos)
      << out;
  // A successful dump writes nothing to standard error.
  EXPECT_EQ(run.err, "");
  // Read-only: nothing written, nothing created.
  EXPECT_EQ(ReadFileBytes(member_data), before);

  // --bank-codes narrows the dump to the bank code section: no member lines, but kind 30 remains.
  const ConsoleRun codes = RunConsole({"host", "dump", dir_, "--club", "1", "--bank-codes"});
  ASSERT_EQ(codes.exit_code, 0) << Shown(codes);
  EXPECT_EQ(codes.out.find("member"), std::string::npos) << codes.out;
  EXPECT_NE(codes.out.find("kind 30"), std::string::npos) << codes.out;
}

TEST_F(ConsoleHostTest, AMissingOrDamagedFileBlockIsAnError) {
  // Club 2 was never built, so its member file is absent; --members asks for that section only.
  const ConsoleRun missing = RunConsole({"host", "dump", dir_, "--club", "2", "--members"});
  EXPECT_EQ(missing.exit_code, 1) << Shown(missing);
  EXPECT_NE(missing.err.find("error: the member fileblock does not exist: " + dir_ +
                             "000000_0000_000002_Daten_Dat.clb"),
            std::string::npos)
      << Shown(missing);
  // The failed dump did not create the missing file.
  EXPECT_FALSE(platform::Env::Default()->FileExists(dir_ + "000000_0000_000002_Daten_Dat.clb"));

  // An index file cut short, and one overwritten with junk.
  const std::string index = dir_ + "000000_0000_000001_Item_Idx.clb";
  // The intact index, from which both damaged versions are made: its first half, and the same
  // length filled with byte 0xA5.
  const std::string sound = ReadFileBytes(index);
  for (const std::string& damaged : {sound.substr(0, sound.size() / 2), std::string(sound.size(), '\xA5')}) {
    // Each version overwrites the index before its own run, so each run sees one kind of damage.
    WriteFileBytes(index, damaged);
    const ConsoleRun run = RunConsole({"host", "dump", dir_, "--club", "1", "--accounts"});
    EXPECT_EQ(run.exit_code, 1) << Shown(run);
    EXPECT_NE(run.err.find("error: the item fileblock is damaged"), std::string::npos) << Shown(run);
  }
  // A data directory that does not exist also ends with exit code 1.
  const ConsoleRun no_dir = RunConsole({"host", "dump", dir_ + "nowhere", "--club", "1"});
  EXPECT_EQ(no_dir.exit_code, 1) << Shown(no_dir);
}

TEST(ConsoleHost, InstallationCodesAndTheOverridePath) {
  // A plain TEST without the fixture, because the club must be built under Daten/ and with
  // installation codes.
  platform::testing::TempDir temp;
  // With QVP02<path>, the data directory is <path>/Daten/.
  const std::string data = temp.path() + "/Daten/";
  // Daten/ is created before BuildClub writes into it.
  ASSERT_TRUE(platform::Env::Default()->CreateDirectories(data).ok());
  BuildClub(data, {"12345", "7"});
  // Client code 12345 padded to six digits and branch code 7 padded to four give the prefix
  // 012345_0007. The global file uses club 000000.
  ASSERT_TRUE(platform::Env::Default()->FileExists(data + "012345_0007_000000_Global_Dat.clb"));
  // The dump gets QVP02 followed by the temporary path, not the Daten path, plus the same codes
  // the club was built with.
  const ConsoleRun run = RunConsole({"host", "dump", "QVP02" + temp.path(), "--club", "1", "--client-code",
                                     "12345", "--branch-code", "7", "--bank-codes", "--accounts"});
  ASSERT_EQ(run.exit_code, 0) << Shown(run);
  // The printed directory is the resolved <path>/Daten/.
  EXPECT_NE(run.out.find("club 000001 in " + data), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("kind 30  bank code \"50040000\""), std::string::npos) << run.out;
  // --bank-codes and --accounts together show both sections.
  EXPECT_NE(run.out.find("kind 32  bank code \"37040044\""), std::string::npos) << run.out;
}

}  // namespace
}  // namespace zoz::console

#endif  // _WIN32
