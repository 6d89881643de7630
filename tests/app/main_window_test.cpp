/*
 * Tests the main window's control flow using a recording view and a services object that logs each
 * call by name and lets a test supply the run and import jobs. The window needs calls in a fixed
 * order: FormCreate, then SetUp, then one TimerTimer firing that runs the start-up checks, which
 * Start() performs. Commands given before that firing do nothing. The view records button
 * positions, enablement, timers, close requests and help calls, and the services' calls vector
 * captures the order of host calls, including the closing sequence. A separate test checks how
 * RunLog bounds its lines while keeping every failure.
 */
#include "app/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/fake_main_view.h"
#include "common/cp1252.h"
#include "platform/mem_env.h"

namespace zoz::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The window's view as laid out: 110 pixels a button, 6 between them, every
// button enabled and visible.
class RecordingView : public testing::FakeMainView {
 public:
  // Positions step by 116 from 8, giving 8, 124, 240 and 356. Tests that hide the import button
  // expect cancel and help to move one step of 116 to the left.
  RecordingView() {
    left = {{MainButton::kConvert, 8}, {MainButton::kImport, 124}, {MainButton::kCancel, 240},
            {MainButton::kHelp, 356}};
    for (const auto& [button, x] : left) {
      enabled[button] = true;
      visible[button] = true;
    }
  }
};

// A log area that counts its rewrites.
class CountingSink : public testing::RecordingSink {
 public:
  // Replaces the stored lines and counts the call, so a test can tell whether Bound rewrote the
  // area at all.
  void ReplaceLines(const std::vector<Text>& new_lines) override {
    lines = new_lines;
    ++replacements;
  }
  int replacements = 0;
};

// Host services for the window. Each override appends its name to calls in the order the window
// invokes them. The job hooks run the test's function when one is set, and otherwise report
// completion.
class FakeServices : public MainServices {
 public:
  explicit FakeServices(platform::MemEnv& env) : env_(env) {}

  void ConvertMessageText() override { calls.push_back("convert messages"); }
  void OpenMessageFile() override { calls.push_back("open messages"); }
  // Moving the current directory here lets the creation test check that FormCreate returns to the
  // directory it started in.
  void ResolveHostEnvironment() override {
    calls.push_back("resolve");
    env_.CreateDirectories("/pcclb/Daten");
    env_.SetCurrentDirectory("/pcclb/Daten");  // as the resolution does
  }
  Text ReadProgPath() override {
    calls.push_back("prog path");
    return prog_path;
  }
  int ReadHostVersion() override {
    calls.push_back("version");
    return version;
  }
  bool OpenHostStorage() override {
    calls.push_back("open storage");
    return storage_ok;
  }
  JobOutcome DatenUmsetzen(JobContext& context) override {
    calls.push_back("run");
    return run ? run(context) : JobOutcome::kCompleted;
  }
  JobOutcome MakeDataBase(JobContext& context) override {
    calls.push_back("import");
    return import ? import(context) : JobOutcome::kCompleted;
  }
  void CloseClubFiles() override { calls.push_back("close club files"); }
  void CloseMappingDatabase() override { calls.push_back("close mapping"); }
  void CloseMessageFile() override { calls.push_back("close messages"); }
  void CloseHostStorage() override { calls.push_back("close storage"); }

  std::vector<std::string> calls;
  Text prog_path = "/pcclb";
  // 327 is the lowest version the start-up checks accept, as the 326 and 327 cases show.
  int version = 327;
  bool storage_ok = true;
  std::function<JobOutcome(JobContext&)> run;
  std::function<JobOutcome(JobContext&)> import;

 private:
  platform::MemEnv& env_;
};

class MainWindowTest : public ::testing::Test {
 protected:
  // Places the host program's executable under the directory ReadProgPath returns, so the
  // fixture's installation check passes.
  void SetUp() override { env_.SetFileBytes("/pcclb/PC-CLB.EXE", "MZ"); }

  void WriteSettings(const std::string& lines) {
    // Prefixes the section header, so callers give only key lines, each ending in CRLF.
    env_.SetFileBytes("/ZOZAziror.ini", "[FUSION]\r\n" + lines);
  }
  // Creation, set-up and the start-up checks, as the window runs them.
  void Start() {
    window_.FormCreate();
    window_.SetUp();
    window_.TimerTimer();
  }
  size_t Count(const std::string& call) const {
    return static_cast<size_t>(std::count(services_.calls.begin(), services_.calls.end(), call));
  }

  platform::MemEnv env_;
  RecordingView view_;
  // Members are built in declaration order, so env_, view_ and services_ exist before window_
  // takes references to them.
  FakeServices services_{env_};
  MainWindow window_{env_, view_, services_};
};

TEST_F(MainWindowTest, CreationKeepsTheStartDirectoryAndConvertsAnExistingMessageText) {
  env_.SetFileBytes("/zozaziror.txt", "1 Text");  // names compare without case
  window_.FormCreate();
  EXPECT_THAT(services_.calls, ElementsAre("convert messages", "open messages", "resolve"));
  // After FormCreate the current directory is the root again, although the resolve step moved it
  // to the data directory.
  EXPECT_EQ(env_.GetCurrentDirectory(), std::string(1, platform::kPathSeparator));

  // A second window over an empty environment finds no message text, so the convert step is
  // skipped and only opening and resolving run.
  platform::MemEnv other;
  FakeServices services(other);
  RecordingView view;
  MainWindow window(other, view, services);
  window.FormCreate();
  EXPECT_THAT(services.calls, ElementsAre("open messages", "resolve"));
}

TEST_F(MainWindowTest, ButtonRowClosesTheGapOfTheHiddenImportButton) {
  struct Case {
    std::string setting;
    bool import_visible;
    int cancel_left;
    int help_left;
  };
  // An absent setting behaves like 0: the import button stays hidden and cancel and help close up
  // to 124 and 240.
  for (const Case& c : {Case{"ALT_NEU_LESEN=0\r\n", false, 124, 240},
                        Case{"", false, 124, 240},
                        Case{"ALT_NEU_LESEN=1\r\n", true, 240, 356}}) {
    platform::MemEnv env;
    env.SetFileBytes("/ZOZAziror.ini", "[FUSION]\r\n" + c.setting);
    FakeServices services(env);
    RecordingView view;
    MainWindow window(env, view, services);
    window.FormCreate();
    window.SetUp();
    EXPECT_EQ(view.visible[MainButton::kImport], c.import_visible) << c.setting;
    EXPECT_EQ(view.left[MainButton::kConvert], 8) << c.setting;
    EXPECT_EQ(view.left[MainButton::kCancel], c.cancel_left) << c.setting;
    EXPECT_EQ(view.left[MainButton::kHelp], c.help_left) << c.setting;
    // SetUp arms the start-up timer once and leaves the window in the checking state until the
    // timer fires.
    EXPECT_THAT(view.armed_timers, ElementsAre(300));
    EXPECT_EQ(window.state(), MainWindow::State::kChecking);
  }
}

TEST_F(MainWindowTest, StartUpChecks) {
  const std::vector<std::string> not_installed = {
      std::string(
"Es wurde keine Installation des Programms PC-CLB gefunden! Eine weitere"_cp),
      std::string("Bearbeitung ist nicht möglich!"_cp), "  ", "Klicken Sie bite auf den Schalter Abbruch."};
  const std::vector<std::string> old_version = {
      std::string("Es wurde keine gültige Version des Programms PC-CLB gefunden!"_cp),
      "Es ist mindestens die Version 3.27.00 der PC-CLB erforderlich.",
      std::string("Eine weitere Bearbeitung ist nicht möglich!"_cp), "  ",
      "Klicken Sie bite auf den Schalter Abbruch."};
  const std::vector<std::string> no_storage = {
      "Die Datenbank konnte nicht initialisiert werden. Eine weitere",
      std::string("Bearbeitung ist nicht möglich!"_cp), "  ",
      "Klicken Sie bite auf den Schalter Abbruch."};
  const std::vector<std::string> invitation = {"Bitte klicken Sie auf den Schalter \"Daten umsetzen.\""};
  struct Case {
    const char* name;
    bool import_mode;
    bool installed;
    int version;
    bool storage_ok;
    std::vector<std::string> lines;
    bool ready;
    bool storage_opened;
  };
  // The cases show the order of checks: installation, then version, then storage, and a failed
  // earlier check leaves storage unopened. Import mode skips the installation and version checks
  // but still needs storage, and when ready it shows no invitation line.
  const Case cases[] = {
      {"not installed", false, false, 327, true, not_installed, false, false},
      {"version 326", false, true, 326, true, old_version, false, false},
      {"version 327", false, true, 327, true, invitation, true, true},
      {"version 3.27.00 reads as 0", false, true, 0, true, old_version, false, false},
      {"storage does not start", false, true, 400, false, no_storage, false, true},
      {"import mode without PC-CLB", true, false, 0, true, {}, true, true},
      {"import mode, storage does not start", true, false, 0, false, no_storage, false, true},
  };
  for (const Case& c : cases) {
    platform::MemEnv env;
    if (c.installed) env.SetFileBytes("/pcclb/pc-clb.exe", "MZ");
    env.SetFileBytes("/ZOZAziror.ini", c.import_mode ? "[FUSION]\r\nALT_NEU_LESEN=1\r\n" : "");
    FakeServices services(env);
    services.version = c.version;
    services.storage_ok = c.storage_ok;
    RecordingView view;
    MainWindow window(env, view, services);
    window.FormCreate();
    window.SetUp();
    window.TimerTimer();
    EXPECT_EQ(view.log.lines, c.lines) << c.name;
    EXPECT_EQ(window.state(), c.ready ? MainWindow::State::kReady : MainWindow::State::kBlocked)
        << c.name;
    EXPECT_EQ(view.enabled[MainButton::kConvert], c.ready) << c.name;
    EXPECT_EQ(view.enabled[MainButton::kImport], c.ready) << c.name;
    EXPECT_TRUE(view.enabled[MainButton::kCancel]) << c.name;
    EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "open storage"),
              c.storage_opened ? 1 : 0)
        << c.name;
    // The timer fires once; a second firing checks nothing again.
    window.TimerTimer();
    EXPECT_EQ(view.log.lines, c.lines) << c.name;
    EXPECT_LE(std::count(services.calls.begin(), services.calls.end(), "open storage"), 1) << c.name;
    // Each firing disarms the timer, hence two disarms for two calls, while the checks themselves
    // ran only on the first.
    EXPECT_EQ(view.timers_disarmed, 2) << c.name;
  }
}

// Before the timer has fired the window is still checking, so neither command reaches the
// services.
TEST_F(MainWindowTest, NoCommandRunsBeforeTheChecksHavePassed) {
  window_.FormCreate();
  window_.SetUp();
  window_.BOKClick();
  window_.BDataBaseClick();
  EXPECT_EQ(Count("run"), 0u);

  // Blocked: PC-CLB missing.
  platform::MemEnv env;
  FakeServices services(env);
  RecordingView view;
  MainWindow window(env, view, services);
  window.FormCreate();
  window.SetUp();
  window.TimerTimer();
  ASSERT_EQ(window.state(), MainWindow::State::kBlocked);
  window.BOKClick();
  EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "run"), 0);
}

TEST_F(MainWindowTest, WhileAJobWorksNoOtherCommandStartsAndTheWindowStays) {
  WriteSettings("ALT_NEU_LESEN=1\r\n");
  Start();
  ASSERT_EQ(window_.state(), MainWindow::State::kReady);
  int inner_runs = 0;
  // Runs inside a job. Every command and close attempt made here must be ignored, which inner_runs
  // and the run and import counts confirm afterwards.
  const auto try_everything = [&](JobContext& context) {
    EXPECT_FALSE(view_.enabled[MainButton::kConvert]);
    EXPECT_FALSE(view_.enabled[MainButton::kImport]);
    // What the user can do while the job lets events be handled.
    window_.BOKClick();
    window_.BDataBaseClick();
    window_.FormKeyDown(WindowKey::kEscape);
    window_.BAbbruchClick();
    EXPECT_FALSE(window_.FormCloseQuery());
    // A close requested by the job itself is not passed on either, so close_requests stays 0
    // below.
    context.view.RequestClose();
    // The job's own enabling of the job buttons waits for its end.
    context.view.SetButtonEnabled(MainButton::kImport, true);
    EXPECT_FALSE(view_.enabled[MainButton::kImport]);
    ++inner_runs;
  };
  // Leaves convert and cancel disabled at its end. After the job the window enables cancel again
  // but keeps convert off.
  services_.run = [&](JobContext& context) {
    try_everything(context);
    // The run has opened the mapping database.
    context.view.SetButtonEnabled(MainButton::kConvert, false);
    context.view.SetButtonEnabled(MainButton::kCancel, false);
    return JobOutcome::kCompletedWithFailures;
  };
  services_.import = [&](JobContext& context) {
    try_everything(context);
    context.view.SetButtonEnabled(MainButton::kCancel, false);
    return JobOutcome::kCompleted;
  };

  // Import runs first. It disabled cancel, yet all three buttons are enabled once it completes.
  window_.BDataBaseClick();
  EXPECT_EQ(window_.last_outcome(), JobOutcome::kCompleted);
  EXPECT_TRUE(view_.enabled[MainButton::kConvert]);
  EXPECT_TRUE(view_.enabled[MainButton::kImport]);
  EXPECT_TRUE(view_.enabled[MainButton::kCancel]);

  window_.BOKClick();
  EXPECT_EQ(window_.last_outcome(), JobOutcome::kCompletedWithFailures);
  EXPECT_EQ(inner_runs, 2);
  EXPECT_EQ(Count("run"), 1u);
  EXPECT_EQ(Count("import"), 1u);
  EXPECT_EQ(view_.close_requests, 0);
  // Converted: "Daten umsetzen" stays disabled, the others are offered.
  EXPECT_FALSE(view_.enabled[MainButton::kConvert]);
  EXPECT_TRUE(view_.enabled[MainButton::kImport]);
  EXPECT_TRUE(view_.enabled[MainButton::kCancel]);
  // With convert disabled, a second click starts no run.
  window_.BOKClick();
  EXPECT_EQ(Count("run"), 1u);

  // After the job Esc and "Abbrechen" ask for the close again.
  window_.FormKeyDown(WindowKey::kEscape);
  window_.BAbbruchClick();
  EXPECT_EQ(view_.close_requests, 2);
}

TEST_F(MainWindowTest, ARefusedRunLeavesTheButtonsAsTheyWere) {
  Start();
  // A refusal leaves the window ready, so the next click runs the job again.
  services_.run = [](JobContext&) { return JobOutcome::kRefused; };
  window_.BOKClick();
  window_.BOKClick();
  EXPECT_EQ(Count("run"), 2u);
  EXPECT_TRUE(view_.enabled[MainButton::kConvert]);
  EXPECT_EQ(window_.last_outcome(), JobOutcome::kRefused);
  // Without import mode the import button does nothing.
  window_.BDataBaseClick();
  EXPECT_EQ(Count("import"), 0u);
}

TEST_F(MainWindowTest, TheSetUpRunsOnceAndNeverClearsTheLogAgain) {
  env_.SetFileBytes("/ZOZAzirorHinweis.txt", "Hinweis 1\r\nHinweis 2\r\n");
  WriteSettings("BANK_NAME=Neue Bank eG\r\n");
  Start();
  services_.run = [](JobContext& context) {
    context.log.AddFailure("Ein Datensatz konnte nicht geschrieben werden.");
    return JobOutcome::kCompletedWithFailures;
  };
  window_.BOKClick();
  // Snapshot of the log after the run, to compare once SetUp and the timer are repeated.
  const std::vector<Text> log = view_.log.lines;
  // Activated again, e.g. after the password dialog closed.
  WriteSettings("BANK_NAME=Andere Bank\r\n");
  window_.SetUp();
  window_.TimerTimer();
  EXPECT_EQ(view_.log.lines, log);
  EXPECT_EQ(view_.log.clears, 1);
  EXPECT_THAT(view_.hint_area.lines, ElementsAre("Hinweis 1", "Hinweis 2"));
  EXPECT_THAT(view_.headers, ElementsAre("Umsetzen der Kontodaten nach der Ridedi der Neue Bank eG"));
  EXPECT_EQ(window_.settings().new_bank_name, "Neue Bank eG");
  EXPECT_THAT(view_.armed_timers, ElementsAre(300));
}

TEST_F(MainWindowTest, KeysAndHelp) {
  Start();
  window_.FormKeyDown(WindowKey::kF1);
  window_.BHilfeClick();
  // Keys other than F1 and Escape are ignored.
  window_.FormKeyDown(WindowKey::kOther);
  EXPECT_EQ(view_.help_opened, 2);
  EXPECT_EQ(view_.close_requests, 0);
  window_.FormKeyDown(WindowKey::kEscape);
  EXPECT_EQ(view_.close_requests, 1);
}

TEST_F(MainWindowTest, ClosingOrder) {
  Start();
  services_.calls.clear();
  const int pending = view_.pending_event_calls;
  // Agreeing to close processes pending events once, shows the busy cursor and closes help, all
  // within this call.
  EXPECT_TRUE(window_.FormCloseQuery());
  EXPECT_EQ(view_.pending_event_calls, pending + 1);
  EXPECT_THAT(view_.busy_cursor, ElementsAre(true));
  EXPECT_EQ(view_.help_closed, 1);
  // Calling FormClose twice closes everything once, in the order club files, mapping database,
  // messages, storage.
  window_.FormClose();
  window_.FormClose();
  EXPECT_THAT(services_.calls,
              ElementsAre("close club files", "close mapping", "close messages", "close storage"));
}

// RunLog keeps at most kLinesKept lines. Bound drops the oldest ordinary lines, never failures,
// and rewrites the area only when something is dropped.
TEST(RunLogTest, TheBoundDropsTheOldestOrdinaryLinesOnly) {
  CountingSink area;
  RunLog log(area);
  log.AddFailure("failure 0");
  for (int i = 1; i < 15000; ++i) {
    if (i == 3000) {
      log.AddFailure("failure 3000");
    } else {
      log.AddLine("line " + std::to_string(i));
    }
  }
  log.Bound();  // 15000 lines: not more than the bound
  EXPECT_EQ(log.LineCount(), 15000u);
  EXPECT_EQ(area.replacements, 0);
  log.AddLine("line 15000");

  log.Bound();
  ASSERT_EQ(log.LineCount(), RunLog::kLinesKept);
  EXPECT_EQ(area.replacements, 1);
  ASSERT_EQ(area.lines.size(), RunLog::kLinesKept);
  EXPECT_EQ(area.lines[0], "failure 0");
  EXPECT_EQ(area.lines[1], "failure 3000");  // all ordinary lines before it dropped
  EXPECT_EQ(area.lines[2], "line 5003");
  EXPECT_EQ(area.lines.back(), "line 15000");
  EXPECT_EQ(log.FailureCount(), 2u);

  // A log of failures only keeps every one of them.
  CountingSink failures_area;
  RunLog failures(failures_area);
  // 15001 failures exceed the bound, but with no ordinary line to drop, all of them stay and the
  // area keeps every line.
  for (int i = 0; i < 15001; ++i) failures.AddFailure("failure");
  failures.Bound();
  EXPECT_EQ(failures.LineCount(), 15001u);
  EXPECT_EQ(failures_area.lines.size(), 15001u);
  // Clear resets the failure count and empties the area as well.
  failures.Clear();
  EXPECT_EQ(failures.FailureCount(), 0u);
  EXPECT_THAT(failures_area.lines, IsEmpty());
}

}  // namespace
}  // namespace zoz::app
