// zozaziror backups [DATA_DIR] [QVP02<path>] [--client-code C] [--branch-code B]
//
// Lists the backups the conversion took beside PC-CLB's data directory
// (ZOZAziror-Sicherung/<date-time>/), oldest first: name (date and time),
// files, bytes, clubs and the folder. Read-only.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "app/backup.h"
#include "common/cp1252.h"
#include "ui/console/command.h"
#include "ui/console/installation_args.h"

namespace zoz::console {
namespace {

int RunBackups(const InstallationArgs& args) {
  platform::Env& env = *platform::Env::Default();
  hostdata::HostEnvironment host;
  hostdata::InstallationCodes codes;
  if (!ResolveInstallation(env, args, &host, &codes)) return 2;
  const std::vector<app::BackupInfo> backups = app::ListBackups(env, host.data_directory);
  if (backups.empty()) {
    std::printf("no backups in %s\n", Cp1252ToUtf8(app::BackupRoot(host.data_directory)).c_str());
    return 0;
  }
  // Columns padded by hand: the same output on every platform's C library.
  const auto pad = [](std::string text, std::size_t width, bool right) {
    const std::string fill(text.size() < width ? width - text.size() : 0, ' ');
    return right ? fill + text : text + fill;
  };
  std::fputs((pad("backup", 21, false) + pad("files", 7, true) + pad("bytes", 13, true) + "  clubs, folder\n").c_str(),
             stdout);
  for (const app::BackupInfo& b : backups) {
    Text clubs;
    for (const Text& club : b.clubs) clubs += (clubs.empty() ? "" : ",") + club;
    std::fputs((pad(Cp1252ToUtf8(b.name), 21, false) + pad(std::to_string(b.files), 7, true) +
                pad(std::to_string(b.bytes), 13, true) + "  " + clubs + "\n" + std::string(43, ' ') +
                Cp1252ToUtf8(b.folder) + "\n").c_str(),
               stdout);
  }
  return 0;
}

void SetupBackups(CLI::App& app, int& exit_code) {
  auto args = std::make_shared<InstallationArgs>();
  CLI::App* sub = app.add_subcommand("backups", "list the backups the conversion took of PC-CLB's files");
  AddInstallationOptions(sub, *args);
  sub->callback([args, &exit_code] { exit_code = RunBackups(*args); });
}

const CommandRegistration kBackupsRegistration("backups", SetupBackups);

}  // namespace
}  // namespace zoz::console
