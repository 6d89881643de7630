// The conversion run on sample installations built in memory: import, then
// convert through the main window's logic, then every record against the
// sample's EXPECTED.tsv and every fileblock checked; in single-user, save and
// network mode; and the failures the run must report rather than hide.
#include "app/conversion_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/fake_main_view.h"
#include "app/main_window.h"
#include "app/sample_tool.h"
#include "app/tool_services.h"
#include "common/cp1252.h"
#include "hostdata/club_data.h"
#include "hostdata/host_record.h"
#include "hostdata/key_texts.h"
#include "platform/mem_env.h"
#include "sample/sample.h"
#include "storage/check.h"
#include "storage/engine.h"

namespace zoz::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using testing::SampleMode;

using testing::kSampleData;
using testing::kSampleDirectory;
using testing::kSamplePrefix;
// The two clubs of the sample; ReadInstallation and FileBlockProblems walk just these.
const char* const kClubs[] = {"000001", "000002"};

// Turns TrimText's result into a std::string so it can be joined with '+' below.
std::string Trim(std::string_view text) { return TrimText(text); }

// Joins the five bank fields, trimmed, with '|', so a stored record and an expected row compare as
// one string and padding blanks do not count.
std::string FieldsText(const Text& code, const Text& account, const Text& name, const Text& bic,
                       const Text& iban) {
  return Trim(code) + "|" + Trim(account) + "|" + Trim(name) + "|" + Trim(bic) + "|" + Trim(iban);
}
std::string FieldsText(const hostdata::BankDetails& d) {
  return FieldsText(d.BankCode(), d.AccountNumber(), d.BankName(), d.Bic(), d.Iban());
}

// The records of one club as stored: file -> key -> bank connection (the
// keys as EXPECTED.tsv names them; kind-2 accounts under "2:" and their
// details; the members' collection accounts as file "Collection"), and each
// member's stored collection account by BIC and IBAN.
struct ClubRecords {
  // File name ("Item", "Daten", "Collection", "Fibu") to key to the FieldsText of that entry.
  std::map<std::string, std::map<std::string, std::string>> files;
  std::map<std::string, std::string> collection_bic_iban;  // member -> "BIC/IBAN"
  std::set<std::string> kind32_accounts;                    // "BIC/IBAN"
};

// Reads what is stored, on an engine of its own.
std::map<std::string, ClubRecords> ReadInstallation(platform::Env& env) {
  std::map<std::string, ClubRecords> clubs;
  storage::Storage engine(env);
  // ResolveHostEnvironment runs between saving and setting back the current directory, so the
  // directory stays as the caller had it.
  const std::string directory = env.GetCurrentDirectory();
  const hostdata::HostEnvironment host = hostdata::ResolveHostEnvironment(env, {}, {});
  env.SetCurrentDirectory(directory);
  EXPECT_TRUE(hostdata::OpenHostStorage(engine, host.network_mode));
  {
    hostdata::ClubDataSet data(env, engine, host, {});
    for (const char* club : kClubs) {
      ClubRecords& out = clubs[club];
      data.SelectClub(club);
      std::int32_t ref = 0;
      storage::Key key;
      // A club without an item file has no Item entries and is not treated as an error.
      if (data.OpenItemFile(false)) {
        hostdata::ClubAccountRecord item;
        engine.ClearKey(data.item_file(), 1);
        // Walks index 1 from its start until the engine reports an error, which also ends the walk
        // at the index's end.
        for (engine.NextKey(data.item_file(), 1, ref, key); engine.StoreError() == 0;
             engine.NextKey(data.item_file(), 1, ref, key)) {
          if (data.ReadItem(item, ref) != hostdata::ReadStatus::kOk) continue;
          const hostdata::BankDetails a = item.Account();
          // Kind-32 accounts are keyed by their BIC and IBAN, so after conversion they are found
          // under the new details; kind-2 accounts are keyed by ref. Other kinds are not read.
          if (item.Kind() == 32) {
            const std::string name = Trim(a.Bic()) + "/" + Trim(a.Iban());
            out.files["Item"][name] = FieldsText(a);
            out.kind32_accounts.insert(name);
          } else if (item.Kind() == 2) {
            out.files["Item"]["2:" + std::to_string(ref)] = FieldsText(a);
          }
        }
      }
      EXPECT_TRUE(data.OpenMemberFile()) << club;
      hostdata::MemberRecord member;
      engine.ClearKey(data.member_file(), 1);
      for (engine.NextKey(data.member_file(), 1, ref, key); engine.StoreError() == 0;
           engine.NextKey(data.member_file(), 1, ref, key)) {
        // Only entries whose key starts with byte 1 are members; an empty key or one starting with
        // 0 is passed over.
        if (key.empty() || key[0] != 1) continue;
        // As stored, without the collection account's refresh of a read.
        hostdata::MemberRecord raw;
        std::size_t length = 0;
        // length receives the stored size, which the unscrambled copy is made from.
        engine.GetVariableRecord(data.member_file(), ref, raw.data(), raw.size(), length);
        const hostdata::MemberRecord m = hostdata::UnscrambledCopy(raw, length);
        const std::string number = hostdata::Number10(m.MemberNumber());
        out.files["Daten"][number] =
            FieldsText(m.BankCode(), m.AccountNumber(), m.BankName(), m.Bic(), m.Iban());
        const hostdata::BankDetails c = m.CollectionAccount();
        out.files["Collection"][number] = FieldsText(c);
        // Only a member whose collection account has an IBAN goes into collection_bic_iban.
        if (!Trim(c.Iban()).empty()) out.collection_bic_iban[number] = Trim(c.Bic()) + "/" + Trim(c.Iban());
        // Finds the entry just read again by its key and ref before NextKey goes on; the
        // bookkeeping walk does the same after each read.
        engine.FindKeyAndRef(data.member_file(), 1, ref, key);
      }
      data.CloseItemFile();
      data.CloseMemberFile();
      EXPECT_TRUE(data.OpenBookkeepingFile()) << club;
      hostdata::AccountingRecord booking;
      engine.ClearKey(data.bookkeeping_file(), 1);
      for (engine.NextKey(data.bookkeeping_file(), 1, ref, key); engine.StoreError() == 0;
           engine.NextKey(data.bookkeeping_file(), 1, ref, key)) {
        // Only entries whose key starts with kind 6, 8 or 9 are read. They are keyed "kind:entry
        // number", as ExpectConverted builds the Fibu keys.
        const std::uint8_t kind = key.empty() ? 0 : static_cast<std::uint8_t>(key[0]);
        if (kind != 6 && kind != 8 && kind != 9) continue;
        if (data.ReadAccountingRecord(booking, ref) != hostdata::ReadStatus::kOk) continue;
        out.files["Fibu"][std::to_string(kind) + ":" + std::to_string(booking.EntryNumber())] =
            FieldsText(booking.Party());
        engine.FindKeyAndRef(data.bookkeeping_file(), 1, ref, key);
      }
      data.CloseBookkeepingFile();
    }
  }
  hostdata::CloseHostStorage(engine);
  return clubs;
}

// Checks the global fileblock and each club's Daten, Item and Fibu fileblocks, each as its Dat and
// Idx pair with the "clb" extension. Every problem is prefixed with its file's name, so an empty
// result means all were found sound.
std::vector<std::string> FileBlockProblems(platform::Env& env) {
  std::vector<std::string> names = {"000000_Global"};
  for (const char* club : kClubs) {
    for (const char* file : {"_Daten", "_Item", "_Fibu"}) names.push_back(std::string(club) + file);
  }
  std::vector<std::string> problems;
  for (const std::string& name : names) {
    const std::string base = std::string(kSampleData) + kSamplePrefix + name;
    for (const storage::Problem& p : storage::CheckFileBlock(env, base + "_Dat;" + base + "_Idx",
                                                             {"clb", "clb"})) {
      problems.push_back(name + ": " + p.Line());
    }
  }
  return problems;
}

class ConversionRunTest : public testing::SampleTest {
 protected:
  // Returns early when the base set-up skipped or failed, so no expected file is read for a sample
  // that is not there.
  void SetUp() override {
    SampleTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(sample::ReadExpectedFile(env(), std::string(kSampleDirectory) + "/EXPECTED.tsv", &expected_));
  }

  // Compares what is stored with the expected changes of form against before.
  void ExpectConverted(const std::string& form, const std::map<std::string, ClubRecords>& before,
                       const std::map<std::string, ClubRecords>& after) {
    std::map<std::string, std::set<std::string>> listed;  // club file -> keys
    for (const sample::ExpectedRow& row : expected_) {
      if (row.form != form) continue;
      // Rows for the collection field are compared against the members' collection accounts, which
      // ReadInstallation keeps as file "Collection".
      const std::string file_name = row.field == "collection" ? "Collection" : row.file;
      const std::string where = row.club + " " + file_name + " " + row.key;
      // Fibu keys get their kind prefixed, as ReadInstallation builds them: kind 8, key 12 becomes
      // "8:12".
      listed[row.club + " " + file_name].insert(row.file == "Fibu" ? std::to_string(row.kind) + ":" + row.key
                                                                   : row.key);
      const auto& file = after.at(row.club).files.at(file_name);
      const std::string key = row.file == "Fibu" ? std::to_string(row.kind) + ":" + row.key : row.key;
      const auto found = file.find(key);
      ASSERT_NE(found, file.end()) << where;
      EXPECT_EQ(found->second, FieldsText(row.bank_code, row.account, row.bank_name, row.bic, row.iban))
          << where;
    }
    // What is not listed keeps its bank connection; kind-2 accounts all do.
    for (const auto& [club, records] : before) {
      for (const auto& [file, entries] : records.files) {
        for (const auto& [key, fields] : entries) {
          if (listed[club + " " + file].count(key) != 0) continue;
          // Kind-32 entries are keyed by BIC and IBAN, so a converted one is absent under its old
          // key; only the "2:" entries are compared.
          if (file == "Item" && key.rfind("2:", 0) != 0) continue;  // kind 32: moved
          const auto& now = after.at(club).files.at(file);
          ASSERT_NE(now.find(key), now.end()) << club << " " << file << " " << key;
          EXPECT_EQ(now.at(key), fields) << club << " " << file << " " << key;
        }
      }
    }
    // Every member's collection account still names one of the club's
    // kind-32 accounts: the one it named, moved to the new details.
    for (const auto& [club, records] : after) {
      for (const auto& [member, account] : records.collection_bic_iban) {
        EXPECT_EQ(records.kind32_accounts.count(account), 1u) << club << " member " << member << " " << account;
      }
    }
  }

  // The records of one club and file the conversion writes: a member with a
  // "bank" and a "collection" line counts once.
  std::int64_t ExpectedCount(const std::string& form, const std::string& club, const std::string& file) {
    // The pairs are (kind, key) of a single file, so two rows for the same record are counted
    // once.
    std::set<std::pair<int, std::string>> records;
    for (const sample::ExpectedRow& row : expected_) {
      if (row.form == form && row.club == club && row.file == file) records.emplace(row.kind, row.key);
    }
    return static_cast<std::int64_t>(records.size());
  }

  std::vector<sample::ExpectedRow> expected_;
};

TEST_P(ConversionRunTest, ImportAndConvertGiveTheExpectedRecords) {
  // Reset() rebuilds the sample before each form, so the short form does not run on data the long
  // form already converted.
  for (const char* form : {"long", "short"}) {
    Reset();
    const auto before = ReadInstallation(env());
    {
      Tool tool(env());
      // The window must come up ready after its start-up checks before anything is imported.
      ASSERT_EQ(tool.window.state(), MainWindow::State::kReady) << tool.view.LogText();
      tool.Import(std::string(form) == "long" ? "AltNeu_lang.txt" : "AltNeu_kurz.txt");
      ASSERT_EQ(tool.window.last_outcome(), JobOutcome::kCompleted) << tool.view.LogText();
      // Cleared after the import, so only the conversion's progress is compared: 50, then 100.
      tool.view.progress.clear();
      tool.Convert();
      ASSERT_EQ(tool.window.last_outcome(), JobOutcome::kCompleted) << tool.view.LogText();
      EXPECT_THAT(tool.view.progress, ElementsAre(50, 100));
      const RunResult& run = tool.services.last_run();
      for (const char* club : kClubs) {
        // Each club's counts must equal the number of distinct records EXPECTED.tsv lists for it
        // in that file.
        const ClubCounts& c = run.clubs.at(club);
        EXPECT_EQ(c.bookkeeping, ExpectedCount(form, club, "Fibu")) << form << " " << club;
        EXPECT_EQ(c.club_accounts, ExpectedCount(form, club, "Item")) << form << " " << club;
        EXPECT_EQ(c.members, ExpectedCount(form, club, "Daten")) << form << " " << club;
        const std::string log = tool.view.LogText();
        // The log's total for a club is its members plus its bookkeeping records, followed by the
        // club's bank data line.
        EXPECT_THAT(log, HasSubstr("Es wurden insgesamt " + std::to_string(c.members + c.bookkeeping) +
                                   Text(" Datensätze umgesetzt.\n  \nDie Bankdaten des Vereins "_cp) + club));
      }
      EXPECT_THAT(tool.view.LogText(), HasSubstr("Die Umsetzung der Daten wurde erfolgreich beendet!"));
      // After a successful run, Convert is disabled and Cancel stays enabled.
      EXPECT_FALSE(tool.view.enabled[MainButton::kConvert]);
      EXPECT_TRUE(tool.view.enabled[MainButton::kCancel]);
    }
    // The Tool's scope has ended, so its files are closed before the installation is read again.
    const auto after = ReadInstallation(env());
    ExpectConverted(form, before, after);
    EXPECT_THAT(FileBlockProblems(env()), ::testing::IsEmpty()) << form;

    // A second run finds nothing left to do. (The club's kind-2 accounts
    // keep their details, so their kind-32 accounts are written again, with
    // what they hold.)
    {
      Tool tool(env());
      tool.Convert();
      ASSERT_EQ(tool.window.last_outcome(), JobOutcome::kCompleted) << tool.view.LogText();
      // No member or bookkeeping record may be converted a second time; club account counts are
      // not checked here.
      for (const auto& [club, counts] : tool.services.last_run().clubs) {
        EXPECT_EQ(counts.members + counts.bookkeeping, 0) << form << " " << club;
      }
    }
    const auto again = ReadInstallation(env());
    for (const char* club : kClubs) {
      // The second run must leave every stored entry and every member's collection account as the
      // first run left them.
      EXPECT_EQ(again.at(club).files, after.at(club).files) << form << " " << club;
      EXPECT_EQ(again.at(club).collection_bic_iban, after.at(club).collection_bic_iban) << form << " " << club;
    }
    EXPECT_THAT(FileBlockProblems(env()), ::testing::IsEmpty()) << form;
  }
}

// What the run must report rather than hide, on the single-user sample.
class ConversionFailureTest : public ConversionRunTest {
 protected:
  // For example, Path("000001", "_Daten") names club 1's member fileblock under the sample's data
  // directory and prefix.
  std::string Path(const std::string& club, const std::string& file) {
    return std::string(kSampleData) + kSamplePrefix + club + file;
  }
  // Matches whole log lines only, not parts of a line.
  static bool HasLine(const testing::FakeMainView& view, std::string_view line) {
    return std::find(view.log.lines.begin(), view.log.lines.end(), Text(line)) != view.log.lines.end();
  }
};

TEST_P(ConversionFailureTest, FailedWritesAreReportedNotCountedAndTheRunDoesNotClaimSuccess) {
  Tool tool(env());
  tool.Import("AltNeu_lang.txt");
  // Set after the import, so only the conversion's writes reach the hook; it is removed right
  // after the run.
  env().SetFaultHook([](const platform::MemEnv::IoEvent& event) {
    // The club's member fileblock, not its backup.
    // The platform's separator may follow the data directory's name.
    std::string path = event.path;
    std::replace(path.begin(), path.end(), '\\', '/');
    // Only writes into the data directory to club 1's member data file fail, with a disk-full
    // status; all other I/O proceeds.
    if (event.op == platform::MemEnv::IoOp::kWrite && path.rfind(kSampleData, 0) == 0 &&
        path.find("000001_Daten_Dat") != std::string::npos) {
      return platform::MemEnv::FaultAction::Fail(platform::IoStatus(platform::IoError::kDiskFull, 28));
    }
    return platform::MemEnv::FaultAction::Proceed();
  });
  const std::size_t boxes = tool.view.boxes.size();
  tool.Convert();
  env().SetFaultHook(nullptr);
  EXPECT_EQ(tool.window.last_outcome(), JobOutcome::kCompletedWithFailures);
  const RunResult& run = tool.services.last_run();
  // Club 1's failed member writes are not counted, and club 2 is still converted after club 1's
  // failure.
  EXPECT_EQ(run.clubs.at("000001").members, 0);
  EXPECT_GT(run.records_failed, 0);
  EXPECT_EQ(run.clubs.at("000002").bookkeeping, ExpectedCount("long", "000002", "Fibu"));
  EXPECT_GE(run.clubs.at("000002").members, ExpectedCount("long", "000002", "Daten"));
  const std::string log = tool.view.LogText();
  EXPECT_THAT(log, HasSubstr(" des Vereins 000001 konnte nicht zurückgeschrieben werden!"_cp));
  // The member file, whose pages could not be written, does not close
  // either; club 1's first count is its bookkeeping records alone.
  EXPECT_THAT(log, HasSubstr(Text("zurückgeschrieben werden!\nDie Datei Daten des Vereins 000001 konnte nicht "
                                  "geschlossen werden (Fehler 10160); ihre Änderungen sind nicht sicher "
                                  "gespeichert!\nEs wurden insgesamt "_cp) +
                             std::to_string(run.clubs.at("000001").bookkeeping) +
                             Text(" Datensätze umgesetzt.\n  \nDie Bankdaten des Vereins 000001"_cp)));
  // The last log line gives the failed record count instead of a success message.
  EXPECT_EQ(tool.view.log.lines.back(), Text("Die Umsetzung der Daten wurde mit Fehlern beendet: "_cp) +
                                            std::to_string(run.records_failed) +
                                            Text(" Datensätze konnten nicht umgesetzt werden!"_cp));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("erfolgreich beendet")));
  // Only the start question is shown as a box.
  EXPECT_EQ(tool.view.boxes.size(), boxes + 1);  // the question; no message 2
  EXPECT_TRUE(tool.view.enabled[MainButton::kCancel]);
  // The failed writes leave the fileblock sound.
  EXPECT_THAT(FileBlockProblems(env()), ::testing::IsEmpty());
}

// The first run loses one club's pass; the second run finds no clubs at all. Both must end as
// completed with failures.
TEST_P(ConversionFailureTest, ASkippedPassAndADirectoryWithoutClubsAreFailures) {
  {
    Tool tool(env());
    tool.Import("AltNeu_lang.txt");
    // Held shared: the backup may read it, the engine's exclusive open fails.
    std::unique_ptr<platform::File> holder;
    // The shared open lets the run's backup read the file, but the engine's exclusive open of club
    // 2's Fibu fails, so only that pass is skipped.
    ASSERT_TRUE(env().OpenFile(Path("000002", "_Fibu_Dat.clb"), platform::Access::kReadWrite,
                               platform::Share::kShared, &holder).ok());
    tool.Convert();
    EXPECT_EQ(tool.window.last_outcome(), JobOutcome::kCompletedWithFailures);
    EXPECT_THAT(tool.view.LogText(),
                HasSubstr("Die Datei Fibu des Vereins 000002 konnte nicht geöffnet werden (Fehler "_cp));
    EXPECT_EQ(tool.view.log.lines.back(),
              "Die Umsetzung der Daten wurde mit Fehlern beendet: nicht alle Daten konnten umgesetzt werden!");
    // Club 2 converts no bookkeeping record, while club 1 converts all of its own.
    EXPECT_EQ(tool.services.last_run().clubs.at("000002").bookkeeping, 0);
    EXPECT_EQ(tool.services.last_run().clubs.at("000001").bookkeeping, ExpectedCount("long", "000001", "Fibu"));
  }
  // Without any club's _Verein.CLB file the run finds no clubs, reports the data directory and
  // reports no progress.
  for (const char* club : kClubs) ASSERT_TRUE(env().DeleteFile(Path(club, "_Verein.CLB")).ok());
  Tool tool(env());
  tool.Convert();
  EXPECT_EQ(tool.window.last_outcome(), JobOutcome::kCompletedWithFailures);
  EXPECT_THAT(tool.view.LogText(), HasSubstr("Im Datenverzeichnis /inst"));
  EXPECT_THAT(tool.view.LogText(), HasSubstr(" wurden keine Vereine gefunden!\n"));
  EXPECT_THAT(tool.view.progress, ::testing::IsEmpty());
}

TEST_P(ConversionFailureTest, TheMemberWalkPassesOverEntriesBelowMembersAndSkipsUnreadableOnes) {
  {
    // Adds two entries straight through the engine, then closes it, so the Tool opens the
    // fileblock as stored.
    storage::Storage engine(env());
    ASSERT_TRUE(hostdata::OpenHostStorage(engine, false));
    storage::FileBlock* fb = nullptr;
    const std::string base = Path("000001", "_Daten");
    engine.OpenFileBlock(fb, base + "_Dat;" + base + "_Idx", {});
    ASSERT_TRUE(engine.StoreOk()) << engine.StoreError();
    // An entry below the members, before them in the walk.
    engine.AddKey(fb, 1, 1, std::string("\0Z", 2));
    ASSERT_TRUE(engine.StoreOk()) << engine.StoreError();
    // A member longer than any member, after the others.
    std::string record(2500, '\0');
    record[6] = 1;
    std::int32_t ref = 0;
    engine.AddVariableRecord(fb, ref, record.data(), record.size());
    ASSERT_TRUE(engine.StoreOk()) << engine.StoreError();
    // The literal is split so that "\x01" stays one byte; as a single literal the hex escape would
    // also take in the 9s that follow.
    engine.AddKey(fb, 1, ref, "\x01" "9999999999");
    ASSERT_TRUE(engine.StoreOk()) << engine.StoreError();
    engine.CloseFileBlock(fb);
    hostdata::CloseHostStorage(engine);
  }
  Tool tool(env());
  tool.Import("AltNeu_lang.txt");
  tool.Convert();
  ASSERT_EQ(tool.window.last_outcome(), JobOutcome::kCompletedWithFailures) << tool.view.LogText();
  const RunResult& run = tool.services.last_run();
  EXPECT_GT(ExpectedCount("long", "000001", "Daten"), 0);
  // All expected members are still converted: the entry below the members costs nothing, and only
  // the too-long record counts as failed.
  EXPECT_EQ(run.clubs.at("000001").members, ExpectedCount("long", "000001", "Daten"));
  EXPECT_EQ(run.records_failed, 1);
  EXPECT_THAT(tool.view.LogText(), HasSubstr(" des Vereins 000001 ist zu lang und wurde übersprungen!"_cp));
  EXPECT_EQ(tool.view.log.lines.back(),
            "Die Umsetzung der Daten wurde mit Fehlern beendet: 1 Datensätze konnten nicht umgesetzt werden!"_cp);
}

TEST_P(ConversionFailureTest, RunsThatStopBeforeTheDataLeaveButtonsAndDataAlone) {
  Tool tool(env());
  tool.Import("AltNeu_lang.txt");
  const auto before = ReadInstallation(env());

  // PC-CLB runs.
  platform::SetWindowProbe([](const std::string& name) { return name == "TVerMain"; });
  tool.Convert();
  platform::SetWindowProbe(nullptr);
  EXPECT_EQ(tool.window.last_outcome(), JobOutcome::kRefused);
  EXPECT_THAT(tool.view.log.lines,
              ElementsAre("Bitte beenden Sie vor der Datenumsetzung das Vereinsprogramm PC-CLB!"));
  EXPECT_TRUE(tool.view.enabled[MainButton::kConvert]);

  // A wrong password, then Cancel.
  tool.view.box_answers.push_back(kBoxYes);
  tool.view.password_answers = {{true, "FALSCH"}, {false, ""}};
  tool.window.BOKClick();
  EXPECT_EQ(tool.window.last_outcome(), JobOutcome::kRefused);
  EXPECT_EQ(tool.view.password_requests, 2);
  EXPECT_TRUE(tool.view.enabled[MainButton::kConvert]);

  // The mapping database held by another program: reported, never rebuilt.
  std::string database;
  // The mapping database lies next to the executable: the path is cut at the last '/' or '\'.
  std::string program_directory = env().ExecutablePath();
  program_directory.resize(program_directory.find_last_of("/\\"));
  const std::string data_file = program_directory + "/ZOZAziror.dat";
  ASSERT_TRUE(env().GetFileBytes(data_file, &database));
  {
    std::unique_ptr<platform::File> holder;
    // Held exclusively for the duration of the run, so the database cannot be opened and the run
    // is refused with Convert disabled.
    ASSERT_TRUE(env().OpenFile(data_file, platform::Access::kReadWrite, platform::Share::kExclusive, &holder).ok());
    tool.Convert();
  }
  EXPECT_EQ(tool.window.last_outcome(), JobOutcome::kRefused);
  EXPECT_TRUE(HasLine(tool.view, "Die Datenbank für die Alt-Neu Datei konnte nicht geöffnet werden!"_cp));
  EXPECT_TRUE(HasLine(tool.view, "Klicken Sie bite auf den Schalter Abbrechen."));
  EXPECT_FALSE(tool.view.enabled[MainButton::kConvert]);
  std::string now;
  ASSERT_TRUE(env().GetFileBytes(data_file, &now));
  // The database's bytes and every club's records must be exactly as before the refused runs.
  EXPECT_EQ(now, database);
  for (const char* club : kClubs) EXPECT_EQ(ReadInstallation(env()).at(club).files, before.at(club).files);
}

TEST_P(ConversionFailureTest, OnlyARealBankCodeWithANameReachesThePrivateBankCodes) {
  struct Case {
    const char* key;
    const char* value;
  };
  // Not eight digits (though TextToInt makes a large number of the hex
  // form), a leading zero, no name.
  for (const Case& c : {Case{"BANK_BLZ", "$5F5E100"}, Case{"BANK_BLZ", "06006039"}, Case{"BANK_NAME", ""}}) {
    Reset();
    std::string ini;
    ASSERT_TRUE(env().GetFileBytes("/inst/ZOZAziror.ini", &ini));
    const std::size_t at = ini.find(std::string(c.key) + "=");
    ASSERT_NE(at, std::string::npos);
    // Replaces the entry up to, but not including, its CR LF, so the line ending stays.
    ini.replace(at, ini.find("\r\n", at) - at, std::string(c.key) + "=" + c.value);
    ASSERT_TRUE(env().SetFileBytes("/inst/ZOZAziror.ini", ini));
    std::string global;
    ASSERT_TRUE(env().GetFileBytes(Path("000000", "_Global_Dat.clb"), &global));
    Tool tool(env());
    tool.Import("AltNeu_lang.txt");
    tool.Convert();
    EXPECT_EQ(tool.window.last_outcome(), JobOutcome::kCompleted) << c.key << c.value << tool.view.LogText();
    // The run must complete without touching the bank-code database, and the global fileblock's
    // bytes must stay as they were.
    EXPECT_THAT(tool.view.LogText(), ::testing::Not(HasSubstr("BLZ-Datenbank"))) << c.key << c.value;
    std::string now;
    ASSERT_TRUE(env().GetFileBytes(Path("000000", "_Global_Dat.clb"), &now));
    EXPECT_EQ(now, global) << c.key << c.value;
  }
}

INSTANTIATE_TEST_SUITE_P(Single, ConversionFailureTest, ::testing::Values(SampleMode{"single", false, false}),
                         testing::SampleModeName);

// Network mode: a second station changes a club the run has finished while
// the run goes on with the next.
class ConversionNetworkTest : public ConversionRunTest {};

// While the run is under way, a second station changes a member's name in club 1.
TEST_P(ConversionNetworkTest, ASecondStationWorksOnAnotherClubMeanwhile) {
  Tool tool(env());
  tool.Import("AltNeu_lang.txt");
  int station_writes = 0;
  tool.view.on_pending_events = [&] {
    // Runs only once: after progress reached 50 and before any station write.
    if (tool.view.progress.empty() || tool.view.progress.back() != 50 || station_writes > 0) return;
    storage::Storage engine(env());
    const std::string directory = env().GetCurrentDirectory();
    const hostdata::HostEnvironment host = hostdata::ResolveHostEnvironment(env(), {}, {});
    env().SetCurrentDirectory(directory);
    ASSERT_TRUE(host.network_mode);
    ASSERT_TRUE(hostdata::OpenHostStorage(engine, true));
    {
      hostdata::ClubDataSet station(env(), engine, host, {});
      // The station opens its own engine in network mode under another user name and rewrites club
      // 1's first member with a new name.
      station.SetUserName("KASSE2");
      station.SelectClub("000001");
      ASSERT_TRUE(station.OpenMemberFile());
      std::int32_t ref = 0;
      storage::Key key;
      engine.ClearKey(station.member_file(), 1);
      engine.NextKey(station.member_file(), 1, ref, key);
      hostdata::MemberRecord old_record;
      ASSERT_EQ(station.ReadMember(old_record, ref), hostdata::ReadStatus::kOk);
      hostdata::MemberRecord new_record = old_record;
      new_record.SetName("Zweitplatz");
      ASSERT_TRUE(station.WriteMember(old_record, new_record, ref));
      ++station_writes;
      station.CloseMemberFile();
      station.CloseItemFile();
    }
    hostdata::CloseHostStorage(engine);
  };
  const auto before = ReadInstallation(env());
  tool.view.progress.clear();
  tool.Convert();
  ASSERT_EQ(tool.window.last_outcome(), JobOutcome::kCompleted) << tool.view.LogText();
  EXPECT_EQ(station_writes, 1);
  // FieldsText holds only bank fields, so the station's name change does not affect the
  // comparison; the run's conversion must still match EXPECTED.tsv.
  ExpectConverted("long", before, ReadInstallation(env()));
  EXPECT_THAT(FileBlockProblems(env()), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Network, ConversionNetworkTest, ::testing::Values(SampleMode{"network", true, false}),
                         testing::SampleModeName);

// The full run is repeated in single-user, save and network mode.
INSTANTIATE_TEST_SUITE_P(Modes, ConversionRunTest,
                         ::testing::Values(SampleMode{"single", false, false}, SampleMode{"save", false, true},
                                           SampleMode{"network", true, false}),
                         testing::SampleModeName);

}  // namespace
}  // namespace zoz::app
