// `zozaziror check-account` as a process on POSIX: single checks and the
// batch mode over standard input.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/console/console_process.h"

namespace zoz::console {
namespace {

using testing::RunConsole;
using testing::Shown;

TEST(ConsoleCheckAccount, SingleChecksPrintResultAndAccount) {
  struct Case {
    std::vector<std::string> args;
    const char* printed;
  };
  const Case cases[] = {
      // Valid only extended by the omitted sub-account: the extended account.
      {{"13", "766972"}, "3\t0076697200\n"},
      {{"c7", "718643"}, "3\t0071864300\n"},  // method code in lower case
      // Valid as given and extended: the account as given, ten digits.
      {{"13", "986091"}, "50\t0000986091\n"},
      // Method 26 shifts an account beginning 0000 to the left.
      {{"26", "498259"}, "0\t4982590000\n"},
      {{"26", "0000123456"}, "-1\t1234560000\n"},
      // The bank code decides for method 13 (fourth digit 4: the account must begin with 0).
      {{"13", "5100606376", "--bank-code", "12345678"}, "-1\t5100606376\n"},
      {{"13", "5100606376", "--bank-code", "12335678"}, "0\t5100606376\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = {"check-account"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testing::ConsoleRun checked = RunConsole(args);
    EXPECT_EQ(checked.exit_code, 0) << Shown(checked);
    EXPECT_EQ(checked.out, c.printed) << Shown(checked);
    EXPECT_EQ(checked.err, "");
  }
}

TEST(ConsoleCheckAccount, BatchReportsUnknownMethodsAndGoesOn) {
  const std::string input =
      "13\t766972\t\n"                 // empty bank code
      "13\t5100606376\t12345678\n"
      "ZZ\t766972\t\n"                 // unknown method
      "\n"                             // empty lines are skipped
      "26\t498259\r\n"                 // no bank code, CRLF
      "\t123\n"                        // no method at all
      "c7\t718643\t10020030";          // last line without a newline
  const testing::ConsoleRun run = RunConsole({"check-account", "--batch"}, input);
  EXPECT_EQ(run.exit_code, 1) << Shown(run);
  EXPECT_EQ(run.out,
            "13\t766972\t\t3\t0076697200\n"
            "13\t5100606376\t12345678\t-1\t5100606376\n"
            "26\t498259\t\t0\t4982590000\n"
            "c7\t718643\t10020030\t3\t0071864300\n")
      << Shown(run);
  EXPECT_EQ(run.err,
            "line 3: unknown method code \"ZZ\"\n"
            "line 6: unknown method code \"\"\n")
      << Shown(run);

  // Without a bad line the batch succeeds.
  const testing::ConsoleRun sound = RunConsole({"check-account", "--batch"}, "13\t986091\t\n");
  EXPECT_EQ(sound.exit_code, 0) << Shown(sound);
  EXPECT_EQ(sound.out, "13\t986091\t\t50\t0000986091\n");
}

}  // namespace
}  // namespace zoz::console

#endif  // _WIN32
