// A MainView that records what the window's logic does to it and answers
// its dialogs from scripted queues.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/main_view.h"

namespace zoz::app::testing {

// Keeps every line it receives and counts clears, scrolls and replacements, so a test can tell a
// cleared and refilled area from a replaced one.
class RecordingSink : public LineSink {
 public:
  void AddLine(const Text& line) override { lines.push_back(line); }
  void Clear() override {
    lines.clear();
    ++clears;
  }
  void ScrollToTop() override { ++scrolls; }
  void ReplaceLines(const std::vector<Text>& new_lines) override {
    lines = new_lines;
    ++replacements;
  }

  std::vector<Text> lines;
  int clears = 0;
  int scrolls = 0;
  int replacements = 0;
};

struct RecordedBox {
  Text caption;
  Text text;
  BoxKind kind;
};

// Every setter stores its value and every dialog takes a scripted answer, so a test fills the
// queues first and inspects the public fields afterwards.
class RecordingView : public MainView {
 public:
  RecordingView() {
    // The row as laid out: 110 pixels a button, 6 between them.
    left[MainButton::kConvert] = 8;
    left[MainButton::kImport] = 124;
    left[MainButton::kCancel] = 240;
    left[MainButton::kHelp] = 356;
    // All four buttons start enabled and visible, so a test sees only the changes the window's
    // logic makes.
    for (MainButton b : {MainButton::kConvert, MainButton::kImport, MainButton::kCancel,
                         MainButton::kHelp}) {
      enabled[b] = true;
      visible[b] = true;
    }
  }

  LineSink& HintArea() override { return hint; }
  LineSink& Log() override { return log; }
  void SetHeader(const Text& text) override { header = text; }
  void SetProgress(int percent) override { progress.push_back(percent); }
  void SetButtonEnabled(MainButton button, bool on) override { enabled[button] = on; }
  void SetButtonVisible(MainButton button, bool on) override { visible[button] = on; }
  // at() throws std::out_of_range for a button with no position; the constructor gives all four
  // buttons one.
  int ButtonLeft(MainButton button) const override { return left.at(button); }
  void SetButtonLeft(MainButton button, int x) override { left[button] = x; }
  int MessageBox(const Text& caption, const Text& text, BoxKind kind, bool) override {
    boxes.push_back({caption, text, kind});
    // Only question boxes take scripted answers; every other kind returns kBoxOk and leaves
    // box_answers untouched.
    if (kind != BoxKind::kQuestion) return kBoxOk;
    if (box_answers.empty()) return kBoxNo;
    const int answer = box_answers.front();
    box_answers.pop_front();
    return answer;
  }
  bool AskPassword(Text& entered) override {
    // Counted before the queue is checked, so cancelled dialogs count too.
    ++password_dialogs;
    if (passwords.empty()) return false;
    entered = passwords.front();
    passwords.pop_front();
    return true;
  }
  bool ChooseFile(const Text& title, const Text& filter, Text& chosen) override {
    file_dialogs.push_back(title + "|" + filter);
    // chosen_file is never consumed, so every file dialog receives the same path until a test
    // empties it.
    if (chosen_file.empty()) return false;
    chosen = chosen_file;
    return true;
  }
  void SetBusyCursor(bool busy) override { events.push_back(busy ? "busy" : "normal"); }
  void Beep() override { ++beeps; }
  void OpenHelp() override { ++help_opened; }
  void CloseHelp() override { events.push_back("close help"); }
  void ProcessPendingEvents() override {
    ++pending;
    // on_pending lets a test run its own code at each point where the window's logic processes
    // pending events.
    if (on_pending) on_pending();
  }
  void ArmTimer(int ms) override { armed.push_back(ms); }
  void DisarmTimer() override { ++disarmed; }
  void RequestClose() override { ++close_requests; }

  RecordingSink hint;
  RecordingSink log;
  Text header;
  std::vector<int> progress;
  std::map<MainButton, bool> enabled;
  std::map<MainButton, bool> visible;
  std::map<MainButton, int> left;
  std::vector<RecordedBox> boxes;
  // Answers are consumed front first, one per question box.
  std::deque<int> box_answers;      // for question boxes; empty: No
  std::deque<Text> passwords;       // empty: Cancel
  std::vector<Text> file_dialogs;
  Text chosen_file;                 // empty: Cancel
  std::vector<std::string> events;  // busy cursor, help closed
  int beeps = 0;
  int password_dialogs = 0;
  int help_opened = 0;
  int pending = 0;
  // Optional; an empty function is simply not called.
  std::function<void()> on_pending;
  std::vector<int> armed;
  int disarmed = 0;
  int close_requests = 0;
};

}  // namespace zoz::app::testing
