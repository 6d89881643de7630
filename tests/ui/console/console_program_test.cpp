// The console program's own arguments on POSIX: help and version succeed,
// a wrong command line fails with a message.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/console/console_process.h"

namespace zoz::console {
namespace {

using testing::RunConsole;
using testing::Shown;

// Each listed text only has to occur somewhere in standard output, so "zozaziror " asks only for
// the program name followed by a space, and the help cases check that each subcommand or option is
// named.
TEST(ConsoleProgram, HelpAndVersionSucceed) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> printed;
  };
  const Case cases[] = {
      {{"--help"}, {"env", "check-account", "fileblock"}},
      {{}, {"env", "check-account", "fileblock"}},  // no subcommand: the help
      {{"--version"}, {"zozaziror "}},
      {{"fileblock", "check", "--help"}, {"--records", "--ext"}},
      {{"check-account", "--help"}, {"--batch", "--bank-code"}},
  };
  for (const Case& c : cases) {
    const testing::ConsoleRun run = RunConsole(c.args);
    // A run with no arguments would make c.args[0] out of range, so it gets its own label.
    SCOPED_TRACE(c.args.empty() ? std::string("(no arguments)") : c.args[0]);
    EXPECT_EQ(run.exit_code, 0) << Shown(run);
    for (const std::string& text : c.printed) EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << Shown(run);
  }
}

// Each command line must be refused with a non-zero exit code and a message on standard error.
TEST(ConsoleProgram, WrongCommandLinesFailWithAMessage) {
  const std::vector<std::string> cases[] = {
      {"frobnicate"},
      {"--no-such-option"},
      {"env", "--client-code"},  // option without its value
      {"check-account", "13"},   // no account
      {"check-account", "ZZ", "123"},
      {"check-account", "--batch", "13", "766972"},
      {"fileblock"},  // no check or dump
      {"fileblock", "check"},
      {"fileblock", "dump", "x", "--key", "21"},
      {"fileblock", "dump", "x", "--key", "one"},
  };
  for (const std::vector<std::string>& args : cases) {
    // The trace shows the arguments joined, each followed by a space.
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    const testing::ConsoleRun run = RunConsole(args);
    EXPECT_NE(run.exit_code, 0) << Shown(run);
    // npos here means standard error was empty or held only spaces and newlines.
    EXPECT_NE(run.err.find_first_not_of(" \n"), std::string::npos) << Shown(run);
    // RunConsole reports a death by signal as 128 plus the signal, so a crash does not count as a
    // proper refusal.
    EXPECT_LT(run.exit_code, 128) << "killed by a signal\n" << Shown(run);
  }
}

}  // namespace
}  // namespace zoz::console

#endif  // _WIN32
