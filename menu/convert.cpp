// Conversion of one menu's records into the rows the drawing routines print as they are.
#include <algorithm>
#include <string>

#include "console/console.hpp"
#include "console/settings.hpp"
#include "menu/box.hpp"
#include "menu/help.hpp"
#include "menu/menu.hpp"

namespace menu {

namespace {

// A "|" or " " record takes no key, so it is left out of the row count that indexes the key
// string. An empty string does count.
bool Selectable(const std::string& line) {
  return line != "|" && line != " ";
}

// 1-based position of the first c in s, 0 when absent.
int FirstPos(const std::string& s, char c) {
  // Positions start at 1 like the row counter r, so the 0 for an absent key never matches a row.
  const auto p = s.find(c);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

void ComposeTopLine() {
  std::string line(console::kCols, ' ');
  const int segments =
      std::min<int>(state.TopLine, static_cast<int>(state.TopLineColumn.size()) - 1);
  for (int x = 1; x <= segments; ++x) {
    const std::string& text = state.TopLineSegment[x];
    // Columns off either edge of the screen are dropped; the line never grows.
    for (std::size_t i = 0; i < text.size(); ++i) {
      // A segment "ABCD" at column -1 loses "AB" and puts "CD" in columns 1 and 2. Where segments
      // overlap, the later one wins.
      const long col = static_cast<long>(state.TopLineColumn[x]) + static_cast<long>(i);
      if (col >= 1 && col <= console::kCols) line[static_cast<std::size_t>(col - 1)] = text[i];
    }
  }
  state.TopLineText = std::move(line);
}

}  // namespace

void MenuModifyLine(const std::int16_t& Mnu) {
  if (Help("MenuModifyLine")) return;
  if (state.TopLine > 0) ComposeTopLine();
  // Comes after the top line, which is therefore composed even when the menu number is out of
  // range.
  if (Mnu < 0 || Mnu >= static_cast<int>(state.HeadLine.size())) return;
  const int m = Mnu;
  const std::string& keys = state.KeyChrs[m];
  const int firstBlank = FirstPos(keys, ' ');
  const int firstEsc = FirstPos(keys, console::ESC);
  const int lines = std::clamp<int>(state.MenuLine[m][kLines], 0, kMaxLines);

  // First pass: w becomes the widest row or heading, with room for key labels. The rows can only
  // be padded once it is known.
  int w = 0;
  for (int n = 1, r = 0; n <= lines; ++n) {
    const std::string& t = state.MenuLine0[m][n];
    if (!Selectable(t)) continue;
    ++r;
    int s = static_cast<int>(t.size());
    if (!keys.empty() && (r > static_cast<int>(keys.size()) || keys[r - 1] != '@')) {
      // The 7 columns are a filler character, at least two dots and the five of " <k> ". "<SPACE>"
      // and "<ESC>" are 4 and 2 longer.
      s += 7;
      if (firstBlank == r) s += 4;
      if (firstEsc == r) s += 2;
    }
    w = std::max(w, s);
  }
  const std::string& head = state.HeadLine0[m];
  w = std::max(w, static_cast<int>(head.size()));
  state.MenuLine[m][kWidth] = static_cast<std::int16_t>(std::min<int>(w, INT16_MAX));

  if (head.empty()) {
    state.HeadLine[m] = kTopLeft + Repeat(w + 2, kHorizontal) + kTopRight;
  } else if (head == " ") {
    state.HeadLine[m] = kVertical + Repeat(w + 2, ' ') + kVertical;
  } else {
    // An odd column goes to the right: with w = 20 and a heading of 5, the rest of 15 is split
    // into 7 and 8.
    const int rest = w - static_cast<int>(head.size());
    state.HeadLine[m] = kTopLeft + Repeat(rest / 2, kHorizontal) + ' ' + head + ' ' +
                        Repeat(rest - rest / 2, kHorizontal) + kTopRight;
  }

  for (int n = 1, r = 0; n <= lines; ++n) {
    const std::string& t = state.MenuLine0[m][n];
    std::string& row = state.MenuLineText[m][n];
    if (!Selectable(t)) {
      row = t;
      continue;
    }
    ++r;
    const int s = static_cast<int>(t.size());
    // A text that ends in a dot runs straight on into the dots; any other gets a blank first.
    const char f = !t.empty() && t.back() == '.' ? '.' : ' ';
    const bool hasKey = r <= static_cast<int>(keys.size());
    const char k = hasKey ? keys[r - 1] : '\0';
    if (firstBlank == r) {
      row = ' ' + t + f + Repeat(w - s - 9, '.') + " <SPACE> ";
    } else if (firstEsc == r) {
      row = ' ' + t + f + Repeat(w - s - 7, '.') + " <ESC> ";
    } else if (!hasKey || k == '@') {
      row = ' ' + t + Repeat(w - s, ' ') + ' ';
    } else {
      // Each selectable form comes to w + 2 characters, two less than the heading line with its
      // corners. With w = 20 and a text of 7 this is 1 + 7 + 1 + 8 dots + 5 = 22.
      row = ' ' + t + f + Repeat(w - s - 5, '.') + " <" + k + "> ";
    }
  }
}

}  // namespace menu
