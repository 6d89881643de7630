// A text area that takes whole lines: the main window's two text areas
// implement it, the console program prints through it, tests record it.
#pragma once

#include <vector>

#include "common/text.h"

namespace zoz::app {

class LineSink {
 public:
  virtual ~LineSink() = default;
  // Appends one line (Windows-1252; may be longer than 255 characters).
  virtual void AddLine(const Text& line) = 0;
  // Removes every line.
  virtual void Clear() = 0;
  // Scrolls back to the first line; nothing to do for a sink without view.
  virtual void ScrollToTop() {}
  // Replaces every line by lines, in one go where the area can. A sink
  // whose lines cannot be taken back once shown (a terminal) keeps what it
  // printed and ignores the call.
  virtual void ReplaceLines(const std::vector<Text>& lines) {
    Clear();
    for (const Text& line : lines) AddLine(line);
  }
};

}  // namespace zoz::app
