// The self-test mode: the program drives its own window from a script,
// answers its own dialogs and reports on standard output (UTF-8) what the
// window showed, so that tests run the real window.
//
//   ZOZAziror.exe --self-test SCRIPT [--shots DIRECTORY] [--timeout SECONDS]
//
// The script holds one command a line (blank lines and lines starting with
// '#' are skipped). Commands run one after the other, each once the window
// is idle: no modal dialog open and no earlier command still working.
//
//   wait-ready            until the start-up checks have run
//   wait MS               lets MS milliseconds pass
//   click BUTTON          clicks convert, import, cancel or help, as a user
//                         would: a disabled or hidden button takes no click
//                         (reported)
//   key KEY [TARGET]      presses esc, f1 or enter in the window, or in its
//                         text area hint or log (the focus goes there first)
//   box ANSWER            answers the next message box: ok, yes or no
//   password TEXT         types TEXT into the next password dialog and
//                         presses Enter
//   password-cancel       presses Esc in the next password dialog
//   password-shot NAME    takes a picture of the next password dialog
//                         (NAME.bmp in the shots directory) once typed
//   file PATH             names PATH in the next file-open dialog, then OK
//   file-cancel           cancels the next file-open dialog
//   then-close            asks the window to close right after answering
//                         the next dialog, while the work that showed it
//                         still runs
//   shot NAME             takes a picture of the main window
//   report                writes the window's state
//   echo TEXT             writes TEXT
//   close                 asks the window to close (as its close box)
//
// Answers are queued: give them before the command that opens the dialog.
// When the script ends with the window still open, the window is closed.
//
// Report lines: "header: …", "hint: …" and "log: …" per line of the text
// areas, "progress: N", "button NAME: TEXT, enabled|disabled,
// shown|hidden at LEFT" (LEFT at 96 dpi), "client: W x H at 96 dpi (D
// dpi)", "pixels NAME: LEFT,TOP WIDTHxHEIGHT" (as on the screen),
// "cursor: …", "help: open|closed"; the events "box caption: …", "box text: …" per line, "box buttons:
// …", "box icon: …", "box answered: …", "password dialog: …", "file dialog:
// …", "beep", "cursor busy|normal", "help opened", "help closed", "window
// closed", and "self-test failed: …" for what the script did not foresee.
//
// The exit code: 0 when the script ran to its end and every dialog was
// answered as foreseen; 1 otherwise; 2 when the time ran out.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/win32/windows_api.h"
#include "ui/win32/fusion_window.h"
#include "ui/win32/view_observer.h"

namespace zoz::win32ui {

struct SelfTestOptions {
  std::wstring script;
  std::wstring shots_directory;  // empty: the current directory
  int timeout_seconds = 60;
};

class SelfTest final : public ViewObserver {
 public:
  // Reads the script; Failed() tells when it cannot be read.
  SelfTest(FusionWindow& window, SelfTestOptions options);
  ~SelfTest() override;
  SelfTest(const SelfTest&) = delete;
  SelfTest& operator=(const SelfTest&) = delete;

  // Starts driving the window (its first step comes from the message loop).
  void Start();
  int ExitCode() const;

  void DialogOpening(DialogKind kind) override;
  void DialogClosed(DialogKind kind) override;
  void Event(const std::string& line) override;

 private:
  struct Answer {
    std::string verb;  // ok, yes, no, type, cancel, name
    std::string text;  // UTF-8: what to type or the file's name
    std::string shot;  // picture to take before answering
  };

  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
  void Step();
  void RunCommand(const std::string& line);
  bool AnswerOpenDialog();
  void AnswerMessageBox(HWND box);
  void AnswerPassword(HWND dialog);
  void AnswerFile(HWND dialog);
  void Report();
  void Fail(const std::string& why);
  void Print(const std::string& line);
  std::wstring ShotPath(const std::string& name) const;

  FusionWindow& window_;
  SelfTestOptions options_;
  std::vector<std::string> commands_;
  std::size_t next_ = 0;
  std::deque<Answer> boxes_, passwords_, files_;
  std::string next_password_shot_;
  bool close_after_answer_ = false;
  int open_dialogs_ = 0;
  DialogKind open_kind_ = DialogKind::kMessageBox;
  HWND answered_ = nullptr;  // the dialog answered last, until it closes
  bool in_command_ = false;
  bool wait_ready_ = false;
  ULONGLONG wait_until_ = 0;
  bool failed_ = false;
  bool finished_ = false;
  ULONGLONG deadline_ = 0;
  UINT_PTR timer_ = 0;
};

}  // namespace zoz::win32ui
