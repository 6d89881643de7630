// zozaziror convert [ARG ...]: the conversion run of PC-CLB's data with the
// mapping database, as the button "Daten umsetzen" starts it, through the
// main window's logic: start-up checks, the administrator's authorisation
// (question, time stamp, password), the passes over every club. The log goes
// to standard output, followed by the records written back per club and
// file.
//
// --dry-run looks only and lists what would change; --report FILE.csv writes
// the list of changed records. A real run backs up each club's files first
// (see `zozaziror backups`, `zozaziror restore`).
//
// The password is never taken from an argument: it is read without echo at
// the terminal, or one line an attempt from standard input with
// --password-stdin.
#include <CLI/CLI.hpp>

#include <memory>

#include "ui/console/command.h"
#include "ui/console/tool_run.h"

namespace zoz::console {
namespace {

void SetupConvert(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<ToolRunOptions>();
  options->job = ToolJob::kConvert;
  CLI::App* sub = app.add_subcommand(
      "convert",
      "convert PC-CLB's bank data with the mapping database, as the button \"Daten umsetzen\" "
      "does. Exit code 0: converted; 1: converted with failures (see the log); 2: refused "
      "(start-up checks, authorisation, mapping database)");
  AddToolOptions(sub, *options);
  sub->add_flag("--password-stdin", options->view.password_stdin,
                "read the administrator password from standard input, one line an attempt");
  sub->add_flag("--dry-run", options->dry_run,
                "a preview: run the passes and list every record that would change, writing nothing "
                "(fileblocks read-only, no backup, no change file, no private bank-code refresh)");
  sub->add_option("--report", options->report,
                  "write the changed records (or, with --dry-run, those that would change) to this "
                  "file for spreadsheet programs (UTF-8, semicolons)");
  sub->add_option("args", options->args,
                  "the tool's command line, e.g. QVP02/srv/pcclb/ to override the data base directory");
  sub->callback([options, &exit_code] { exit_code = RunTool(*options); });
}

const CommandRegistration kConvertRegistration("convert", SetupConvert);

}  // namespace
}  // namespace zoz::console
