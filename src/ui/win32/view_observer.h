// What the self-test mode watches of the window beyond its controls: the
// modal dialogs as they open and close, and the things that leave no trace
// in a control (beep, cursor, help). The window works without one.
#pragma once

#include <string>

namespace zoz::win32ui {

enum class DialogKind { kMessageBox, kPassword, kFile };

class ViewObserver {
 public:
  virtual ~ViewObserver() = default;
  // A modal dialog of kind is about to run its own message loop.
  virtual void DialogOpening(DialogKind kind) = 0;
  virtual void DialogClosed(DialogKind kind) = 0;
  // One line (UTF-8) on something the window did: "beep", "help opened" …
  virtual void Event(const std::string& line) = 0;
};

}  // namespace zoz::win32ui
