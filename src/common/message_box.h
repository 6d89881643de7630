// What the numbered messages need of a window: a modal message box and the
// system beep. The main window's view derives from it; tests record it.
// Every text is Windows-1252.
#pragma once

#include "common/text.h"

namespace zoz {

// Results of a message box, as the platform reports them.
inline constexpr int kBoxOk = 1;
inline constexpr int kBoxYes = 6;
inline constexpr int kBoxNo = 7;

// Icon and buttons of a message box.
enum class BoxKind {
  kWarning,      // exclamation mark, OK
  kInformation,  // information, OK
  kQuestion,     // question mark, Yes and No
  kStop,         // stop sign, OK
  kPlain,        // no icon, OK
};

class MessageBoxView {
 public:
  virtual ~MessageBoxView() = default;

  // A modal message box owned by the window. text holds its lines separated
  // by CR LF; second_default makes the second button the default. Returns
  // kBoxOk, kBoxYes or kBoxNo.
  virtual int MessageBox(const Text& caption, const Text& text, BoxKind kind,
                         bool second_default) = 0;
  // The system beep.
  virtual void Beep() = 0;
};

}  // namespace zoz
