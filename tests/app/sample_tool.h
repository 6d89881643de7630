// A sample installation built once per mode in a MemEnv (two clubs), and the
// tool run over it through the main window's logic, for tests of what a run
// leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "common/text.h"
#include "platform/mem_env.h"
#include "sample/sample.h"
#include "support/sample_installation.h"

namespace zoz::app::testing {

inline constexpr const char* kSampleDirectory = zoz::testing::kSampleInstallation;
inline constexpr const char* kSampleData = zoz::testing::kSampleDataDirectory;
inline constexpr char kSamplePrefix[] = "000000_0000_";

struct SampleMode {
  const char* name;
  bool network;
  bool save;
};

using zoz::testing::CopyIntoMemEnv;

// Every file under directory (recursively) with its bytes.
inline std::map<std::string, std::string> FilesUnder(platform::MemEnv& env, const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const platform::DirEntry& e : env.FindFiles(directory + "/*", platform::kFiles | platform::kDirectories)) {
    const std::string path = directory + "/" + e.name;
    if (e.is_directory) {
      files.merge(FilesUnder(env, path));
    } else {
      env.GetFileBytes(path, &files[path]);
    }
  }
  return files;
}

// The sample of a mode, built on first use; every test starts from its
// snapshot (SetUp). Skips when the bank data is not beside the source tree.
class SampleTest : public ::testing::TestWithParam<SampleMode> {
 protected:
  static void TearDownTestSuite() { samples().clear(); }

  void SetUp() override {
    const SampleMode mode = GetParam();
    auto it = samples().find(mode.name);
    if (it == samples().end()) {
      sample::SampleOptions options;
      options.clubs = 2;
      options.members = 25;
      options.bookings = 16;
      options.network_mode = mode.network;
      options.save_mode = mode.save;
      zoz::testing::MemSample built = zoz::testing::BuildMemSample(options, ZOZ_DIST_DIR);
      if (built.missing_bank_data) GTEST_SKIP() << built.error;
      ASSERT_TRUE(built.error.empty()) << built.error;
      it = samples().emplace(mode.name, std::move(built)).first;
    }
    sample_ = &it->second;
    Reset();
  }

  platform::MemEnv& env() { return *sample_->env; }
  // Back to the sample as built.
  void Reset() { env().RestoreSnapshot(*sample_->snapshot); }
  const sample::SampleReport& report() const { return sample_->report; }
  std::string DataPath(const std::string& club, const std::string& file) const {
    return std::string(kSampleData) + kSamplePrefix + club + file;
  }

  // A program run: creation, set-up and start-up checks.
  using Tool = zoz::testing::ToolRun;

 private:
  static std::map<std::string, zoz::testing::MemSample>& samples() {
    static std::map<std::string, zoz::testing::MemSample> all;
    return all;
  }
  zoz::testing::MemSample* sample_ = nullptr;
};

inline std::string SampleModeName(const ::testing::TestParamInfo<SampleMode>& mode) { return mode.param.name; }

}  // namespace zoz::app::testing
