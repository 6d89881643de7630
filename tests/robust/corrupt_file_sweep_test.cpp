// Damaged files under the whole tool: on a small sample installation in
// memory with its old-new file imported, a byte of a fileblock's data or
// index file is flipped (every byte of the headers and the first pages, in
// turn) or a file is cut at each boundary of its record slots or page rows,
// and then the conversion run
// works on it. The fileblocks are the member, item and bookkeeping files of
// a club, PC-CLB's global file and the tool's mapping database.
//
// What must hold: no crash, hang or sanitizer report; the run ends (with
// failures where it met damage); the other fileblocks stay sound; the run's
// writes never add problems to the damaged fileblock.
//
// By default every 7th byte of the first 1536 bytes of each file is
// flipped; ZOZ_CORRUPT_SWEEP=all flips every byte of the first 4096.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mem_env.h"
#include "storage/check.h"
#include "support/sample_installation.h"

namespace zoz::app {
namespace {

using platform::MemEnv;
using zoz::testing::FileBlockName;
using zoz::testing::MemSample;
using zoz::testing::ToolRun;

bool FullSweep() {
  const char* v = std::getenv("ZOZ_CORRUPT_SWEEP");
  return v != nullptr && std::string(v) == "all";
}

class CorruptFileSweepTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sample::SampleOptions options;
    options.clubs = 1;
    options.members = 8;
    options.bookings = 6;
    sample_ = std::make_unique<MemSample>(zoz::testing::BuildMemSample(options, ZOZ_DIST_DIR));
    if (!sample_->error.empty()) return;
    ToolRun tool(*sample_->env);
    if (tool.Import("AltNeu_lang.txt") != JobOutcome::kCompleted) {
      sample_->error = "import failed: " + tool.view.LogText();
      return;
    }
    sample_->snapshot = sample_->env->TakeSnapshot();
  }
  static void TearDownTestSuite() { sample_.reset(); }

  void SetUp() override {
    if (!sample_->error.empty()) GTEST_SKIP() << sample_->error;
  }

  MemEnv& env() { return *sample_->env; }

  static std::vector<std::string> Problems(MemEnv& env, const FileBlockName& f) {
    std::vector<std::string> lines;
    for (const storage::Problem& p : storage::CheckFileBlock(env, f.name, f.extensions)) lines.push_back(p.Line());
    return lines;
  }

  // The data and index file paths of a fileblock.
  static std::vector<std::string> Paths(const FileBlockName& f) {
    const storage::FileBlockPaths p = storage::ResolveFileBlockPaths(f.name, f.extensions);
    return {p.data, p.index};
  }

  // Runs the conversion on the damaged installation and checks what holds.
  void RunOnDamage(const FileBlockName& damaged, const std::string& where) {
    const std::vector<std::string> before = Problems(env(), damaged);
    {
      ToolRun tool(env());
      const JobOutcome outcome = tool.Convert();
      EXPECT_TRUE(outcome == JobOutcome::kCompleted || outcome == JobOutcome::kCompletedWithFailures ||
                  outcome == JobOutcome::kRefused)
          << where;
    }
    for (const FileBlockName& f : zoz::testing::SampleFileBlocks(env())) {
      const std::vector<std::string> after = Problems(env(), f);
      if (f.name == damaged.name) {
        EXPECT_LE(after.size(), before.size())
            << where << ": the run made the damage worse; first problem now: " << after.front();
      } else {
        EXPECT_TRUE(after.empty()) << where << ": " << f.name << ": " << after.front();
      }
    }
  }

  static std::unique_ptr<MemSample> sample_;
};
std::unique_ptr<MemSample> CorruptFileSweepTest::sample_;

// The fileblocks of the sweep: club 1's three files, the global file and the
// mapping database.
std::vector<FileBlockName> SweptFileBlocks(MemEnv& env) {
  std::vector<FileBlockName> out;
  for (const FileBlockName& f : zoz::testing::SampleFileBlocks(env)) {
    if (f.name.find("000001_") != std::string::npos || f.name.find("_Global") != std::string::npos ||
        f.extensions.data == "dat") {
      out.push_back(f);
    }
  }
  return out;
}

TEST_F(CorruptFileSweepTest, FlippedBytes) {
  const std::size_t limit = FullSweep() ? 4096 : 1536;
  const std::size_t step = FullSweep() ? 1 : 7;
  env().RestoreSnapshot(*sample_->snapshot);
  const std::vector<FileBlockName> fileblocks = SweptFileBlocks(env());
  ASSERT_EQ(fileblocks.size(), 5u);
  for (const FileBlockName& f : fileblocks) {
    for (const std::string& path : Paths(f)) {
      env().RestoreSnapshot(*sample_->snapshot);
      std::string bytes;
      ASSERT_TRUE(env().GetFileBytes(path, &bytes)) << path;
      for (std::size_t offset = 0; offset < std::min(bytes.size(), limit); offset += step) {
        env().RestoreSnapshot(*sample_->snapshot);
        std::string damaged = bytes;
        damaged[offset] = static_cast<char>(damaged[offset] ^ 0xFF);
        env().SetFileBytes(path, damaged);
        RunOnDamage(f, path + " byte " + std::to_string(offset));
        if (HasFailure()) return;
      }
    }
  }
}

TEST_F(CorruptFileSweepTest, FilesCutAtPageBoundaries) {
  env().RestoreSnapshot(*sample_->snapshot);
  const std::vector<FileBlockName> fileblocks = SweptFileBlocks(env());
  for (const FileBlockName& f : fileblocks) {
    // The data file's unit is a record slot, the index file's a row of
    // pages, one of every key.
    std::vector<storage::Problem> problems;
    const storage::FileBlockFigures figures = storage::ReadFileBlockFigures(env(), f.name, f.extensions, &problems);
    ASSERT_TRUE(problems.empty()) << f.name;
    std::size_t row = 0;
    for (const storage::KeyFigures& k : figures.keys) row += static_cast<std::size_t>(k.page_size);
    const std::size_t units[2] = {static_cast<std::size_t>(figures.data.rec_len), row};
    const std::vector<std::string> paths = Paths(f);
    for (int i = 0; i < 2; ++i) {
      const std::string& path = paths[static_cast<std::size_t>(i)];
      ASSERT_GT(units[i], 0u) << path;
      env().RestoreSnapshot(*sample_->snapshot);
      std::string bytes;
      ASSERT_TRUE(env().GetFileBytes(path, &bytes)) << path;
      for (std::size_t cut = 0; cut < bytes.size(); cut += units[i]) {
        env().RestoreSnapshot(*sample_->snapshot);
        env().SetFileBytes(path, bytes.substr(0, cut));
        RunOnDamage(f, path + " cut at " + std::to_string(cut));
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace zoz::app
