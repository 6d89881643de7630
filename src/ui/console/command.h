// Subcommands of the console program register themselves here: each
// cmd_*.cpp defines a setup function and a static CommandRegistration, each
// named after its command (the program compiles its sources in batches, so
// names at file scope are unique in this folder).
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

namespace zoz::console {

// Adds the subcommand to app. The subcommand's callback sets exit_code.
using CommandSetup = void (*)(CLI::App& app, int& exit_code);

struct CommandRegistration {
  CommandRegistration(const char* name, CommandSetup setup);
};

}  // namespace zoz::console
