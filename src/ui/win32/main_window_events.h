// What the main window reports to the logic behind it: its life cycle, the
// start-up timer, the four buttons and the keys it previews. The window
// calls these from its one thread, the logic answers through MainView.
#pragma once

#include "app/main_view.h"

namespace zoz::win32ui {

class MainWindowEvents {
 public:
  virtual ~MainWindowEvents() = default;

  // The window and its controls exist; it is not shown yet.
  virtual void FormCreate() = 0;
  // The window became active for the first time.
  virtual void SetUp() = 0;
  // The one-shot timer of MainView::ArmTimer fired (it is disarmed already).
  virtual void TimerTimer() = 0;
  virtual void ButtonClick(app::MainButton button) = 0;
  // A key pressed anywhere in the window, its text areas included: the
  // virtual-key code, for now Esc (0x1B) and F1 (0x70).
  virtual void FormKeyDown(unsigned key) = 0;
  // A close was asked for; true lets it happen. FormClose follows, then the
  // window is gone.
  virtual bool FormCloseQuery() = 0;
  virtual void FormClose() = 0;
};

inline constexpr unsigned kKeyEscape = 0x1B;
inline constexpr unsigned kKeyF1 = 0x70;

}  // namespace zoz::win32ui
