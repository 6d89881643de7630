// I/O faults over the import and the conversion run, on a small sample
// installation in memory, in single-user and in save mode: each write,
// truncate and flush fails in turn, once and from then on, and the disk
// fills up at points across the run.
//
// What must hold after each faulty job:
// - it does not claim success when a fault hit;
// - every fileblock is sound, except one the fault left marked in use
//   (a failed write-back outside save mode: the files must be put back);
// - nothing is lost: every record key 1 reached before the job is still
//   reached under its slot, unchanged or as the faultless run converts it
//   (in every fileblock that is sound);
// - the next faultless start (an import again after a faulty import) and
//   run end in exactly the state of a run that never saw a fault.
//
// By default every fault point of a short list spread over the job is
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
using zoz::testing::FileBlockName;
using zoz::testing::MemSample;
using zoz::testing::ToolRun;
using Contents = std::map<std::string, std::vector<std::string>>;
// Per fileblock: the records key 1 reaches, by slot.
using Records = std::map<std::string, std::map<std::int32_t, std::string>>;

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

// The records of every fileblock with their bytes as stored (the engine's
// reading of a variable-length record, else the slot).
Records ReadRecords(platform::Env& env) {
  Records out;
  storage::Storage engine(env);
  engine.InitStorage(storage::kSingleUser, 32);
  std::vector<char> buffer(70000);
  for (const FileBlockName& f : zoz::testing::SampleFileBlocks(env)) {
    std::map<std::int32_t, std::string>& records = out[f.name];
    engine.SetDataExtension(f.extensions.data);
    engine.SetIndexExtension(f.extensions.index);
    storage::FileBlock* fb = nullptr;
    engine.OpenFileBlock(fb, f.name, storage::OpenMode{.read_only = true});
    if (fb == nullptr) continue;
    std::vector<storage::Problem> problems;
    for (const storage::KeyEntry& e : storage::ReadKeyEntries(env, f.name, f.extensions, 1, &problems)) {
      std::size_t length = 0;
      engine.GetVariableRecord(fb, e.ref, buffer.data(), buffer.size(), length);
      if (!engine.StoreOk()) {
        storage::FileBlockInfo info;
        engine.GetFileBlockInfo(fb, &info);
        length = static_cast<std::size_t>(info.record_length);
        engine.GetRecord(fb, e.ref, buffer.data(), length);
      }
      records[e.ref] = engine.StoreOk() ? std::string(buffer.data(), length) : "(unreadable)";
    }
    engine.CloseFileBlock(fb);
  }
  engine.ExitStorage();
  return out;
}

enum class Job { kImport, kRun };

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
      r.records[static_cast<int>(Job::kImport)] = ReadRecords(env);
      // The faultless import and run, their I/O calls counted (those of the
      // tool's start-up apart).
      {
        ToolRun tool(env);
        env.ResetEventCounts();
        ASSERT_EQ(tool.Import("AltNeu_lang.txt"), JobOutcome::kCompleted) << tool.view.LogText();
      }
      for (auto op : kOps) r.events[static_cast<int>(Job::kImport)][static_cast<int>(op)] = env.EventCount(op);
      r.start[static_cast<int>(Job::kRun)] = env.TakeSnapshot();
      r.records[static_cast<int>(Job::kRun)] = ReadRecords(env);
      {
        ToolRun tool(env);
        env.ResetEventCounts();
        ASSERT_EQ(tool.Convert(), JobOutcome::kCompleted) << tool.view.LogText();
      }
      for (auto op : kOps) r.events[static_cast<int>(Job::kRun)][static_cast<int>(op)] = env.EventCount(op);
      r.start[static_cast<int>(Job::kImport)] = r.sample.snapshot;
      r.converted = zoz::testing::SampleContents(env);
      r.converted_records = ReadRecords(env);
      ASSERT_TRUE(zoz::testing::SampleProblems(env).empty());
      it = samples_.emplace(GetParam().name, std::move(r)).first;
    }
    ref_ = &it->second;
  }
  void TearDown() override {
    if (!findings_.empty()) {
      std::string all;
      for (std::size_t i = 0; i < findings_.size() && i < 20; ++i) all += findings_[i] + "\n";
      ADD_FAILURE() << findings_.size() << " faults not handled soundly, the first:\n" << all;
    }
  }

  MemEnv& env() { return *ref_->sample.env; }

  // Runs job on its start state with a fault installed by `fault` (after
  // the tool's start-up: its message file is built without reporting
  // errors, which a missing message box shows), then judges the outcome.
  void RunFaulty(Job job, const std::string& where, const std::function<void()>& fault, bool* hit) {
    env().RestoreSnapshot(*ref_->start[static_cast<int>(job)]);
    JobOutcome outcome;
    std::string log;
    {
      ToolRun tool(env());
      fault();
      outcome = job == Job::kImport ? tool.Import("AltNeu_lang.txt") : tool.Convert();
      log = tool.view.LogText();
    }
    env().SetFaultHook(nullptr);
    env().SetCapacity(0);
    if (std::string finding = Judge(job, outcome, *hit, log); !finding.empty()) {
      findings_.push_back(where + ": " + finding);
    }
  }

  // What is wrong after a faulty job; empty when nothing is.
  std::string Judge(Job job, JobOutcome outcome, bool hit, const std::string& log) {
    if (hit && outcome == JobOutcome::kCompleted) return "the job reported success\n" + log;
    // A fileblock whose write-back failed stays marked in use (the tool
    // writes without the save log, whatever PC-CLB's mode), whatever else
    // its files show: the next start puts it back.
    const std::vector<std::string> problems = zoz::testing::SampleProblems(env());
    std::vector<std::string> in_use;
    for (const std::string& p : problems) {
      if (p.find("InUse is 1") != std::string::npos) in_use.push_back(p.substr(0, p.find(": ")));
    }
    for (const std::string& p : problems) {
      if (std::find(in_use.begin(), in_use.end(), p.substr(0, p.find(": "))) == in_use.end()) {
        return "left an unsound fileblock: " + p + "\n" + log;
      }
    }
    const Records now = ReadRecords(env());
    for (const auto& [name, before] : ref_->records[static_cast<int>(job)]) {
      if (std::find(in_use.begin(), in_use.end(), name) != in_use.end()) continue;
      static const std::map<std::int32_t, std::string> kNone;
      const auto found = now.find(name);
      const auto& after = found == now.end() ? kNone : found->second;
      const auto& converted = ref_->converted_records.at(name);
      for (const auto& [slot, bytes] : before) {
        const auto record = after.find(slot);
        if (record == after.end()) return name + ": record " + std::to_string(slot) + " lost\n" + log;
        const auto want = converted.find(slot);
        if (record->second != bytes && (want == converted.end() || record->second != want->second)) {
          return name + ": record " + std::to_string(slot) + " neither as before nor converted\n" + log;
        }
      }
    }
    // The next start without faults.
    {
      ToolRun tool(env());
      if (job == Job::kImport && tool.Import("AltNeu_lang.txt") != JobOutcome::kCompleted) {
        return "the import again failed\n" + tool.view.LogText();
      }
      if (tool.Convert() != JobOutcome::kCompleted) {
        return "the run afterwards failed" + std::string(in_use.empty() ? "" : " (" + in_use.front() + " in use)") +
               "\n" + tool.view.LogText() + "\nThe faulty job:\n" + log;
      }
    }
    if (std::vector<std::string> p = zoz::testing::SampleProblems(env()); !p.empty()) {
      return "unsound after the run afterwards: " + p.front();
    }
    if (zoz::testing::SampleContents(env()) != ref_->converted) {
      return "the run afterwards did not end as a faultless run";
    }
    return {};
  }

  // Fails the nth event of op (counted from now): once, or from then on.
  std::function<void()> FailAt(MemEnv::IoOp op, std::uint64_t n, bool permanent, bool* hit) {
    return [this, op, n, permanent, hit] {
      *hit = false;
      env().ResetEventCounts();
      env().SetFaultHook([op, n, permanent, hit](const MemEnv::IoEvent& e) {
        if (e.op != op || e.number < n || (!permanent && e.number != n)) return MemEnv::FaultAction::Proceed();
        *hit = true;
        return MemEnv::FaultAction::Fail(IoStatus(IoError::kOther, 5), e.op == MemEnv::IoOp::kWrite ? e.length / 2 : 0);
      });
    };
  }

  void SweepFaults(Job job) {
    for (auto op : kOps) {
      for (bool permanent : {false, true}) {
        for (std::uint64_t n : FaultPoints(ref_->events[static_cast<int>(job)][static_cast<int>(op)])) {
          const std::string where = std::string(job == Job::kImport ? "import, " : "run, ") + OpName(op) + " " +
                                    std::to_string(n) + (permanent ? " on" : " once");
          bool hit = false;
          RunFaulty(job, where, FailAt(op, n, permanent, &hit), &hit);
        }
      }
    }
  }

  static constexpr MemEnv::IoOp kOps[] = {MemEnv::IoOp::kWrite, MemEnv::IoOp::kTruncate, MemEnv::IoOp::kFlush};
  static const char* OpName(MemEnv::IoOp op) {
    return op == MemEnv::IoOp::kWrite ? "write" : op == MemEnv::IoOp::kTruncate ? "truncate" : "flush";
  }

  struct Reference {
    MemSample sample;
    std::shared_ptr<const MemEnv::Snapshot> start[2];  // per job: the state it starts from
    std::uint64_t events[2][3] = {};                   // per job and op: the faultless count
    Records records[2];                                // per job: the records it starts with
    Contents converted;                                // after the faultless import and run
    Records converted_records;
  };
  static std::map<std::string, Reference> samples_;
  Reference* ref_ = nullptr;
  std::vector<std::string> findings_;
};
std::map<std::string, IoFaultSweepTest::Reference> IoFaultSweepTest::samples_;

TEST_P(IoFaultSweepTest, FaultsInTheImport) { SweepFaults(Job::kImport); }

TEST_P(IoFaultSweepTest, FaultsInTheRun) { SweepFaults(Job::kRun); }

TEST_P(IoFaultSweepTest, AFullDisk) {
  // The room left is cut to a few sizes from nothing up to more than the
  // import and the run write; with no room at all the import must fail.
  constexpr std::uint64_t kLarge = std::uint64_t{1} << 40;
  for (std::uint64_t room : {0, 1, 512, 4096, 16384, 65536, 262144}) {
    for (Job job : {Job::kImport, Job::kRun}) {
      const std::string where = std::string(job == Job::kImport ? "import" : "run") + ", room " + std::to_string(room);
      bool hit = job == Job::kImport && room == 0;
      RunFaulty(job, where, [this, room] {
        env().SetCapacity(kLarge);
        std::uint64_t free = 0;
        ASSERT_TRUE(env().FreeSpace(zoz::testing::kSampleInstallation, &free).ok());
        env().SetCapacity(kLarge - free + room);
      }, &hit);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, IoFaultSweepTest,
                         ::testing::Values(Mode{"single", false}, Mode{"save", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zoz::app
