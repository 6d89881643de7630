/*
 * Tests importing an old/new mapping text file into MappingDatabase through BDataBaseClick and
 * MakeDataBase. A line is either a 40-character short line of account and bank-code columns, or a
 * long line that adds old and new IBAN and BIC columns. Valid lines become records keyed by old
 * code and account, and also by old BIC and IBAN when present. The fixture routes storage through
 * FailingReadEnv over an in-memory environment, so tests can fail reads of the text file or writes
 * of records. Each test then checks the outcome, counts, log lines, message boxes, button and
 * cursor state, and the database files.
 */
#include "app/old_new_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/mapping_database.h"
#include "app/sample_tool.h"
#include "failing_read_env.h"
#include "fake_main_view.h"
#include "platform/mem_env.h"
#include "storage/check.h"
#include "test_messages.h"

namespace zoz::app {
namespace {

using testing::FakeMainView;
using Outcome = ImportResult::Outcome;

constexpr char kDatabase[] = "/prog/ZOZAziror";
constexpr char kFile[] = "/bank/altneu.txt";

// Cuts or blank-fills the text to exactly width characters.
std::string Pad(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// A short line: old and new account, old and new bank code, ten columns each.
std::string ShortLine(std::string old_account, std::string old_code = "0050010060",
                      std::string new_account = "0007654321", std::string new_code = "0060050101") {
  // Columns 1-10 hold the old account, 11-20 the new account, 21-30 the old code and 31-40 the new
  // code, 40 characters in all.
  return old_account + new_account + old_code + new_code;
}

std::string LongLine(std::string old_account, std::string old_iban, std::string old_bic,
                     std::string new_iban = "DE29600501010007654321",
                     std::string new_bic = "SOLADEST600", std::string old_code = "0050010060") {
  // After the short part come old IBAN, new IBAN, old BIC and new BIC: 40 + 34 + 34 + 11 + 11 =
  // 130 characters.
  return ShortLine(old_account, old_code) + Pad(old_iban, 34) + Pad(new_iban, 34) +
         Pad(old_bic, 11) + Pad(new_bic, 11);
}

std::string File(const std::vector<std::string>& lines, const char* end = "\r\n") {
  std::string text;
  // Every line ends with end, the last one included.
  for (const std::string& line : lines) text += line + end;
  return text;
}

// A file dialog that moves the current directory, as file dialogs may.
class DialogView : public FakeMainView {
 public:
  explicit DialogView(platform::Env& env) : env_(env) {}
  bool ChooseFile(const Text& title, const Text& filter, Text& chosen) override {
    env_.CreateDirectories("/bank");
    env_.SetCurrentDirectory("/bank");
    return FakeMainView::ChooseFile(title, filter, chosen);
  }

 private:
  platform::Env& env_;
};

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(storage_.InitStorage(storage::kSingleUser, 100), 100);
    testing::BuildTestMessages(mem_, messages_);
    ASSERT_TRUE(mem_.CreateDirectories("/work").ok());
    ASSERT_TRUE(mem_.CreateDirectories("/prog").ok());
    ASSERT_TRUE(mem_.SetCurrentDirectory("/work").ok());
  }

  ImportResult Import(const std::vector<std::string>& lines) {
    EXPECT_TRUE(mem_.SetFileBytes(kFile, File(lines)));
    // Passing the file name skips the file dialog; tests that need the dialog call BDataBaseClick
    // without a name.
    return BDataBaseClick(env_, view_, messages_, database_, Text(kFile));
  }

  // The record stored for an old bank code and account, if any.
  bool Find(const char* code, const char* account, MappingRecord* out) {
    EXPECT_TRUE(database_.OpenMappingDatabase(kMappingReadOnly));
    const bool found = database_.FindByAccount(code, account, *out) == kMappingFound;
    database_.CloseMappingDatabase();
    return found;
  }
  storage::FileBlockInfo Info() {
    EXPECT_TRUE(database_.OpenMappingDatabase(kMappingReadOnly));
    storage::FileBlockInfo info;
    storage_.GetFileBlockInfo(database_.file_block(), &info);
    database_.CloseMappingDatabase();
    return info;
  }
  void ExpectSoundFileBlock() {
    for (const storage::Problem& problem :
         storage::CheckFileBlock(mem_, kDatabase, storage::FileBlockExtensions{"dat", "idx"})) {
      ADD_FAILURE() << problem.Line();
    }
  }
  std::vector<Text> SuccessLines() const {
    return {"Die Datenbank mit der Alt-Neu Datei wurde erfolgreich aktualisiert!",
            "Die Datenbank kann jetzt verwendet werden."};
  }
  std::vector<Text> NotStartedLines() const {
    return {"Die Datenbank mit der Alt-Neu Datei konnte nicht angelegt werden oder der Anwender",
            "hat das Einlesen der externen Daten abgebrochen!"};
  }
  int Message3Shown() const {
    // Counts message boxes with the caption of message 3, trailing blanks included. Each
    // successful import shows it once.
    return static_cast<int>(std::count_if(view_.boxes.begin(), view_.boxes.end(),
                                          [](const auto& box) { return box.caption == "Meldung 3   "; }));
  }

  platform::MemEnv mem_;
  // Storage reads and writes go through env_, so read faults injected there reach the import.
  // Messages read mem_ directly.
  testing::FailingReadEnv env_{&mem_};
  storage::Storage storage_{env_};
  MappingDatabase database_{storage_, kDatabase};
  Messages messages_{mem_};
  FakeMainView view_;
};

TEST_F(ImportTest, ValidityOfLines) {
  const struct {
    std::string line;
    const char* account;  // old account, bank code 50010060
    bool stored;
  } cases[] = {
      {ShortLine("0000000001"), "1", true},
      {ShortLine("0000000002").substr(0, 39), "2", false},                     // 39 characters
      {ShortLine("0000000003", "0050010060", "0007654321", "006005010A"), "3", false},  // letter in 40
      {ShortLine("0000000004", "0050010060", "0007654321", "006005 101"), "4", false},  // blank in 36-40
      {ShortLine("0000X00005"), "5", false},                                   // letter in 1-35
      {ShortLine("0000000006") + "-", "6", false},                             // not digit/capital/blank
      {LongLine("0000000007", "de02500100600000000007", "BYLADEM1001"), "7", false},  // lower case
      {LongLine("0000000008", "DE02500100600000000008", "BYLADEM1001"), "8", true},
      {"   " + ShortLine("0000000009") + "  ", "9", true},                     // trimmed first
      {" 1" + ShortLine("0000000010").substr(2), "10", false},                 // blank inside column 1-2
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.line);
  // lines_read counts all ten lines, invalid ones included. An invalid line is skipped without
  // counting as a failure, so the import still completes.
  const ImportResult result = Import(lines);
  EXPECT_EQ(result.outcome, Outcome::kCompleted);
  EXPECT_EQ(result.lines_read, static_cast<std::int64_t>(std::size(cases)));
  for (const auto& c : cases) {
    MappingRecord out;
    // Each case has its own account, so a lookup shows whether that line alone was stored.
    EXPECT_EQ(Find("50010060", c.account, &out), c.stored) << c.line;
  }
  EXPECT_EQ(view_.log.lines, SuccessLines());
  ExpectSoundFileBlock();
}

TEST_F(ImportTest, ShortLineStoresCodesAndAccountsWithAccountEntryOnly) {
  Import({ShortLine("0000012345", "9950010060", "0007654321", "1160050101")});
  MappingRecord out;
  ASSERT_TRUE(Find("50010060", "12345", &out));
  EXPECT_EQ(out.OldCode(), 50010060);  // the first two columns of a code play no part
  EXPECT_EQ(out.NewCode(), 60050101);
  EXPECT_EQ(out.OldAccount(), "0000012345");
  EXPECT_EQ(out.NewAccount(), "0007654321");
  // A short line leaves all four BIC and IBAN fields empty.
  EXPECT_EQ(out.OldBic() + out.NewBic() + out.OldIban() + out.NewIban(), "");
  const storage::FileBlockInfo info = Info();
  EXPECT_EQ(info.keys[0].num_entries, 1);
  EXPECT_EQ(info.keys[1].num_entries, 0);
  EXPECT_EQ(Message3Shown(), 1);
  ExpectSoundFileBlock();
}

TEST_F(ImportTest, LongLineStoresAllFieldsWithBothEntries) {
  Import({LongLine("0000012345", "DE02500100600000012345", "BYLADEM1001")});
  MappingRecord out;
  ASSERT_TRUE(Find("50010060", "12345", &out));
  EXPECT_EQ(out.OldIban(), "DE02500100600000012345");
  EXPECT_EQ(out.NewIban(), "DE29600501010007654321");
  EXPECT_EQ(out.OldBic(), "BYLADEM1001");
  EXPECT_EQ(out.NewBic(), "SOLADEST600");
  ASSERT_TRUE(database_.OpenMappingDatabase(kMappingReadOnly));
  MappingRecord by_iban;
  EXPECT_EQ(database_.FindByIban("BYLADEM1001", "DE02500100600000012345", by_iban), kMappingFound);
  EXPECT_TRUE(by_iban == out);
  database_.CloseMappingDatabase();
  EXPECT_EQ(Info().keys[1].num_entries, 1);
}

TEST_F(ImportTest, KnownConnectionsAreOverwritten) {
  // The same old code and account: the second line wins.
  Import({ShortLine("0000012345"), ShortLine("0000012345", "0050010060", "0000000099")});
  MappingRecord out;
  ASSERT_TRUE(Find("50010060", "12345", &out));
  EXPECT_EQ(out.NewAccount(), "0000000099");
  // The second line overwrote the record rather than adding one, so there is still one key-1
  // entry.
  EXPECT_EQ(Info().keys[0].num_entries, 1);

  // Found by old BIC and IBAN: overwritten in place, its key-1 entry still
  // that of the line that stored it first.
  Import({LongLine("0000011111", "DE02500100600000011111", "BYLADEM1001"),
          LongLine("0000022222", "DE02500100600000011111", "BYLADEM1001", "DE29600501010007654321",
                   "SOLADEST600", "0050010070")});
  // The second long line shares the old BIC and IBAN, so it overwrites the first record's fields,
  // including old code 50010070 and account 22222.
  ASSERT_TRUE(Find("50010060", "11111", &out));
  EXPECT_EQ(out.OldCode(), 50010070);
  EXPECT_EQ(out.OldAccount(), "0000022222");
  // No key-1 entry is made for the overwriting line's old code and account.
  EXPECT_FALSE(Find("50010070", "22222", &out));
  const storage::FileBlockInfo info = Info();
  // Two records in all: one from each half of the test.
  EXPECT_EQ(info.num_rec, 2);
  EXPECT_EQ(info.keys[1].num_entries, 1);
  ExpectSoundFileBlock();
}

TEST_F(ImportTest, LongLinesWithoutOldIbanStayApart) {
  // Two long lines whose old IBAN and BIC columns are blank: each keeps its
  // own record; neither is found by an empty IBAN.
  const std::string first = LongLine("0000011111", "", "");
  const std::string second = LongLine("0000022222", "", "", "DE51600501010000022222");
  // Guards that the blank columns still leave each line longer than 50 characters.
  ASSERT_GT(first.size(), 50u);
  const ImportResult result = Import({first, second});
  // Blank old BIC and IBAN never match, so both lines add a record and neither gets a key-2 entry.
  EXPECT_EQ(result.records_added, 2);
  MappingRecord out;
  ASSERT_TRUE(Find("50010060", "11111", &out));
  EXPECT_EQ(out.NewIban(), "DE29600501010007654321");
  ASSERT_TRUE(Find("50010060", "22222", &out));
  EXPECT_EQ(out.NewIban(), "DE51600501010000022222");
  EXPECT_EQ(Info().keys[1].num_entries, 0);
}

TEST_F(ImportTest, EmptyFileCompletes) {
  const ImportResult result = Import({});
  EXPECT_EQ(result.outcome, Outcome::kCompleted);
  EXPECT_EQ(Info().num_rec, 0);
  EXPECT_EQ(Message3Shown(), 1);
  EXPECT_EQ(view_.log.lines, SuccessLines());
}

TEST_F(ImportTest, DialogRunKeepsTheDirectoryAndRestoresTheWindow) {
  DialogView view(mem_);
  view.file_answers.push_back({true, kFile});
  view.log.AddLine("vom letzten Mal");
  int pending_with_cancel_disabled = 0;
  // Called whenever the import lets events be handled; counts the calls made while cancel is
  // disabled.
  view.on_pending_events = [&] {
    if (!view.enabled[MainButton::kCancel]) ++pending_with_cancel_disabled;
  };
  ASSERT_TRUE(mem_.SetFileBytes(kFile, File({ShortLine("0000012345"), ShortLine("0000012346")})));

  // The dialog moves to /bank; the import must return to this directory.
  const std::string directory = mem_.GetCurrentDirectory();
  const ImportResult result = BDataBaseClick(env_, view, messages_, database_);
  EXPECT_EQ(result.outcome, Outcome::kCompleted);
  EXPECT_EQ(result.records_added, 2);
  ASSERT_EQ(view.file_requests.size(), 1u);
  EXPECT_EQ(view.file_requests[0].title, "Einlesen der Alt-/Neu-Datei");
  EXPECT_EQ(view.file_requests[0].filter, "Alt-/Neu-Datei (*.txt)|*.txt|Alle Dateien (*.*)|*.*");
  EXPECT_EQ(mem_.GetCurrentDirectory(), directory);
  EXPECT_EQ(view.log.lines, SuccessLines());  // the old line is gone
  EXPECT_TRUE(view.enabled[MainButton::kCancel]);
  EXPECT_GE(pending_with_cancel_disabled, 4);  // twice a line
  // The busy cursor goes on for the run and off at its end.
  EXPECT_EQ(view.busy_cursor, (std::vector<bool>{true, false}));
  ASSERT_FALSE(view.progress.empty());
  EXPECT_EQ(view.progress.back(), 100);
  // The import closes the database when it is done.
  EXPECT_FALSE(database_.IsOpen());
}

TEST_F(ImportTest, CancelledDialogLeavesTheDatabaseOpen) {
  DialogView view(mem_);
  mem_.SetFileBytes(kFile, File({ShortLine("0000012345")}));
  const std::string directory = mem_.GetCurrentDirectory();
  // With no answer queued, the dialog is cancelled after the database was opened.
  const ImportResult result = BDataBaseClick(env_, view, messages_, database_);
  EXPECT_EQ(result.outcome, Outcome::kNotStarted);
  EXPECT_EQ(view.file_requests.size(), 1u);
  EXPECT_EQ(view.log.lines, NotStartedLines());
  EXPECT_EQ(mem_.GetCurrentDirectory(), directory);
  // Cancelling leaves the database open, shows no box and leaves the cursor untouched.
  EXPECT_TRUE(database_.IsOpen());
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_TRUE(view.busy_cursor.empty());
}

TEST_F(ImportTest, UnopenableDatabaseAsksForNoFile) {
  // A 100-byte data file that does not open as a file block. Because it exists, it must not be
  // replaced.
  ASSERT_TRUE(mem_.SetFileBytes("/prog/ZOZAziror.dat", std::string(100, '\x7F')));
  view_.file_answers.push_back({true, kFile});
  const ImportResult result = BDataBaseClick(env_, view_, messages_, database_);
  EXPECT_EQ(result.outcome, Outcome::kNotStarted);
  EXPECT_TRUE(view_.file_requests.empty());
  ASSERT_EQ(view_.log.lines.size(), 3u);
  // The first line reports the open error with its code; the remaining lines are the not-started
  // lines.
  EXPECT_EQ(view_.log.lines[0].rfind("Die Datenbank ZOZAziror konnte nicht ge\xF6" "ffnet werden (Fehler ", 0), 0u);
  EXPECT_EQ(std::vector<Text>(view_.log.lines.begin() + 1, view_.log.lines.end()), NotStartedLines());
  std::string after;
  ASSERT_TRUE(mem_.GetFileBytes("/prog/ZOZAziror.dat", &after));
  EXPECT_EQ(after, std::string(100, '\x7F'));
}

TEST_F(ImportTest, UnopenableFileIsAFailure) {
  // A file that does not exist counts as one failure. The import still ends and restores the
  // cursor and cancel button, but shows no message 3.
  const ImportResult result = BDataBaseClick(env_, view_, messages_, database_, Text("/bank/fehlt.txt"));
  EXPECT_EQ(result.outcome, Outcome::kCompletedWithFailures);
  EXPECT_EQ(result.failures, 1);
  EXPECT_EQ(view_.log.lines,
            (std::vector<Text>{"Die Alt-Neu Datei /bank/fehlt.txt konnte nicht ge\xF6" "ffnet werden!",
                               "Die Datenbank mit der Alt-Neu Datei wurde nicht vollst\xE4" "ndig aktualisiert!",
                               "Anzahl der Fehler: 1"}));
  EXPECT_EQ(Message3Shown(), 0);
  EXPECT_EQ(view_.busy_cursor, (std::vector<bool>{true, false}));
  EXPECT_TRUE(view_.enabled[MainButton::kCancel]);
}

TEST_F(ImportTest, FailedRecordWritesAreReportedAtTheCloseAndUndoneAtTheNextOpen) {
  Import({ShortLine("0000012340")});
  // Snapshot of the database files after a successful import, to compare after the failed import
  // is undone.
  const auto before = testing::FilesUnder(mem_, "/prog");
  // Every write of a record slot (slot 0 holds the header) fails. The
  // records go out in one run at the close: the import must not end as a
  // success, and the next open puts the database back as it was before.
  mem_.SetFaultHook([](const platform::MemEnv::IoEvent& event) {
    const bool record_write = event.op == platform::MemEnv::IoOp::kWrite && event.offset >= 100 &&
                              event.path.find("ZOZAziror.dat") != std::string::npos;
    // Only these writes fail with a disk-full error; the header write and all reads proceed.
    return record_write ? platform::MemEnv::FaultAction::Fail({platform::IoError::kDiskFull, 112})
                        : platform::MemEnv::FaultAction::Proceed();
  });
  view_.log.lines.clear();
  // Both records fail to reach the disk, yet they count as one failure, reported at the close.
  const ImportResult result = Import({ShortLine("0000012345"), ShortLine("0000012346")});
  mem_.SetFaultHook(nullptr);
  EXPECT_EQ(result.outcome, Outcome::kCompletedWithFailures);
  EXPECT_EQ(result.failures, 1);
  ASSERT_FALSE(view_.log.lines.empty());
  EXPECT_EQ(view_.log.lines[0].rfind("Die Datenbank ZOZAziror konnte nicht vollständig geschrieben werden (Fehler "_cp, 0),
            0u);
  EXPECT_EQ(view_.log.lines.back(), "Anzahl der Fehler: 1");
  EXPECT_EQ(Message3Shown(), 1);  // the first import's

  // The next open rolls the files back and reports it in RecoveryLine.
  ASSERT_TRUE(database_.OpenMappingDatabase(kMappingReadOnly));
  EXPECT_THAT(database_.RecoveryLine(), ::testing::HasSubstr("auf ihren Stand davor zurückgesetzt"_cp));
  database_.CloseMappingDatabase();
  // The files equal the snapshot: the first import's record is kept and the failed ones are gone.
  EXPECT_EQ(testing::FilesUnder(mem_, "/prog"), before);
  MappingRecord out;
  EXPECT_TRUE(Find("50010060", "12340", &out));
  EXPECT_FALSE(Find("50010060", "12345", &out));
  // The line clears on the next open, which needs no recovery.
  EXPECT_TRUE(database_.RecoveryLine().empty());
  ExpectSoundFileBlock();
}

TEST_F(ImportTest, ReadErrorStopsTheImport) {
  const std::string first = ShortLine("0000012345");
  env_.FailReadsFrom(".txt", static_cast<std::int64_t>(first.size() + 2 + 10));
  const ImportResult result = Import({first, ShortLine("0000012346"), ShortLine("0000012347")});
  // Turns the read failure off again for the lookups below.
  env_.FailReadsFrom("", -1);
  EXPECT_EQ(result.outcome, Outcome::kCompletedWithFailures);
  EXPECT_EQ(result.lines_read, 1);
  EXPECT_EQ(result.records_added, 1);
  EXPECT_EQ(result.failures, 1);
  EXPECT_EQ(view_.log.lines.front(),
            "Die Alt-Neu Datei konnte nach Zeile 1 nicht weiter gelesen werden; das Einlesen wurde "
            "abgebrochen!");
  MappingRecord out;
  EXPECT_TRUE(Find("50010060", "12345", &out));
  EXPECT_FALSE(Find("50010060", "12346", &out));
}

TEST_F(ImportTest, ProgressComesFromTheOpenedFile) {
  // The directory search finds nothing (as for a name it cannot match);
  // the size comes from the open file and the bar ends at 100.
  class NoSearchEnv : public platform::EnvWrapper {
   public:
    using EnvWrapper::EnvWrapper;
    std::vector<platform::DirEntry> FindFiles(const std::string&, unsigned) override { return {}; }
    platform::IoStatus GetFileSize(const std::string&, std::uint64_t*) override {
      return {platform::IoError::kFileNotFound, 2};
    }
  } env(&mem_);
  ASSERT_TRUE(mem_.SetFileBytes(kFile, File({ShortLine("0000012345"), ShortLine("0000012346")})));
  MakeDataBase(env, view_, messages_, database_, Text(kFile));
  // Each 40-character line plus CRLF is 42 of the 84 bytes, so the bar shows 50 and then 100.
  EXPECT_EQ(view_.progress, (std::vector<int>{50, 100}));

  // Lines ended by LF alone count two bytes each as well: never above 100.
  view_.progress.clear();
  // With LF endings each line is 41 bytes in an 82-byte file. Counting 42 per line would pass 100
  // on the second line, so the bar is held at 100.
  ASSERT_TRUE(mem_.SetFileBytes(kFile, File({ShortLine("0000012345"), ShortLine("0000012346")}, "\n")));
  MakeDataBase(env, view_, messages_, database_, Text(kFile));
  ASSERT_EQ(view_.progress.size(), 2u);
  EXPECT_EQ(view_.progress.back(), 100);
}

TEST_F(ImportTest, OnlyTheFirst255CharactersOfALineAreRead) {
  // A line of 300 characters: the rest beyond 255 is skipped, the next line
  // is read as usual.
  const std::string long_line = LongLine("0000012345", "DE02500100600000012345", "BYLADEM1001") +
                                std::string(170, 'Z');
  const ImportResult result = Import({long_line, ShortLine("0000012346")});
  // Both lines are read and stored: the cut keeps the 130 used columns, and the next line starts
  // where it should.
  EXPECT_EQ(result.lines_read, 2);
  EXPECT_EQ(result.records_added, 2);
}

}  // namespace
}  // namespace zoz::app
