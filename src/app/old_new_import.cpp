// The old-new import: the old-new file into the mapping database.
#include "app/old_new_import.h"

#include <algorithm>
#include <memory>

#include "common/text_lines.h"
#include "storage/errors.h"

namespace zoz::app {
namespace {

// Characters of the trimmed line from column `from` (counted from 1), at
// most width; empty beyond the end of the line.
std::string_view Columns(std::string_view line, std::size_t from, std::size_t width) {
  if (from - 1 >= line.size()) return {};
  return line.substr(from - 1, width);
}

constexpr std::size_t kDigitColumns = 40;
constexpr std::size_t kShortLineMax = 50;
// Each line is counted with a CR LF for the progress.
constexpr std::uint64_t kLineEndBytes = 2;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first 40 characters digits (also both bank codes, in full, so that no
// blank or letter becomes a bank code of zeros), every character a digit, a
// capital or a blank.
bool IsValidLine(std::string_view line) {
  if (line.size() < kDigitColumns) return false;
  if (!std::all_of(line.begin(), line.begin() + kDigitColumns, IsDigit)) return false;
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return IsDigit(c) || (c >= 'A' && c <= 'Z') || c == ' '; });
}

std::int32_t BankCodeOf(std::string_view field) {
  return static_cast<std::int32_t>(TextToInt(FitText(TrimText(field), 8, 'R')));
}

MappingRecord RecordOf(std::string_view line, bool long_line) {
  MappingRecord record;
  record.SetOldAccount(AccountDigits10(TrimText(Columns(line, 1, 10))));
  record.SetNewAccount(AccountDigits10(TrimText(Columns(line, 11, 10))));
  record.SetOldCode(BankCodeOf(Columns(line, 23, 8)));
  record.SetNewCode(BankCodeOf(Columns(line, 33, 8)));
  if (long_line) {
    record.SetOldIban(TrimText(Columns(line, 41, 34)).substr(0, 22));
    record.SetNewIban(TrimText(Columns(line, 75, 34)).substr(0, 22));
    record.SetOldBic(TrimText(Columns(line, 109, 11)));
    record.SetNewBic(TrimText(Columns(line, 120, 11)));
  }
  return record;
}

Text Number(std::int64_t value) { return TrimText(FormatNumber(value, 20, false)); }

int Percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 100;
  const std::uint64_t percent = (done * 100 + total / 2) / total;
  return static_cast<int>(std::min<std::uint64_t>(percent, 100));
}

// Stores one valid line; false with a log line when it could not be stored.
bool StoreLine(MainView& view, MappingDatabase& database, std::string_view line,
               std::int64_t line_number, ImportResult& result) {
  const bool long_line = line.size() > kShortLineMax;
  const MappingRecord record = RecordOf(line, long_line);
  storage::Storage& storage = database.storage();
  const auto lookup_failed = [&] {
    return storage.StoreError() != storage::err::kNone &&
           storage.StoreError() != storage::err::kKeyNotFound;
  };

  std::int32_t ref =
      database.FindRef(mapping_format::kAccountKey, AccountKey(record.OldCode(), record.OldAccount()));
  bool ok = !lookup_failed();
  // A blank old IBAN identifies nothing: such a line is found by its
  // account only.
  if (ok && ref == 0 && long_line && !TrimText(record.OldIban()).empty()) {
    ref = database.FindRef(mapping_format::kIbanKey, IbanKey(record.OldBic(), record.OldIban()));
    ok = !lookup_failed();
  }
  if (ok && ref != 0) {
    ok = database.PutMapping(ref, record);
    if (ok) ++result.records_overwritten;
  } else if (ok) {
    ok = database.AddMapping(record);
    if (ok) ++result.records_added;
  }
  if (!ok) {
    view.Log().AddLine(Text("Zeile "_cp) + Number(line_number) +
                       Text(" der Alt-Neu Datei konnte nicht gespeichert werden (Fehler "_cp) +
                       Number(storage.StoreError()) + ")!");
  }
  return ok;
}

void ReadFile(platform::Env& env, MainView& view, MappingDatabase& database, const Text& name,
              ImportResult& result) {
  std::unique_ptr<platform::File> file;
  std::uint64_t total = 0;
  if (!env.OpenFile(name, platform::Access::kReadOnly, platform::Share::kShared, &file).ok() ||
      !file->Size(&total).ok()) {
    view.Log().AddLine(Text("Die Alt-Neu Datei "_cp) + name +
                       Text(" konnte nicht geöffnet werden!"_cp));
    ++result.failures;
    return;
  }
  TextLineReader reader(*file);
  std::uint64_t done = 0;
  Text raw;
  for (;;) {
    const TextLineReader::Result read = reader.ReadLine(&raw);
    if (read == TextLineReader::Result::kEnd) break;
    if (read == TextLineReader::Result::kError) {
      // A file that cannot be read on must not be taken for read to its end.
      view.Log().AddLine(Text("Die Alt-Neu Datei konnte nach Zeile "_cp) +
                         Number(result.lines_read) +
                         Text(" nicht weiter gelesen werden; das Einlesen wurde abgebrochen!"_cp));
      ++result.failures;
      break;
    }
    ++result.lines_read;
    const Text line = TrimText(raw);
    done += line.size() + kLineEndBytes;
    view.ProcessPendingEvents();
    view.SetProgress(Percent(done, total));
    view.ProcessPendingEvents();
    if (!IsValidLine(line)) continue;
    if (!StoreLine(view, database, line, result.lines_read, result)) ++result.failures;
  }
  file->Close();
}

}  // namespace

bool ParseOldNewLine(std::string_view raw_line, MappingRecord* record) {
  const Text line = TrimText(raw_line);
  if (!IsValidLine(line)) return false;
  *record = RecordOf(line, line.size() > kShortLineMax);
  return true;
}

ImportResult MakeDataBase(platform::Env& env, MainView& view, Messages& messages,
                          MappingDatabase& database, const std::optional<Text>& file_name) {
  ImportResult result;
  view.Log().Clear();
  const std::string directory = env.GetCurrentDirectory();
  const bool opened = database.OpenMappingDatabase(kMappingReadWrite);
  if (!database.RecoveryLine().empty()) view.Log().AddLine(database.RecoveryLine());
  if (!opened) {
    view.Log().AddLine(Text("Die Datenbank ZOZAziror konnte nicht geöffnet werden (Fehler "_cp) +
                       Number(database.OpenError()) + ").");
    return result;
  }
  Text name;
  if (file_name.has_value()) {
    name = *file_name;
  } else if (!view.ChooseFile(Text(kImportDialogTitle), Text(kImportDialogFilter), name)) {
    env.SetCurrentDirectory(directory);
    return result;
  }
  view.ProcessPendingEvents();
  // The dialog may have moved the current directory.
  env.SetCurrentDirectory(directory);
  view.SetButtonEnabled(MainButton::kCancel, false);
  view.SetBusyCursor(true);

  ReadFile(env, view, database, name, result);

  // The import's writes go out in runs (the database is opened with
  // write-behind): the last of them, and any that failed on the way, only
  // show at the close.
  if (!database.CloseMappingDatabase()) {
    view.Log().AddLine(Text("Die Datenbank ZOZAziror konnte nicht vollständig geschrieben werden (Fehler "_cp) +
                       Number(database.storage().StoreError()) + ").");
    ++result.failures;
  }
  view.SetButtonEnabled(MainButton::kCancel, true);
  view.SetBusyCursor(false);
  if (result.failures == 0) {
    result.outcome = ImportResult::Outcome::kCompleted;
    messages.ShowMessageNo(view, kImportDoneMessage);
  } else {
    result.outcome = ImportResult::Outcome::kCompletedWithFailures;
  }
  return result;
}

ImportResult BDataBaseClick(platform::Env& env, MainView& view, Messages& messages,
                            MappingDatabase& database, const std::optional<Text>& file_name) {
  const ImportResult result = MakeDataBase(env, view, messages, database, file_name);
  LineSink& log = view.Log();
  switch (result.outcome) {
    case ImportResult::Outcome::kCompleted:
      log.AddLine(Text("Die Datenbank mit der Alt-Neu Datei wurde erfolgreich aktualisiert!"_cp));
      log.AddLine(Text("Die Datenbank kann jetzt verwendet werden."_cp));
      break;
    case ImportResult::Outcome::kCompletedWithFailures:
      log.AddLine(Text("Die Datenbank mit der Alt-Neu Datei wurde nicht vollständig aktualisiert!"_cp));
      log.AddLine(Text("Anzahl der Fehler: "_cp) + Number(result.failures));
      break;
    case ImportResult::Outcome::kNotStarted:
      log.AddLine(Text(
          "Die Datenbank mit der Alt-Neu Datei konnte nicht angelegt werden oder der Anwender"_cp));
      log.AddLine(Text("hat das Einlesen der externen Daten abgebrochen!"_cp));
      break;
  }
  return result;
}

}  // namespace zoz::app
