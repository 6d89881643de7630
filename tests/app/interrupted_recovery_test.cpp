// Recovery of interrupted imports and conversion runs on the sample
// installation in memory: the machine crashes at chosen points of an import
// or a run (also in the middle of the next start's restore); the start
// after it must put back what was left damaged, and completing the import
// and the run must then give exactly what an uninterrupted import and run
// give, with sound fileblocks and no mark left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/sample_tool.h"
#include "common/cp1252.h"
#include "support/sample_installation.h"

namespace zoz::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using platform::MemEnv;
using testing::SampleMode;
using testing::SampleTest;
using Contents = std::map<std::string, std::vector<std::string>>;

std::string Slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Where the machine crashes: at the nth write to a file whose path (with
// '/' separators) contains `path`.
struct CrashAt {
  const char* path = nullptr;
  int nth = 1;
};

struct CrashPoint {
  const char* name;
  bool in_import;      // else in the run (after a completed import)
  bool pre_import;     // a completed import before: the database exists
  CrashAt crash;
  CrashAt restart_crash;  // path set: the next start crashes too (its restore)
  std::string_view recovery;  // what the completing start logs; "": no recovery
  // The process dies (as by a kill); what it wrote stays.
  MemEnv::CrashMode mode = MemEnv::CrashMode::kKeepUnflushed;
};

constexpr char kClub1Members[] = "/Daten/000000_0000_000001_Daten_Dat.clb";
constexpr char kClub2Bookings[] = "/Daten/000000_0000_000002_Fibu_Dat.clb";
constexpr std::string_view kRestored = "wiederhergestellt";
constexpr std::string_view kUndamaged = "unbeschädigt"_cp;
constexpr std::string_view kDatabaseBack = "auf ihren Stand davor zurückgesetzt"_cp;

const CrashPoint kCrashPoints[] = {
    // The import.
    {"copy before the import", true, true, {"ZOZAziror_vor_Import.dat"}, {}, ""},
    {"import marker", true, true, {"ZOZAziror_Import.neu"}, {}, ""},
    {"first database write", true, false, {"ZOZAziror.dat"}, {}, "wieder entfernt"},
    {"later write of a new database", true, false, {"ZOZAziror.idx", 3}, {}, "wieder entfernt"},
    {"write of an imported database", true, true, {"ZOZAziror.dat", 2}, {}, kDatabaseBack},
    {"database restore", true, true, {"ZOZAziror.dat", 2}, {"ZOZAziror.dat"}, kDatabaseBack},
    // The run.
    {"backup of a club", false, true, {"Sicherung/", 4}, {}, ""},
    {"run marker", false, true, {"ZOZAziror-Umsetzung_000001.neu"}, {}, ""},
    {"first write of a club", false, true, {kClub1Members}, {}, kUndamaged},
    {"second write of a club", false, true, {kClub1Members, 2}, {}, kRestored},
    {"later write of a club", false, true, {kClub2Bookings, 11}, {}, kRestored},
    {"club restore", false, true, {kClub1Members, 2}, {kClub1Members}, kRestored},
    {"marked club with sound files", false, true, {"/Daten/000000_0000_000001_Fibu_Dat.clb"}, {}, kUndamaged},
    {"between two clubs", false, true, {"000002_Daten_Dat.clb"}, {}, ""},
};

class InterruptedRecoveryTest : public SampleTest {
 protected:
  void SetUp() override {
    SampleTest::SetUp();
    if (!IsSkipped()) MakeDurable();
  }
  // Back to the sample, every file of it on disk: a crash loses only what
  // the tool wrote after.
  void MakeDurable() {
    for (const auto& [path, bytes] : testing::FilesUnder(env(), "")) ASSERT_TRUE(env().SetFileBytes(path, bytes));
  }
  // Arms a crash at `at`; false when the job never got there.
  void Arm(const CrashAt& at, MemEnv::CrashMode mode) {
    reached_ = false;
    env().SetFaultHook([this, at, mode, count = 0](const MemEnv::IoEvent& e) mutable {
      if (e.op == MemEnv::IoOp::kWrite && Slashes(e.path).find(at.path) != std::string::npos && ++count == at.nth) {
        reached_ = true;
        return MemEnv::FaultAction::Crash(mode, 7);
      }
      return MemEnv::FaultAction::Proceed();
    });
  }
  void Restart() {
    env().SetFaultHook(nullptr);
    env().Restart();
  }
  // The job of a case, crashing where armed.
  static void Job(Tool& tool, bool in_import) {
    if (in_import) {
      tool.Import("AltNeu_lang.txt");
    } else {
      tool.Convert();
    }
  }
  Contents ContentsNow() { return zoz::testing::SampleContents(env()); }
  std::vector<std::string> MarksLeft() {
    std::vector<std::string> marks;
    for (const auto& [path, bytes] : testing::FilesUnder(env(), "")) {
      if (path.ends_with("_Import.txt") || (path.find("ZOZAziror-Umsetzung_") != std::string::npos && path.ends_with(".txt"))) marks.push_back(path);
    }
    return marks;
  }

  bool reached_ = false;
};

TEST_P(InterruptedRecoveryTest, ACrashAtAnyPointIsUndoneByTheNextStart) {
  {
    Tool tool(env());
    tool.Import("AltNeu_lang.txt");
    tool.Convert();
    ASSERT_EQ(tool.window.last_outcome(), JobOutcome::kCompleted) << tool.view.LogText();
  }
  const Contents expected = ContentsNow();
  ASSERT_TRUE(MarksLeft().empty());

  for (const CrashPoint& c : kCrashPoints) {
    SCOPED_TRACE(c.name);
    Reset();
    MakeDurable();
    if (c.pre_import) {
      Tool tool(env());
      tool.Import("AltNeu_lang.txt");
      ASSERT_EQ(tool.window.last_outcome(), JobOutcome::kCompleted) << tool.view.LogText();
    }
    {
      Arm(c.crash, c.mode);
      Tool tool(env());
      Job(tool, c.in_import);
    }
    ASSERT_TRUE(reached_) << "the job never wrote there";
    Restart();
    if (c.restart_crash.path != nullptr) {
      Arm(c.restart_crash, c.mode);
      Tool tool(env());
      Job(tool, c.in_import);
      ASSERT_TRUE(reached_) << "the next start did not restore";
      Restart();
    }
    Tool tool(env());
    if (c.in_import) tool.Import("AltNeu_lang.txt");
    const std::string import_log = tool.view.LogText();
    tool.Convert();
    const std::string log = (c.in_import ? import_log : "") + tool.view.LogText();
    ASSERT_EQ(tool.window.last_outcome(), JobOutcome::kCompleted) << log;
    if (!c.recovery.empty()) {
      EXPECT_THAT(log, HasSubstr(Text(c.recovery))) << log;
    } else {
      EXPECT_THAT(log, Not(HasSubstr("unterbrochen"))) << log;
    }
    EXPECT_EQ(zoz::testing::SampleProblems(env()), std::vector<std::string>{});
    EXPECT_EQ(ContentsNow(), expected);
    EXPECT_EQ(MarksLeft(), std::vector<std::string>{});
  }
}

TEST_P(InterruptedRecoveryTest, ARestoreThatIsRefusedStopsTheRunAndTouchesNothing) {
  {
    Tool tool(env());
    tool.Import("AltNeu_lang.txt");
    Arm({kClub1Members, 2}, MemEnv::CrashMode::kKeepUnflushed);
    tool.Convert();
  }
  ASSERT_TRUE(reached_);
  Restart();
  const auto damaged = testing::FilesUnder(env(), "/inst/Daten");
  {
    // Another program holds a file of the club.
    std::unique_ptr<platform::File> held;
    ASSERT_TRUE(env()
                    .OpenFile("/inst/Daten/000000_0000_000001_Item_Idx.clb", platform::Access::kReadOnly,
                              platform::Share::kShared, &held)
                    .ok());
    Tool tool(env());
    tool.Convert();
    EXPECT_EQ(tool.window.last_outcome(), JobOutcome::kRefused);
    EXPECT_THAT(tool.view.LogText(), HasSubstr("die Umsetzung wurde nicht begonnen"));
    EXPECT_THAT(tool.view.LogText(), HasSubstr("000001_Item_Idx.clb ist geöffnet"_cp));
  }
  EXPECT_TRUE(testing::FilesUnder(env(), "/inst/Daten") == damaged);
  EXPECT_EQ(MarksLeft().size(), 1u);
  Tool tool(env());
  tool.Convert();
  EXPECT_EQ(tool.window.last_outcome(), JobOutcome::kCompleted) << tool.view.LogText();
  EXPECT_EQ(zoz::testing::SampleProblems(env()), std::vector<std::string>{});
  EXPECT_EQ(MarksLeft(), std::vector<std::string>{});
}

TEST_P(InterruptedRecoveryTest, AStepWhoseWriteFailedIsRestoredByTheNextRun) {
  {
    Tool tool(env());
    tool.Import("AltNeu_lang.txt");
    tool.Convert();
    ASSERT_EQ(tool.window.last_outcome(), JobOutcome::kCompleted) << tool.view.LogText();
  }
  const Contents expected = ContentsNow();
  Reset();
  MakeDurable();
  {
    Tool tool(env());
    tool.Import("AltNeu_lang.txt");
    // One write of club 1's members fails half-way; the run goes on.
    env().SetFaultHook([count = 0](const MemEnv::IoEvent& e) mutable {
      if (e.op == MemEnv::IoOp::kWrite && Slashes(e.path).find(kClub1Members) != std::string::npos && ++count == 4) {
        return MemEnv::FaultAction::Fail(platform::IoStatus(platform::IoError::kOther, 5), e.length / 2);
      }
      return MemEnv::FaultAction::Proceed();
    });
    tool.Convert();
    env().SetFaultHook(nullptr);
    EXPECT_EQ(tool.window.last_outcome(), JobOutcome::kCompletedWithFailures) << tool.view.LogText();
  }
  EXPECT_EQ(MarksLeft().size(), 1u);
  Tool tool(env());
  tool.Convert();
  ASSERT_EQ(tool.window.last_outcome(), JobOutcome::kCompleted) << tool.view.LogText();
  EXPECT_THAT(tool.view.LogText(), HasSubstr("die Dateien des Vereins 000001 wurden aus der Sicherung"));
  EXPECT_EQ(zoz::testing::SampleProblems(env()), std::vector<std::string>{});
  EXPECT_EQ(ContentsNow(), expected);
  EXPECT_EQ(MarksLeft(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Modes, InterruptedRecoveryTest,
                         ::testing::Values(SampleMode{"single", false, false}, SampleMode{"save", false, true}),
                         testing::SampleModeName);

}  // namespace
}  // namespace zoz::app
