// zozaziror sepadir build RULES.tsv APPDATA_DIR
//
// Builds the SEPA directory (Sepa.dat, Sepa.idx) in APPDATA_DIR from a
// tab-separated list of IBAN rule records with a header line.
#include "ui/console/command.h"
#include "ui/console/directory_build_command.h"

namespace zoz::console {
namespace {

void SetupSepaDir(CLI::App& app, int& exit_code) {
  AddDirectoryBuildCommand(app, exit_code, "sepadir", "The SEPA directory of IBAN rule records (Sepa.dat, Sepa.idx)",
                           "tab-separated rule records with a header line", &banking::BuildSepaDirectory);
}

const CommandRegistration kSepaDirRegistration("sepadir", SetupSepaDir);

}  // namespace
}  // namespace zoz::console
