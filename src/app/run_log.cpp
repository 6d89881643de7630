/*
 * Keeps every log line with a failure flag in a deque that mirrors the window's area line for
 * line; Bound trims the deque and then rewrites the area whole.
 */
#include "app/run_log.h"

#include <vector>

namespace zoz::app {

void RunLog::AddLine(const Text& line) {
  lines_.push_back({line, false});
  area_.AddLine(line);
}

void RunLog::AddFailure(const Text& line) {
  lines_.push_back({line, true});
  ++failures_;
  area_.AddLine(line);
}

void RunLog::Clear() {
  lines_.clear();
  failures_ = 0;
  area_.Clear();
}

void RunLog::Bound() {
  if (lines_.size() <= kLineBound) return;
  // With 15001 lines, the oldest 5001 ordinary lines go; if fewer ordinary lines exist, all of
  // them go.
  std::size_t to_drop = lines_.size() - kLinesKept;
  std::deque<Line> kept;
  for (Line& line : lines_) {
    if (to_drop > 0 && !line.failure) {
      --to_drop;
      continue;
    }
    kept.push_back(std::move(line));
  }
  lines_ = std::move(kept);
  std::vector<Text> texts;
  texts.reserve(lines_.size());
  for (const Line& line : lines_) texts.push_back(line.text);
  area_.ReplaceLines(texts);
}

}  // namespace zoz::app
