/*
 * Checks the fixed layouts of the main window and the password dialog, and the DPI scaling applied
 * to them. MainRects and PasswordRects name each rectangle in a fixed order. ExpectSound scales
 * them all and checks that each lies in the client area and in its group, with groups given as
 * index pairs into that order, and that no two other rectangles overlap. Further tests pin the
 * button row's sizes and spacing, the top-to-bottom order of the groups, and how ScaleToDpi rounds
 * and UnscaleFromDpi undoes it.
 */
#include "app/window_layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace zoz::app {
namespace {

using Named = std::pair<std::string, LayoutRect>;

// The order is fixed because the containment pairs passed to ExpectSound are indices into this
// list: header group is 0, header 1, and so on up to help at 11.
std::vector<Named> MainRects(const MainWindowLayout& l) {
  return {{"header group", l.header_group}, {"header", l.header},
          {"hint group", l.hint_group},     {"hint", l.hint},
          {"log group", l.log_group},       {"log", l.log},
          {"progress group", l.progress_group}, {"progress", l.progress},
          {"convert", l.buttons[0]},        {"import", l.buttons[1]},
          {"cancel", l.buttons[2]},         {"help", l.buttons[3]}};
}

std::vector<Named> PasswordRects(const PasswordDialogLayout& l) {
  return {{"group", l.group}, {"line 1", l.line1}, {"line 2", l.line2}, {"label", l.label},
          {"entry", l.entry}, {"ok", l.ok},        {"cancel", l.cancel}};
}

// Edges may coincide, so a rectangle that fills its container exactly still counts as inside.
bool Contains(const LayoutRect& outer, const LayoutRect& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right() <= outer.right() &&
         inner.bottom() <= outer.bottom();
}

// Strict comparisons: rectangles whose edges only touch, one's right() equal to the other's left,
// do not count as overlapping.
bool Overlap(const LayoutRect& a, const LayoutRect& b) {
  return a.left < b.right() && b.left < a.right() && a.top < b.bottom() && b.top < a.bottom();
}

// Every control lies in the client area and in its group; no two controls
// of one level overlap; all of it at the densities of common screens.
void ExpectSound(const std::vector<Named>& groups_and_content, int width, int height,
                 const std::vector<std::pair<int, int>>& contained, int dpi) {
  // The client area is scaled like the controls, so at 144 dpi a width of 100 becomes 150.
  const LayoutRect client{0, 0, ScaleToDpi(width, dpi), ScaleToDpi(height, dpi)};
  std::vector<Named> rects;
  for (const auto& [name, rect] : groups_and_content) rects.push_back({name, ScaleToDpi(rect, dpi)});
  for (const auto& [name, rect] : rects) {
    EXPECT_TRUE(Contains(client, rect)) << name << " at " << dpi << " dpi";
    EXPECT_GT(rect.width, 0) << name;
    EXPECT_GT(rect.height, 0) << name;
  }
  for (const auto& [outer, inner] : contained) {
    EXPECT_TRUE(Contains(rects[outer].second, rects[inner].second))
        << rects[inner].first << " outside " << rects[outer].first << " at " << dpi << " dpi";
  }
  for (std::size_t i = 0; i < rects.size(); ++i) {
    for (std::size_t j = i + 1; j < rects.size(); ++j) {
      // A pair is exempt only when listed as (i, j) with the outer index first, so each group must
      // come before its contents. Sibling groups, and controls in different groups, must still not
      // overlap.
      bool nested = false;
      for (const auto& [outer, inner] : contained) {
        nested = nested || (static_cast<std::size_t>(outer) == i && static_cast<std::size_t>(inner) == j);
      }
      if (!nested) {
        EXPECT_FALSE(Overlap(rects[i].second, rects[j].second))
            << rects[i].first << " and " << rects[j].first << " at " << dpi << " dpi";
      }
    }
  }
}

TEST(WindowLayoutTest, MainWindowControlsFitTheirGroupsAtEveryDensity) {
  // From 96 dpi, where sizes stay as given, up to three times that.
  for (int dpi : {96, 120, 144, 168, 192, 240, 288}) {
    ExpectSound(MainRects(MainLayout()), kMainClientWidth, kMainClientHeight,
                {{0, 1}, {2, 3}, {4, 5}, {6, 7}}, dpi);
  }
}

TEST(WindowLayoutTest, PasswordDialogControlsFitTheirGroupAtEveryDensity) {
  for (int dpi : {96, 120, 144, 168, 192, 240, 288}) {
    // Only the two lines, the label and the entry lie inside the group; ok and cancel lie outside
    // it and must not overlap it.
    ExpectSound(PasswordRects(PasswordLayout()), kPasswordClientWidth, kPasswordClientHeight,
                {{0, 1}, {0, 2}, {0, 3}, {0, 4}}, dpi);
  }
}

TEST(WindowLayoutTest, ButtonRowAndGroupsHaveTheirSizes) {
  const MainWindowLayout layout = MainLayout();
  EXPECT_EQ(layout.buttons[0].left, layout.hint_group.left);
  // Buttons are 110 wide and 6 apart, so their left edges lie 0, 116, 232 and 348 units right of
  // the hint group's left edge.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(layout.buttons[i].width, 110);
    EXPECT_EQ(layout.buttons[i].height, 26);
    EXPECT_EQ(layout.buttons[i].top, layout.buttons[0].top);
    if (i > 0) {
      EXPECT_EQ(layout.buttons[i].left, layout.buttons[i - 1].right() + 6);
    }
  }
  EXPECT_EQ(layout.hint_group.height, 150);
  EXPECT_EQ(layout.log_group.height, 155);
  // Top to bottom: header, hints, log, progress, buttons.
  EXPECT_LT(layout.header_group.bottom(), layout.hint_group.top);
  EXPECT_LT(layout.hint_group.bottom(), layout.log_group.top);
  EXPECT_LT(layout.log_group.bottom(), layout.progress_group.top);
  EXPECT_LT(layout.progress_group.bottom(), layout.buttons[0].top);
}

// Scaling each edge keeps a gap a gap and touching edges touching; scaling
// widths on their own would let rounding shift the later buttons of the row
// by a pixel each.
TEST(WindowLayoutTest, ScalingKeepsTheEdgesOfNeighboursInPlace) {
  const auto& buttons = MainLayout().buttons;
  for (int dpi = 96; dpi <= 480; ++dpi) {
    for (std::size_t i = 0; i < 4; ++i) {
      const LayoutRect scaled = ScaleToDpi(buttons[i], dpi);
      // Right and bottom equal the scaled edges themselves, so a scaled width comes from scaling
      // both edges, not from scaling the width.
      EXPECT_EQ(scaled.right(), ScaleToDpi(buttons[i].right(), dpi)) << i << " at " << dpi;
      EXPECT_EQ(scaled.bottom(), ScaleToDpi(buttons[i].bottom(), dpi)) << i << " at " << dpi;
      if (i > 0) {
        const int gap = scaled.left - ScaleToDpi(buttons[i - 1], dpi).right();
        // The gap may differ from the exact 6 * dpi / 96 by at most one pixel: at 144 dpi it must
        // be 8, 9 or 10.
        EXPECT_LE(std::abs(gap * 96 - 6 * dpi), 96) << i << " at " << dpi;
      }
    }
    // The gap the hidden import button leaves closes exactly: the cancel
    // button moved to the import button's left edge lies where it lay.
    LayoutRect moved = buttons[2];
    moved.left = buttons[1].left;
    EXPECT_EQ(ScaleToDpi(moved, dpi).left, ScaleToDpi(buttons[1], dpi).left);
  }
}

TEST(WindowLayoutTest, ScaleRoundsToTheNearestPixelAndUnscaleInvertsIt) {
  // Halves round away from zero in these cases: 1 at 144 is 1.5 and gives 2, -3 at 144 is -4.5 and
  // gives -5, and 594 at 120 is 742.5 and gives 743. 455 at 168 is 796.25 and gives 796.
  const std::vector<std::tuple<int, int, int>> cases = {
      {0, 144, 0},     {1, 144, 2},   {3, 120, 4},  {110, 144, 165},
      {594, 120, 743}, {455, 168, 796}, {-3, 144, -5}, {6, 72, 5},
  };
  for (const auto& [value, dpi, scaled] : cases) {
    EXPECT_EQ(ScaleToDpi(value, dpi), scaled) << value << " at " << dpi;
  }
  // From 96 dpi up the factor is at least one, so distinct values stay distinct and each can be
  // recovered exactly; 72 dpi, which shrinks, is not part of this loop.
  for (int dpi = 96; dpi <= 480; dpi += 3) {
    for (int value = -20; value <= 700; ++value) {
      ASSERT_EQ(UnscaleFromDpi(ScaleToDpi(value, dpi), dpi), value) << value << " at " << dpi;
    }
  }
}

}  // namespace
}  // namespace zoz::app
