// A MainView that records what the logic asks of the window and answers
// from scripted replies, for tests of the presenter, the run and the import.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/line_sink.h"
#include "app/main_view.h"
#include "common/text.h"

namespace zoz::app::testing {

// Keeps every line handed to it, in order, and counts clears and scroll requests, so a test can
// check both what was shown and how often it was reset.
class RecordingSink : public LineSink {
 public:
  void AddLine(const Text& line) override { lines.push_back(line); }
  // Clearing drops the recorded lines as well as counting, so lines holds only what was added
  // since the last Clear.
  void Clear() override {
    lines.clear();
    ++clears;
  }
  void ScrollToTop() override { ++scrolls; }

  std::vector<Text> lines;
  int clears = 0;
  int scrolls = 0;
};

class FakeMainView : public MainView {
 public:
  // One MessageBox call, stored as it was asked.
  struct Box {
    Text caption;
    Text text;
    BoxKind kind = BoxKind::kPlain;
    bool second_default = false;
  };
  struct FileRequest {
    Text title;
    Text filter;
  };

  // ---- scripted answers (taken from the front; when empty the defaults) ----
  std::deque<int> box_answers;            // default: kBoxOk, or kBoxNo for a question
  // Each pair is taken from the front; false stands for a cancelled dialog, and only a true
  // entry's text is handed back.
  std::deque<std::pair<bool, Text>> password_answers;  // default: cancel
  std::deque<std::pair<bool, Text>> file_answers;      // default: cancel

  // ---- what was asked ----
  RecordingSink hint_area;
  RecordingSink log;
  std::vector<Box> boxes;
  std::vector<FileRequest> file_requests;
  std::vector<int> progress;
  std::vector<Text> headers;
  std::map<MainButton, bool> enabled;
  std::map<MainButton, bool> visible;
  // Only positions set through SetButtonLeft are kept; ButtonLeft reports 0 for any other button.
  std::map<MainButton, int> left;
  std::vector<bool> busy_cursor;  // every SetBusyCursor call
  int beeps = 0;
  int password_requests = 0;
  int pending_event_calls = 0;
  int help_opened = 0;
  int help_closed = 0;
  int close_requests = 0;
  std::vector<int> armed_timers;
  int timers_disarmed = 0;
  // Called from ProcessPendingEvents, to act while long work runs.
  std::function<void()> on_pending_events;

  LineSink& HintArea() override { return hint_area; }
  LineSink& Log() override { return log; }
  void SetHeader(const Text& text) override { headers.push_back(text); }
  void SetProgress(int percent) override { progress.push_back(percent); }
  // Later calls overwrite earlier ones, so these maps hold just the last state per button, not the
  // sequence.
  void SetButtonEnabled(MainButton button, bool on) override { enabled[button] = on; }
  void SetButtonVisible(MainButton button, bool on) override { visible[button] = on; }
  int ButtonLeft(MainButton button) const override {
    auto it = left.find(button);
    return it == left.end() ? 0 : it->second;
  }
  void SetButtonLeft(MainButton button, int x) override { left[button] = x; }

  // Every call is recorded before answering, including calls answered by default.
  int MessageBox(const Text& caption, const Text& text, BoxKind kind,
                 bool second_default) override {
    boxes.push_back({caption, text, kind, second_default});
    if (!box_answers.empty()) {
      const int answer = box_answers.front();
      box_answers.pop_front();
      return answer;
    }
    // With no scripted answer left, a question is declined with kBoxNo and any other kind gets
    // kBoxOk.
    return kind == BoxKind::kQuestion ? kBoxNo : kBoxOk;
  }
  // The request is counted even when no answer is scripted and the dialog is treated as cancelled.
  bool AskPassword(Text& entered) override {
    ++password_requests;
    return Take(password_answers, entered);
  }
  bool ChooseFile(const Text& title, const Text& filter, Text& chosen) override {
    file_requests.push_back({title, filter});
    return Take(file_answers, chosen);
  }
  void SetBusyCursor(bool busy) override { busy_cursor.push_back(busy); }
  void Beep() override { ++beeps; }
  void OpenHelp() override { ++help_opened; }
  void CloseHelp() override { ++help_closed; }
  // The count is raised before the hook runs; with no hook set, the call only counts.
  void ProcessPendingEvents() override {
    ++pending_event_calls;
    if (on_pending_events) on_pending_events();
  }
  void ArmTimer(int ms) override { armed_timers.push_back(ms); }
  void DisarmTimer() override { ++timers_disarmed; }
  void RequestClose() override { ++close_requests; }

  // Every log line joined, for searching.
  std::string LogText() const {
    std::string all;
    // Each line gets its own trailing newline, so the last line ends with one too and an empty log
    // gives an empty string.
    for (const Text& line : log.lines) all += line + "\n";
    return all;
  }

 private:
  // An empty queue or a false entry leaves out untouched and returns false; a false entry is still
  // used up.
  static bool Take(std::deque<std::pair<bool, Text>>& answers, Text& out) {
    if (answers.empty()) return false;
    const auto answer = answers.front();
    answers.pop_front();
    if (answer.first) out = answer.second;
    return answer.first;
  }
};

}  // namespace zoz::app::testing
