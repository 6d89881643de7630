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

#ifdef _WIN32
#include "platform/win32/windows_api.h"

#include <shellapi.h>  // CommandLineToArgvW
#endif

namespace zoz::console {
namespace {

std::vector<std::pair<std::string, CommandSetup>>& Commands() {
  static std::vector<std::pair<std::string, CommandSetup>> commands;
  return commands;
}

#ifdef _WIN32
// The C runtime hands main its arguments in the ANSI code page, which loses
// every character outside it; the program's arguments are UTF-8, taken from
// the wide command line.
std::vector<std::string> Utf8Arguments() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 0; i < count; ++i) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(size > 0 ? static_cast<std::size_t>(size) : 1u, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
    arg.pop_back();  // the terminating NUL
    args.push_back(std::move(arg));
  }
  LocalFree(wide);
  return args;
}

// The output is UTF-8: a console shows it as such while the program runs,
// and gets its own code page back at the end.
class Utf8Console {
 public:
  Utf8Console() : previous_(GetConsoleOutputCP()) {
    if (previous_ != 0) SetConsoleOutputCP(CP_UTF8);
  }
  ~Utf8Console() {
    if (previous_ != 0) SetConsoleOutputCP(previous_);
  }
  Utf8Console(const Utf8Console&) = delete;
  Utf8Console& operator=(const Utf8Console&) = delete;

 private:
  UINT previous_;
};
#endif

}  // namespace

CommandRegistration::CommandRegistration(const char* name, CommandSetup setup) {
  Commands().emplace_back(name, setup);
}

}  // namespace zoz::console

int main(int argc, char** argv) {
  using namespace zoz::console;
#ifdef _WIN32
  Utf8Console console;
  std::vector<std::string> utf8_args = Utf8Arguments();
  std::vector<const char*> utf8_argv;
  for (const std::string& arg : utf8_args) utf8_argv.push_back(arg.c_str());
  if (!utf8_argv.empty()) {
    argc = static_cast<int>(utf8_argv.size());
    utf8_argv.push_back(nullptr);
    argv = const_cast<char**>(utf8_argv.data());
  }
#endif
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
