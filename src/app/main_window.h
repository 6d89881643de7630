// The main window's logic, over the abstract MainView: what is prepared when
// the window is created, the start-up checks, which commands are offered, the
// two jobs (the conversion run and the old-new import) and the orderly close.
// The console front end and the native window drive the same presenter; the
// jobs and the host storage lie behind MainServices, so that tests can
// replace them.
//
// States and buttons ("Daten umsetzen", "Alt-Neu erzeug.", "Abbrechen"):
//
//   state       entered when                       convert    import     cancel
//   ---------   --------------------------------   --------   --------   --------
//   checking    set-up done, timer armed           enabled    enabled*   enabled
//   blocked     a start-up check failed            disabled   disabled   enabled
//   ready       every start-up check passed        enabled    enabled*   enabled
//   busy        a job works                        disabled   disabled   as the job sets it
//   after a job the buttons return to what the job left them at: the run
//   disables "Daten umsetzen" for good once it has opened the mapping
//   database (or failed to), and "Abbrechen" is enabled again.
//   (* visible only in import mode; without it "Abbrechen" and "&Hilfe"
//   move left into the gap.)
//
// Rules that hold throughout:
//  1. No command runs before the start-up checks have passed, and none while
//     a job works: clicks on "Daten umsetzen" and "Alt-Neu erzeug." are
//     ignored then, Esc is ignored and a close is refused until the job ends.
//  2. The set-up runs once per program run; the start-up checks and the
//     start of the host storage run once.
//  3. The log is never emptied behind the user's back: only a job the user
//     started clears it, and its bound (RunLog) drops the oldest ordinary
//     lines, never a failure line.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "app/main_view.h"
#include "app/run_log.h"
#include "app/settings.h"
#include "common/cp1252.h"
#include "common/text.h"
#include "platform/env.h"

namespace zoz::app {

inline constexpr std::string_view kWindowTitle = "Fusionsprogramm für die PC-CLB"_cp;
inline constexpr std::string_view kHelpFileName = "ZOZAziror.chm"_cp;
inline constexpr std::string_view kMessageTextFileName = "ZOZAziror.TXT"_cp;
inline constexpr std::string_view kHostProgramFileName = "pc-clb.exe"_cp;
// The oldest version of PC-CLB that the tool works with: 3.27.00.
inline constexpr int kMinimumHostVersion = 327;
// Delay between the set-up and the start-up checks.
inline constexpr int kStartUpDelayMs = 300;

// How a job ended.
enum class JobOutcome {
  kNone,                   // no job has run
  kCompleted,              // done, nothing failed
  kCompletedWithFailures,  // done, with failures in the log
  kRefused,                // did not start its work (checks, authorisation,
                           // mapping database, file not chosen)
};

// What a job works with. view is the window as the job may use it: its log
// is the run log, its buttons "Daten umsetzen" and "Alt-Neu erzeug." stay
// disabled while the job works (what the job sets is applied when it ends),
// and it cannot close the window meanwhile.
struct JobContext {
  MainView& view;
  RunLog& log;
  const Settings& settings;
};

// The work behind the window, provided by the tool (and by tests).
class MainServices {
 public:
  virtual ~MainServices() = default;

  // Creation: converts the message text file into the message file (called
  // only when the text file exists), opens the message file, resolves
  // PC-CLB's environment (which may change the current directory; the
  // window puts the directory back).
  virtual void ConvertMessageText() = 0;
  virtual void OpenMessageFile() = 0;
  virtual void ResolveHostEnvironment() = 0;

  // Start-up checks: PC-CLB's program directory and version (first three
  // characters of the registered version as a number), and the start of
  // the storage engine for PC-CLB's files.
  virtual Text ReadProgPath() = 0;
  virtual int ReadHostVersion() = 0;
  virtual bool OpenHostStorage() = 0;

  // The two jobs.
  virtual JobOutcome DatenUmsetzen(JobContext& context) = 0;
  virtual JobOutcome MakeDataBase(JobContext& context) = 0;

  // Closing, called in this order.
  virtual void CloseClubFiles() = 0;  // member fileblock, then item fileblock
  virtual void CloseMappingDatabase() = 0;
  virtual void CloseMessageFile() = 0;
  virtual void CloseHostStorage() = 0;
};

enum class WindowKey { kEscape, kF1, kOther };

class MainWindow {
 public:
  enum class State { kCreated, kChecking, kBlocked, kReady };

  // All three must outlive the window.
  MainWindow(platform::Env& env, MainView& view, MainServices& services);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The window was created: message file, PC-CLB's environment (the
  // current directory is kept), the button positions as laid out.
  void FormCreate();
  // The window became active: the first call reads the settings, clears
  // both text areas, shows the hint text and the header, arms the start-up
  // timer and closes the gap of a hidden import button; later calls do
  // nothing.
  void SetUp();
  // The start-up checks, once; a second firing does nothing.
  void TimerTimer();

  void BOKClick();        // "Daten umsetzen": the conversion run
  void BDataBaseClick();  // "Alt-Neu erzeug.": the import
  void BAbbruchClick();   // "Abbrechen": asks the view to close
  void BHilfeClick();     // "&Hilfe"
  // Esc closes (not while a job works), F1 opens the help.
  void FormKeyDown(WindowKey key);

  // Whether the window may close: not while a job works. Otherwise lets
  // pending events be handled, shows the busy cursor, closes the help.
  bool FormCloseQuery();
  // Closes the club files, the mapping database and the message file and
  // stops the host storage; once.
  void FormClose();

  State state() const { return state_; }
  bool busy() const { return busy_; }
  // How the last job ended.
  JobOutcome last_outcome() const { return last_outcome_; }
  const Settings& settings() const { return settings_; }
  RunLog& log() { return log_; }

 private:
  class JobView;

  // Runs job with both job buttons disabled and the close refused.
  void RunJob(JobOutcome (MainServices::*job)(JobContext&));
  // Writes the lines of a failed start-up check and blocks the commands.
  void Block(std::initializer_list<std::string_view> lines);
  void ApplyButtons();
  bool CommandsOffered() const { return state_ == State::kReady && !busy_; }

  platform::Env& env_;
  MainView& view_;
  MainServices& services_;
  RunLog log_;
  Settings settings_;
  State state_ = State::kCreated;
  bool set_up_ = false;
  bool checked_ = false;
  bool closed_ = false;
  bool busy_ = false;
  // Enabled state of "Daten umsetzen" and "Alt-Neu erzeug." outside jobs.
  bool convert_enabled_ = true;
  bool import_enabled_ = true;
  JobOutcome last_outcome_ = JobOutcome::kNone;
  // Left edges as laid out: "Alt-Neu erzeug.", "Abbrechen", "&Hilfe".
  int import_left_ = 0;
  int cancel_left_ = 0;
  int help_left_ = 0;
};

}  // namespace zoz::app
