/*
 * Checks how settings and the hint text are read from files in the current directory. ReadSettings
 * takes the [FUSION] values of ZOZAziror.ini, cutting or completing them. HeaderText builds the
 * title line from the bank name, and ShowHintText feeds ZOZAzirorHinweis.txt into a LineSink line
 * by line. Each test runs in its own temporary directory, which SetUp makes current and TearDown
 * removes after going back, so files written there are the ones the code finds.
 */
#include "app/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/cp1252.h"
#include "platform/env.h"

namespace zoz::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A fresh directory under the system's temporary directory.
std::string MakeTempDirectory(const std::string& stem) {
  // Tries up to 100 random names, since create_directory reports false for a name already taken;
  // an empty result after all attempts makes SetUp fail.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path = fs::temp_directory_path() / (stem + std::to_string(random()));
    std::error_code error;
    if (fs::create_directory(path, error)) return path.string();
  }
  return {};
}

// Records what ShowHintText does to its area: the lines added, and how often the area was cleared
// and scrolled to the top.
class RecordingSink : public LineSink {
 public:
  void AddLine(const Text& line) override { lines.push_back(line); }
  void Clear() override {
    lines.clear();
    ++clears;
  }
  void ScrollToTop() override { ++scrolls; }

  std::vector<Text> lines;
  int clears = 0;
  int scrolls = 0;
};

// Runs in a fresh temporary directory that is the current directory.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The files are looked up in the current directory, so the temporary directory is made current
    // and the earlier one kept to return to.
    saved_cwd_ = fs::current_path();
    root_ = MakeTempDirectory("zoz-settings-");
    ASSERT_FALSE(root_.empty());
    fs::current_path(root_);
  }
  void TearDown() override {
    // Leaves the temporary directory before removing it, so later tests do not run in a directory
    // that no longer exists; a failed removal is ignored.
    fs::current_path(saved_cwd_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  // A settings file with the [FUSION] section and the given lines.
  void WriteIni(const std::string& lines) {
    // The [ANDERS] section before [FUSION] carries its own BANK_BLZ, so the tests see values taken
    // from [FUSION] rather than from the first key of that name.
    WriteFile(fs::path(root_) / "ZOZAziror.ini", "[ANDERS]\r\nBANK_BLZ=99999999\r\n[FUSION]\r\n" + lines);
  }

  platform::Env& env_ = *platform::Env::Default();
  fs::path saved_cwd_;
  std::string root_;
};

TEST_F(SettingsTest, ImportModeIsTheLowByteOfTheNumber) {
  // Only the low byte of the number is kept: 257 is 256 + 1 and gives 1, and -1 gives 0xFF.
  // Trailing junk as in 1x gives 0, surrounding spaces are allowed, and absent or empty gives 0.
  const std::pair<std::optional<std::string>, std::uint8_t> cases[] = {
      {"1", 1},     {"0", 0},        {std::nullopt, 0}, {"", 0},   {"1x", 0},
      {" 1 ", 1},   {"257", 1},      {"256", 0},        {"2", 2},  {"-1", 0xFF},
  };
  for (const auto& [value, mode] : cases) {
    SCOPED_TRACE(value.value_or("<absent>"));
    // An absent case writes the section with no ALT_NEU_LESEN line at all.
    WriteIni(value ? "ALT_NEU_LESEN=" + *value + "\r\n" : "");
    const Settings settings = ReadSettings(env_);
    EXPECT_EQ(settings.import_mode, mode);
    EXPECT_EQ(settings.ImportModeOn(), mode != 0);
  }
}

TEST_F(SettingsTest, BankValuesAreCutAndAnEightCharacterBicCompleted) {
  struct Case {
    std::string bic, stored;
  };
  // An 8-character BIC gets XXX appended to reach 11; longer ones are cut to 11, and other
  // lengths, even too short ones, are kept as they are.
  const Case cases[] = {
      {"GENODEF1", "GENODEF1XXX"},      {"GENODEF1A", "GENODEF1A"},
      {"GENODEF1AB", "GENODEF1AB"},     {"GENODEF1ABC", "GENODEF1ABC"},
      {"GENODEF1ABCD", "GENODEF1ABC"},  {"GENO", "GENO"},
      {"", ""},
  };
  for (const Case& c : cases) {
    WriteIni("BANK_BIC=" + c.bic + "\r\n");
    EXPECT_EQ(ReadSettings(env_).new_bank_bic, c.stored) << c.bic;
  }

  // Bare LF line ends are read too; the bank code is cut to its first 8 characters and the name to
  // 30.
  WriteIni("ALT_NEU_LESEN=1\nBANK_BLZ=012345678\nBANK_NAME=" + std::string(40, 'N') + "\n");
  Settings settings = ReadSettings(env_);
  EXPECT_EQ(settings.new_bank_code, "01234567");
  EXPECT_EQ(settings.new_bank_name, std::string(30, 'N'));
  EXPECT_TRUE(settings.ImportModeOn());
}

TEST_F(SettingsTest, MissingFileGivesDefaults) {
  WriteFile(fs::path(root_) / "ZOZAziror.ini", "[FUSION]\nALT_NEU_LESEN=1\nBANK_BLZ=12345678\n");
  // Started from another directory, the settings beside it are not found.
  fs::create_directories(fs::path(root_) / "elsewhere");
  fs::current_path(fs::path(root_) / "elsewhere");
  const Settings settings = ReadSettings(env_);
  EXPECT_FALSE(settings.ImportModeOn());
  EXPECT_EQ(settings.new_bank_code, "");
  EXPECT_EQ(settings.new_bank_bic, "");
  EXPECT_EQ(settings.new_bank_name, "");

  // A file without the section is the same.
  WriteFile("ZOZAziror.ini", "[OTHER]\nALT_NEU_LESEN=1\n");
  EXPECT_FALSE(ReadSettings(env_).ImportModeOn());
}

TEST_F(SettingsTest, FilesAreFoundInADeepCurrentDirectory) {
  // Two components of 150 characters each make a current directory whose path exceeds 300
  // characters.
  const fs::path deep = fs::path(root_) / std::string(150, 'a') / std::string(150, 'b');
  fs::create_directories(deep);
  fs::current_path(deep);
  WriteFile(deep / "ZOZAziror.ini", "[FUSION]\nBANK_BLZ=12345678\n");
  WriteFile(deep / "ZOZAzirorHinweis.txt", "Hinweis\n");
  EXPECT_EQ(ReadSettings(env_).new_bank_code, "12345678");
  RecordingSink area;
  ShowHintText(env_, area);
  EXPECT_THAT(area.lines, ElementsAre("Hinweis"));
}

TEST_F(SettingsTest, HeaderTextIsCutTo74Characters) {
  const Text fixed = Text("Umsetzen der Kontodaten nach der Ridedi der "_cp);
  // 44 characters plus a 30-character name, the longest read from a file, gives 74.
  ASSERT_EQ(fixed.size(), 44u);

  Settings settings;
  EXPECT_EQ(HeaderText(settings), fixed);
  settings.new_bank_name = Text("Volksbank Müritz eG"_cp);
  EXPECT_EQ(HeaderText(settings), fixed + Text("Volksbank Müritz eG"_cp));
  settings.new_bank_name = std::string(30, 'B');
  EXPECT_EQ(HeaderText(settings), fixed + std::string(30, 'B'));
  settings.new_bank_name = std::string(40, 'B');  // only if set by hand
  // 44 + 40 would be 84; the result is cut to 74, so 30 of the 40 name characters remain.
  EXPECT_EQ(HeaderText(settings).size(), 74u);

  // Read from the file: Windows-1252 bytes kept as they are.
  WriteIni("BANK_NAME=" + std::string("Sparkasse M\xFCritz") + "\r\n");
  EXPECT_EQ(HeaderText(ReadSettings(env_)), fixed + Text("Sparkasse Müritz"_cp));
}

TEST_F(SettingsTest, HintTextIsShownLineByLine) {
  RecordingSink area;
  area.lines = {"old"};
  // With no hint file the old lines are cleared, none are added and no scroll is made.
  ShowHintText(env_, area);
  EXPECT_THAT(area.lines, IsEmpty());
  EXPECT_EQ(area.scrolls, 0);

  // Breaks may be CRLF, LF or CR alone. The empty line between two CRLFs is kept, as are trailing
  // spaces and the bytes 0xFC and 0xDF.
  WriteFile(fs::path(root_) / "ZOZAzirorHinweis.txt",
            "Erste Zeile\r\n\r\nGr\xFC\xDF" "e  \nmit LF\rmit CR\r\nletzte ohne Umbruch");
  ShowHintText(env_, area);
  EXPECT_THAT(area.lines, ElementsAre("Erste Zeile", "", "Gr\xFC\xDF" "e  ", "mit LF", "mit CR",
                                      "letzte ohne Umbruch"));
  // One scroll to the top for the file shown.
  EXPECT_EQ(area.scrolls, 1);

  // A break at the very end opens no line; a line may exceed 255 characters.
  const std::string long_line(300, 'x');
  WriteFile(fs::path(root_) / "ZOZAzirorHinweis.txt", "a\r\n" + long_line + "\r\n");
  ShowHintText(env_, area);
  EXPECT_THAT(area.lines, ElementsAre("a", long_line));

  // An empty file gives no lines at all, not one empty line.
  WriteFile(fs::path(root_) / "ZOZAzirorHinweis.txt", "");
  ShowHintText(env_, area);
  EXPECT_THAT(area.lines, IsEmpty());
}

}  // namespace
}  // namespace zoz::app
