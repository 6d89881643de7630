// zozaziror restore BACKUP_DIR
//
// Puts the files of a backup the conversion took back into the data
// directory its list names, and removes the files the backup records as
// missing then. Refused, changing nothing, while PC-CLB runs or while any of
// the files is open by another program or station. Exit code 0: restored;
// 1: failed part-way (see the message); 2: refused.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "app/backup.h"
#include "common/cp1252.h"
#include "ui/console/command.h"

namespace zoz::console {
namespace {

int RunRestore(const std::string& folder) {
  platform::Env& env = *platform::Env::Default();
  const app::RestoreResult r = app::RestoreBackup(env, Utf8ToCp1252(folder));
  if (!r.ok) {
    std::fprintf(stderr, "zozaziror: %s\n", Cp1252ToUtf8(r.error).c_str());
    return r.restored + r.removed > 0 ? 1 : 2;
  }
  std::fputs(("restored " + std::to_string(r.restored) + " files, removed " + std::to_string(r.removed) +
              " files created since the backup\n").c_str(),
             stdout);
  return 0;
}

void SetupRestore(CLI::App& app, int& exit_code) {
  auto folder = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand(
      "restore", "put the files of a backup back (refused while PC-CLB runs or a file is open)");
  sub->add_option("backup", *folder, "the backup folder (see `zozaziror backups`)")->required();
  sub->callback([folder, &exit_code] { exit_code = RunRestore(*folder); });
}

const CommandRegistration kRestoreRegistration("restore", SetupRestore);

}  // namespace
}  // namespace zoz::console
