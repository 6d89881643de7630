// The export of the bank connections at the merging banks and the check of
// an old-new file against a sample installation.
#include "app/connection_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "app/csv_format.h"
#include "app/old_new_import.h"
#include "app/sample_tool.h"
#include "hostdata/club_data.h"
#include "storage/engine.h"

namespace zoz::app {
namespace {

using testing::SampleMode;
using testing::SampleTest;

// Runs on the sample installation that SampleTest builds; report() is that sample's summary.
class ConnectionExportTest : public SampleTest {
 protected:
  // Collects through an engine of its own and closes it before returning. The current directory is
  // saved before ResolveHostEnvironment and set back after it, so the resolve leaves the directory
  // as the test had it.
  InstallationConnections Collect() {
    storage::Storage engine(env());
    const std::string directory = env().GetCurrentDirectory();
    const hostdata::HostEnvironment host = hostdata::ResolveHostEnvironment(env(), {}, {});
    env().SetCurrentDirectory(directory);
    EXPECT_TRUE(hostdata::OpenHostStorage(engine, host.network_mode));
    InstallationConnections all;
    {
      hostdata::ClubDataSet clubs(env(), engine, host, {});
      // Read-only, so the collection cannot change the installation that the first test compares
      // byte for byte.
      clubs.SetReadOnly(true);
      all = CollectConnections(env(), clubs, testing::kSamplePrefix);
    }
    hostdata::CloseHostStorage(engine);
    return all;
  }
  // The report lists the merging banks' codes as text; they are compared as integers, as AtBanks
  // receives them.
  std::set<std::int32_t> MergingCodes() const {
    std::set<std::int32_t> codes;
    for (const Text& code : report().merging_bank_codes) codes.insert(static_cast<std::int32_t>(TextToInt(code)));
    return codes;
  }
  // One string per connection, so that connections from two checks can be compared through a set.
  static std::string Id(const ConnectionUse& c) {
    return c.bank_code + "|" + c.account + "|" + c.bic + "|" + c.iban;
  }
};

// The event counts are reset, so any write made while collecting would show up as a write event.
TEST_P(ConnectionExportTest, TheExportListsTheConnectionsAtTheMergingBanksAndNothingElse) {
  env().ResetEventCounts();
  const auto files = testing::FilesUnder(env(), "/inst");
  const InstallationConnections all = Collect();
  EXPECT_EQ(env().EventCount(platform::MemEnv::IoOp::kWrite), 0u);
  EXPECT_EQ(testing::FilesUnder(env(), "/inst"), files);
  EXPECT_TRUE(all.failures.empty());
  EXPECT_EQ(all.clubs, 2);

  // Every record of the sample counted once, under its connection.
  std::int64_t members = 0, bookkeeping = 0, accounts = 0;
  for (const ConnectionUse& c : all.connections) {
    members += c.members;
    bookkeeping += c.bookkeeping;
    accounts += c.club_accounts;
  }
  EXPECT_LE(members, report().members);
  EXPECT_LE(bookkeeping, report().bookkeeping_records);
  EXPECT_GT(bookkeeping, 0);
  EXPECT_EQ(accounts, report().club_accounts);

  const std::set<std::int32_t> codes = MergingCodes();
  std::vector<ConnectionUse> chosen;
  // AtBanks must pick a connection exactly when its code is a merging bank's; those picked go into
  // chosen.
  for (const ConnectionUse& c : all.connections) {
    const bool merging = codes.count(static_cast<std::int32_t>(TextToInt(c.bank_code))) != 0;
    EXPECT_EQ(AtBanks(c, codes, {}), merging) << Id(c);
    if (merging) chosen.push_back(c);
  }
  ASSERT_FALSE(chosen.empty());
  // A BIC alone names a bank too, also in its 8-character form; another
  // branch's does not.
  const auto with_bic = std::find_if(chosen.begin(), chosen.end(), [](const ConnectionUse& c) { return c.bic.size() == 11; });
  ASSERT_NE(with_bic, chosen.end());
  EXPECT_TRUE(AtBanks(*with_bic, {}, {FullBic(with_bic->bic)}));
  EXPECT_TRUE(AtBanks(*with_bic, {}, {FullBic(with_bic->bic.substr(0, 8))}));
  // Same first 8 characters, branch "ZZZ": this must not count as the bank.
  EXPECT_FALSE(AtBanks(*with_bic, {}, {with_bic->bic.substr(0, 8) + "ZZZ"}));

  // rfind at position 0 returning 0 means the CSV starts with the byte order mark and the header
  // row.
  const std::string csv = ConnectionsCsv(chosen).bytes();
  EXPECT_EQ(csv.rfind(std::string(csv_format::kByteOrderMark) + "BLZ;Konto;BIC;IBAN;Mitglieder;Buchungen;"
                                                                "Vereinskonten;Vereine\r\n", 0), 0u);
  // One newline per row plus the header, so each chosen connection gives exactly one row.
  EXPECT_EQ(static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')), chosen.size() + 1);
}

TEST_P(ConnectionExportTest, TheCheckFindsARemovedLinesConnectionAsUncovered) {
  const InstallationConnections all = Collect();
  const Text file = "/inst/AltNeu_lang.txt";
  const OldNewCheck full = CheckOldNewFile(env(), file, all);
  ASSERT_TRUE(full.read);
  EXPECT_GT(full.valid, 0);
  EXPECT_FALSE(full.invalid.empty());  // the header line at least
  EXPECT_EQ(full.invalid.front().number, 1);

  // A line that covers a connection, taken out.
  std::set<std::int64_t> unmatched;
  for (const auto& line : full.unmatched) unmatched.insert(line.number);
  std::string text;
  ASSERT_TRUE(env().GetFileBytes(file, &text));
  std::vector<std::string> lines;
  // Splits the file after each '\n' and keeps it with its line, so joining the pieces again gives
  // the same bytes; a last line without a newline is kept too.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  std::size_t removed = 0;
  MappingRecord record;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (ParseOldNewLine(std::string_view(lines[i]).substr(0, lines[i].find_first_of("\r\n")), &record) && unmatched.count(static_cast<std::int64_t>(i) + 1) == 0) {
      removed = i;
      break;
    }
  }
  ASSERT_GT(removed, 0u);
  std::string shorter;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != removed) shorter += lines[i];
  }
  // And a line for an account the installation does not have.
  shorter += "9999999999999999999900600693780060060396\r\n";
  ASSERT_TRUE(env().SetFileBytes(file, shorter));
  // Checks the shortened file against the same collected connections.
  const OldNewCheck check = CheckOldNewFile(env(), file, all);
  ASSERT_TRUE(check.read);
  // Only connections that were covered before and are uncovered now count; each of them must
  // belong to the removed line's old bank code and 10-digit account.
  std::set<std::string> before;
  for (const ConnectionUse& c : full.uncovered) before.insert(Id(c));
  std::vector<ConnectionUse> found;
  for (const ConnectionUse& c : check.uncovered) {
    if (before.count(Id(c)) == 0) found.push_back(c);
  }
  ASSERT_FALSE(found.empty());
  for (const ConnectionUse& c : found) {
    EXPECT_EQ(TextToInt(c.bank_code), record.OldCode()) << Id(c);
    EXPECT_EQ(AccountDigits10(c.account), record.OldAccount()) << Id(c);
  }
  // The appended line parses, so it lands in unmatched rather than invalid, which keeps the
  // invalid count as it was.
  ASSERT_FALSE(check.unmatched.empty());
  EXPECT_EQ(check.unmatched.back().text, "9999999999999999999900600693780060060396");
  EXPECT_EQ(check.invalid.size(), full.invalid.size());
}

// Only the single-user sample is run for the export.
INSTANTIATE_TEST_SUITE_P(Single, ConnectionExportTest, ::testing::Values(SampleMode{"single", false, false}),
                         testing::SampleModeName);

}  // namespace
}  // namespace zoz::app
