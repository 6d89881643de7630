/*
 * Builds the bank-code directory and the SEPA rule directory from source files. A build reads the
 * whole file, parses it into records while gathering one message per bad line, and writes nothing
 * unless parsing added no errors. The bank-code file is fixed-width; the rule list is
 * tab-separated with a header line naming its columns. WriteFileBlock runs the storage engine from
 * start to exit, writing records into a fileblock under a "-new" name. ReplaceFiles then swaps
 * that fileblock's files in, moving the old pair aside under "-old" so a failed rename can be
 * rolled back.
 */
#include "banking/directory_builder.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <set>

#include "banking/check_digits.h"
#include "banking/directory_format.h"
#include "common/cp1252.h"
#include "common/text.h"
#include "storage/engine.h"

namespace zoz::banking {
namespace {

// A short line ends at the successor bank code (columns 161-168); a long line adds the IBAN rule
// in columns 169-174.
constexpr std::size_t kShortLineLength = 168;
constexpr std::size_t kLongLineLength = 174;
// The page-buffer count passed to InitStorage for every build.
constexpr int kBuildPageBuffers = 64;
// The new fileblock is written under this suffix beside the old one.
constexpr std::string_view kNewSuffix = "-new";
// The old fileblock's files while the new ones are moved in.
constexpr std::string_view kOldSuffix = "-old";

std::string LineError(std::size_t line, std::string_view what) {
  return "line " + std::to_string(line) + ": " + std::string(what);
}

// Splits bytes into lines at LF, dropping a CR before it; calls f(line
// number, line) for every line that is not empty.
template <typename F>
void ForEachLine(std::string_view bytes, F f) {
  // Every line is counted, empty ones too, so reported line numbers match the file even though
  // empty lines are never passed to f.
  std::size_t number = 0;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // With no LF left, the rest is the last line. A final LF leaves bytes empty, so it adds no
    // extra empty line.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) f(number, line);
  }
}

// Empty text does not count as digits here, so an empty or all-blank column fails the checks that
// use this.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty text parses as 0 and succeeds, so a blank numeric column means 0. Otherwise the whole text
// must be consumed: a blank, a stray character or a value out of range for T fails.
template <typename T>
bool ParseNumber(std::string_view s, T& value, int base = 10) {
  if (s.empty()) {
    value = 0;
    return true;
  }
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  return ec == std::errc() && end == s.data() + s.size();
}

// Column text of a fixed-width line, 1-based inclusive, trailing blanks off.
std::string_view Columns(std::string_view line, std::size_t first, std::size_t last) {
  // substr throws when first lies past the end, so callers read only columns within the line
  // lengths already checked.
  std::string_view s = line.substr(first - 1, last - first + 1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// An error of the build itself (no line).
DirectoryBuild Failed(std::string what) {
  DirectoryBuild build;
  build.errors.push_back(std::move(what));
  return build;
}

// Adds the engine's numeric error code to the message, e.g. "cannot open X (storage error 5)".
std::string EngineError(std::string_view what, const storage::Storage& engine) {
  return std::string(what) + " (storage error " + std::to_string(engine.StoreError()) + ")";
}

// The files a fileblock name stands for with the given extensions.
struct FilePair {
  Text data, index;
};
// For example, name "BLZ" with "DAT" and "IDX" gives "BLZ.DAT" and "BLZ.IDX".
FilePair FilesOf(const Text& name, std::string_view data_ext, std::string_view index_ext) {
  return {name + "." + Text(data_ext), name + "." + Text(index_ext)};
}

// Moves the new pair of files into the place of the old pair. The old
// files are first moved aside, so that a failure on the way can put them
// back: the directory is always either the old pair or the new one.
bool ReplaceFiles(platform::Env& env, const FilePair& fresh, const FilePair& target, const FilePair& aside) {
  // Leftovers from an earlier interrupted swap are cleared first, so renaming the old files aside
  // does not collide with them.
  env.DeleteFile(aside.data);
  env.DeleteFile(aside.index);
  // On a first build the target files may not exist; only the files that exist are moved aside and
  // later restored.
  const bool had_data = env.FileExists(target.data);
  const bool had_index = env.FileExists(target.index);
  if (had_data && !env.RenameFile(target.data, aside.data).ok()) return false;
  // If the index cannot be moved aside, the data file is moved back so the old pair stays whole.
  if (had_index && !env.RenameFile(target.index, aside.index).ok()) {
    if (had_data) env.RenameFile(aside.data, target.data);
    return false;
  }
  // The index is renamed only after the data file has moved.
  const bool data_moved = env.RenameFile(fresh.data, target.data).ok();
  if (data_moved && env.RenameFile(fresh.index, target.index).ok()) {
    // The swap succeeded, so the old pair kept aside is no longer needed.
    env.DeleteFile(aside.data);
    env.DeleteFile(aside.index);
    return true;
  }
  // Rollback: the new data file goes back under its fresh name, where the caller deletes it, and
  // the old pair returns to the target names.
  if (data_moved) env.RenameFile(target.data, fresh.data);
  if (had_data) env.RenameFile(aside.data, target.data);
  if (had_index) env.RenameFile(aside.index, target.index);
  return false;
}

// Creates name + kNewSuffix with the given layout, lets fill write it, and
// renames its files over those of name. The old files stay untouched until
// the new ones are complete and closed.
template <typename Fill>
DirectoryBuild WriteFileBlock(platform::Env& env, const Text& name, std::string_view data_ext,
                              std::string_view index_ext, std::int32_t rec_len,
                              const storage::KeyDescriptions& keys, int num_keys, Fill fill) {
  // One engine per build, started single-user and exited before the files are renamed, so every
  // file is closed when ReplaceFiles runs.
  storage::Storage engine(env);
  // InitStorage reports failure by returning 0.
  if (engine.InitStorage(storage::kSingleUser, kBuildPageBuffers) == 0) {
    return Failed(EngineError("cannot start the storage engine", engine));
  }
  engine.SetDataExtension(data_ext);
  engine.SetIndexExtension(index_ext);
  const Text new_name = name + Text(kNewSuffix);
  const FilePair fresh = FilesOf(new_name, data_ext, index_ext);
  const FilePair target = FilesOf(name, data_ext, index_ext);
  const std::string shown = Cp1252ToUtf8(name);

  // Creating under the "-new" name leaves the old fileblock readable until the swap.
  engine.CreateFileBlock(new_name, rec_len, num_keys, keys);
  if (!engine.StoreOk()) return Failed(EngineError("cannot create " + Cp1252ToUtf8(new_name), engine));
  storage::FileBlock* fb = nullptr;
  engine.OpenFileBlock(fb, new_name, storage::OpenMode{});
  if (!engine.StoreOk()) return Failed(EngineError("cannot open " + Cp1252ToUtf8(new_name), engine));
  DirectoryBuild build;
  std::string failure;
  // fill returns how many records it stored and sets failure on its first error. The count is
  // discarded when the build fails.
  build.records = fill(engine, fb, failure);
  // The fileblock is closed on both paths, but a close error is reported only when fill succeeded,
  // so the first failure is the one shown.
  if (failure.empty()) {
    engine.CloseFileBlock(fb);
    if (!engine.StoreOk()) failure = EngineError("cannot write " + Cp1252ToUtf8(new_name), engine);
  } else {
    engine.CloseFileBlock(fb);
  }
  engine.ExitStorage();
  if (!failure.empty()) {
    // A failed build deletes its partial new files; the old ones were never touched.
    env.DeleteFile(fresh.data);
    env.DeleteFile(fresh.index);
    return Failed(failure);
  }
  if (!ReplaceFiles(env, fresh, target, FilesOf(name + Text(kOldSuffix), data_ext, index_ext))) {
    env.DeleteFile(fresh.data);
    env.DeleteFile(fresh.index);
    return Failed("cannot put the new files in place of " + shown);
  }
  build.ok = true;
  return build;
}

// Returns an empty string on success, otherwise a message naming the path and the I/O error.
std::string ReadWholeFile(platform::Env& env, std::string_view path, std::string& bytes) {
  std::unique_ptr<platform::File> file;
  platform::IoStatus s = env.OpenFile(Text(path), platform::Access::kReadOnly, platform::Share::kShared, &file);
  if (!s.ok()) return std::string("cannot open ") + Cp1252ToUtf8(path) + ": " + platform::IoErrorName(s.kind());
  std::uint64_t size = 0;
  s = file->Size(&size);
  // If Size fails, size stays 0, nothing is read, and the failed status is reported below.
  bytes.assign(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  if (s.ok()) s = file->ReadAt(0, bytes.data(), bytes.size(), &got);
  file->Close();
  // A short read is an error too, so bytes is never used partly filled.
  if (!s.ok() || got != bytes.size()) {
    return std::string("cannot read ") + Cp1252ToUtf8(path) + ": " + platform::IoErrorName(s.kind());
  }
  return {};
}

// The columns of a rule list, by header name.
enum RuleColumn {
  // The order must match kRuleColumnNames; kRuleColumns is the number of columns and sizes both
  // arrays.
  kRecordType, kMethodCode, kBankCode, kReplacementBankCode, kReplacementBic, kFirstAccount,
  kLastAccount, kFlags, kMinDigits, kMaxDigits, kRequiredDigits, kBankCodePattern, kAccountPattern,
  kReplacementAccount, kSecondMethodCode, kIbanRule, kRuleColumns
};
constexpr std::string_view kRuleColumnNames[kRuleColumns] = {
    "record_type", "method_code", "bank_code", "replacement_bank_code", "replacement_bic",
    "first_account", "last_account", "flags", "min_digits", "max_digits", "required_digits",
    "bank_code_pattern", "account_pattern", "replacement_account", "second_method_code", "iban_rule"};

// Returns one more field than there are tabs and keeps empty fields, e.g. "a\t\tb" gives "a", "",
// "b". A line without tabs is a single field.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  return fields;
}

// One rule line into rec; the first problem found, or empty.
std::string ParseRuleFields(const std::vector<std::string_view>& f, const int (&column)[kRuleColumns],
                            IbanRuleRecord& rec) {
  // The UTF-8 field converted to Windows-1252, the encoding the records store.
  auto text = [&](RuleColumn c) { return Utf8ToCp1252(f[static_cast<std::size_t>(column[c])]); };
  // Trims, parses into 64 bits, checks the range, then narrows to the field's type. A blank field
  // becomes 0, which passes any range that includes 0.
  auto number = [&](RuleColumn c, auto& value, auto min, auto max) -> bool {
    std::int64_t v = 0;
    if (!ParseNumber(TrimText(text(c)), v) || v < min || v > max) return false;
    value = static_cast<std::remove_reference_t<decltype(value)>>(v);
    return true;
  };
  auto bad = [](RuleColumn c) { return "bad " + std::string(kRuleColumnNames[c]); };
  // The field is assigned even when it is too long; the caller then returns an error, so rec is
  // not used.
  auto bounded = [&](RuleColumn c, Text& field, std::size_t capacity) -> bool {
    field = TrimText(text(c));
    return field.size() <= capacity;
  };
  // The highest ten-digit account number.
  constexpr std::int64_t kMaxAccount = 9'999'999'999;
  if (!number(kRecordType, rec.record_type, 0, 255)) return bad(kRecordType);
  if (!bounded(kMethodCode, rec.method_code, format::kMethodCodeCapacity)) return bad(kMethodCode);
  if (!number(kBankCode, rec.bank_code, 0, 99'999'999)) return bad(kBankCode);
  if (!number(kReplacementBankCode, rec.replacement_bank_code, 0, 99'999'999)) return bad(kReplacementBankCode);
  if (!bounded(kReplacementBic, rec.replacement_bic, format::kBicCapacity)) return bad(kReplacementBic);
  if (!number(kFirstAccount, rec.first_account, 0, kMaxAccount)) return bad(kFirstAccount);
  if (!number(kLastAccount, rec.last_account, 0, kMaxAccount)) return bad(kLastAccount);
  Text flags = TrimText(text(kFlags));
  // A "0x" or "0X" prefix is removed, since from_chars does not accept one: "0x1F" parses as 1F. A
  // bare "0x" keeps its prefix and fails.
  if (flags.size() > 2 && flags[0] == '0' && (flags[1] == 'x' || flags[1] == 'X')) flags.erase(0, 2);
  if (!ParseNumber(flags, rec.flags, 16)) return bad(kFlags);
  if (!number(kMinDigits, rec.min_digits, 0, 10)) return bad(kMinDigits);
  if (!number(kMaxDigits, rec.max_digits, 0, 10)) return bad(kMaxDigits);
  if (!number(kRequiredDigits, rec.required_digits, 0, 10)) return bad(kRequiredDigits);
  if (!bounded(kBankCodePattern, rec.bank_code_pattern, format::kRuleBankPatternCapacity)) {
    return bad(kBankCodePattern);
  }
  if (!bounded(kAccountPattern, rec.account_pattern, format::kRuleAccountCapacity)) return bad(kAccountPattern);
  // A replacement account, when given, must be all digits.
  if (!bounded(kReplacementAccount, rec.replacement_account, format::kRuleAccountCapacity) ||
      (!rec.replacement_account.empty() && !AllDigits(rec.replacement_account))) {
    return bad(kReplacementAccount);
  }
  if (!bounded(kSecondMethodCode, rec.second_method_code, format::kMethodCodeCapacity)) {
    return bad(kSecondMethodCode);
  }
  if (!number(kIbanRule, rec.iban_rule, 0, 9999)) return bad(kIbanRule);
  // The range check comes last, after both ends have parsed.
  if (rec.first_account > rec.last_account) return "first_account above last_account";
  return {};
}

}  // namespace

// The checks run in a fixed order and only the first failure of a line is reported. Good lines are
// still appended, but the result is false when any error was added.
bool ParseBankCodeFile(std::string_view bytes, std::vector<BankDirectoryEntry>& entries,
                       std::vector<std::string>& errors) {
  const std::size_t errors_before = errors.size();
  // Bank codes that already have a main entry (kind 1). A second main entry for the same code is
  // an error; secondary entries may repeat.
  std::set<std::int32_t> main_entries;
  ForEachLine(bytes, [&](std::size_t number, std::string_view line) {
    if (line.size() != kShortLineLength && line.size() != kLongLineLength) {
      errors.push_back(LineError(number, "length " + std::to_string(line.size()) + ", not 168 or 174"));
      return;
    }
    const std::string_view code = Columns(line, 1, 8);
    const std::string_view kind = Columns(line, 9, 9);
    const std::string_view method = Columns(line, 151, 152);
    const std::string_view marker = Columns(line, 159, 159);
    const std::string_view deletion = Columns(line, 160, 160);
    const std::string_view successor = Columns(line, 161, 168);
    std::string what;
    // A bank code must be eight digits and not all zeros.
    if (code.size() != 8 || !AllDigits(code) || code == "00000000") {
      what = "bad bank code";
    } else if (kind != "1" && kind != "2") {
      what = "bad main-entry mark";
    } else if (MethodNumber(method) < 0) {
      what = "bad check-digit method";
    } else if (marker.size() != 1 || std::string_view("ADUM").find(marker[0]) == std::string_view::npos) {
      what = "bad change marker";
    } else if (deletion != "0" && deletion != "1") {
      what = "bad deletion mark";
    } else if (successor.size() != 8 || !AllDigits(successor)) {
      what = "bad successor bank code";
    } else if (line.size() == kLongLineLength && !AllDigits(Columns(line, 169, 174))) {
      what = "bad IBAN rule";
    }
    BankDirectoryEntry entry;
    BankDirectoryRecord& rec = entry.record;
    if (what.empty()) {
      // Cannot fail here: the code was already checked as eight digits.
      ParseNumber(code, rec.bank_code);
      entry.k = kind == "1" ? kMainEntry : kSecondaryEntry;
      if (entry.k == kMainEntry && !main_entries.insert(rec.bank_code).second) what = "second main entry";
    }
    if (!what.empty()) {
      errors.push_back(LineError(number, what));
      return;
    }
    // ISO-8859-1 agrees with Windows-1252 on every letter a bank name uses.
    entry.full_name = Text(Columns(line, 10, 67));
    // The record keeps a truncated name; the full name is passed separately when the record is
    // encoded.
    rec.name = entry.full_name.substr(0, format::kBankNameReadLength);
    rec.method_code = Text(method);
    rec.method_number = static_cast<std::int16_t>(MethodNumber(method));
    rec.bic = Text(Columns(line, 140, 150));
    rec.deletion_announced = deletion == "1" ? 1 : 0;
    ParseNumber(successor, rec.successor);
    rec.change_marker = marker[0];
    // Only columns 169-172 become iban_rule; a short line leaves it at its default.
    if (line.size() == kLongLineLength) ParseNumber(Columns(line, 169, 172), rec.iban_rule);
    entries.push_back(std::move(entry));
  });
  return errors.size() == errors_before;
}

// The first non-empty line is the header, whose columns may come in any order and may include
// extra ones. When a name appears twice, its last column is the one used.
bool ParseSepaRules(std::string_view bytes, std::vector<IbanRuleRecord>& records,
                    std::vector<std::string>& errors) {
  const std::size_t errors_before = errors.size();
  int column[kRuleColumns];
  std::fill(std::begin(column), std::end(column), -1);
  std::size_t header_fields = 0;
  bool header_read = false;
  ForEachLine(bytes, [&](std::size_t number, std::string_view line) {
    const std::vector<std::string_view> fields = SplitTabs(line);
    if (!header_read) {
      header_read = true;
      header_fields = fields.size();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        for (int c = 0; c < kRuleColumns; ++c) {
          if (fields[i] == kRuleColumnNames[c]) column[c] = static_cast<int>(i);
        }
      }
      // Each missing column is reported once, on the header line.
      for (int c = 0; c < kRuleColumns; ++c) {
        if (column[c] < 0) errors.push_back(LineError(number, "no column " + std::string(kRuleColumnNames[c])));
      }
      return;
    }
    // With a column missing, data lines are skipped without their own messages; the header errors
    // already make the result false.
    if (std::any_of(std::begin(column), std::end(column), [](int c) { return c < 0; })) return;
    // A data line must have exactly as many fields as the header, so no column index can run past
    // the line.
    if (fields.size() != header_fields) {
      errors.push_back(LineError(number, std::to_string(fields.size()) + " fields, the header names " +
                                             std::to_string(header_fields)));
      return;
    }
    IbanRuleRecord rec;
    const std::string what = ParseRuleFields(fields, column, rec);
    if (!what.empty()) {
      errors.push_back(LineError(number, what));
      return;
    }
    records.push_back(std::move(rec));
  });
  // Input with no non-empty line has no header and is an error.
  if (!header_read) errors.push_back("no header line");
  return errors.size() == errors_before;
}

DirectoryBuild WriteBankDirectory(platform::Env& env, std::string_view app_data_directory,
                                  const std::vector<BankDirectoryEntry>& entries) {
  storage::KeyDescriptions keys{};
  // One index, keyed by the bank key built from the bank code and entry kind.
  keys[0] = {format::kBankKeyLength, true};
  return WriteFileBlock(
      env, format::DirectoryFileBlockName(app_data_directory, "BLZ"), "DAT", "IDX",
      static_cast<std::int32_t>(format::kBankRecordLength), keys, 1,
      [&](storage::Storage& engine, storage::FileBlock* fb, std::string& failure) {
        std::size_t written = 0;
        for (const BankDirectoryEntry& entry : entries) {
          const format::BankRecordBytes bytes = format::EncodeBankRecord(entry.record, entry.full_name);
          std::int32_t ref = 0;
          engine.AddRecord(fb, ref, bytes.data(), bytes.size());
          // The key is added only when the record was stored; the first failure stops the loop.
          if (engine.StoreOk()) engine.AddKey(fb, 1, ref, format::BankKey(entry.record.bank_code, entry.k));
          if (!engine.StoreOk()) {
            failure = EngineError("cannot add bank code " + std::to_string(entry.record.bank_code), engine);
            break;
          }
          ++written;
        }
        return written;
      });
}

DirectoryBuild WriteSepaDirectory(platform::Env& env, std::string_view app_data_directory,
                                  const std::vector<IbanRuleRecord>& records) {
  storage::KeyDescriptions keys{};
  // One key description for each of the directory's indexes.
  for (int k = 0; k < SepaDirectory::kIndexes; ++k) {
    keys[static_cast<std::size_t>(k)] = {static_cast<std::uint8_t>(format::kSepaKeyLengths[static_cast<std::size_t>(k)]),
                                         true};
  }
  return WriteFileBlock(
      env, format::DirectoryFileBlockName(app_data_directory, "Sepa"), "dat", "idx", format::kSepaSlotLength, keys,
      SepaDirectory::kIndexes, [&](storage::Storage& engine, storage::FileBlock* fb, std::string& failure) {
        std::size_t written = 0;
        for (const IbanRuleRecord& rec : records) {
          const format::RuleRecordBytes bytes = format::EncodeRuleRecord(rec);
          std::int32_t ref = 0;
          // Rule records are variable-length, unlike the fixed-length bank records.
          engine.AddVariableRecord(fb, ref, bytes.data(), bytes.size());
          for (int k = 1; k <= SepaDirectory::kIndexes && engine.StoreOk(); ++k) {
            // Only records of the IBAN rule type get keys, and an empty key is skipped. Other
            // records are stored but cannot be reached through an index.
            const storage::Key key = rec.record_type == kIbanRuleRecordType ? IbanRuleKey(rec, k) : storage::Key();
            if (!key.empty()) engine.AddKey(fb, k, ref, key);
          }
          if (!engine.StoreOk()) {
            // The number counts stored records from 1, not source lines.
            failure = EngineError("cannot add rule record " + std::to_string(written + 1), engine);
            break;
          }
          ++written;
        }
        return written;
      });
}

DirectoryBuild BuildBankDirectory(platform::Env& env, std::string_view source_path,
                                  std::string_view app_data_directory) {
  std::string bytes;
  if (std::string failure = ReadWholeFile(env, source_path, bytes); !failure.empty()) return Failed(failure);
  DirectoryBuild build;
  std::vector<BankDirectoryEntry> entries;
  // When parsing found errors, they are returned without writing, and the existing directory stays
  // as it was.
  if (!ParseBankCodeFile(bytes, entries, build.errors)) return build;
  // A file with only empty lines is an error here.
  if (entries.empty()) return Failed("no bank codes in " + Cp1252ToUtf8(source_path));
  return WriteBankDirectory(env, app_data_directory, entries);
}

DirectoryBuild BuildSepaDirectory(platform::Env& env, std::string_view source_path,
                                  std::string_view app_data_directory) {
  std::string bytes;
  if (std::string failure = ReadWholeFile(env, source_path, bytes); !failure.empty()) return Failed(failure);
  DirectoryBuild build;
  std::vector<IbanRuleRecord> records;
  // A header with no data lines passes parsing and writes an empty rule directory.
  if (!ParseSepaRules(bytes, records, build.errors)) return build;
  return WriteSepaDirectory(env, app_data_directory, records);
}

}  // namespace zoz::banking
