// zozaziror import [OLDNEW_FILE] [ARG ...]: the tool's import of the bank's
// old-new file into the mapping database beside the program, run through
// the main window's logic (start-up checks included; the import is offered
// only in import mode). Without OLDNEW_FILE the file is asked for at the
// terminal.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "common/cp1252.h"
#include "ui/console/command.h"
#include "ui/console/tool_run.h"

namespace zoz::console {
namespace {

struct ImportOptions {
  ToolRunOptions run;
  std::string file;
};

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
  sub->add_option("args", options->run.args,
                  "the tool's command line, e.g. QVP02/srv/pcclb/ to override the data base directory");
  sub->callback([options, &exit_code] {
    if (!options->file.empty()) options->run.view.file = Utf8ToCp1252(options->file);
    exit_code = RunTool(options->run);
  });
}

const CommandRegistration kRegistration("import", SetupImport);

}  // namespace
}  // namespace zoz::console
