// zozaziror env: resolves PC-CLB's environment as the tool does at start-up
// and prints what it found, one labelled line per field.
//
//   zozaziror env [--client-code C] [--branch-code B] [ARG ...]
//
// The ARGs are handed to the resolution as the tool's command line; an
// argument QVP02<path> overrides PC-CLB's data base directory. The command
// only shows: the resolution runs on a read-only view of the machine, so
// the standard directories the tool would register and create are shown,
// but no registry value is written and no directory created.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/cp1252.h"
#include "hostdata/host_environment.h"
#include "platform/env.h"
#include "platform/read_only_env.h"
#include "ui/console/command.h"

namespace zoz::console {
namespace {

struct EnvOptions {
  std::string client_code;
  std::string branch_code;
  std::vector<std::string> args;
};

void PrintLine(const char* label, std::string_view cp1252_value) {
  std::printf("%-28s %s\n", label, Cp1252ToUtf8(cp1252_value).c_str());
}

void PrintFlag(const char* label, bool value) { std::printf("%-28s %s\n", label, value ? "on" : "off"); }

int RunEnv(const EnvOptions& options) {
  platform::ReadOnlyEnv env(platform::Env::Default());
  std::vector<Text> args;
  args.reserve(options.args.size());
  for (const std::string& arg : options.args) args.push_back(Utf8ToCp1252(arg));
  const hostdata::InstallationCodes codes{Utf8ToCp1252(options.client_code),
                                          Utf8ToCp1252(options.branch_code)};

  const hostdata::HostEnvironment host = hostdata::ResolveHostEnvironment(env, args, codes);

  PrintLine("program directory:", host.program_directory);
  PrintLine("data directory:", host.data_directory);
  PrintFlag("network mode:", host.network_mode);
  PrintFlag("save mode:", host.save_mode);
  PrintLine("application-data directory:", host.app_data_directory);
  PrintLine("installation prefix:", hostdata::InstallationPrefix(codes));
  PrintLine("override path (QVP02):", host.override_path);
  PrintLine("global settings file:", host.global_settings_file);
  std::printf("%-28s %s\n", "global settings read:", host.global_settings_read ? "yes" : "no");
  std::printf("standard directories:\n");
  for (const hostdata::StandardDirectoryInfo& row : hostdata::StandardDirectories()) {
    const std::string label = "  " + Cp1252ToUtf8(row.registry_value) + ":";
    PrintLine(label.c_str(), host.Directory(row.which));
  }
  return 0;
}

void SetupEnv(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<EnvOptions>();
  CLI::App* sub = app.add_subcommand(
      "env",
      "PC-CLB's environment as the tool resolves it at start-up: directories, modes, global "
      "settings. Shows only: writes no registry value and creates no directory");
  sub->add_option("--client-code", options->client_code,
                  "client code of the installation prefix (up to 6 characters)");
  sub->add_option("--branch-code", options->branch_code,
                  "branch code of the installation prefix (up to 4 characters)");
  sub->add_option("args", options->args,
                  "the tool's command line, e.g. QVP02/srv/pcclb/ to override the data base "
                  "directory");
  sub->callback([options, &exit_code] { exit_code = RunEnv(*options); });
}

const CommandRegistration kEnvRegistration("env", SetupEnv);

}  // namespace
}  // namespace zoz::console
