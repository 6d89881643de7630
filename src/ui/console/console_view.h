// The main window's view on a console: the header, the hint text and the log
// go to standard output in UTF-8, one line each; the progress is a bar of one
// line redrawn in place, drawn only when standard output is a terminal;
// message boxes are printed, and their questions answered at the terminal
// or by --yes; the password is read without echo from the terminal, or from
// standard input with --password-stdin (one line an attempt); the file
// dialog is replaced by the file named on the command line.
#pragma once

#include <cstdio>
#include <optional>

#include "app/main_view.h"
#include "common/text.h"

namespace zoz::console {

struct ConsoleViewOptions {
  bool yes = false;             // answer Yes to every question
  bool password_stdin = false;  // the password lines come from standard input
  std::optional<Text> file;     // the file-open dialog's answer (Windows-1252)
};

class ConsoleView : public app::MainView {
 public:
  explicit ConsoleView(ConsoleViewOptions options);
  ~ConsoleView() override;
  ConsoleView(const ConsoleView&) = delete;
  ConsoleView& operator=(const ConsoleView&) = delete;

  app::LineSink& HintArea() override { return hint_; }
  app::LineSink& Log() override { return log_; }
  void SetHeader(const Text& text) override;
  void SetProgress(int percent) override;
  void SetButtonEnabled(app::MainButton, bool) override {}
  void SetButtonVisible(app::MainButton, bool) override {}
  int ButtonLeft(app::MainButton button) const override;
  void SetButtonLeft(app::MainButton, int) override {}
  int MessageBox(const Text& caption, const Text& text, BoxKind kind, bool second_default) override;
  bool AskPassword(Text& entered) override;
  bool ChooseFile(const Text& title, const Text& filter, Text& chosen) override;
  void SetBusyCursor(bool) override {}
  void Beep() override;
  void OpenHelp() override;
  void CloseHelp() override {}
  void ProcessPendingEvents() override;
  void ArmTimer(int) override { timer_armed_ = true; }
  void DisarmTimer() override { timer_armed_ = false; }
  void RequestClose() override { close_requested_ = true; }

  bool timer_armed() const { return timer_armed_; }
  bool close_requested() const { return close_requested_; }
  // Ends the progress bar's line, if one is drawn.
  void FinishProgress();

 private:
  // Lines printed as they come; a printed line cannot be taken back, so a
  // clear or a rewrite of the area leaves the terminal as it is.
  class PrintingSink : public app::LineSink {
   public:
    explicit PrintingSink(ConsoleView& view) : view_(view) {}
    void AddLine(const Text& line) override { view_.PrintLine(line); }
    void Clear() override {}
    void ReplaceLines(const std::vector<Text>&) override {}

   private:
    ConsoleView& view_;
  };

  void PrintLine(const Text& cp1252_line);
  void DrawBar();
  void EraseBar();
  // One line from standard input without its line end; false at its end.
  bool ReadInputLine(std::string& line, bool echo);

  ConsoleViewOptions options_;
  PrintingSink hint_{*this};
  PrintingSink log_{*this};
  bool out_is_terminal_ = false;
  bool in_is_terminal_ = false;
  bool bar_shown_ = false;
  int percent_ = -1;
  bool timer_armed_ = false;
  bool close_requested_ = false;
};

}  // namespace zoz::console
