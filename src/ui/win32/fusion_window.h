// TFusion, the main window: the native view of the main window's logic.
//
// It lays out its controls from app/window_layout.h, scaled to the density
// of the monitor it is on, and lays them out anew when it moves to another
// one (WM_DPICHANGED). Button positions that the logic reads and sets are
// in pixels at 96 dpi, so the logic never sees the density.
//
// Keys: the message loop previews Esc and F1 for the window and all its
// controls (the text areas included) and hands them to FormKeyDown; Enter
// on a button, and anywhere else the dialog manager takes it, clicks the
// default button "Daten umsetzen".
//
// Work that a click or the timer starts runs inside the window's handler
// and lets the window breathe through ProcessPendingEvents. A close asked
// for during such work waits until the work has returned: the logic's
// state is never torn down under a running conversion or import.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "app/main_view.h"
#include "platform/win32/windows_api.h"
#include "ui/win32/help_window.h"
#include "ui/win32/main_window_events.h"
#include "ui/win32/view_observer.h"

namespace zoz::win32ui {

// The Win32 class name of the main window.
inline constexpr wchar_t kMainWindowClass[] = L"TFusion";

class FusionWindow final : public app::MainView {
 public:
  explicit FusionWindow(HINSTANCE instance);
  ~FusionWindow() override;
  FusionWindow(const FusionWindow&) = delete;
  FusionWindow& operator=(const FusionWindow&) = delete;

  // Creates the window and its controls, calls FormCreate, shows the
  // window centred on its screen and calls SetUp. False when the window
  // cannot be created.
  bool Create(MainWindowEvents* events, int show_command);
  // Runs the message loop until the window is gone; the program's exit code.
  int Run();
  // For the self-test: may be null.
  void SetObserver(ViewObserver* observer) { observer_ = observer; }

  HWND handle() const { return window_; }
  HWND ButtonHandle(app::MainButton button) const;
  HWND HintHandle() const { return hint_.handle(); }
  HWND LogHandle() const { return log_.handle(); }
  // Read back from the controls, Windows-1252.
  Text HeaderShown() const;
  std::vector<Text> HintLines() const { return hint_.Lines(); }
  std::vector<Text> LogLines() const { return log_.Lines(); }
  int ProgressShown() const;
  bool ButtonEnabled(app::MainButton button) const;
  bool ButtonVisible(app::MainButton button) const;
  bool Busy() const { return busy_; }
  bool TimerArmed() const { return timer_armed_; }
  // Whether a click, key or timer handler is running (work in progress).
  bool Working() const { return handler_depth_ > 0; }
  bool HelpShown() const { return help_.Shown(); }

  // MainView
  app::LineSink& HintArea() override { return hint_; }
  app::LineSink& Log() override { return log_; }
  void SetHeader(const Text& text) override;
  void SetProgress(int percent) override;
  void SetButtonEnabled(app::MainButton button, bool enabled) override;
  void SetButtonVisible(app::MainButton button, bool visible) override;
  int ButtonLeft(app::MainButton button) const override;
  void SetButtonLeft(app::MainButton button, int left) override;
  int MessageBox(const Text& caption, const Text& text, app::BoxKind kind,
                 bool second_default) override;
  bool AskPassword(Text& entered) override;
  bool ChooseFile(const Text& title, const Text& filter, Text& chosen) override;
  void SetBusyCursor(bool busy) override;
  void Beep() override;
  void OpenHelp() override;
  void CloseHelp() override;
  void ProcessPendingEvents() override;
  void ArmTimer(int ms) override;
  void DisarmTimer() override;
  void RequestClose() override;

 private:
  // A read-only multi-line edit control taking whole lines.
  class TextArea final : public app::LineSink {
   public:
    void Attach(HWND edit) { edit_ = edit; }
    HWND handle() const { return edit_; }
    void AddLine(const Text& line) override;
    void Clear() override;
    void ScrollToTop() override;
    std::vector<Text> Lines() const;

   private:
    HWND edit_ = nullptr;
    std::size_t lines_ = 0;
  };

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void CreateControls();
  // Positions every control and sets the fonts for the current density.
  void Layout();
  void Activated();
  // Handles a message of any loop of the window's thread; false when it was
  // taken here (a previewed key, a dialog-manager key).
  bool Translate(MSG& message);
  void Close();
  // Runs a handler of the logic, counting the depth of nested work.
  template <typename F>
  void Work(F&& handler);
  void Note(const std::string& line) const;

  HINSTANCE instance_;
  HWND window_ = nullptr;
  MainWindowEvents* events_ = nullptr;
  ViewObserver* observer_ = nullptr;
  int dpi_ = 96;
  HFONT font_ = nullptr;
  HFONT header_font_ = nullptr;
  HBRUSH text_background_ = nullptr;
  HWND header_group_ = nullptr, header_ = nullptr;
  HWND hint_group_ = nullptr, log_group_ = nullptr, progress_group_ = nullptr;
  HWND progress_ = nullptr;
  std::array<HWND, 4> buttons_{};
  // Left edges of the buttons at 96 dpi, as the logic last set them.
  std::array<int, 4> button_lefts_{};
  TextArea hint_;
  TextArea log_;
  HelpWindow help_;
  bool set_up_done_ = false;
  bool timer_armed_ = false;
  bool busy_ = false;
  int handler_depth_ = 0;
  bool close_pending_ = false;
  bool closing_ = false;
};

}  // namespace zoz::win32ui
