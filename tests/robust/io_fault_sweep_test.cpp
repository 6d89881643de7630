// I/O faults over the import and the conversion run, on a small sample
// installation in memory, in single-user and in save mode: each write,
// truncate and flush fails in turn, once and from then on, and the disk
// fills up at points across the run. After each faulty run the tool must
// not claim success when a fault hit. With ZOZ_FAULT_RECOVERY=1 every
// fileblock must also pass the checker, and a faultless import and run
// afterwards end in exactly the state of a run that never saw a fault
// (not yet so: a failed append leaves NumRec beyond the data file's slots,
// and a failed close leaves a fileblock marked in use).
//
// By default every fault point of a short list spread over the run is
// taken; ZOZ_FAULT_SWEEP=all takes every I/O call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/mem_env.h"
#include "support/sample_installation.h"

namespace zoz::app {
namespace {

using platform::IoError;
using platform::IoStatus;
using platform::MemEnv;
using zoz::testing::MemSample;
using zoz::testing::ToolRun;
using Contents = std::map<std::string, std::vector<std::string>>;

struct Mode {
  const char* name;
  bool save;
};
void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

// The event numbers to fail among `count`: all of them, or about 12 spread
// evenly with the first and last.
std::vector<std::uint64_t> FaultPoints(std::uint64_t count) {
  std::vector<std::uint64_t> points;
  const char* sweep = std::getenv("ZOZ_FAULT_SWEEP");
  const std::uint64_t step = sweep != nullptr && std::string(sweep) == "all" ? 1 : std::max<std::uint64_t>(1, count / 12);
  for (std::uint64_t n = 1; n <= count; n += step) points.push_back(n);
  if (count > 0 && points.back() != count) points.push_back(count);
  return points;
}

class IoFaultSweepTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    auto it = samples_.find(GetParam().name);
    if (it == samples_.end()) {
      sample::SampleOptions options;
      options.clubs = 2;
      options.members = 8;
      options.bookings = 6;
      options.save_mode = GetParam().save;
      MemSample s = zoz::testing::BuildMemSample(options, ZOZ_DIST_DIR);
      if (!s.error.empty()) GTEST_SKIP() << s.error;
      Reference r;
      r.sample = std::move(s);
      MemEnv& env = *r.sample.env;
      // The faultless import and run, their I/O calls counted (those of the
      // tool's start-up apart).
      {
        ToolRun tool(env);
        env.ResetEventCounts();
        ASSERT_EQ(tool.Import("AltNeu_lang.txt"), JobOutcome::kCompleted) << tool.view.LogText();
      }
      for (auto op : kOps) r.import_events[static_cast<int>(op)] = env.EventCount(op);
      r.imported = env.TakeSnapshot();
      {
        ToolRun tool(env);
        env.ResetEventCounts();
        ASSERT_EQ(tool.Convert(), JobOutcome::kCompleted) << tool.view.LogText();
      }
      for (auto op : kOps) r.run_events[static_cast<int>(op)] = env.EventCount(op);
      r.converted = zoz::testing::SampleContents(env);
      ASSERT_TRUE(zoz::testing::SampleProblems(env).empty());
      it = samples_.emplace(GetParam().name, std::move(r)).first;
    }
    ref_ = &it->second;
  }

  MemEnv& env() { return *ref_->sample.env; }

  // After a faulty job: no success claimed when a fault hit. With
  // ZOZ_FAULT_RECOVERY=1 also: every fileblock sound, and a faultless
  // import (when `import_again`) and run then give the reference state.
  void ExpectRecovered(JobOutcome outcome, bool hit, const std::string& log, bool import_again,
                       const std::string& where) {
    env().SetFaultHook(nullptr);
    env().SetCapacity(0);
    if (hit) {
      EXPECT_NE(outcome, JobOutcome::kCompleted) << where << "\n" << log;
    }
    if (std::getenv("ZOZ_FAULT_RECOVERY") == nullptr) return;
    std::vector<std::string> problems = zoz::testing::SampleProblems(env());
    EXPECT_TRUE(problems.empty()) << where << ": " << problems.front();
    {
      ToolRun tool(env());
      if (import_again) {
        ASSERT_EQ(tool.Import("AltNeu_lang.txt"), JobOutcome::kCompleted) << where << "\n" << tool.view.LogText();
      }
      ASSERT_EQ(tool.Convert(), JobOutcome::kCompleted) << where << "\n" << tool.view.LogText();
    }
    problems = zoz::testing::SampleProblems(env());
    EXPECT_TRUE(problems.empty()) << where << ": " << problems.front();
    EXPECT_TRUE(zoz::testing::SampleContents(env()) == ref_->converted) << where;
  }

  // Fails the nth event of op (counted from now): once, or from then on.
  // Installed after the tool's start-up: its message file is built without
  // reporting errors, which a missing message box shows.
  void InstallFault(MemEnv::IoOp op, std::uint64_t n, bool permanent, bool* hit) {
    *hit = false;
    env().ResetEventCounts();
    env().SetFaultHook([op, n, permanent, hit](const MemEnv::IoEvent& e) {
      if (e.op != op || e.number < n || (!permanent && e.number != n)) return MemEnv::FaultAction::Proceed();
      *hit = true;
      return MemEnv::FaultAction::Fail(IoStatus(IoError::kOther, 5), e.op == MemEnv::IoOp::kWrite ? e.length / 2 : 0);
    });
  }

  static constexpr MemEnv::IoOp kOps[] = {MemEnv::IoOp::kWrite, MemEnv::IoOp::kTruncate, MemEnv::IoOp::kFlush};
  static const char* OpName(MemEnv::IoOp op) {
    return op == MemEnv::IoOp::kWrite ? "write" : op == MemEnv::IoOp::kTruncate ? "truncate" : "flush";
  }

  struct Reference {
    MemSample sample;
    std::shared_ptr<const MemEnv::Snapshot> imported;
    std::uint64_t import_events[3] = {0, 0, 0};
    std::uint64_t run_events[3] = {0, 0, 0};
    Contents converted;
  };
  static std::map<std::string, Reference> samples_;
  Reference* ref_ = nullptr;
};
std::map<std::string, IoFaultSweepTest::Reference> IoFaultSweepTest::samples_;

TEST_P(IoFaultSweepTest, FaultsInTheImport) {
  for (auto op : kOps) {
    for (bool permanent : {false, true}) {
      for (std::uint64_t n : FaultPoints(ref_->import_events[static_cast<int>(op)])) {
        const std::string where = std::string("import, ") + OpName(op) + " " + std::to_string(n) +
                                  (permanent ? " on" : " once");
        env().RestoreSnapshot(*ref_->sample.snapshot);
        bool hit = false;
        JobOutcome outcome;
        std::string log;
        {
          ToolRun tool(env());
          InstallFault(op, n, permanent, &hit);
          outcome = tool.Import("AltNeu_lang.txt");
          log = tool.view.LogText();
        }
        ExpectRecovered(outcome, hit, log, true, where);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST_P(IoFaultSweepTest, FaultsInTheRun) {
  for (auto op : kOps) {
    for (bool permanent : {false, true}) {
      for (std::uint64_t n : FaultPoints(ref_->run_events[static_cast<int>(op)])) {
        const std::string where = std::string("run, ") + OpName(op) + " " + std::to_string(n) +
                                  (permanent ? " on" : " once");
        env().RestoreSnapshot(*ref_->imported);
        bool hit = false;
        JobOutcome outcome;
        std::string log;
        {
          ToolRun tool(env());
          InstallFault(op, n, permanent, &hit);
          outcome = tool.Convert();
          log = tool.view.LogText();
        }
        ExpectRecovered(outcome, hit, log, false, where);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST_P(IoFaultSweepTest, AFullDisk) {
  // The room left is cut to a few sizes from nothing up to more than the
  // import and the run write; with no room at all the import must fail.
  constexpr std::uint64_t kLarge = std::uint64_t{1} << 40;
  for (std::uint64_t room : {0, 1, 512, 4096, 16384, 65536, 262144}) {
    for (bool during_import : {true, false}) {
      const std::string where = std::string(during_import ? "import" : "run") + ", room " + std::to_string(room);
      env().RestoreSnapshot(during_import ? *ref_->sample.snapshot : *ref_->imported);
      JobOutcome outcome;
      std::string log;
      {
        ToolRun tool(env());
        env().SetCapacity(kLarge);
        std::uint64_t free = 0;
        ASSERT_TRUE(env().FreeSpace(zoz::testing::kSampleInstallation, &free).ok());
        env().SetCapacity(kLarge - free + room);
        outcome = during_import ? tool.Import("AltNeu_lang.txt") : tool.Convert();
        log = tool.view.LogText();
      }
      ExpectRecovered(outcome, during_import && room == 0, log, during_import, where);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, IoFaultSweepTest,
                         ::testing::Values(Mode{"single", false}, Mode{"save", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zoz::app
