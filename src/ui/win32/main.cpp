// ZOZAziror.exe: the native Windows program. Creates the main window over
// the main window's logic and runs its message loop; with --self-test the
// program drives itself from a script (see self_test.h).
#include "platform/win32/windows_api.h"

#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/tool_services.h"
#include "platform/env.h"
#include "platform/win32/windows_api.h"
#include "ui/win32/dpi.h"
#include "ui/win32/fusion_window.h"
#include "ui/win32/self_test.h"

namespace zoz::win32ui {
namespace {

// The window's events handed to the logic.
class PresenterEvents final : public MainWindowEvents {
 public:
  // Only a reference is held, so the presenter must outlive this object; in Main, events is
  // declared after the presenter and is therefore destroyed first.
  explicit PresenterEvents(app::MainWindow& presenter) : presenter_(presenter) {}

  void FormCreate() override { presenter_.FormCreate(); }
  void SetUp() override { presenter_.SetUp(); }
  void TimerTimer() override { presenter_.TimerTimer(); }
  // Each of the four buttons maps to its own presenter handler; any other value does nothing.
  void ButtonClick(app::MainButton button) override {
    switch (button) {
      case app::MainButton::kConvert: presenter_.BOKClick(); break;
      case app::MainButton::kImport: presenter_.BDataBaseClick(); break;
      case app::MainButton::kCancel: presenter_.BAbbruchClick(); break;
      case app::MainButton::kHelp: presenter_.BHilfeClick(); break;
    }
  }
  void FormKeyDown(unsigned key) override {
    // Only Esc and F1 are told apart; every other key reaches the logic as kOther.
    presenter_.FormKeyDown(key == kKeyEscape ? app::WindowKey::kEscape
                           : key == kKeyF1   ? app::WindowKey::kF1
                                             : app::WindowKey::kOther);
  }
  bool FormCloseQuery() override { return presenter_.FormCloseQuery(); }
  void FormClose() override { presenter_.FormClose(); }

 private:
  app::MainWindow& presenter_;
};

// The self-test options from the command line; nothing when the switch is
// absent. Other arguments stay for PC-CLB's data-directory switch.
std::unique_ptr<SelfTestOptions> SelfTestArguments() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) return nullptr;
  std::unique_ptr<SelfTestOptions> options;
  // The loop starts at 1 to skip the program name, and each switch needs a following value, so a
  // switch given as the last argument is ignored.
  for (int i = 1; i + 1 < count; ++i) {
    const std::wstring arg = args[i];
    if (arg == L"--self-test") {
      if (options == nullptr) options = std::make_unique<SelfTestOptions>();
      // ++i consumes the value so it is not read as a switch: "--timeout 30 --self-test s.txt"
      // gives a timeout of 30 and the script s.txt.
      options->script = args[++i];
    } else if (arg == L"--shots") {
      if (options == nullptr) options = std::make_unique<SelfTestOptions>();
      options->shots_directory = args[++i];
    } else if (arg == L"--timeout") {
      if (options == nullptr) options = std::make_unique<SelfTestOptions>();
      // _wtoi yields 0 for text that is not a number.
      options->timeout_seconds = _wtoi(args[++i]);
    }
  }
  LocalFree(args);
  // --shots or --timeout without --self-test yields no options, so the program runs normally.
  if (options != nullptr && options->script.empty()) options.reset();
  return options;
}

int Main(HINSTANCE instance, int show_command) {
  BecomeDpiAware();
  platform::Env& env = *platform::Env::Default();
  app::ToolServices services(env, app::ToolOptions{env.CommandLineArgs(), {}});
  // Locals are destroyed in reverse order, so events goes first, then the presenter, and the
  // window last.
  FusionWindow window(instance);
  app::MainWindow presenter(env, window, services);
  PresenterEvents events(presenter);

  std::unique_ptr<SelfTest> self_test;
  if (std::unique_ptr<SelfTestOptions> options = SelfTestArguments()) {
    self_test = std::make_unique<SelfTest>(window, *options);
    window.SetObserver(self_test.get());
  }
  // When the window cannot be created, the program exits with 1 and the self-test never starts.
  if (!window.Create(&events, show_command)) return 1;
  if (self_test != nullptr) self_test->Start();
  const int code = window.Run();
  // During a self-test, the test's exit code replaces the message loop's.
  return self_test != nullptr ? self_test->ExitCode() : code;
}

}  // namespace
}  // namespace zoz::win32ui

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  return zoz::win32ui::Main(instance, show_command);
}
