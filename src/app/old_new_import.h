// The old-new import: reads the bank's old-new file line by line into the
// mapping database, adding new bank connections and overwriting known ones.
//
// Old-new file: Windows-1252 lines ended by CR LF (a single LF or CR ends a
// line too); only the first 255 characters of a line are read, and each line
// is trimmed (TrimText) before its columns are counted from 1:
//   1-10     old account number   TrimText, AccountDigits10
//   11-20    new account number   the same
//   21-30    old bank code        21-22 ignored; 23-30 trimmed, right-aligned
//                                 in 8 (FitText 'R'), TextToInt
//   31-40    new bank code        31-32 ignored; 33-40 as above
//   41-74    old IBAN             long lines only: TrimText, first 22
//   75-108   new IBAN             the same
//   109-119  old BIC              long lines only: TrimText
//   120-130  new BIC              the same
// A line is long when its trimmed length exceeds 50. A line is taken only
// when its first 40 characters are digits and every character is a digit, a
// capital A to Z or a blank; other lines are skipped without a word.
#pragma once

#include <cstdint>
#include <optional>

#include "app/main_view.h"
#include "app/mapping_database.h"
#include "common/messages.h"
#include "common/text.h"
#include "platform/env.h"

namespace zoz::app {

inline constexpr std::string_view kImportDialogTitle = "Einlesen der Alt-/Neu-Datei"_cp;
inline constexpr std::string_view kImportDialogFilter =
    "Alt-/Neu-Datei (*.txt)|*.txt|Alle Dateien (*.*)|*.*"_cp;
// Shown at the end of a completed import.
inline constexpr int kImportDoneMessage = 3;

struct ImportResult {
  enum class Outcome {
    kCompleted,              // every valid line stored
    kCompletedWithFailures,  // the file was not opened or not read to its
                             // end, or a line could not be stored
    kNotStarted,             // the database could not be opened, or the
                             // user cancelled the file dialog
  };
  Outcome outcome = Outcome::kNotStarted;
  std::int64_t lines_read = 0;
  std::int64_t records_added = 0;
  std::int64_t records_overwritten = 0;
  std::int64_t failures = 0;  // lines not stored, plus a file not opened or
                              // not read to its end
};

// One line of the old-new file (without its line end) as the import takes
// it: trimmed, checked as above, and its mapping record in *record; false
// for a line the import skips.
bool ParseOldNewLine(std::string_view raw_line, MappingRecord* record);

// The whole import, reporting through view: clears the log, opens database
// for writing (kNotStarted when that fails; the database's open error is
// logged), asks for the file with the file-open dialog unless file_name is
// given (kNotStarted when cancelled; the database stays open), keeps the
// current directory, disables "Abbrechen" and shows the busy cursor while it
// reads, sets the progress from the bytes read, lets pending events be
// handled between lines. Every failure gets one log line: a file that cannot
// be opened, a read error (the import stops there), a line whose record or
// entries could not be stored. At the end the database is closed, the
// cursor and "Abbrechen" are restored and, when nothing failed, message 3 is
// shown.
ImportResult MakeDataBase(platform::Env& env, MainView& view, Messages& messages,
                          MappingDatabase& database, const std::optional<Text>& file_name);

// The import button: runs MakeDataBase and writes its result into the log:
// the two success lines, the two failure lines when the import did not
// start, or a line with the number of lines that could not be stored.
ImportResult BDataBaseClick(platform::Env& env, MainView& view, Messages& messages,
                            MappingDatabase& database,
                            const std::optional<Text>& file_name = std::nullopt);

}  // namespace zoz::app
