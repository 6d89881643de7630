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
  std::printf("%-21s %6s %12s  %s\n", "backup", "files", "bytes", "clubs / folder");
  for (const app::BackupInfo& b : backups) {
    Text clubs;
    for (const Text& club : b.clubs) clubs += (clubs.empty() ? "" : ",") + club;
    std::printf("%-21s %6lld %12llu  %s\n%42s%s\n", Cp1252ToUtf8(b.name).c_str(), static_cast<long long>(b.files),
                static_cast<unsigned long long>(b.bytes), clubs.c_str(), "", Cp1252ToUtf8(b.folder).c_str());
  }
  return 0;
}

void SetupBackups(CLI::App& app, int& exit_code) {
  auto args = std::make_shared<InstallationArgs>();
  CLI::App* sub = app.add_subcommand("backups", "list the backups the conversion took of PC-CLB's files");
  AddInstallationOptions(sub, *args);
  sub->callback([args, &exit_code] { exit_code = RunBackups(*args); });
}

const CommandRegistration kRegistration("backups", SetupBackups);

}  // namespace
}  // namespace zoz::console
