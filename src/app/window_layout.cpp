/*
 * Computes fixed control rectangles at 96 dpi and converts positions to and from other densities.
 * MainLayout stacks four full-width groups, each placed at the previous group's bottom plus
 * kGroupGap. Changing one group's height therefore moves everything below it, and each inner
 * control comes from Inside. PasswordLayout places the text lines, label and entry in one group
 * and right-aligns the buttons below it. Scaling works on 64-bit products through DivideRounded.
 */
#include "app/window_layout.h"

#include <cstdint>

namespace zoz::app {
namespace {

constexpr int kMargin = 8;          // window edge to group
constexpr int kInset = 8;           // group edge to its content at the sides and bottom
constexpr int kCaptionInset = 18;   // group top to its content, below the caption
constexpr int kGroupGap = 4;

constexpr LayoutRect Inside(const LayoutRect& group, int top_inset) {
  // Worked example: the hint group at left 8, top 48, 578 wide and 150 high gives content at 16,
  // 66, 562 wide and 150 - 18 - 8 = 124 high.
  return {group.left + kInset, group.top + top_inset, group.width - 2 * kInset,
          group.height - top_inset - kInset};
}

// Rounds numerator / denominator to the nearest integer, halves away from
// zero; denominator > 0.
int DivideRounded(std::int64_t numerator, std::int64_t denominator) {
  const std::int64_t half = denominator / 2;
  // Halves round away from zero: ScaleToDpi(5, 144) is 720 / 96 = 7.5, computed as (720 + 48) / 96
  // = 8.
  return static_cast<int>(numerator >= 0 ? (numerator + half) / denominator
                                         : -((-numerator + half) / denominator));
}

}  // namespace

MainWindowLayout MainLayout() {
  constexpr int kGroupWidth = kMainClientWidth - 2 * kMargin;
  MainWindowLayout layout;
  layout.header_group = {kMargin, 4, kGroupWidth, 40};
  // The header group has no caption, so the label is placed directly rather than through Inside.
  layout.header = {kMargin + kInset, 14, kGroupWidth - 2 * kInset, 24};
  layout.hint_group = {kMargin, layout.header_group.bottom() + kGroupGap, kGroupWidth, 150};
  layout.hint = Inside(layout.hint_group, kCaptionInset);
  layout.log_group = {kMargin, layout.hint_group.bottom() + kGroupGap, kGroupWidth, 155};
  layout.log = Inside(layout.log_group, kCaptionInset);
  layout.progress_group = {kMargin, layout.log_group.bottom() + kGroupGap, kGroupWidth, 48};
  layout.progress = Inside(layout.progress_group, kCaptionInset);
  // The groups end at 44, 198, 357 and 409, so the buttons run from 417 to 443, inside the
  // 455-high client area.
  const int button_top = layout.progress_group.bottom() + 8;
  for (int i = 0; i < 4; ++i) {
    // The button lefts are 8, 124, 240 and 356.
    layout.buttons[static_cast<std::size_t>(i)] = {kMargin + i * (kButtonWidth + kButtonGap),
                                                   button_top, kButtonWidth, kButtonHeight};
  }
  return layout;
}

PasswordDialogLayout PasswordLayout() {
  constexpr int kDialogMargin = 6;
  PasswordDialogLayout layout;
  layout.group = {kDialogMargin, 2, kPasswordClientWidth - 2 * kDialogMargin, 120};
  const int text_left = layout.group.left + 8;
  const int text_width = layout.group.width - 16;
  layout.line1 = {text_left, 18, text_width, 16};
  layout.line2 = {text_left, 35, text_width, 16};
  layout.label = {text_left, 82, 136, 16};
  // The group spans 6 to 320, and the label ends at 150, so the entry runs from 156 and is 320 - 8
  // - 150 - 6 = 156 wide, ending 8 short of the group's right edge.
  layout.entry = {layout.label.right() + 6, 78, layout.group.right() - 8 - layout.label.right() - 6,
                  23};
  constexpr int kDialogButtonWidth = 90;
  const int button_top = layout.group.bottom() + 10;
  layout.cancel = {layout.group.right() - kDialogButtonWidth, button_top, kDialogButtonWidth,
                   kButtonHeight};
  // Cancel spans 230 to 320, and OK ends kButtonGap before it, at 134 to 224; both start at 132.
  layout.ok = {layout.cancel.left - kButtonGap - kDialogButtonWidth, button_top,
               kDialogButtonWidth, kButtonHeight};
  return layout;
}

int ScaleToDpi(int value, int dpi) {
  return DivideRounded(std::int64_t{value} * dpi, kLayoutDpi);
}

LayoutRect ScaleToDpi(const LayoutRect& rect, int dpi) {
  const int left = ScaleToDpi(rect.left, dpi);
  const int top = ScaleToDpi(rect.top, dpi);
  // The width is the scaled right minus the scaled left: at 144 dpi, a rect at left 1 with width 1
  // maps to left 2 and right 3, and a neighbour starting at 2 also starts at 3.
  return {left, top, ScaleToDpi(rect.right(), dpi) - left, ScaleToDpi(rect.bottom(), dpi) - top};
}

int UnscaleFromDpi(int value, int dpi) {
  return DivideRounded(std::int64_t{value} * kLayoutDpi, dpi);
}

}  // namespace zoz::app
