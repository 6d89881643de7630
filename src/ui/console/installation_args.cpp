/*
 * Turns the command-line words of a read-only command into a host environment. Words that begin
 * with the override switch (compared in upper case) are collected as switches. The first other
 * word becomes the data directory, and a second one is refused. Without a data directory the
 * environment is resolved through a read-only wrapper of env. With one, only data_directory is
 * set, made absolute against the current directory. Either way the directory must exist.
 */
#include "ui/console/installation_args.h"

#include <cstdio>

#include "common/cp1252.h"
#include "common/text.h"
#include "platform/read_only_env.h"

namespace zoz::console {

void AddInstallationOptions(CLI::App* sub, InstallationArgs& args) {
  sub->add_option("args", args.args,
                  "PC-CLB's data directory, or QVP02<path> to override the data base directory; without "
                  "either the environment is resolved as by `env`");
  sub->add_option("--client-code", args.client_code, "client code of the installation prefix");
  sub->add_option("--branch-code", args.branch_code, "branch code of the installation prefix");
}

bool ResolveInstallation(platform::Env& env, const InstallationArgs& args, hostdata::HostEnvironment* host,
                         hostdata::InstallationCodes* codes) {
  *codes = {Utf8ToCp1252(args.client_code), Utf8ToCp1252(args.branch_code)};
  std::vector<Text> switches;
  Text data_directory;
  for (const std::string& arg : args.args) {
    const Text cp = Utf8ToCp1252(arg);
    // Only the first kOverrideSwitch.size() characters are upper-cased and compared, so a
    // lower-case spelling of the switch still counts.
    if (UpperText(cp.substr(0, hostdata::kOverrideSwitch.size())) == hostdata::kOverrideSwitch) {
      switches.push_back(cp);
    } else if (data_directory.empty()) {
      data_directory = AddBackslash(cp);
    } else {
      std::fputs("zozaziror: more than one data directory given\n", stderr);
      return false;
    }
  }
  if (data_directory.empty()) {
    // The current directory is taken before resolving and set back afterwards, so later relative
    // paths see the same directory whatever the resolution did to it.
    platform::ReadOnlyEnv look(&env);
    const std::string directory = env.GetCurrentDirectory();
    *host = hostdata::ResolveHostEnvironment(look, switches, *codes);
    env.SetCurrentDirectory(directory);
  } else {
    *host = hostdata::HostEnvironment{};
    // A separator first or a colon second counts as absolute: "D:\clb\" is kept, while "clb\"
    // becomes the current directory plus a backslash plus "clb\".
    const bool absolute = platform::IsPathSeparator(data_directory[0]) ||
                          (data_directory.size() > 1 && data_directory[1] == ':');
    host->data_directory = absolute ? data_directory : AddBackslash(env.GetCurrentDirectory()) + data_directory;
  }
  // The trailing backslash is removed only for the existence check; host keeps the backslashed
  // form.
  if (!env.DirectoryExists(RemoveBackslash(host->data_directory))) {
    std::fprintf(stderr, "zozaziror: the data directory does not exist: %s\n",
                 Cp1252ToUtf8(host->data_directory).c_str());
    return false;
  }
  return true;
}

}  // namespace zoz::console
