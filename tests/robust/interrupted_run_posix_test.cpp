// Interrupted runs on real files (POSIX): `zozaziror import` and
// `zozaziror convert` on a sample installation, killed with SIGKILL at
// random points and started again, several times, until a run completes.
// Between the attempts every fileblock must pass the checker once an open
// has replayed what a save log holds; at the end the fileblocks must hold
// exactly what an uninterrupted import and run leave: every key's entries
// and every record's bytes, and no mark of an interrupted import or run may
// be left. In single-user and save mode the next start puts back what a
// killed import or run left damaged; in network mode the engine's
// write-back keeps the files sound, while a second station adds and removes
// a record of its own in a fileblock the run converts.
//
// ZOZ_KILL_ROUNDS sets the number of rounds per mode (default 2), each
// with up to five killed imports and five killed runs.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <ostream>
#include <string>
#include <thread>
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
};
void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

// A second station in network mode: on its own engine, it keeps opening a
// fileblock with the network locks, adding a record with a key 1 entry of
// its own (above every kind the run walks) and removing both again, until
// stopped; it stops only with its record removed, so that it leaves the
// fileblock's contents as it found them.
class SecondStation {
 public:
  explicit SecondStation(std::string fileblock) : fileblock_(std::move(fileblock)) {}
  ~SecondStation() { Stop(); }

  void Start() {
    stop_ = false;
    thread_ = std::thread([this] { Work(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Records added and removed again so far.
  long rounds() const { return rounds_; }
  // The last engine code that made it start a step again.
  std::int32_t last_error() const { return last_error_; }

 private:
  static constexpr char kKey[] = "\xF0ZWEITER";

  void Work() {
    storage::Storage engine(*platform::Env::Default());
    if (engine.InitStorage(storage::kNetwork, 16) == 0) return;
    engine.SetDataExtension("clb");
    engine.SetIndexExtension("clb");
    const std::string record(60, 'Z');
    std::int32_t ref = 0;  // the record it holds, 0: none
    while (!stop_ || ref != 0) {
      storage::FileBlock* fb = nullptr;
      storage::OpenMode mode;
      mode.net = true;
      engine.OpenFileBlock(fb, fileblock_, mode);
      if (fb == nullptr) {
        Retry(engine);
        continue;
      }
      engine.LockFileBlock(fb);
      if (engine.StoreOk()) {
        if (ref == 0) {
          engine.AddVariableRecord(fb, ref, record.data(), record.size());
          if (engine.StoreOk()) {
            engine.AddKey(fb, 1, ref, kKey);
            if (!engine.StoreOk()) {
              engine.DeleteVariableRecord(fb, ref);
              ref = 0;
            }
          } else {
            ref = 0;
          }
        } else {
          engine.DeleteKey(fb, 1, ref, kKey);
          if (engine.StoreOk()) engine.DeleteVariableRecord(fb, ref);
          if (engine.StoreOk()) {
            ref = 0;
            ++rounds_;
          }
        }
        if (!engine.StoreOk()) last_error_ = engine.StoreError();
        engine.UnlockFileBlock(fb);
      } else {
        last_error_ = engine.StoreError();
      }
      engine.CloseFileBlock(fb);
    }
    engine.ExitStorage();
  }
  void Retry(storage::Storage& engine) {
    last_error_ = engine.StoreError();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  const std::string fileblock_;
  std::atomic<bool> stop_{false};
  std::atomic<long> rounds_{0};
  std::atomic<std::int32_t> last_error_{0};
  std::thread thread_;
};

int Rounds() {
  const char* v = std::getenv("ZOZ_KILL_ROUNDS");
  return v != nullptr ? std::max(1, std::atoi(v)) : 2;
}

class InterruptedRunTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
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
  void OpenEveryFileBlock(const std::vector<zoz::testing::FileBlockName>& fileblocks) {
    storage::Storage engine(*platform::Env::Default());
    ASSERT_GT(engine.InitStorage(Flag("--network") ? storage::kNetwork : storage::kSingleUser, 16), 0);
    for (const zoz::testing::FileBlockName& f : fileblocks) {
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
  // The first club's bookkeeping fileblock, which the second station shares
  // with the run.
  std::string StationFileBlock() {
    for (const zoz::testing::FileBlockName& f : FileBlocks()) {
      if (f.name.find("000001_Fibu_Dat") != std::string::npos) return f.name;
    }
    ADD_FAILURE() << "no bookkeeping fileblock of club 000001";
    return {};
  }
  static bool Flag(const char* flag) {
    for (const std::string& f : GetParam().flags) {
      if (f == flag) return true;
    }
    return false;
  }

  // Whether a mark of an interrupted import or run names the fileblock:
  // then the next start checks it and puts it back as it was before.
  bool Marked(const zoz::testing::FileBlockName& f) {
    for (const std::string& mark : MarksLeft()) {
      if (mark.ends_with("_Import.txt")) {
        if (f.name == database_) return true;
        continue;
      }
      const std::string data_path = f.name.substr(0, f.name.find(';'));
      const std::string data = data_path.substr(data_path.find_last_of('/') + 1);
      if (console::testing::ReadFileBytes(mark).find("\t" + data + "\t") != std::string::npos) return true;
    }
    return false;
  }

  // Every fileblock is sound, but for those a mark names (after a kill:
  // the next start deals with them).
  void ExpectSound(const std::string& where) {
    std::vector<zoz::testing::FileBlockName> fileblocks = FileBlocks();
    std::erase_if(fileblocks, [this](const zoz::testing::FileBlockName& f) { return Marked(f); });
    OpenEveryFileBlock(fileblocks);
    const std::vector<std::string> problems = zoz::testing::SampleProblems(*platform::Env::Default(), fileblocks);
    EXPECT_TRUE(problems.empty()) << where << ": " << problems.front() << MarksText();
  }
  std::string MarksText() {
    std::string text;
    for (const std::string& mark : MarksLeft()) text += "\nmark " + mark + ":\n" + console::testing::ReadFileBytes(mark);
    return text;
  }

  // Kills `job` at random points up to five times, each after checking the
  // files, then lets it complete. A second station, when given, works while
  // the job runs until it is killed.
  void KillThenComplete(const char* name, long full_us, std::mt19937& random,
                        ConsoleRun (InterruptedRunTest::*job)(long), SecondStation* station = nullptr) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const long delay = std::uniform_int_distribution<long>(0, full_us)(random);
      if (station != nullptr) station->Start();
      const ConsoleRun run = (this->*job)(delay);
      if (station != nullptr) station->Stop();
      if (run.exit_code == 0) return;
      ASSERT_EQ(run.exit_code, 128 + SIGKILL) << name << Shown(run);
      ExpectSound(std::string(name) + " killed after " + std::to_string(delay) + " us");
      if (HasFailure()) return;
    }
    const ConsoleRun run = (this->*job)(-1);
    ASSERT_EQ(run.exit_code, 0) << name << " after kills\n" << Shown(run);
  }

  // Marks of an interrupted import or run still on disk.
  std::vector<std::string> MarksLeft() {
    std::vector<std::string> marks;
    if (fs::exists(database_ + "_Import.txt")) marks.push_back(database_ + "_Import.txt");
    const fs::path backups = fs::path(dir_) / "ZOZAziror-Sicherung";
    if (!fs::exists(backups)) return marks;
    for (const fs::directory_entry& folder : fs::directory_iterator(backups)) {
      for (const fs::directory_entry& e : fs::directory_iterator(folder.path())) {
        const std::string name = e.path().filename();
        if (name.starts_with("ZOZAziror-Umsetzung_") && name.ends_with(".txt")) marks.push_back(e.path());
      }
    }
    return marks;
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
    KillThenComplete("import", import_us, random, &InterruptedRunTest::Import);
    if (HasFailure()) return;
    std::unique_ptr<SecondStation> station;
    if (Flag("--network")) station = std::make_unique<SecondStation>(StationFileBlock());
    KillThenComplete("convert", convert_us, random, &InterruptedRunTest::Convert, station.get());
    if (HasFailure()) return;
    if (station != nullptr) {
      EXPECT_GT(station->rounds(), 0) << "the second station never got to write (last error "
                                      << station->last_error() << ")";
    }
    ExpectSound("round " + std::to_string(round));
    EXPECT_EQ(MarksLeft(), std::vector<std::string>{});
    const Contents got = zoz::testing::SampleContents(*platform::Env::Default(), FileBlocks());
    ASSERT_EQ(got.size(), expected.size());
    for (const auto& [name, lines] : expected) {
      EXPECT_TRUE(got.at(name) == lines) << "round " << round << ": " << name << " differs";
    }
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, InterruptedRunTest,
                         ::testing::Values(Mode{"single", {}}, Mode{"save", {"--save-mode"}},
                                           Mode{"network", {"--network"}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zoz::app

#endif  // _WIN32
