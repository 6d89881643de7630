// The installation a read-only console command works on: a data directory
// given on the command line, or PC-CLB's environment resolved as `zozaziror
// env` does (registry, QVP02<path>, installation codes), through an Env that
// writes nothing.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "hostdata/host_environment.h"
#include "platform/env.h"

namespace zoz::console {

struct InstallationArgs {
  std::vector<std::string> args;  // DATA_DIR and QVP02 switches (UTF-8)
  std::string client_code;
  std::string branch_code;
};

// Adds the positional arguments and the two code options to sub.
void AddInstallationOptions(CLI::App* sub, InstallationArgs& args);

// Resolves the installation; false (with a line on standard error) when
// more than one data directory is given or it does not exist.
bool ResolveInstallation(platform::Env& env, const InstallationArgs& args, hostdata::HostEnvironment* host,
                         hostdata::InstallationCodes* codes);

}  // namespace zoz::console
