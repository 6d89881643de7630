// zozaziror: the console program. Its arguments and output are UTF-8; texts
// from stored data are Windows-1252 inside and converted on the way out.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/cp1252.h"
#include "platform/env.h"
#include "ui/console/command.h"

namespace zoz::console {
namespace {

std::vector<std::pair<std::string, CommandSetup>>& Commands() {
  static std::vector<std::pair<std::string, CommandSetup>> commands;
  return commands;
}

}  // namespace

CommandRegistration::CommandRegistration(const char* name, CommandSetup setup) {
  Commands().emplace_back(name, setup);
}

}  // namespace zoz::console

int main(int argc, char** argv) {
  using namespace zoz::console;
  // The process's arguments, as Windows-1252 texts, for whatever asks the
  // platform for the command line.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(zoz::Utf8ToCp1252(argv[i]));
  zoz::platform::SetCommandLineArgs(std::move(args));

  CLI::App app{"ZOZAziror: converts PC-CLB's bank data after a bank merger", "zozaziror"};
  app.set_version_flag("--version", std::string("zozaziror 0.1.0"));
  app.require_subcommand(0, 1);
  int exit_code = 0;
  auto commands = Commands();
  std::sort(commands.begin(), commands.end());
  for (auto& [name, setup] : commands) setup(app, exit_code);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (app.get_subcommands().empty()) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  }
  return exit_code;
}
