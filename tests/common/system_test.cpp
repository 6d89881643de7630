/*
 * Tests the clock, file-search and drive helpers against a FakeEnv, which answers Now, FindFiles
 * and FreeSpace from fixed fields and records each pattern, search kinds value and path it is
 * asked for.
 */
#include "common/system.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/env.h"

namespace zoz {
namespace {

// Answers the clock, the directory search and the free-space query from
// fixed values and records what it was asked.
class FakeEnv : public platform::EnvWrapper {
 public:
  FakeEnv() : EnvWrapper(nullptr) {}

  platform::LocalTime Now() override { return now; }
  std::vector<platform::DirEntry> FindFiles(const std::string& pattern, unsigned kinds) override {
    patterns.push_back(pattern);
    last_kinds = kinds;
    return entries;
  }
  platform::IoStatus FreeSpace(const std::string& path, std::uint64_t* bytes) override {
    free_space_paths.push_back(path);
    *bytes = 1 << 20;
    return free_space_fails ? platform::IoStatus(platform::IoError::kPathNotFound, 21)
                            : platform::IoStatus::Ok();
  }

  platform::LocalTime now;
  std::vector<platform::DirEntry> entries;
  std::vector<std::string> patterns;
  unsigned last_kinds = 0;
  bool free_space_fails = false;
  std::vector<std::string> free_space_paths;
};

TEST(ClockTest, TodayAndSecondsOfDay) {
  FakeEnv env;
  env.now = {2024, 2, 29, 23, 59, 59, 999};
  // A leap day is accepted, and 1900-01-01 counts as day 109573.
  EXPECT_EQ(Today(env), 154922);
  EXPECT_EQ(SecondsOfDay(env), 86399);  // the milliseconds are cut off
  env.now = {1900, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(Today(env), 109573);
  EXPECT_EQ(SecondsOfDay(env), 0);
}

TEST(FileSearchTest, FileExistsFindsFilesAndDirectories) {
  FakeEnv env;
  EXPECT_FALSE(FileExists(env, "C:\\Daten\\*.CLB"));
  ASSERT_EQ(env.patterns.size(), 1u);
  EXPECT_EQ(env.patterns[0], "C:\\Daten\\*.CLB");
  // Existence checks search both files and directories.
  EXPECT_EQ(env.last_kinds, unsigned{platform::kFiles | platform::kDirectories});
  env.entries = {{"000001_Verein.CLB", false, 120}};
  EXPECT_TRUE(FileExists(env, "C:\\Daten\\*.CLB"));
  env.entries = {{"Daten", true, 0}};
  EXPECT_TRUE(FileExists(env, "C:\\Daten"));
}

TEST(FileSearchTest, FileSizeOfTakesTheFirstEntry) {
  FakeEnv env;
  EXPECT_EQ(FileSizeOf(env, "missing.dat"), 0u);
  env.entries = {{"a.dat", false, 4096}, {"b.dat", false, 10}};
  // The first entry's size counts; the later entry is not added.
  EXPECT_EQ(FileSizeOf(env, "*.dat"), 4096u);
  EXPECT_EQ(env.last_kinds, unsigned{platform::kFiles | platform::kDirectories});
}

TEST(FileSearchTest, FileSizeOfSaturatesAbove32Bits) {
  FakeEnv env;
  env.entries = {{"big.dat", false, (std::uint64_t{1} << 32) + 5}};
  // Sizes above 32 bits give 0xFFFFFFFF instead of wrapping to 5.
  EXPECT_EQ(FileSizeOf(env, "big.dat"), 0xFFFFFFFFu);
}

TEST(DriveReadyTest, PathsAskedFor) {
  const std::string root(1, platform::kPathSeparator);
  const struct {
    std::string path, asked;
  } cases[] = {
      {"c", "c:\\"},  {" D ", "D:\\"},  {"", root},  {"   ", root},
      {"C:\\Daten", "C:\\Daten"},  {"1", "1"},  {"\xC4", "\xC4"},  {"ab", "ab"},
  };
  for (const auto& c : cases) {
    FakeEnv env;
    EXPECT_TRUE(DriveReady(env, c.path)) << c.path;
    ASSERT_EQ(env.free_space_paths.size(), 1u);
    EXPECT_EQ(env.free_space_paths[0], c.asked) << c.path;
  }
}

TEST(DriveReadyTest, FalseWhenTheQueryFails) {
  FakeEnv env;
  env.free_space_fails = true;
  EXPECT_FALSE(DriveReady(env, "A"));
}

}  // namespace
}  // namespace zoz
