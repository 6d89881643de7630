// zozaziror import [OLDNEW_FILE] [ARG ...]: the tool's import of the bank's
// old-new file into the mapping database beside the program, run through
// the main window's logic (start-up checks included; the import is offered
// only in import mode). Without OLDNEW_FILE the file is asked for at the
// terminal.
//
// zozaziror import --check OLDNEW_FILE [DATA_DIR] [QVP02<path>] checks the
// file against the installation before it is imported, writing nothing: the
// lines the import would skip, the connections of the installation at the
// merging banks (the old bank codes and BICs of the file) that no line
// covers, and the lines that match no connection. Exit code 0: nothing to
// report; 1: something listed; 2: the file or the installation could not be
// read.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "app/connection_export.h"
#include "common/cp1252.h"
#include "hostdata/club_data.h"
#include "storage/engine.h"
#include "ui/console/command.h"
#include "ui/console/installation_args.h"
#include "ui/console/tool_run.h"

namespace zoz::console {
namespace {

struct ImportOptions {
  ToolRunOptions run;
  std::string file;
  bool check = false;
};

void PrintUtf8(const std::string& utf8_line) {
  std::fputs(utf8_line.c_str(), stdout);
  std::fputc('\n', stdout);
}

void PrintLines(const char* title, const std::vector<app::OldNewCheck::Line>& lines) {
  PrintUtf8(std::string(title) + " (" + std::to_string(lines.size()) + "):");
  for (const auto& line : lines) PrintUtf8("  " + std::to_string(line.number) + "  " + Cp1252ToUtf8(line.text));
}

int RunCheck(const ImportOptions& options) {
  platform::Env& env = *platform::Env::Default();
  const InstallationArgs args{options.run.args, options.run.client_code, options.run.branch_code};
  hostdata::HostEnvironment host;
  hostdata::InstallationCodes codes;
  if (options.file.empty()) {
    std::fputs("zozaziror: import --check needs the old-new file\n", stderr);
    return 2;
  }
  if (!ResolveInstallation(env, args, &host, &codes)) return 2;
  storage::Storage engine(env);
  if (!hostdata::OpenHostStorage(engine, host.network_mode)) {
    std::fputs("zozaziror: the storage engine cannot be started\n", stderr);
    return 2;
  }
  app::InstallationConnections all;
  {
    hostdata::ClubDataSet clubs(env, engine, host, codes);
    clubs.SetReadOnly(true);
    all = app::CollectConnections(env, clubs, hostdata::InstallationPrefix(codes));
  }
  hostdata::CloseHostStorage(engine);
  for (const Text& failure : all.failures) std::fprintf(stderr, "zozaziror: %s\n", Cp1252ToUtf8(failure).c_str());
  const app::OldNewCheck check = app::CheckOldNewFile(env, Utf8ToCp1252(options.file), all);
  if (!check.read) {
    std::fprintf(stderr, "zozaziror: the old-new file cannot be read: %s\n", options.file.c_str());
    return 2;
  }
  PrintUtf8(std::to_string(check.lines) + " lines, " + std::to_string(check.valid) + " valid; " +
        std::to_string(all.connections.size()) + " bank connections in " + std::to_string(all.clubs) + " clubs");
  PrintLines("invalid lines (the import skips them)", check.invalid);
  PrintUtf8("connections at the merging banks that no line covers (" + std::to_string(check.uncovered.size()) + "):");
  for (const app::ConnectionUse& c : check.uncovered) {
    Text clubs;
    for (const Text& club : c.clubs) clubs += (clubs.empty() ? "" : ",") + club;
    PrintUtf8(Cp1252ToUtf8("  " + c.bank_code + " " + c.account + " " + c.bic + " " + c.iban + "  members " +
                       std::to_string(c.members) + ", bookkeeping " + std::to_string(c.bookkeeping) +
                       ", club accounts " + std::to_string(c.club_accounts) + "; clubs " + clubs));
  }
  PrintLines("lines that match no connection of the installation", check.unmatched);
  const bool clean = check.invalid.empty() && check.uncovered.empty() && check.unmatched.empty();
  return clean && all.failures.empty() ? 0 : 1;
}

void SetupImport(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<ImportOptions>();
  options->run.job = ToolJob::kImport;
  CLI::App* sub = app.add_subcommand(
      "import",
      "import the bank's old-new file into the mapping database, as the button \"Alt-Neu erzeug.\" "
      "does (needs ALT_NEU_LESEN=1 in ZOZAziror.ini of the current directory). Exit code 0: "
      "imported; 1: imported with failures; 2: refused");
  AddToolOptions(sub, options->run);
  sub->add_option("file", options->file, "the old-new file (asked for at the terminal when missing)");
  sub->add_flag("--check", options->check,
                "check the old-new file against the installation instead of importing it; writes nothing");
  sub->add_option("args", options->run.args,
                  "the tool's command line, e.g. QVP02/srv/pcclb/ to override the data base directory");
  sub->callback([options, &exit_code] {
    if (options->check) {
      exit_code = RunCheck(*options);
      return;
    }
    if (!options->file.empty()) options->run.view.file = Utf8ToCp1252(options->file);
    exit_code = RunTool(options->run);
  });
}

const CommandRegistration kImportRegistration("import", SetupImport);

}  // namespace
}  // namespace zoz::console
