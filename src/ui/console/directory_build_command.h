// The shared body of `bankdir build` and `sepadir build`.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "banking/directory_builder.h"
#include "platform/env.h"

namespace zoz::console {

// Function that builds a directory from a source file into a directory.
using DirectoryBuilder = banking::DirectoryBuild (*)(platform::Env& env, std::string_view source_path,
                                                    std::string_view app_data_directory);

// Adds `<group> build SOURCE APPDATA_DIR` to app: runs build, prints the
// number of records written, or every error on standard error (exit 1).
void AddDirectoryBuildCommand(CLI::App& app, int& exit_code, const char* group, const char* group_help,
                              const char* source_help, DirectoryBuilder build);

}  // namespace zoz::console
