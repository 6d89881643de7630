// Interrupted runs on real files (POSIX): `zozaziror import` and
// `zozaziror convert` on a sample installation, killed with SIGKILL at
// random points and started again, several times, until a run completes.
// Between the attempts every fileblock must pass the checker once an open
// has replayed what a save log holds; at the end the fileblocks must hold
// exactly what an uninterrupted import and run leave: every key's entries
// and every record's bytes. In network mode; imports are killed, and runs
// in single-user and save mode, only with ZOZ_KILL_ALL_MODES=1, since the
// import and the run there do not yet write with a log that would survive
// a kill.
//
// ZOZ_KILL_ROUNDS sets the number of rounds per mode (default 2), each
// with up to five killed imports and five killed runs.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "storage/engine.h"
#include "support/sample_installation.h"
#include "ui/console/console_process.h"

namespace zoz::app {
namespace {

namespace fs = std::filesystem;
using console::testing::ConsoleRun;
using console::testing::RunConsole;
using console::testing::Shown;
using Contents = std::map<std::string, std::vector<std::string>>;

struct Mode {
  const char* name;
  std::vector<std::string> flags;
  // Why a kill still leaves damage in this mode; the test then skips
  // unless ZOZ_KILL_ALL_MODES=1.
  const char* known_gap = nullptr;
};
void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

// The run opens PC-CLB's fileblocks without the save log, so a kill in the
// middle of a write leaves a fileblock marked in use (10010), which no
// later open accepts.
constexpr char kNoLog[] =
    "the run writes without the save log: a killed run leaves its fileblock in use";

int Rounds() {
  const char* v = std::getenv("ZOZ_KILL_ROUNDS");
  return v != nullptr ? std::max(1, std::atoi(v)) : 2;
}

class InterruptedRunTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    if (GetParam().known_gap != nullptr && std::getenv("ZOZ_KILL_ALL_MODES") == nullptr) {
      GTEST_SKIP() << GetParam().known_gap;
    }
    std::vector<std::string> args = {"sample", dir_, "--clubs", "2", "--members", "12", "--bookings", "8"};
    args.insert(args.end(), GetParam().flags.begin(), GetParam().flags.end());
    const ConsoleRun sample = RunConsole(args, "", registry_);
    if (sample.exit_code != 0 && sample.err.find("bank") != std::string::npos) {
      GTEST_SKIP() << "no bank data for a sample: " << sample.err;
    }
    ASSERT_EQ(sample.exit_code, 0) << Shown(sample);
    program_ = console::testing::ConsoleProgram();
    const std::string program_dir = program_.substr(0, program_.find_last_of('/') + 1);
    console::testing::WriteFileBytes(dir_ + "/ZOZAziror.txt",
                                     console::testing::ReadFileBytes(program_dir + "ZOZAziror.txt"));
    database_ = program_dir + "ZOZAziror";
    fs::copy(dir_, pristine_, fs::copy_options::recursive);
  }

  // Puts the installation back as the sample left it, without a database.
  void Restore() {
    fs::remove_all(dir_);
    fs::copy(pristine_, dir_, fs::copy_options::recursive);
    fs::remove(database_ + ".dat");
    fs::remove(database_ + ".idx");
  }

 public:
  ConsoleRun Import(long kill_after_us = -1) {
    return RunConsole({"import", "AltNeu_lang.txt"}, "", registry_, dir_, kill_after_us);
  }
  ConsoleRun Convert(long kill_after_us = -1) {
    return RunConsole({"convert", "--yes", "--password-stdin"}, "GEHEIM\n", registry_, dir_, kill_after_us);
  }


 protected:
  std::vector<zoz::testing::FileBlockName> FileBlocks() {
    return zoz::testing::SampleFileBlocks(*platform::Env::Default(), dir_ + "/Daten/", program_);
  }

  // Opens and closes every fileblock read-write, in the mode of the
  // sample, so that a save log left by a kill is replayed.
  void OpenEveryFileBlock() {
    storage::Storage engine(*platform::Env::Default());
    ASSERT_GT(engine.InitStorage(Flag("--network") ? storage::kNetwork : storage::kSingleUser, 16), 0);
    for (const zoz::testing::FileBlockName& f : FileBlocks()) {
      engine.SetDataExtension(f.extensions.data);
      engine.SetIndexExtension(f.extensions.index);
      storage::FileBlock* fb = nullptr;
      storage::OpenMode mode;
      mode.save_mode = f.extensions.data == "clb" && Flag("--save-mode");
      mode.net = f.extensions.data == "clb" && Flag("--network");
      engine.OpenFileBlock(fb, f.name, mode);
      EXPECT_NE(fb, nullptr) << f.name << " does not open: " << engine.StoreError();
      if (fb != nullptr) engine.CloseFileBlock(fb);
    }
    engine.ExitStorage();
  }
  static bool Flag(const char* flag) {
    for (const std::string& f : GetParam().flags) {
      if (f == flag) return true;
    }
    return false;
  }

  void ExpectSound(const std::string& where) {
    OpenEveryFileBlock();
    const std::vector<std::string> problems = zoz::testing::SampleProblems(*platform::Env::Default(), FileBlocks());
    EXPECT_TRUE(problems.empty()) << where << ": " << problems.front();
  }

  // Kills `job` at random points up to five times, each after checking the
  // files, then lets it complete.
  void KillThenComplete(const char* name, long full_us, std::mt19937& random,
                        ConsoleRun (InterruptedRunTest::*job)(long)) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const long delay = std::uniform_int_distribution<long>(0, full_us)(random);
      const ConsoleRun run = (this->*job)(delay);
      if (run.exit_code == 0) return;
      ASSERT_EQ(run.exit_code, 128 + SIGKILL) << name << Shown(run);
      ExpectSound(std::string(name) + " killed after " + std::to_string(delay) + " us");
      if (HasFailure()) return;
    }
    const ConsoleRun run = (this->*job)(-1);
    ASSERT_EQ(run.exit_code, 0) << name << " after kills\n" << Shown(run);
  }

  platform::testing::TempDir temp_;
  const std::string dir_ = temp_ / "inst";
  const std::string pristine_ = temp_ / "pristine";
  const std::string registry_ = temp_ / "registry.reg";
  std::string program_;
  std::string database_;
};

long Micros(std::chrono::steady_clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

TEST_P(InterruptedRunTest, KilledImportsAndRunsEndAsAnUninterruptedOne) {
  // The uninterrupted import and run: their end state and durations.
  Restore();
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Import().exit_code, 0);
  const long import_us = Micros(std::chrono::steady_clock::now() - start);
  start = std::chrono::steady_clock::now();
  const ConsoleRun full = Convert();
  ASSERT_EQ(full.exit_code, 0) << Shown(full);
  const long convert_us = Micros(std::chrono::steady_clock::now() - start);
  ExpectSound("uninterrupted");
  const Contents expected = zoz::testing::SampleContents(*platform::Env::Default(), FileBlocks());

  std::mt19937 random(static_cast<unsigned>(std::random_device{}()));
  for (int round = 0; round < Rounds(); ++round) {
    Restore();
    // The mapping database is written without a log as well: a killed
    // import leaves it in use. Killed only with ZOZ_KILL_ALL_MODES=1.
    if (std::getenv("ZOZ_KILL_ALL_MODES") != nullptr) {
      KillThenComplete("import", import_us, random, &InterruptedRunTest::Import);
    } else {
      ASSERT_EQ(Import().exit_code, 0);
    }
    if (HasFailure()) return;
    KillThenComplete("convert", convert_us, random, &InterruptedRunTest::Convert);
    if (HasFailure()) return;
    ExpectSound("round " + std::to_string(round));
    const Contents got = zoz::testing::SampleContents(*platform::Env::Default(), FileBlocks());
    ASSERT_EQ(got.size(), expected.size());
    for (const auto& [name, lines] : expected) {
      EXPECT_TRUE(got.at(name) == lines) << "round " << round << ": " << name << " differs";
    }
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, InterruptedRunTest,
                         ::testing::Values(Mode{"single", {}, kNoLog}, Mode{"save", {"--save-mode"}, kNoLog},
                                           Mode{"network", {"--network"}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zoz::app

#endif  // _WIN32
