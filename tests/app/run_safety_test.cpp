// The preview, the change list and the backup of a conversion run on sample
// installations: a dry run writes nothing and lists exactly what the real run
// then writes; the real run's list is the sample's expected changes; backup,
// conversion and restore give back every file; a backup that fails stops its
// club and loses nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/backup.h"
#include "app/change_report.h"
#include "app/csv_format.h"
#include "app/sample_tool.h"
#include "common/cp1252.h"

namespace zoz::app {
namespace {

using ::testing::HasSubstr;
using testing::SampleMode;
using testing::SampleTest;

// Identifies a change row by club, file, kind, key and reference. Rows uses it as a map key, so
// the preview and the real run compare without regard to order.
std::string Key(const RecordChange& c) {
  return c.club + " " + c.file + " " + std::to_string(c.kind) + " " + c.key + " #" + std::to_string(c.reference);
}

// Trimmed and joined with '|' in the same field order as the expected rows built below, so padded
// and unpadded fields compare equal.
std::string FieldsText(const BankFields& f) {
  return TrimText(f.bank_code) + "|" + TrimText(f.account) + "|" + TrimText(f.bank_name) + "|" + TrimText(f.bic) +
         "|" + TrimText(f.iban);
}

// Rows that share a Key overwrite one another here, which is why the dry-run test also compares
// row counts.
std::map<std::string, std::string> Rows(const ChangeReport& report) {
  std::map<std::string, std::string> rows;
  for (const RecordChange& c : report.rows()) {
    rows[Key(c)] = FieldsText(c.before) + " -> " + FieldsText(c.after) + " " + BasisText(c.basis);
  }
  return rows;
}

// A path with '/' for every separator, as the tests spell them.
std::string Slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

class RunSafetyTest : public SampleTest {};

TEST_P(RunSafetyTest, ADryRunWritesNothingAndListsTheRowsOfTheRealRun) {
  Tool tool(env());
  tool.Import("AltNeu_lang.txt");
  ASSERT_EQ(tool.window.last_outcome(), JobOutcome::kCompleted) << tool.view.LogText();
  const auto before = testing::FilesUnder(env(), "/");
  // before is the whole tree after the import, and the event counts are reset so that only the dry
  // run's I/O is counted.
  env().ResetEventCounts();

  ChangeReport preview;
  tool.services.SetRunObserver(&preview);
  tool.services.SetDryRun(true);
  tool.Convert();
  ASSERT_EQ(tool.window.last_outcome(), JobOutcome::kCompleted) << tool.view.LogText();
  // A dry run may read but must never write, truncate or flush; the tree comparison then checks
  // file contents as well.
  EXPECT_EQ(env().EventCount(platform::MemEnv::IoOp::kWrite), 0u);
  EXPECT_EQ(env().EventCount(platform::MemEnv::IoOp::kTruncate), 0u);
  EXPECT_EQ(env().EventCount(platform::MemEnv::IoOp::kFlush), 0u);
  EXPECT_EQ(testing::FilesUnder(env(), "/"), before);
  EXPECT_TRUE(tool.services.last_run().dry_run);
  // A preview makes no backup, so no folder is recorded.
  EXPECT_TRUE(tool.services.last_run().backup_folder.empty());
  EXPECT_THAT(tool.view.LogText(), HasSubstr("Vorschau: die private BLZ-Datenbank würde aktualisiert."_cp));
  EXPECT_THAT(tool.view.LogText(), ::testing::Not(HasSubstr("gesichert")));
  ASSERT_FALSE(preview.rows().empty());

  // The window's logic leaves "Daten umsetzen" off after a run; a new
  // program run converts for real.
  Tool real(env());
  ChangeReport done;
  real.services.SetRunObserver(&done);
  real.Convert();
  ASSERT_EQ(real.window.last_outcome(), JobOutcome::kCompleted) << real.view.LogText();
  EXPECT_EQ(Rows(preview), Rows(done));
  EXPECT_EQ(preview.rows().size(), done.rows().size());
  const RunResult& run = real.services.last_run();
  // Each reported row must belong to a club whose run counts show at least one changed record of
  // that row's file: members, bookkeeping, or otherwise club accounts.
  for (const RecordChange& c : done.rows()) {
    const ClubCounts& counts = run.clubs.at(c.club);
    EXPECT_GT(c.file == kMemberFile ? counts.members : c.file == kBookkeepingFile ? counts.bookkeeping
                                                                                 : counts.club_accounts,
              0);
  }
}

TEST_P(RunSafetyTest, TheRealRunsListIsTheSamplesExpectedChanges) {
  std::vector<sample::ExpectedRow> expected;
  ASSERT_TRUE(sample::ReadExpectedFile(env(), "/inst/EXPECTED.tsv", &expected));
  for (const char* form : {"long", "short"}) {
    // Each form starts with Reset() and a new Tool, so the long and short runs are checked
    // separately.
    Reset();
    Tool tool(env());
    tool.Import(std::string(form) == "long" ? "AltNeu_lang.txt" : "AltNeu_kurz.txt");
    ChangeReport report;
    tool.services.SetRunObserver(&report);
    tool.Convert();
    ASSERT_EQ(tool.window.last_outcome(), JobOutcome::kCompleted) << tool.view.LogText();
    using Row = std::tuple<std::string, std::string, int, std::string, std::string>;
    std::vector<Row> want;
    std::vector<Row> got;
    std::set<std::tuple<std::string, std::string>> collection_moves;
    for (const sample::ExpectedRow& r : expected) {
      if (r.form != form) continue;
      // Collection moves bring no bank-field change of their own; they are kept as (club, key)
      // pairs for the member rows matched below.
      if (r.field == "collection") {
        collection_moves.emplace(r.club, r.key);
        continue;
      }
      want.emplace_back(r.club, r.file, r.kind, r.key,
                        r.bank_code + "|" + r.account + "|" + r.bank_name + "|" + r.bic + "|" + r.iban);
    }
    for (const RecordChange& c : report.rows()) {
      // A member written only because its collection account moved keeps
      // its own bank connection; the expected changes name it by a line of
      // its collection account.
      if (c.basis.collection_account) {
        EXPECT_EQ(FieldsText(c.before), FieldsText(c.after)) << Key(c);
        EXPECT_TRUE(collection_moves.count({c.club, c.key})) << Key(c);
        continue;
      }
      got.emplace_back(c.club, c.file, c.kind, c.key, FieldsText(c.after));
    }
    // Sorting both lists makes the comparison ignore the order of the report and of the expected
    // file.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << form;

    // The file: byte order mark, header, one line per record, semicolons.
    const std::string csv = report.ToCsv().bytes();
    // rfind with position 0 matches only at the very start of the text.
    ASSERT_EQ(csv.rfind(csv_format::kByteOrderMark, 0), 0u);
    // One newline per record plus one for the header line.
    EXPECT_EQ(static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')), report.rows().size() + 1);
    EXPECT_THAT(csv, HasSubstr("Verein;Datei;Art;Satz;Schlüssel;BLZ alt;BLZ neu;"));
  }
}

TEST_P(RunSafetyTest, BackupConversionAndRestoreGiveBackEveryFile) {
  const auto original = testing::FilesUnder(env(), "/inst/Daten");
  Text folder;
  {
    Tool tool(env());
    tool.Import("AltNeu_lang.txt");
    tool.Convert();
    ASSERT_EQ(tool.window.last_outcome(), JobOutcome::kCompleted) << tool.view.LogText();
    folder = tool.services.last_run().backup_folder;
    ASSERT_FALSE(folder.empty());
    // The backup folder must lie directly under /inst, next to the data folder.
    EXPECT_EQ(Slashes(folder).rfind("/inst/ZOZAziror-Sicherung/", 0), 0u) << folder;
    // One line names the folder, before the first club's passes.
    const std::string log = tool.view.LogText();
    const std::size_t named = log.find("Die Daten werden vor der Umsetzung gesichert in " + folder);
    ASSERT_NE(named, std::string::npos) << log;
    EXPECT_LT(named, log.find("Die Mitgliedsdaten des Vereins 000001"));
    // 48 is the length of the sentence naming the folder. Searching past the end of that sentence
    // for another "gesichert in " proves the folder is named only once.
    EXPECT_EQ(log.find("gesichert in ", named + folder.size() + 48), std::string::npos);
  }
  // The run must have changed the data, or the restore below would prove nothing.
  EXPECT_NE(testing::FilesUnder(env(), "/inst/Daten"), original);

  const std::vector<BackupInfo> backups = ListBackups(env(), testing::kSampleData);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(Slashes(backups[0].folder), Slashes(folder));
  EXPECT_EQ(Slashes(backups[0].data_directory), "/inst/Daten/");
  EXPECT_GT(backups[0].files, 0);

  const RestoreResult restored = RestoreBackup(env(), folder);
  ASSERT_TRUE(restored.ok) << restored.error;
  // The snapshots are copies, so the network case can drop files from both before they are
  // compared.
  auto now = testing::FilesUnder(env(), "/inst/Daten");
  auto then = original;
  if (GetParam().network) {
    // The stations' dialog files are PC-CLB's to keep, not data.
    std::erase_if(now, [](const auto& f) { return f.first.ends_with(".DIA"); });
    std::erase_if(then, [](const auto& f) { return f.first.ends_with(".DIA"); });
  }
  EXPECT_EQ(now, then);
}

// Backups that fail and restores that must not start, on the single-user
// sample.
class BackupFailureTest : public SampleTest {
 protected:
  // Keeps the files whose path contains the sample prefix followed by the club number and '_',
  // that is, that club's data files.
  static std::map<std::string, std::string> Club(const std::map<std::string, std::string>& files,
                                                 const std::string& club) {
    std::map<std::string, std::string> out;
    for (const auto& [path, bytes] : files) {
      if (path.find(std::string(testing::kSamplePrefix) + club + "_") != std::string::npos) out[path] = bytes;
    }
    return out;
  }
};

TEST_P(BackupFailureTest, AFailingCopyStopsThatClubAndLosesNothing) {
  Tool tool(env());
  tool.Import("AltNeu_lang.txt");
  const auto before = testing::FilesUnder(env(), "/inst/Daten");
  // Every write to a backup path containing 000002_Item fails. The hook is removed right after the
  // run, so the checks and the restore below run without faults.
  env().SetFaultHook([](const platform::MemEnv::IoEvent& event) {
    if (event.op == platform::MemEnv::IoOp::kWrite && event.path.find("ZOZAziror-Sicherung") != std::string::npos &&
        event.path.find("000002_Item") != std::string::npos) {
      return platform::MemEnv::FaultAction::Fail(platform::IoStatus(platform::IoError::kOther, 5));
    }
    return platform::MemEnv::FaultAction::Proceed();
  });
  tool.Convert();
  env().SetFaultHook(nullptr);
  EXPECT_EQ(tool.window.last_outcome(), JobOutcome::kCompletedWithFailures);
  const std::string log = tool.view.LogText();
  EXPECT_THAT(log, HasSubstr("Die Sicherung des Vereins 000002 ist fehlgeschlagen; der Verein wurde nicht "
                             "umgesetzt!"_cp));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("Die Mitgliedsdaten des Vereins 000002")));
  const auto after = testing::FilesUnder(env(), "/inst/Daten");
  // Club 2's files are byte for byte as before the run, while club 1 was converted.
  EXPECT_EQ(Club(after, "000002"), Club(before, "000002"));
  EXPECT_NE(Club(after, "000001"), Club(before, "000001"));

  // The backup lists club 1 and the global fileblock, nothing half copied
  // of club 2; restoring it gives back what the run changed.
  const Text folder = tool.services.last_run().backup_folder;
  BackupInfo info;
  ASSERT_TRUE(ReadBackupInfo(env(), folder, &info));
  // Nothing of club 2 reached the backup folder, not even part of a copy.
  for (const auto& [path, bytes] : testing::FilesUnder(env(), RemoveBackslash(folder))) {
    EXPECT_EQ(path.find("000002_"), std::string::npos) << path;
  }
  ASSERT_TRUE(RestoreBackup(env(), folder).ok);
  EXPECT_EQ(testing::FilesUnder(env(), "/inst/Daten"), before);
}

TEST_P(BackupFailureTest, AFullDiskConvertsNothing) {
  Tool tool(env());
  tool.Import("AltNeu_lang.txt");
  const auto before = testing::FilesUnder(env(), "/inst/Daten");
  // used is the total size of every file, so the capacity leaves only 512 bytes spare, and both
  // the database backup and the club backup fail.
  std::uint64_t used = 0;
  for (const auto& [path, bytes] : testing::FilesUnder(env(), "")) used += bytes.size();
  env().SetCapacity(used + 512);
  tool.Convert();
  // Capacity is set to 0 straight after the run, just as the fault hook is cleared in the test
  // above.
  env().SetCapacity(0);
  EXPECT_EQ(tool.window.last_outcome(), JobOutcome::kCompletedWithFailures);
  const std::string log = tool.view.LogText();
  EXPECT_THAT(log, HasSubstr("Die Sicherung der privaten BLZ-Datenbank ist fehlgeschlagen"));
  EXPECT_THAT(log, HasSubstr("Die Sicherung des Vereins 000001 ist fehlgeschlagen"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("BLZ-Datenbank wurde aktualisiert")));
  EXPECT_EQ(testing::FilesUnder(env(), "/inst/Daten"), before);
}

TEST_P(BackupFailureTest, RestoreIsRefusedWhilePcClbRunsOrAFileIsOpen) {
  Text folder;
  {
    Tool tool(env());
    tool.Import("AltNeu_lang.txt");
    tool.Convert();
    folder = tool.services.last_run().backup_folder;
  }
  const auto converted = testing::FilesUnder(env(), "/inst/Daten");

  // The probe answers true only for the name TVerMain. It is reset right after the call so it
  // cannot reach later checks or tests.
  platform::SetWindowProbe([](const std::string& name) { return name == "TVerMain"; });
  RestoreResult r = RestoreBackup(env(), folder);
  platform::SetWindowProbe(nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.error, HasSubstr("PC-CLB"));
  // A refused restore leaves the converted data untouched.
  EXPECT_EQ(testing::FilesUnder(env(), "/inst/Daten"), converted);

  {
    // Another station has a club's bookkeeping open.
    std::unique_ptr<platform::File> station;
    // station stays open until the end of this block, so the restore finds the file in use; the
    // later check runs with it released.
    ASSERT_TRUE(env().OpenFile(DataPath("000002", "_Fibu_Idx.clb"), platform::Access::kReadWrite,
                               platform::Share::kShared, &station).ok());
    r = RestoreBackup(env(), folder);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.error, HasSubstr("000002_Fibu_Idx.clb ist geöffnet"_cp));
    EXPECT_EQ(testing::FilesUnder(env(), "/inst/Daten"), converted);
  }

  // A copy cut short is found before anything is touched.
  BackupInfo info;
  ASSERT_TRUE(ReadBackupInfo(env(), folder, &info));
  const std::string copy = folder + testing::kSamplePrefix + "000001_Daten_Dat.clb";
  std::string bytes;
  ASSERT_TRUE(env().GetFileBytes(copy, &bytes));
  // Halving one copy must be caught by checks that run before any data file is written, which is
  // why the data stays converted.
  ASSERT_TRUE(env().SetFileBytes(copy, bytes.substr(0, bytes.size() / 2)));
  r = RestoreBackup(env(), folder);
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.error, HasSubstr("unvollständig"_cp));
  EXPECT_EQ(testing::FilesUnder(env(), "/inst/Daten"), converted);
}

// The failure tests use only the single-user sample, while the run-safety tests cover all three
// modes, including the network mode's .DIA handling.
INSTANTIATE_TEST_SUITE_P(Single, BackupFailureTest, ::testing::Values(SampleMode{"single", false, false}),
                         testing::SampleModeName);

INSTANTIATE_TEST_SUITE_P(Modes, RunSafetyTest,
                         ::testing::Values(SampleMode{"single", false, false}, SampleMode{"save", false, true},
                                           SampleMode{"network", true, false}),
                         testing::SampleModeName);

}  // namespace
}  // namespace zoz::app
