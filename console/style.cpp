#include "console/style.hpp"

namespace console {

namespace {
// DOS numbers its colours blue 1, green 2, cyan 3, red 4, magenta 5, brown 6, white 7;
// curses red 1, green 2, yellow 3, blue 4, magenta 5, cyan 6, white 7.
constexpr int kCurses[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// Rough brightness of the 16 DOS colours.
constexpr int kLuminance[16] = {0, 1, 2, 3, 2, 2, 3, 5, 4, 4, 5, 6, 5, 5, 6, 7};
}  // namespace

int CursesColour(int dosColour) {
  const int c = dosColour & 15;
  return kCurses[c & 7] + (c >= 8 ? 8 : 0);
}

CellStyle StyleFor(const Cell& cell, ColourMode mode) {
  const int fg = cell.fg & 15;
  const int bg = cell.bg & 7;
  CellStyle style;
  style.blink = (cell.fg & 16) != 0;
  switch (mode) {
    case ColourMode::Sixteen:
      style.pair = bg * 16 + fg;
      break;
    case ColourMode::Eight:
      style.pair = bg * 8 + (fg & 7);
      style.bold = fg >= 8;
      break;
    case ColourMode::None:
      // As a monochrome display shows the attributes: only a white background behind
      // darker text is reverse video, text on the other backgrounds is plain. A menu
      // drawn on a colour keeps its black-on-white cursor line visible that way, where
      // reverse for every brighter background would draw both the same.
      style.reverse = bg == 7 && kLuminance[fg] < kLuminance[7];
      style.bold = !style.reverse && fg >= 8;
      break;
  }
  return style;
}

}  // namespace console
