/*
 * Adds the subcommand `<group> build` under a group that demands exactly one subcommand. Its
 * callback converts both paths from UTF-8 to Windows-1252, runs the builder on the default
 * environment, and reports the result through exit_code. The parsed strings live in a shared_ptr
 * that the callback captures, so they stay valid when CLI11 calls the callback after this function
 * has returned.
 */
#include "ui/console/directory_build_command.h"

#include <cstdio>
#include <memory>
#include <string>

#include "common/cp1252.h"

namespace zoz::console {
namespace {

struct BuildOptions {
  std::string source;
  std::string directory;
};

}  // namespace

void AddDirectoryBuildCommand(CLI::App& app, int& exit_code, const char* group, const char* group_help,
                              const char* source_help, DirectoryBuilder build) {
  auto options = std::make_shared<BuildOptions>();
  CLI::App* cmd = app.add_subcommand(group, group_help);
  // Calling the group with no subcommand is a parse error; `build` is its only subcommand.
  cmd->require_subcommand(1);
  CLI::App* sub = cmd->add_subcommand("build", "build the directory; a bad line leaves the old one in place");
  sub->add_option("SOURCE", options->source, source_help)->required();
  sub->add_option("APPDATA_DIR", options->directory, "directory to write into (must exist)")->required();
  sub->callback([options, &exit_code, build, group] {
    const banking::DirectoryBuild result =
        build(*platform::Env::Default(), Utf8ToCp1252(options->source), Utf8ToCp1252(options->directory));
    // The errors are printed before ok is checked, so errors from a build that still succeeds are
    // shown too.
    for (const std::string& error : result.errors) std::fprintf(stderr, "%s: %s\n", group, error.c_str());
    if (!result.ok) {
      std::fprintf(stderr, "%s: nothing written\n", group);
      exit_code = 1;
      return;
    }
    std::printf("%s records written\n", std::to_string(result.records).c_str());
    exit_code = 0;
  });
}

}  // namespace zoz::console
