// The tool's two jobs run on the console: the main window's logic over a
// ConsoleView, from creation through the start-up checks to the job and the
// orderly close.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "ui/console/console_view.h"

namespace zoz::console {

// Exit codes of "import" and "convert".
inline constexpr int kExitCompleted = 0;
inline constexpr int kExitFailures = 1;  // completed, with failures in the log
inline constexpr int kExitRefused = 2;   // start-up checks, authorisation,
                                         // mapping database, no file

enum class ToolJob { kImport, kConvert };

struct ToolRunOptions {
  ToolJob job = ToolJob::kConvert;
  ConsoleViewOptions view;
  std::vector<std::string> args;  // the tool's command line (UTF-8)
  std::string client_code;
  std::string branch_code;
};

int RunTool(const ToolRunOptions& options);

// Adds the options that both jobs share to sub.
void AddToolOptions(CLI::App* sub, ToolRunOptions& options);

}  // namespace zoz::console
