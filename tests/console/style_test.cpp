#include "console/style.hpp"

#include <gtest/gtest.h>

namespace console {
namespace {

TEST(StyleTest, CellAttributesOnEachKindOfTerminal) {
  using M = ColourMode;
  const struct {
    Cell cell;
    M mode;
    CellStyle want;
  } cases[] = {
      // 16 colours: every foreground its own colour.
      {{' ', 15, 1}, M::Sixteen, {1 * 16 + 15, false, false, false}},
      {{' ', 7, 0}, M::Sixteen, {7, false, false, false}},
      {{' ', 31, 1}, M::Sixteen, {1 * 16 + 15, false, false, true}},  // blinking cursor
      {{' ', 0, 7}, M::Sixteen, {7 * 16, false, false, false}},
      // 8 colours: bright is bold.
      {{' ', 15, 1}, M::Eight, {1 * 8 + 7, true, false, false}},
      {{' ', 14, 4}, M::Eight, {4 * 8 + 6, true, false, false}},
      {{' ', 6, 4}, M::Eight, {4 * 8 + 6, false, false, false}},
      // No colour: only a white background is reverse video; the colours the menu
      // boxes are drawn on are plain, so their black-on-white cursor line differs.
      {{' ', 7, 0}, M::None, {0, false, false, false}},
      {{' ', 0, 7}, M::None, {0, false, true, false}},
      {{' ', 0, 5}, M::None, {0, false, false, false}},
      {{' ', 0, 4}, M::None, {0, false, false, false}},
      {{' ', 0, 3}, M::None, {0, false, false, false}},
      {{' ', 8, 7}, M::None, {0, false, true, false}},
      {{' ', 15, 7}, M::None, {0, true, false, false}},
      {{' ', 16 + 15, 4}, M::None, {0, true, false, true}},
      {{' ', 15, 1}, M::None, {0, true, false, false}},
      {{' ', 1, 7}, M::None, {0, false, true, false}},
      {{' ', 16 + 7, 0}, M::None, {0, false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.cell.fg) << " on " << int(c.cell.bg) << " mode "
                                      << static_cast<int>(c.mode));
    EXPECT_EQ(StyleFor(c.cell, c.mode), c.want);
  }
}

TEST(StyleTest, DosColourNumbersBecomeCursesColours) {
  // black, blue, green, cyan, red, magenta, brown, white; then the bright ones.
  const int want[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int dos = 0; dos < 16; ++dos) EXPECT_EQ(CursesColour(dos), want[dos]) << dos;
}

}  // namespace
}  // namespace console
