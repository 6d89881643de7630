// What the main window's logic asks of a window: the console front end and
// the native window each implement it, tests record it. Nothing here knows
// a widget; every text is Windows-1252.
#pragma once

#include "app/line_sink.h"
#include "common/message_box.h"
#include "common/text.h"

namespace zoz::app {

// The four buttons of the button row, from left to right as laid out.
enum class MainButton { kConvert, kImport, kCancel, kHelp };

// Results and kinds of a message box (common/message_box.h).
using zoz::BoxKind;
using zoz::kBoxNo;
using zoz::kBoxOk;
using zoz::kBoxYes;

// The message box and the beep are those of MessageBoxView, so that the
// numbered messages show their boxes in this window.
class MainView : public MessageBoxView {
 public:

  // The upper text area (hint text) and the lower one (the log).
  virtual LineSink& HintArea() = 0;
  virtual LineSink& Log() = 0;

  // The header label.
  virtual void SetHeader(const Text& text) = 0;
  // The progress bar, 0 to 100.
  virtual void SetProgress(int percent) = 0;

  virtual void SetButtonEnabled(MainButton button, bool enabled) = 0;
  virtual void SetButtonVisible(MainButton button, bool visible) = 0;
  // Left edge of a button in the window's client area, in pixels.
  virtual int ButtonLeft(MainButton button) const = 0;
  virtual void SetButtonLeft(MainButton button, int left) = 0;

  // A modal message box owned by the window. text holds its lines separated
  // by CR LF; second_default makes the second button the default. Returns
  // kBoxOk, kBoxYes or kBoxNo.
  int MessageBox(const Text& caption, const Text& text, BoxKind kind,
                 bool second_default) override = 0;
  // The modal password dialog. On OK: true and the entered text (trimmed,
  // at most 10 characters, letters in capitals); on Cancel: false.
  virtual bool AskPassword(Text& entered) = 0;
  // The modal file-open dialog with its title and filter ("name|pattern").
  // On OK: true and the chosen file's full name.
  virtual bool ChooseFile(const Text& title, const Text& filter, Text& chosen) = 0;

  virtual void SetBusyCursor(bool busy) = 0;
  void Beep() override = 0;
  // Opens the help at its table of contents; closes every help window.
  virtual void OpenHelp() = 0;
  virtual void CloseHelp() = 0;

  // Lets the window handle what is pending (repaints, clicks, keys) during
  // long work. The console has nothing to do here.
  virtual void ProcessPendingEvents() = 0;
  // Arms a one-shot timer that calls the presenter's TimerTimer after ms
  // milliseconds; Disarm cancels it.
  virtual void ArmTimer(int ms) = 0;
  virtual void DisarmTimer() = 0;
  // Asks the window to close (as Esc or "Abbrechen" do); the presenter's
  // FormCloseQuery and FormClose follow.
  virtual void RequestClose() = 0;
};

}  // namespace zoz::app
