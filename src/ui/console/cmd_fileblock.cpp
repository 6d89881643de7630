// zozaziror fileblock check NAME [--records] [--ext DAT,IX]
// zozaziror fileblock dump NAME [--key N] [--ext DAT,IX]
//
// check lists every structural problem of a fileblock, one a line, and exits
// 1 when it found any (0 and "no problems found" for a sound fileblock); a
// dialog file holding a save-mode log not yet replayed, or an invalid
// station table, counts as a problem too.
// dump shows the header figures and, with --key, the entries of that key in
// key order (ref, then the key with bytes outside printable ASCII escaped).
// NAME is a fileblock name as the engine takes it ("DATA;INDEX" or one name
// for both); --ext gives the data, index and dialog extensions (default
// DAT,IX,DIA).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/cp1252.h"
#include "platform/env.h"
#include "storage/check.h"
#include "storage/dialog_check.h"
#include "storage/engine.h"
#include "ui/console/command.h"

namespace zoz::console {
namespace {

struct FileBlockArgs {
  std::string name;
  std::string ext = "DAT,IX,DIA";
  bool records = false;
  int key = 0;
};

// "DAT,IX", "dat", ",idx": the parts given replace the defaults, each cut to
// the engine's 3 characters (a third part is the dialog extension).
storage::FileBlockExtensions ParseExtensions(const std::string& text) {
  storage::FileBlockExtensions ext;
  const std::string cp = Utf8ToCp1252(text);
  const std::size_t comma = cp.find(',');
  std::string data = cp.substr(0, comma);
  std::string index = comma == std::string::npos ? "" : cp.substr(comma + 1);
  index = index.substr(0, index.find(','));
  if (!data.empty()) ext.data = data.substr(0, storage::kMaxExtensionLength);
  if (!index.empty()) ext.index = index.substr(0, storage::kMaxExtensionLength);
  return ext;
}

void PrintLine(const std::string& cp1252_text, std::FILE* out = stdout) {
  std::fputs(Cp1252ToUtf8(cp1252_text).c_str(), out);
  std::fputc('\n', out);
}

// The third part of "DAT,IX,DIA", the dialog extension (default DIA).
std::string DialogExtension(const std::string& text) {
  const std::string cp = Utf8ToCp1252(text);
  const std::size_t first = cp.find(',');
  const std::size_t second = first == std::string::npos ? first : cp.find(',', first + 1);
  const std::string dia = second == std::string::npos ? "" : cp.substr(second + 1);
  return dia.empty() ? "DIA" : dia.substr(0, storage::kMaxExtensionLength);
}

int RunCheck(const FileBlockArgs& args) {
  storage::CheckOptions options;
  options.records = args.records;
  const std::string name = Utf8ToCp1252(args.name);
  const storage::FileBlockExtensions ext = ParseExtensions(args.ext);
  std::vector<storage::Problem> problems =
      storage::CheckFileBlock(*platform::Env::Default(), name, ext, options);
  for (storage::Problem& p :
       storage::CheckDialogFile(*platform::Env::Default(), name, ext, DialogExtension(args.ext))) {
    problems.push_back(std::move(p));
  }
  for (const storage::Problem& p : problems) PrintLine(p.Line());
  if (problems.empty()) std::puts("no problems found");
  return problems.empty() ? 0 : 1;
}

int RunDump(const FileBlockArgs& args) {
  platform::Env& env = *platform::Env::Default();
  const std::string name = Utf8ToCp1252(args.name);
  const storage::FileBlockExtensions ext = ParseExtensions(args.ext);
  std::vector<storage::Problem> problems;
  const storage::FileBlockFigures f = storage::ReadFileBlockFigures(env, name, ext, &problems);
  const auto n = [](long long v) { return std::to_string(v); };
  // A data file that could not be opened or is too short for its header
  // has no figures to show (its problem says why).
  const bool data_read = std::none_of(problems.begin(), problems.end(),
                                      [](const storage::Problem& p) { return p.where == "data file"; });
  if (!f.data.path.empty() && data_read) {
    PrintLine("data file " + f.data.path + " (" + n(static_cast<long long>(f.data.file_size)) + " bytes)");
    PrintLine("  RecLen " + n(f.data.rec_len) + "  NumRec " + n(f.data.num_rec) + "  FirstFree " +
              n(f.data.first_free) + "  NumFree " + n(f.data.num_free) + "  NumKeys " +
              n(f.data.num_keys) + "  InUse " + n(f.data.in_use));
  }
  if (!f.index_path.empty()) {
    PrintLine("index file " + f.index_path + " (" + n(static_cast<long long>(f.index_size)) + " bytes)");
  }
  for (const storage::KeyFigures& k : f.keys) {
    PrintLine("  key " + n(k.number) + ": KeyLen " + n(k.key_len) + "  AllowDups " + n(k.allow_dups) +
              "  PageSize " + n(k.page_size) + "  MaxItems " + n(k.max_items) + "  Root " + n(k.root) +
              "  NumPages " + n(k.num_pages) + "  FirstFree " + n(k.first_free) + "  NumFree " +
              n(k.num_free) + "  NumEntries " + n(k.num_entries));
  }
  if (args.key != 0 && problems.empty()) {
    const std::vector<storage::KeyEntry> entries =
        storage::ReadKeyEntries(env, name, ext, args.key, &problems);
    if (args.key <= static_cast<int>(f.keys.size())) PrintLine("entries of key " + n(args.key) + " (ref, key):");
    for (const storage::KeyEntry& e : entries) {
      PrintLine("  " + n(e.ref) + "  \"" + storage::EscapeBytes(e.key) + "\"");
    }
  }
  for (const storage::Problem& p : problems) PrintLine("problem: " + p.Line(), stderr);
  return problems.empty() ? 0 : 1;
}

void Setup(CLI::App& app, int& exit_code) {
  CLI::App* fb = app.add_subcommand("fileblock", "Examine a fileblock (data and index file)");
  fb->require_subcommand(1);
  auto args = std::make_shared<FileBlockArgs>();

  CLI::App* check = fb->add_subcommand(
      "check", "List every structural problem; exit 1 when there is one");
  check->add_option("NAME", args->name, "Fileblock name (DATA;INDEX or one name)")->required();
  check->add_flag("--records", args->records,
                  "Also check the variable-length record chains the keys refer to");
  check->add_option("--ext", args->ext, "Data and index extensions")->capture_default_str();
  check->callback([args, &exit_code] { exit_code = RunCheck(*args); });

  CLI::App* dump = fb->add_subcommand("dump", "Show the header figures and the entries of a key");
  dump->add_option("NAME", args->name, "Fileblock name (DATA;INDEX or one name)")->required();
  dump->add_option("--key", args->key, "Key whose entries are listed in key order")
      ->check(CLI::Range(1, storage::kMaxKeys));
  dump->add_option("--ext", args->ext, "Data and index extensions")->capture_default_str();
  dump->callback([args, &exit_code] { exit_code = RunDump(*args); });
}

const CommandRegistration registration("fileblock", Setup);

}  // namespace
}  // namespace zoz::console
