// `zozaziror import` and `zozaziror convert` as processes on POSIX, on a
// sample installation built by `zozaziror sample`: exit codes, the log in
// UTF-8 without a progress bar when the output is no terminal, the answers
// to questions and the password taken from standard input only.
#ifndef _WIN32

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ui/console/console_process.h"

namespace zoz::console {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ConsoleRun;
using testing::ReadFileBytes;
using testing::RunConsole;
using testing::Shown;

class ToolCommandTest : public ::testing::Test {
 protected:
  // Builds the sample but, unlike an imported setup, runs no import; each test imports itself.
  void SetUp() override {
    const ConsoleRun sample = RunConsole({"sample", dir_, "--clubs", "2", "--members", "12", "--bookings", "6"},
                                         "", registry_);
    if (sample.exit_code != 0 && sample.err.find("bank") != std::string::npos) {
      GTEST_SKIP() << "no bank data for a sample: " << sample.err;
    }
    ASSERT_EQ(sample.exit_code, 0) << Shown(sample);
    std::string program = testing::ConsoleProgram();
    program.resize(program.find_last_of('/') + 1);
    testing::WriteFileBytes(dir_ + "/ZOZAziror.txt", ReadFileBytes(program + "ZOZAziror.txt"));
  }

  ConsoleRun Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunConsole(args, input, registry_, dir_);
  }

  // "club file" -> records, from the summary after the log.
  static std::map<std::string, int> Summary(const std::string& out) {
    std::map<std::string, int> rows;
    std::istringstream lines(out.substr(out.find("Records written back per club and file:")));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string club, file, extra;
      int records = 0;
      // The failed read of a fourth word rejects lines with extra words.
      if (words >> club >> file >> records && !(words >> extra)) rows[club + " " + file] = records;
    }
    return rows;
  }

  std::map<std::string, int> Expected() {
    std::map<std::string, int> rows;
    // The sample's EXPECTED.tsv; the first getline drops its header line.
    std::istringstream lines(ReadFileBytes(dir_ + "/EXPECTED.tsv"));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
      // Each row whose first field is "long" adds one record for the club and file in fields 2 and
      // 3.
      if (f.size() > 2 && f[0] == "long") ++rows[f[1] + " " + f[2]];
    }
    return rows;
  }

  platform::testing::TempDir temp_;
  const std::string dir_ = temp_ / "inst";
  const std::string registry_ = temp_ / "registry.reg";
};

TEST_F(ToolCommandTest, ImportAndConvertASample) {
  const ConsoleRun import = Run({"import", "AltNeu_lang.txt"});
  ASSERT_EQ(import.exit_code, 0) << Shown(import);
  EXPECT_THAT(import.out, HasSubstr("Die Datenbank mit der Alt-Neu Datei wurde erfolgreich aktualisiert!"));

  // --yes answers the question, and the password comes from standard input.
  const ConsoleRun convert = Run({"convert", "--yes", "--password-stdin"}, "GEHEIM\n");
  ASSERT_EQ(convert.exit_code, 0) << Shown(convert);
  // UTF-8, and no progress bar drawn into a file.
  EXPECT_THAT(convert.out, HasSubstr("Die Mitgliedsdaten des Vereins 000001 werden umgesetzt.\nEs wurden insgesamt "));
  EXPECT_THAT(convert.out, HasSubstr("Die Umsetzung der Daten wurde erfolgreich beendet!\n"));
  EXPECT_THAT(convert.out, HasSubstr("Datens\xC3\xA4tze"));
  // No carriage return, since no progress bar is drawn when the output is no terminal.
  EXPECT_THAT(convert.out, Not(HasSubstr("\r")));
  // The password is echoed on neither stream.
  EXPECT_THAT(convert.out + convert.err, Not(HasSubstr("GEHEIM")));
  std::map<std::string, int> summary = Summary(convert.out);
  // summary[where] yields 0 for a missing row, so a club and file absent from the summary fails
  // against its expected count.
  for (const auto& [where, count] : Expected()) EXPECT_EQ(summary[where], count) << where << "\n" << convert.out;

  // Again: nothing left for members and bookkeeping records.
  const ConsoleRun again = Run({"convert", "--yes", "--password-stdin"}, "GEHEIM\n");
  ASSERT_EQ(again.exit_code, 0) << Shown(again);
  // On the second run, every file not named Item reports 0 records; Item files are left out of the
  // check.
  for (const auto& [where, count] : Summary(again.out)) {
    if (where.find("Item") == std::string::npos) {
      EXPECT_EQ(count, 0) << where;
    }
  }
}

TEST_F(ToolCommandTest, RefusedRunsEndWithExitCodeTwo) {
  ASSERT_EQ(Run({"import", "AltNeu_lang.txt"}).exit_code, 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  };
  // Missing --yes; a wrong password with no further input; and a password on standard input
  // without --password-stdin.
  const Case cases[] = {
      {"question not answered", {"convert", "--password-stdin"}, "GEHEIM\n"},
      {"wrong password, then no more", {"convert", "--yes", "--password-stdin"}, "FALSCH\n"},
      {"no password without a terminal", {"convert", "--yes"}, "GEHEIM\n"},
  };
  for (const Case& c : cases) {
    const ConsoleRun run = Run(c.args, c.input);
    // Each refusal exits 2 before any club is converted.
    EXPECT_EQ(run.exit_code, 2) << c.name << "\n" << Shown(run);
    EXPECT_THAT(run.out, Not(HasSubstr("werden umgesetzt"))) << c.name;
  }
  // The password is never an argument.
  EXPECT_NE(Run({"convert", "--yes", "--password", "GEHEIM"}).exit_code, 0);
  EXPECT_NE(Run({"convert", "--yes", "GEHEIM"}).exit_code, 0);
}

TEST_F(ToolCommandTest, StartUpChecksImportModeAndAMissingFile) {
  // A file that cannot be opened: the import ends with failures.
  const ConsoleRun missing = Run({"import", "fehlt.txt"});
  EXPECT_EQ(missing.exit_code, 1) << Shown(missing);

  // Import mode off: no import.
  std::string ini = ReadFileBytes(dir_ + "/ZOZAziror.ini");
  // "ALT_NEU_LESEN=1" is 15 characters, so exactly that setting is replaced in the sample's ini
  // file.
  ini.replace(ini.find("ALT_NEU_LESEN=1"), 15, "ALT_NEU_LESEN=0");
  testing::WriteFileBytes(dir_ + "/ZOZAziror.ini", ini);
  const ConsoleRun off = Run({"import", "AltNeu_lang.txt"});
  // Import mode off refuses with exit code 2 and says why on standard error.
  EXPECT_EQ(off.exit_code, 2) << Shown(off);
  EXPECT_THAT(off.err, HasSubstr("import mode"));

  // No PC-CLB registered (and no import mode): the start-up checks refuse.
  const ConsoleRun bare = RunConsole({"convert", "--yes", "--password-stdin"}, "GEHEIM\n", temp_ / "none.reg", dir_);
  EXPECT_EQ(bare.exit_code, 2) << Shown(bare);
  EXPECT_THAT(bare.out, HasSubstr("Es wurde keine Installation des Programms PC-CLB gefunden! Eine weitere\n"
                                  "Bearbeitung ist nicht m\xC3\xB6glich!\n  \n"
                                  "Klicken Sie bite auf den Schalter Abbruch.\n"));

}

}  // namespace
}  // namespace zoz::console

#endif  // _WIN32
