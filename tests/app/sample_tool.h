// A sample installation built once per mode in a MemEnv (two clubs), and the
// tool run over it through the main window's logic, for tests of what a run
// leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "app/fake_main_view.h"
#include "app/main_window.h"
#include "app/tool_services.h"
#include "common/text.h"
#include "platform/mem_env.h"
#include "sample/sample.h"

namespace zoz::app::testing {

inline constexpr char kSampleDirectory[] = "/inst";
inline constexpr char kSampleData[] = "/inst/Daten/";
inline constexpr char kSamplePrefix[] = "000000_0000_";

struct SampleMode {
  const char* name;
  bool network;
  bool save;
};

// Copies a file of the real file system into env.
inline bool CopyIntoMemEnv(platform::MemEnv& env, const std::string& from, const std::string& to) {
  std::unique_ptr<platform::File> file;
  if (!platform::Env::Default()->OpenFile(from, platform::Access::kReadOnly, platform::Share::kShared, &file).ok()) {
    return false;
  }
  std::uint64_t size = 0;
  file->Size(&size);
  std::string bytes(size, '\0');
  std::size_t got = 0;
  file->ReadAt(0, bytes.data(), bytes.size(), &got);
  bytes.resize(got);
  return env.SetFileBytes(to, bytes);
}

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
      Sample sample;
      sample.env = std::make_unique<platform::MemEnv>();
      platform::MemEnv& env = *sample.env;
      const Text source = sample::DefaultBankDataDirectory();
      if (source.empty() ||
          !CopyIntoMemEnv(env, AddBackslash(source) + "blz_20230904.txt", "/bank/blz_20230904.txt") ||
          !CopyIntoMemEnv(env, AddBackslash(source) + "sepa_rules.tsv", "/bank/sepa_rules.tsv")) {
        GTEST_SKIP() << "no bank data beside the source tree";
      }
      sample::SampleOptions options;
      options.directory = kSampleDirectory;
      options.clubs = 2;
      options.members = 25;
      options.bookings = 16;
      options.network_mode = mode.network;
      options.save_mode = mode.save;
      options.bank_data_directory = "/bank";
      const sample::SampleReport report = sample::BuildSample(env, options);
      ASSERT_TRUE(report.ok) << report.error;
      ASSERT_TRUE(CopyIntoMemEnv(env, std::string(ZOZ_DIST_DIR) + "/ZOZAziror.txt",
                                 std::string(kSampleDirectory) + "/ZOZAziror.txt"));
      std::string program_directory = env.ExecutablePath();
      program_directory.resize(program_directory.find_last_of("/\\"));
      ASSERT_TRUE(env.CreateDirectories(program_directory).ok());
      ASSERT_TRUE(env.SetCurrentDirectory(kSampleDirectory).ok());
      sample.report = report;
      sample.snapshot = env.TakeSnapshot();
      it = samples().emplace(mode.name, std::move(sample)).first;
    }
    sample_ = &it->second;
    env().RestoreSnapshot(*sample_->snapshot);
  }

  platform::MemEnv& env() { return *sample_->env; }
  // Back to the sample as built.
  void Reset() { env().RestoreSnapshot(*sample_->snapshot); }
  const sample::SampleReport& report() const { return sample_->report; }
  std::string DataPath(const std::string& club, const std::string& file) const {
    return std::string(kSampleData) + kSamplePrefix + club + file;
  }

  // A program run: creation, set-up and start-up checks.
  struct Tool {
    explicit Tool(platform::MemEnv& env) : services(env, {}), window(env, view, services) {
      window.FormCreate();
      window.SetUp();
      window.TimerTimer();
    }
    ~Tool() {
      if (window.FormCloseQuery()) window.FormClose();
    }
    void Import(const std::string& file) {
      view.file_answers.push_back({true, std::string(kSampleDirectory) + "/" + file});
      window.BDataBaseClick();
    }
    void Convert(const Text& password = "GEHEIM") {
      view.box_answers.push_back(kBoxYes);
      view.password_answers.push_back({true, password});
      window.BOKClick();
    }

    FakeMainView view;
    ToolServices services;
    MainWindow window;
  };

 private:
  struct Sample {
    std::unique_ptr<platform::MemEnv> env;
    std::shared_ptr<const platform::MemEnv::Snapshot> snapshot;
    sample::SampleReport report;
  };
  static std::map<std::string, Sample>& samples() {
    static std::map<std::string, Sample> all;
    return all;
  }
  Sample* sample_ = nullptr;
};

inline std::string SampleModeName(const ::testing::TestParamInfo<SampleMode>& mode) { return mode.param.name; }

}  // namespace zoz::app::testing
