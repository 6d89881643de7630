// The log of the main window as the jobs write it: every line goes to the
// window's log area at once; lines that report a failure are marked, so that
// the bound on the log's length never takes them away.
#pragma once

#include <cstddef>
#include <deque>

#include "app/line_sink.h"
#include "common/text.h"

namespace zoz::app {

// The line that separates paragraphs: two blanks.
inline constexpr std::string_view kParagraphLine = "  ";

class RunLog : public LineSink {
 public:
  // Above this many lines Bound() shortens the log ...
  static constexpr std::size_t kLineBound = 15000;
  // ... by dropping the oldest ordinary lines until this many remain (fewer
  // rewrites of the area than trimming to the bound itself).
  static constexpr std::size_t kLinesKept = 10000;

  // area: the window's log area; it must outlive the log.
  explicit RunLog(LineSink& area) : area_(area) {}

  // An ordinary line.
  void AddLine(const Text& line) override;
  // A line that reports a failure; Bound() never drops it.
  void AddFailure(const Text& line);
  // The paragraph line.
  void Paragraph() { AddLine(Text(kParagraphLine)); }
  // Empties the log and the area; the failure count starts again at 0.
  void Clear() override;
  void ScrollToTop() override { area_.ScrollToTop(); }

  // When the log holds more than kLineBound lines, drops its oldest
  // ordinary lines until kLinesKept lines remain (or only failure lines do)
  // and rewrites the area with what is left. Failure lines always stay, in
  // their order among the others.
  void Bound();

  std::size_t LineCount() const { return lines_.size(); }
  // Failure lines written since the last Clear.
  std::size_t FailureCount() const { return failures_; }

 private:
  struct Line {
    Text text;
    bool failure;
  };

  LineSink& area_;
  std::deque<Line> lines_;
  std::size_t failures_ = 0;
};

}  // namespace zoz::app
