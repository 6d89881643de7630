// zozaziror bankdir build FILE APPDATA_DIR
//
// Builds the bank directory (BLZ.DAT, BLZ.IDX) in APPDATA_DIR from the
// Bundesbank's bank code file (168 or 174 characters a line).
#include "ui/console/command.h"
#include "ui/console/directory_build_command.h"

namespace zoz::console {
namespace {

void SetupBankDir(CLI::App& app, int& exit_code) {
  AddDirectoryBuildCommand(app, exit_code, "bankdir", "The bank directory (BLZ.DAT, BLZ.IDX)",
                           "the Bundesbank's bank code file", &banking::BuildBankDirectory);
}

const CommandRegistration kBankDirRegistration("bankdir", SetupBankDir);

}  // namespace
}  // namespace zoz::console
