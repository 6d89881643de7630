// Where the controls of the main window and of the password dialog sit.
//
// Every figure is in pixels at 96 dots per inch, counted in the window's
// client area. A window on a screen of another density scales the whole
// layout with ScaleToDpi, which scales the edges of a rectangle rather than
// its size: neighbours that touch or keep a gap at 96 dpi keep it at any
// density, whatever the rounding.
//
// Main window, 594 x 455 (top to bottom):
//   header group (no caption) with the header label in a larger font
//   group "Hinweise", about 150 high: the hint text area
//   group "Ablauf der Datenumsetzung", about 155 high: the log
//   group "Fortschritt": the progress bar
//   button row: four buttons of 110 x 26, from the left edge, 6 apart
// Password dialog, 326 x 165: a group with the two explaining lines, the
// label and the entry field; OK and Abbrechen below it at the right.
#pragma once

#include <array>

namespace zoz::app {

struct LayoutRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  int right() const { return left + width; }
  int bottom() const { return top + height; }
  bool operator==(const LayoutRect&) const = default;
};

inline constexpr int kLayoutDpi = 96;

inline constexpr int kMainClientWidth = 594;
inline constexpr int kMainClientHeight = 455;
inline constexpr int kButtonWidth = 110;
inline constexpr int kButtonHeight = 26;
inline constexpr int kButtonGap = 6;

struct MainWindowLayout {
  LayoutRect header_group;
  LayoutRect header;
  LayoutRect hint_group;
  LayoutRect hint;
  LayoutRect log_group;
  LayoutRect log;
  LayoutRect progress_group;
  LayoutRect progress;
  // "Daten umsetzen", "Alt-Neu erzeug.", "Abbrechen", "&Hilfe" (the order
  // of MainButton).
  std::array<LayoutRect, 4> buttons;
};

// The main window's layout at 96 dpi.
MainWindowLayout MainLayout();

inline constexpr int kPasswordClientWidth = 326;
inline constexpr int kPasswordClientHeight = 165;
inline constexpr int kPasswordMaxLength = 10;

struct PasswordDialogLayout {
  LayoutRect group;
  LayoutRect line1;
  LayoutRect line2;
  LayoutRect label;
  LayoutRect entry;
  LayoutRect ok;
  LayoutRect cancel;
};

// The password dialog's layout at 96 dpi.
PasswordDialogLayout PasswordLayout();

// value (pixels at 96 dpi) at dpi, rounded to the nearest pixel; halves
// away from zero. dpi > 0.
int ScaleToDpi(int value, int dpi);
// The rectangle whose edges are the scaled edges of rect.
LayoutRect ScaleToDpi(const LayoutRect& rect, int dpi);
// The inverse for a position: pixels at dpi back to 96 dpi, rounded so that
// UnscaleFromDpi(ScaleToDpi(v, dpi), dpi) == v for every dpi >= 96.
int UnscaleFromDpi(int value, int dpi);

}  // namespace zoz::app
