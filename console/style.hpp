#pragma once
// How a cell's text attribute is shown on a terminal: a colour pair (background times the
// foreground count plus foreground; pair 0 is black on black) and the bold, reverse and
// blink attributes.
//   Sixteen: 16 foreground colours of their own (bright ones need no bold).
//   Eight:   8 colours; bright foregrounds (8..15) are the dark ones in bold.
//   None:    no colour (NO_COLOR, monochrome terminals): reverse video only for darker
//            text on a white background (the highlight of every menu), plain text on
//            any other background (the menu boxes), so a cursor line stays visible;
//            bright text in bold.
#include "console/screen.hpp"

namespace console {

enum class ColourMode { Sixteen, Eight, None };

struct CellStyle {
  int pair = 0;
  bool bold = false;
  bool reverse = false;
  bool blink = false;
  friend bool operator==(const CellStyle&, const CellStyle&) = default;
};

CellStyle StyleFor(const Cell& cell, ColourMode mode);

// The curses colour (0..7, +8 bright) that shows a DOS colour number.
int CursesColour(int dosColour);

}  // namespace console
