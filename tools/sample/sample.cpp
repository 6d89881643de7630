/*
 * Builds a sample installation in one directory and reads back the list of expected changes.
 * BuildSample first checks the options and resolves the merger banks. It then creates the
 * directories, deletes earlier sample files in the data directory, builds the bank and SEPA
 * directories and opens a derivation over them. Next it writes the registry values and the
 * installation-wide files, then draws the clubs one at a time. For each club it writes the club's
 * files and fileblocks, extends both old-new files with the lines that exist by then, and collects
 * the rows each form expects. Any failing step returns a report with ok false and an error, and
 * whatever was already written stays on disk. ReadExpectedFile parses the EXPECTED.tsv that the
 * build writes at the end.
 */
#include "sample/sample.h"

#include <algorithm>
#include <memory>

#include "common/cp1252.h"
#include "common/system.h"
#include "hostdata/host_environment.h"
#include "sample/bank_list.h"
#include "sample/expected.h"
#include "sample/installation_files.h"
#include "sample/old_new.h"
#include "sample/sample_model.h"
#include "sample/sample_parts.h"

namespace zoz::sample {
namespace {

using hostdata::StandardDirectory;

// Every data file of the installation starts with this prefix. The refill step deletes exactly the
// files in the data directory that match it.
constexpr const char* kPrefix = "000000_0000_";
constexpr const char* kVersion = "32800";

// AddBackslash comes first, so a directory given with or without a trailing separator gives the
// same joined path.
Text Join(const Text& dir, std::string_view name) { return AddBackslash(dir) + Text(name); }

// A path counts as absolute when it starts with a separator or has a drive colon in its second
// character. "C:\x", "C:x" and "\x" all qualify, so a drive-relative path is not joined to the
// current directory.
bool IsAbsolute(std::string_view path) {
  if (!path.empty() && platform::IsPathSeparator(path[0])) return true;
  return path.size() >= 2 && path[1] == ':';
}

// Relative paths are joined to the environment's current directory. Trailing separators are then
// stripped, but a one-character path is left alone. For example, "D:\Probe\\" becomes "D:\Probe"
// and "\" stays "\".
Text Absolute(platform::Env& env, const Text& path) {
  Text absolute = IsAbsolute(path) ? path : Join(env.GetCurrentDirectory(), path);
  while (absolute.size() > 1 && platform::IsPathSeparator(absolute.back())) absolute.pop_back();
  return absolute;
}

// The directory names under DIR of PC-CLB's standard directories.
Text StandardSubdirectory(const hostdata::StandardDirectoryInfo& row) {
  // Only the data directory is renamed to "Daten"; every other standard directory uses its default
  // subdirectory name. The registry, the directory creation and the global settings all call this
  // function, so they always agree.
  return Text(row.which == StandardDirectory::kData ? "Daten" : row.default_subdirectory);
}

// Takes the report by value and returns it with ok cleared, so every early exit in BuildSample is
// a single return statement.
SampleReport Fail(SampleReport report, Text error) {
  report.ok = false;
  report.error = std::move(error);
  return report;
}

// With neither merge_from nor merge_into given, the library's default merger is used. Giving only
// one of them is an error. Codes are trimmed before lookup, but the error messages quote the code
// as it was given.
bool ResolveMerger(const SampleOptions& options, const std::vector<BankEntry>& banks,
                   MergerData* merger, Text* error) {
  std::vector<Text> from = options.merge_from;
  Text into = options.merge_into;
  if (from.empty() && into.empty()) {
    into = kDefaultMergeInto;
    from.assign(kDefaultMergeFrom.begin(), kDefaultMergeFrom.end());
  }
  if (from.empty() || into.empty()) {
    *error = "a merger needs at least one merging bank and the bank it merges into";
    return false;
  }
  // Looks up the main entry for a code and sets *error on a miss, so callers only need to return
  // false.
  auto find = [&](const Text& code) -> const BankEntry* {
    const BankEntry* bank = FindMainEntry(banks, TrimText(code));
    if (bank == nullptr) *error = "bank code " + code + " is not in the bank data";
    return bank;
  };
  // The target bank is resolved first, so the duplicate check below can reject a merging bank that
  // is also the target.
  merger->into = find(into);
  if (merger->into == nullptr) return false;
  for (const Text& code : from) {
    const BankEntry* bank = find(code);
    if (bank == nullptr) return false;
    // Rejects a code that names the target bank or repeats a merging bank. These are compared by
    // entry pointer, so two spellings that trim to the same code also count as duplicates.
    if (bank == merger->into ||
        std::find(merger->from.begin(), merger->from.end(), bank) != merger->from.end()) {
      *error = "bank code " + code + " is named twice in the merger";
      return false;
    }
    merger->from.push_back(bank);
  }
  return true;
}

bool WriteRegistry(platform::Env& env, const Text& dir, bool network_mode) {
  using platform::RegistryRoot;
  const std::string install(hostdata::kInstallationKey);
  const std::string user(hostdata::kUserKey);
  // The && chain stops at the first failed registry write, and every later write is skipped.
  bool ok = env.WriteRegistryString(RegistryRoot::kLocalMachine, install, "ProgPath",
                                    Join(dir, "Programm")) &&
            env.WriteRegistryString(RegistryRoot::kLocalMachine, install, "DataPath", dir) &&
            env.WriteRegistryString(RegistryRoot::kCurrentUser, user, "Version_Nummer", kVersion) &&
            env.WriteRegistryString(RegistryRoot::kCurrentUser, user, "Netz",
                                    network_mode ? "1" : "0");
  // Each standard directory gets a value pointing to DIR plus its subdirectory. Once ok is false,
  // the remaining rows are not written.
  for (const hostdata::StandardDirectoryInfo& row : hostdata::StandardDirectories()) {
    ok = ok && env.WriteRegistryString(RegistryRoot::kCurrentUser, user,
                                       std::string(row.registry_value),
                                       Join(dir, StandardSubdirectory(row)));
  }
  return ok;
}

}  // namespace

// The value comes from ZOZ_BANK_DATA_DIR, which is fixed when the program is built.
Text DefaultBankDataDirectory() { return ZOZ_BANK_DATA_DIR; }

SampleReport BuildSample(platform::Env& env, const SampleOptions& options) {
  SampleReport report;
  // All option checks run before anything is touched, so a rejected call writes nothing.
  if (TrimText(options.directory).empty()) return Fail(report, "no directory given");
  if (options.clubs < 1 || options.clubs > 999999) {
    return Fail(report, "the number of clubs must lie between 1 and 999999");
  }
  if (options.members < 0 || options.bookings < 0) {
    return Fail(report, "members and bookings cannot be negative");
  }
  // The limit counts the bytes of the Windows-1252 text, which is one byte per character.
  if (options.password.size() > 71) return Fail(report, "the password has more than 71 characters");

  const Text dir = Absolute(env, options.directory);
  // Any entry at all, whether a file or a directory, blocks an unforced build.
  if (!options.force && !env.FindFiles(Join(dir, "*"), platform::kFiles | platform::kDirectories)
                             .empty()) {
    return Fail(report, dir + " already holds files; a forced build refills it");
  }
  const Text bank_data = options.bank_data_directory.empty() ? DefaultBankDataDirectory()
                                                             : options.bank_data_directory;
  std::vector<BankEntry> banks;
  // An empty bank data directory fails here before any read is tried.
  if (bank_data.empty() || !ReadBankCodeFile(env, Join(bank_data, "blz_20230904.txt"), &banks)) {
    return Fail(report, "cannot read blz_20230904.txt in \"" + bank_data + "\"");
  }
  SampleModel model;
  Text error;
  if (!ResolveMerger(options, banks, &model.merger, &error)) return Fail(report, error);
  // The merger settings are taken from the target bank's entry, and the report later repeats them.
  model.settings = MergerSettings::FromIniValues(model.merger.into->code, model.merger.into->bic,
                                                 model.merger.into->name);

  // Directories.
  const Text data_dir = AddBackslash(Join(dir, "Daten"));
  const Text app_data_dir = AddBackslash(Join(dir, "AppData"));
  // DIR itself and Programm come first, then one directory per standard directory, which includes
  // Daten.
  std::vector<Text> directories = {dir, Join(dir, "Programm")};
  for (const hostdata::StandardDirectoryInfo& row : hostdata::StandardDirectories()) {
    directories.push_back(Join(dir, StandardSubdirectory(row)));
  }
  for (const Text& d : directories) {
    if (!env.CreateDirectories(d).ok()) return Fail(report, "cannot create " + d);
  }
  // A refill starts from an empty installation: fileblocks would otherwise
  // keep the records of the last build.
  for (const platform::DirEntry& entry :
       env.FindFiles(data_dir + kPrefix + "*", platform::kFiles)) {
    // Only prefixed files are deleted; other files in the data directory survive a forced refill.
    if (!env.DeleteFile(data_dir + entry.name).ok()) {
      return Fail(report, "cannot replace " + data_dir + entry.name);
    }
  }
  if (!WriteWholeFile(env, Join(Join(dir, "Programm"), "pc-clb.exe"),
                      "stand-in for the PC-CLB program file\r\n")) {
    return Fail(report, "cannot write the stand-in program file");
  }

  // Bank data and the derivation over it.
  if (!BuildBankDirectories(env, bank_data, app_data_dir, &error)) return Fail(report, error);
  std::unique_ptr<Derivation> derivation = OpenDerivation(env, app_data_dir);
  if (derivation == nullptr) return Fail(report, "cannot open the bank directory just built");

  // Registry and installation-wide files.
  if (!WriteRegistry(env, dir, options.network_mode)) {
    return Fail(report, "cannot write the registry values");
  }
  GlobalSettingsValues global;
  for (const hostdata::StandardDirectoryInfo& row : hostdata::StandardDirectories()) {
    global.directories.emplace_back(row.which, AddBackslash(Join(dir, StandardSubdirectory(row))));
  }
  global.network_mode = options.network_mode;
  global.save_mode = options.save_mode;
  global.change_value1 = 20230904;
  // Example: seed 123456 gives change_value2 23456. The value always fits in five digits.
  global.change_value2 = static_cast<std::int32_t>(options.seed % 100000);
  global.stamp_date = Today(env);
  global.stamp_time = SecondsOfDay(env);
  // The literal is named first: clang 14 crashes on a declaration whose
  // initialiser constructs a string from a "_cp" literal.
  constexpr std::string_view kSecretary = "Schriftführer"_cp;
  // The administrator's live entry carries options.password. The kinds are 1, 2 and 3.
  const std::vector<PasswordEntry> users = {
      {2, "KASSIERER", "KASSE", true},
      {1, "ADMIN", "ALTESKENNWORT", false},  // an entry no longer in use
      {1, "ADMIN", options.password, true},
      {3, Text(kSecretary), "PROTOKOLL", true},
  };
  const Text prefix = kPrefix;
  const std::vector<std::pair<Text, std::string>> installation_files = {
      {prefix + "000000_ASDaten.CLB", GlobalSettingsBytes(global)},
      {prefix + "215793_DKLXowpu.QXA", PasswordFileBytes(users)},
      {prefix + "000000_CLBLogin.CLB", std::string(64, '\0')},
  };
  for (const auto& [name, bytes] : installation_files) {
    if (!WriteWholeFile(env, data_dir + name, bytes)) return Fail(report, "cannot write " + name);
  }

  // The clubs, one after the other: drawn, written, and what a conversion
  // must change in them computed from the old-new lines known so far (a
  // club's records name only connections whose lines exist by then).
  ModelOptions model_options;
  model_options.clubs = options.clubs;
  model_options.members = options.members;
  model_options.bookings = options.bookings;
  model_options.seed = options.seed;
  SampleDrawer drawer(model_options, banks, *derivation, &model);
  if (!drawer.Prepare(&error)) return Fail(report, error);
  FileblockOptions fileblock_options;
  fileblock_options.network_mode = options.network_mode;
  fileblock_options.save_mode = options.save_mode;
  // The fileblock writer also gets the same two change values as the global settings.
  fileblock_options.user_name = "ADMIN";
  fileblock_options.change_value1 = global.change_value1;
  fileblock_options.change_value2 = global.change_value2;
  FileblockWriter fileblocks(env, data_dir, fileblock_options);
  if (!fileblocks.WriteGlobal(model.private_codes, &error)) return Fail(report, error);

  struct Form {
    const char* name;
    std::string lines;     // the old-new file
    MappingModel mapping;  // after importing it up to here
    std::string expected;  // its lines of EXPECTED.tsv
    // line_count starts at 1 to count the header line already in lines.
    std::int64_t line_count = 1, expected_count = 0;
  };
  Form forms[2] = {{"short", ShortHeaderLine() + "\r\n", {}, {}},
                   {"long", LongHeaderLine() + "\r\n", {}, {}}};
  // Each mapping starts from its form's header alone, so the first club's expectations see an
  // empty table.
  for (Form& form : forms) form.mapping.Import(TrimText(form.lines));
  std::size_t lines_done = 0;
  std::vector<ExpectedRow> rows;
  // Clubs are numbered from 1. The club's number text, not the index, names its files.
  for (int index = 1; index <= options.clubs; ++index) {
    ClubData club;
    if (!drawer.DrawClub(index, &club, &error)) return Fail(report, error);
    const Text base = data_dir + prefix + club.number;
    const std::vector<std::pair<const char*, std::string>> files = {
        {"_Verein.CLB", ClubSettingsBytes(club.number, club.name)},
        {"_Foto_Dat.clb", std::string()},
        {"_Foto_Idx.clb", std::string()},
        {"_InfoPost.CLB", std::string(128, '\0')},
        {"_SortSel1.CLB", std::string(32, '\0')},
        {"_Sort1.CLB", std::string()},
        {"_Sort2.CLB", std::string()},
        {"_Ausgesch.CLB", std::string()},
        {"_KeyConvert.CLB", std::string(16, '\0')},
    };
    for (const auto& [suffix, bytes] : files) {
      if (!WriteWholeFile(env, base + suffix, bytes)) return Fail(report, "cannot write " + base + suffix);
    }
    if (!fileblocks.WriteClub(club, &error)) return Fail(report, error);

    // model.old_new grows as clubs are drawn. lines_done carries over between clubs, so each pass
    // appends only the entries that appeared since the previous club.
    for (; lines_done < model.old_new.size(); ++lines_done) {
      const OldNewEntry& entry = model.old_new[lines_done];
      // Whether an entry is damaged and how depends only on its position in the list. Both forms
      // therefore damage the same connection.
      const bool damaged = DamagedEntry(lines_done);
      const int how = static_cast<int>(lines_done);
      const Text lines[2] = {damaged ? DamagedShortLine(entry, how) : ShortOldNewLine(entry),
                             damaged ? DamagedLongLine(entry, how) : LongOldNewLine(entry)};
      for (int f = 0; f < 2; ++f) {
        forms[f].lines += lines[f] + "\r\n";
        forms[f].mapping.Import(lines[f]);
        ++forms[f].line_count;
      }
    }
    const ClubModel club_model = ModelOfClub(club);
    for (Form& form : forms) {
      // The rows buffer is reused for each form and emptied first, so each form's text gets only
      // that club's rows.
      rows.clear();
      ExpectClub(form.name, club_model, form.mapping, model.settings, *derivation, &rows);
      for (const ExpectedRow& row : rows) form.expected += ExpectedLine(row);
      form.expected_count += static_cast<std::int64_t>(rows.size());
    }
    report.members += static_cast<std::int64_t>(club.members.size());
    report.bookkeeping_records += static_cast<std::int64_t>(club.bookings.size());
    // Counts kinds 2 and 32 together, which are the same two kinds WriteItems writes as club
    // accounts.
    report.club_accounts += std::count_if(club.items.begin(), club.items.end(), [](const ItemData& i) {
      return i.kind == 2 || i.kind == 32;
    });
  }

  // The tool's settings, the hint text, the bank's files, the expected
  // changes.
  std::vector<Text> merging_names;
  for (const BankEntry* bank : model.merger.from) merging_names.push_back(bank->name);
  const std::vector<std::pair<const char*, std::string>> tool_files = {
      {"ZOZAziror.ini", SettingsFileText(model.merger.into->code, model.merger.into->bic,
                                         model.merger.into->name)},
      {"ZOZAzirorHinweis.txt", HintFileText(model.merger.into->name, merging_names)},
      {"AltNeu_kurz.txt", forms[0].lines},
      {"AltNeu_lang.txt", forms[1].lines},
      {"EXPECTED.tsv", ExpectedHeaderLine() + forms[0].expected + forms[1].expected},
  };
  for (const auto& [name, bytes] : tool_files) {
    if (!WriteWholeFile(env, Join(dir, name), bytes)) return Fail(report, Text("cannot write ") + name);
  }

  report.ok = true;
  report.data_directory = data_dir;
  report.app_data_directory = app_data_dir;
  report.new_bank_code = model.settings.bank_code;
  report.new_bank_bic = model.settings.bic;
  report.new_bank_name = model.settings.name;
  for (const BankEntry* bank : model.merger.from) report.merging_bank_codes.push_back(bank->code);
  report.clubs = options.clubs;
  report.short_lines = forms[0].line_count;
  report.long_lines = forms[1].line_count;
  report.expected_short = forms[0].expected_count;
  report.expected_long = forms[1].expected_count;
  return report;
}

// A line with neither ten nor eleven tab-separated fields makes the read fail, and rows may
// already hold the lines parsed before it.
bool ReadExpectedFile(platform::Env& env, const Text& path, std::vector<ExpectedRow>* rows) {
  std::unique_ptr<platform::File> file;
  if (!env.OpenFile(path, platform::Access::kReadOnly, platform::Share::kShared, &file).ok()) {
    return false;
  }
  std::uint64_t size = 0;
  if (!file->Size(&size).ok()) return false;
  std::string text(size, '\0');
  std::size_t got = 0;
  if (!file->ReadAt(0, text.data(), text.size(), &got).ok() || got != text.size()) return false;
  rows->clear();
  const std::vector<Text> lines = SplitLines(text);
  // Starts at index 1 to skip the header line.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<Text> fields;
    std::size_t pos = 0;
    // Splits on every tab, keeping empty fields. For example, "a\t\tb" gives "a", "", "b", and a
    // trailing tab adds an empty last field.
    for (;;) {
      const std::size_t tab = lines[i].find('\t', pos);
      fields.push_back(lines[i].substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
      if (tab == std::string::npos) break;
      pos = tab + 1;
    }
    if (fields.size() != 10 && fields.size() != 11) return false;
    ExpectedRow row;
    row.form = fields[0];
    row.club = fields[1];
    row.file = fields[2];
    row.kind = static_cast<int>(TextToInt(fields[3]));
    row.key = fields[4];
    row.bank_code = fields[5];
    row.account = fields[6];
    row.bank_name = fields[7];
    row.bic = fields[8];
    row.iban = fields[9];
    // With ten fields, row.field keeps its default.
    if (fields.size() == 11) row.field = fields[10];
    rows->push_back(row);
  }
  return true;
}

}  // namespace zoz::sample
