// `zozaziror env` as a process on POSIX: PC-CLB's registry values come from
// a .reg file named by $ZOZAZIROR_REGISTRY; the printed environment is
// checked, and that the command wrote no value and created no directory.
#ifndef _WIN32

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ui/console/console_process.h"

namespace zoz::console {
namespace {

using testing::ConsoleRun;
using testing::ReadFileBytes;
using testing::RunConsole;
using testing::Shown;

// "label:" -> value of the printed lines.
std::map<std::string, std::string> Fields(const std::string& out) {
  // Splits the output on '\n'. From each line that has a colon, the text from its first non-space
  // through the first colon becomes the key, and the rest after its leading spaces becomes the
  // value. For example, "  network mode:   on" gives "network mode:" -> "on". Lines without a
  // colon are skipped, a repeated label keeps its last value, and a trailing '\r' is not removed.
  std::map<std::string, std::string> fields;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    // When the last line has no newline, at becomes out.size() + 1 and the loop ends.
    at = end + 1;
    const std::size_t start = line.find_first_not_of(' ');
    const std::size_t colon = line.find(':');
    if (start == std::string::npos || colon == std::string::npos) continue;
    const std::size_t value = line.find_first_not_of(' ', colon + 1);
    // A label with nothing after it maps to the empty string, which the override check relies on.
    fields[line.substr(start, colon + 1 - start)] = value == std::string::npos ? "" : line.substr(value);
  }
  return fields;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives 0 when stat fails. An unchanged inode shows that the registry file was not replaced by a
// new file of the same name.
ino_t Inode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The .reg header line. Keys follow as bracketed lines and values as "name"="text" lines.
constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n\n";
constexpr char kInstallationKey[] =
    "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\PC-CLB_N.exe]\n";
constexpr char kUserKey[] = "[HKEY_CURRENT_USER\\Software\\PC-CLB]\n";

class ConsoleEnvCommandTest : public ::testing::Test {
 protected:
  // Prepends "env" and runs with empty standard input, pointing $ZOZAZIROR_REGISTRY at this test's
  // own registry file.
  ConsoleRun Env(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"env"};
    all.insert(all.end(), args.begin(), args.end());
    return RunConsole(all, "", registry_);
  }

  // temp_ is declared first, so it is constructed before dir_ and registry_, whose initializers
  // read it.
  platform::testing::TempDir temp_;
  const std::string dir_ = temp_.path();
  const std::string registry_ = temp_ / "registry.reg";
};

TEST_F(ConsoleEnvCommandTest, FindsPcClbInTheRegistryFile) {
  const std::string data = dir_ + "/Vereine M\xC3\xBCller";  // UTF-8, as the file holds it
  const std::string registry_text = std::string(kHeader) + kInstallationKey + "\"DataPath\"=\"" + dir_ +
                                    "/Machine\"\n\n" + kUserKey + "\"DataPath\"=\"" + data +
                                    "\"\n\"Netz\"=\"1\"\n\"Version_Nummer\"=\"32700\"\n";
  testing::WriteFileBytes(registry_, registry_text);
  const ino_t inode = Inode(registry_);

  // The codes are zero-padded to six and four digits, so 12345 and 7 give the prefix
  // "012345_0007_".
  const ConsoleRun run = Env({"--client-code", "12345", "--branch-code", "7"});
  ASSERT_EQ(run.exit_code, 0) << Shown(run);
  std::map<std::string, std::string> f = Fields(run.out);
  // The user key's DataPath is shown with a trailing slash added.
  EXPECT_EQ(f["data directory:"], data + "/") << Shown(run);
  EXPECT_EQ(f["network mode:"], "on") << Shown(run);
  EXPECT_EQ(f["save mode:"], "off") << Shown(run);
  EXPECT_EQ(f["installation prefix:"], "012345_0007_") << Shown(run);
  EXPECT_EQ(f["global settings file:"], data + "/012345_0007_000000_ASDaten.CLB") << Shown(run);
  // The application-data and DTA directories come from the machine key's DataPath, not the user's.
  EXPECT_EQ(f["application-data directory:"], dir_ + "/Machine/AppData/") << Shown(run);
  EXPECT_EQ(f["override path (QVP02):"], "") << Shown(run);
  EXPECT_EQ(f["DTAPath:"], dir_ + "/Machine/DTA/") << Shown(run);
  EXPECT_EQ(run.err, "");

  // The command only shows: the standard directories it resolved are
  // neither registered nor created, and the registry file is not rewritten.
  EXPECT_EQ(ReadFileBytes(registry_), registry_text);
  // Same bytes and same inode: the file was neither edited nor replaced.
  EXPECT_EQ(Inode(registry_), inode);
  // The resolved directories exist only as printed text.
  EXPECT_FALSE(IsDirectory(data));
  EXPECT_FALSE(IsDirectory(dir_ + "/Machine"));

  // A second run shows the same.
  const ConsoleRun again = Env({"--client-code", "12345", "--branch-code", "7"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, run.out);
  EXPECT_EQ(ReadFileBytes(registry_), registry_text);

  // Without codes the prefix is all zeros.
  EXPECT_EQ(Fields(Env({}).out)["installation prefix:"], "000000_0000_");
}

TEST_F(ConsoleEnvCommandTest, TheOverrideSwitchWritesNothing) {
  // This registry has no user DataPath, and "Netz" is "2".
  const std::string registry = std::string(kHeader) + kInstallationKey + "\"DataPath\"=\"" + dir_ +
                               "/Machine\"\n\n" + kUserKey + "\"Netz\"=\"2\"\n\"Version_Nummer\"=\"32700\"\n";
  testing::WriteFileBytes(registry_, registry);
  const ino_t inode = Inode(registry_);
  const std::string base = dir_ + "/\xC3\x9C" "bersicht";  // "Übersicht", UTF-8

  // The path is glued to "qvp02" as a single argument, with no separator.
  const ConsoleRun run = Env({"qvp02" + base});
  ASSERT_EQ(run.exit_code, 0) << Shown(run);
  std::map<std::string, std::string> f = Fields(run.out);
  // Under the override, the data, application-data and ONLCopy directories all lie below the given
  // base.
  EXPECT_EQ(f["data directory:"], base + "/Daten/") << Shown(run);
  EXPECT_EQ(f["application-data directory:"], base + "/AppData/") << Shown(run);
  EXPECT_EQ(f["override path (QVP02):"], base + "/") << Shown(run);
  EXPECT_EQ(f["network mode:"], "off") << Shown(run);  // "Netz" 2 is no switch
  EXPECT_EQ(f["OnlCopyPath:"], base + "/ONLCopy/") << Shown(run);
  // The prefix is all zeros here because no codes were given.
  EXPECT_EQ(f["global settings file:"], base + "/Daten/000000_0000_000000_ASDaten.CLB") << Shown(run);
  EXPECT_FALSE(IsDirectory(base + "/Daten"));
  EXPECT_FALSE(IsDirectory(dir_ + "/Machine"));
  EXPECT_EQ(ReadFileBytes(registry_), registry);
  EXPECT_EQ(Inode(registry_), inode);
}

}  // namespace
}  // namespace zoz::console

#endif  // _WIN32
