/*
 * Drives the main window through creation, set-up, a delayed one-time start-up check, the two jobs
 * and a single close. FormCreate records the laid-out button positions that SetUp uses to close
 * the gap left by a hidden import button. SetUp arms the timer whose TimerTimer runs the checks
 * and moves the state to ready or, through Block, to blocked. Clicks run a job only when the state
 * is ready and no job works. RunJob hands the job a JobView, so the job's changes to the two job
 * buttons land in convert_enabled_ and import_enabled_ and reach the real view only when the job
 * returns.
 */
#include "app/main_window.h"

#include <initializer_list>

#include "common/system.h"

namespace zoz::app {
namespace {

constexpr std::string_view kNotInstalled1 =
    "Es wurde keine Installation des Programms PC-CLB gefunden! Eine weitere"_cp;
constexpr std::string_view kNotInstalled2 = "Bearbeitung ist nicht möglich!"_cp;
constexpr std::string_view kOldVersion1 =
    "Es wurde keine gültige Version des Programms PC-CLB gefunden!"_cp;
constexpr std::string_view kOldVersion2 =
    "Es ist mindestens die Version 3.27.00 der PC-CLB erforderlich."_cp;
constexpr std::string_view kOldVersion3 = "Eine weitere Bearbeitung ist nicht möglich!"_cp;
constexpr std::string_view kNoStorage1 =
    "Die Datenbank konnte nicht initialisiert werden. Eine weitere"_cp;
constexpr std::string_view kNoStorage2 = "Bearbeitung ist nicht möglich!"_cp;
constexpr std::string_view kLeaveHint = "Klicken Sie bite auf den Schalter Abbruch."_cp;
constexpr std::string_view kInvitation = "Bitte klicken Sie auf den Schalter \"Daten umsetzen.\""_cp;

}  // namespace

// The window as a job sees it: the run log as its log, the two job buttons
// kept disabled until the job ends, no close while it works.
class MainWindow::JobView : public MainView {
 public:
  explicit JobView(MainWindow& window) : w_(window), view_(window.view_) {}

  LineSink& HintArea() override { return view_.HintArea(); }
  // The job logs into the window's RunLog rather than the view's raw log area, so the RunLog's
  // bound applies to job output.
  LineSink& Log() override { return w_.log_; }
  void SetHeader(const Text& text) override { view_.SetHeader(text); }
  void SetProgress(int percent) override { view_.SetProgress(percent); }
  // Changes to the two job buttons are only recorded here; the real buttons stay disabled until
  // RunJob calls ApplyButtons. Every other button passes straight through.
  void SetButtonEnabled(MainButton button, bool enabled) override {
    switch (button) {
      case MainButton::kConvert: w_.convert_enabled_ = enabled; break;
      case MainButton::kImport: w_.import_enabled_ = enabled; break;
      default: view_.SetButtonEnabled(button, enabled); break;
    }
  }
  void SetButtonVisible(MainButton button, bool visible) override {
    view_.SetButtonVisible(button, visible);
  }
  int ButtonLeft(MainButton button) const override { return view_.ButtonLeft(button); }
  void SetButtonLeft(MainButton button, int left) override { view_.SetButtonLeft(button, left); }
  int MessageBox(const Text& caption, const Text& text, BoxKind kind, bool second_default) override {
    return view_.MessageBox(caption, text, kind, second_default);
  }
  bool AskPassword(Text& entered) override { return view_.AskPassword(entered); }
  bool ChooseFile(const Text& title, const Text& filter, Text& chosen) override {
    return view_.ChooseFile(title, filter, chosen);
  }
  void SetBusyCursor(bool busy) override { view_.SetBusyCursor(busy); }
  void Beep() override { view_.Beep(); }
  void OpenHelp() override { view_.OpenHelp(); }
  void CloseHelp() override { view_.CloseHelp(); }
  void ProcessPendingEvents() override { view_.ProcessPendingEvents(); }
  void ArmTimer(int ms) override { view_.ArmTimer(ms); }
  void DisarmTimer() override { view_.DisarmTimer(); }
  void RequestClose() override {}  // the window stays while the job works

 private:
  MainWindow& w_;
  MainView& view_;
};

MainWindow::MainWindow(platform::Env& env, MainView& view, MainServices& services)
    : env_(env), view_(view), services_(services), log_(view.Log()) {}

MainWindow::~MainWindow() = default;

void MainWindow::FormCreate() {
  // Saved before the services run, because ResolveHostEnvironment may change the current
  // directory.
  const std::string start_directory = env_.GetCurrentDirectory();
  if (FileExists(env_, kMessageTextFileName)) services_.ConvertMessageText();
  services_.OpenMessageFile();
  services_.ResolveHostEnvironment();
  // The settings, hint and message files are looked up where the tool was
  // started, whatever the resolution made current.
  env_.SetCurrentDirectory(start_directory);
  // Read here, before SetUp can move any button, so these are the positions as laid out.
  import_left_ = view_.ButtonLeft(MainButton::kImport);
  cancel_left_ = view_.ButtonLeft(MainButton::kCancel);
  help_left_ = view_.ButtonLeft(MainButton::kHelp);
}

void MainWindow::SetUp() {
  if (set_up_) return;
  set_up_ = true;
  settings_ = ReadSettings(env_);
  log_.Clear();
  view_.HintArea().Clear();
  ShowHintText(env_, view_.HintArea());
  view_.SetHeader(HeaderText(settings_));
  state_ = State::kChecking;
  view_.ArmTimer(kStartUpDelayMs);
  const bool import_mode = settings_.ImportModeOn();
  view_.SetButtonVisible(MainButton::kImport, import_mode);
  // Without import mode each button moves one slot left: "Abbrechen" takes the import button's
  // left edge and "&Hilfe" takes that of "Abbrechen".
  view_.SetButtonLeft(MainButton::kCancel, import_mode ? cancel_left_ : import_left_);
  view_.SetButtonLeft(MainButton::kHelp, import_mode ? help_left_ : cancel_left_);
}

void MainWindow::TimerTimer() {
  view_.DisarmTimer();
  // A firing before SetUp is also ignored, and checked_ makes the checks run at most once.
  if (checked_ || !set_up_) return;
  checked_ = true;
  const bool import_mode = settings_.ImportModeOn();
  const Text program = AddBackslash(services_.ReadProgPath()) + Text(kHostProgramFileName);
  // In import mode a missing or outdated PC-CLB does not block, but the host storage must still
  // open.
  if (!FileExists(env_, program) && !import_mode) {
    return Block({kNotInstalled1, kNotInstalled2, kParagraphLine, kLeaveHint});
  }
  // A registered version 3.26.xx reads as 326, which is below 327 and blocks outside import mode.
  if (services_.ReadHostVersion() < kMinimumHostVersion && !import_mode) {
    return Block({kOldVersion1, kOldVersion2, kOldVersion3, kParagraphLine, kLeaveHint});
  }
  if (!services_.OpenHostStorage()) {
    return Block({kNoStorage1, kNoStorage2, kParagraphLine, kLeaveHint});
  }
  if (!import_mode) log_.AddLine(Text(kInvitation));
  state_ = State::kReady;
}

void MainWindow::Block(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) {
    // The paragraph marker becomes a paragraph break. Every other line is written as a failure,
    // which the log's bound never drops.
    if (line == kParagraphLine) {
      log_.Paragraph();
    } else {
      log_.AddFailure(Text(line));
    }
  }
  // Clearing the flags, not just the buttons, keeps both commands disabled through any later
  // ApplyButtons.
  convert_enabled_ = false;
  import_enabled_ = false;
  ApplyButtons();
  state_ = State::kBlocked;
}

void MainWindow::ApplyButtons() {
  view_.SetButtonEnabled(MainButton::kConvert, convert_enabled_);
  view_.SetButtonEnabled(MainButton::kImport, import_enabled_);
}

void MainWindow::RunJob(JobOutcome (MainServices::*job)(JobContext&)) {
  busy_ = true;
  // The real buttons are disabled directly, since the job's JobView only writes the flags.
  view_.SetButtonEnabled(MainButton::kConvert, false);
  view_.SetButtonEnabled(MainButton::kImport, false);
  JobView job_view(*this);
  JobContext context{job_view, log_, settings_};
  // Calls the chosen member function on the services; the window stays busy until it returns.
  last_outcome_ = (services_.*job)(context);
  busy_ = false;
  // "Abbrechen" is enabled again whatever the job set it to; the job buttons take the flags the
  // job left.
  view_.SetButtonEnabled(MainButton::kCancel, true);
  ApplyButtons();
}

void MainWindow::BOKClick() {
  // convert_enabled_ stays false once a job has disabled "Daten umsetzen" for good.
  if (!CommandsOffered() || !convert_enabled_) return;
  RunJob(&MainServices::DatenUmsetzen);
}

void MainWindow::BDataBaseClick() {
  // Import mode is also required, since the import button is hidden without it.
  if (!CommandsOffered() || !import_enabled_ || !settings_.ImportModeOn()) return;
  RunJob(&MainServices::MakeDataBase);
}

void MainWindow::BAbbruchClick() {
  // Esc also lands here, so while a job works neither closes the window.
  if (!busy_) view_.RequestClose();
}

void MainWindow::BHilfeClick() { view_.OpenHelp(); }

void MainWindow::FormKeyDown(WindowKey key) {
  switch (key) {
    case WindowKey::kEscape:
      BAbbruchClick();
      break;
    case WindowKey::kF1:
      view_.OpenHelp();
      break;
    case WindowKey::kOther:
      break;
  }
}

bool MainWindow::FormCloseQuery() {
  // Refusing while busy keeps a close from running FormClose in the middle of a job.
  if (busy_) return false;
  view_.ProcessPendingEvents();
  view_.SetBusyCursor(true);
  view_.CloseHelp();
  return true;
}

void MainWindow::FormClose() {
  // closed_ makes a second call do nothing. The services are closed in the order that MainServices
  // requires.
  if (closed_) return;
  closed_ = true;
  services_.CloseClubFiles();
  services_.CloseMappingDatabase();
  services_.CloseMessageFile();
  services_.CloseHostStorage();
}

}  // namespace zoz::app
