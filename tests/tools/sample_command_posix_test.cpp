// `zozaziror sample` as a process on POSIX: it fills a directory and its
// registry file so that `zozaziror env` resolves the sample, and refuses a
// directory that holds files unless told to refill it.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <string>

#include "sample/sample.h"
#include "ui/console/console_process.h"

namespace zoz::console {
namespace {

using testing::ConsoleRun;
using testing::ReadFileBytes;
using testing::RunConsole;
using testing::Shown;

TEST(ConsoleSample, BuildsAnInstallationThatEnvResolves) {
  if (sample::DefaultBankDataDirectory().empty()) GTEST_SKIP() << "no bank data";
  platform::testing::TempDir dir;
  const std::string demo = dir / "demo";
  const std::string registry = dir / "registry.reg";
  const std::vector<std::string> build = {"sample", demo, "--clubs", "3", "--members", "12",
                                          "--bookings", "6", "--password", "KENNWORT"};

  const ConsoleRun built = RunConsole(build, "", registry);
  ASSERT_EQ(built.exit_code, 0) << Shown(built);
  EXPECT_NE(built.out.find("clubs:                       3\n"), std::string::npos) << built.out;
  EXPECT_NE(ReadFileBytes(registry).find("Version_Nummer"), std::string::npos);

  const ConsoleRun env = RunConsole({"env"}, "", registry);
  ASSERT_EQ(env.exit_code, 0) << Shown(env);
  EXPECT_NE(env.out.find("data directory:              " + demo + "/Daten/\n"), std::string::npos)
      << env.out;
  EXPECT_NE(env.out.find("global settings read:        yes\n"), std::string::npos) << env.out;

  const std::string expected = ReadFileBytes(demo + "/EXPECTED.tsv");
  EXPECT_EQ(expected.rfind("form\tclub\tfile\tkind\tkey\t", 0), 0u);

  // A second build into the same directory is refused and changes nothing.
  const ConsoleRun refused = RunConsole(build, "", registry);
  EXPECT_EQ(refused.exit_code, 1) << Shown(refused);
  EXPECT_NE(refused.err.find("already holds files"), std::string::npos) << refused.err;
  std::vector<std::string> forced = build;
  forced.push_back("--force");
  const ConsoleRun rebuilt = RunConsole(forced, "", registry);
  EXPECT_EQ(rebuilt.exit_code, 0) << Shown(rebuilt);
  EXPECT_EQ(ReadFileBytes(demo + "/EXPECTED.tsv"), expected);
}

TEST(ConsoleSample, ArgumentErrors) {
  platform::testing::TempDir dir;
  const ConsoleRun bad_merge = RunConsole({"sample", dir / "x", "--merge", "60069206"});
  EXPECT_EQ(bad_merge.exit_code, 2) << Shown(bad_merge);
  const ConsoleRun no_dir = RunConsole({"sample"});
  EXPECT_NE(no_dir.exit_code, 0) << Shown(no_dir);
}

}  // namespace
}  // namespace zoz::console

#endif
