// Drawing of the top line and the menu boxes. Everything is clipped to the screen, so a
// menu changed after start-up can never scroll the screen or wrap onto another row.
#include <algorithm>
#include <cmath>
#include <string>

#include "console/console.hpp"
#include "console/numtext.hpp"
#include "console/settings.hpp"
#include "menu/box.hpp"
#include "menu/help.hpp"
#include "menu/menu.hpp"

namespace menu {

namespace {

// Writes text at row/col without a line end, dropping what lies off the screen.
void Put(int row, int col, std::string_view text) {
  if (row < 1 || row > console::kRows || text.empty()) return;
  if (col < 1) {
    const std::size_t skip = static_cast<std::size_t>(1 - static_cast<long>(col));
    if (skip >= text.size()) return;
    text.remove_prefix(skip);
    col = 1;
  }
  if (col > console::kCols) return;
  text = text.substr(0, static_cast<std::size_t>(console::kCols - col + 1));
  console::Locate(row, col);
  console::Print(text);
}

void Normal() {
  console::Color(console::settings.ForeColor, console::settings.BackColor);
}

// Draws the box once; returns the number of selectable lines drawn.
int DrawBox(int m) {
  const auto& color = state.MenuColor[m];
  const int x = state.MenuPos[m][kX], y = state.MenuPos[m][kY];
  const int w = state.MenuLine[m][kWidth];
  const int n = std::min<int>(state.MenuLine[m][kLines], kMaxLines);
  console::Color(color[kText], color[kBack]);
  Put(y, x, state.HeadLine[m]);
  int i = 0;
  for (int j = 1; j <= n; ++j) {
    const std::string& row = state.MenuLineText[m][j];
    if (row == "|") {
      Put(y + j, x, kTeeLeft + Repeat(w + 2, kHorizontal) + kTeeRight);
      continue;
    }
    Put(y + j, x, std::string(1, kVertical));
    if (row == " ") {
      Put(y + j, x + 1, Repeat(w + 2, ' '));
    } else {
      ++i;
      if (state.CursorLine[m] == i) console::Color(color[kSelText], color[kSelBack]);
      Put(y + j, x + 1, row);
      console::Color(color[kText], color[kBack]);
    }
    Put(y + j, x + w + 3, std::string(1, kVertical));
  }
  // No line end after the bottom border: a box ending on row 25 must not scroll.
  Put(y + n + 1, x, kBottomLeft + Repeat(w + 2, kHorizontal) + kBottomRight);
  return i;
}

}  // namespace

void MenuTop(const std::int16_t& Mnu) {
  if (Help("MenuTop")) return;
  if (Mnu > state.TopLine) return;
  console::Color(state.MenuColor[0][kText], state.MenuColor[0][kBack]);
  Put(1, 1, state.TopLineText);
  if (Mnu < 1 || Mnu >= static_cast<int>(state.TopLineSegment.size())) return;
  console::Color(state.MenuColor[0][kSelText], state.MenuColor[0][kSelBack]);
  Put(1, state.TopLineColumn[Mnu], state.TopLineSegment[Mnu]);
  Normal();
}

void MenuPrintOne(const std::int16_t& Mnu) {
  if (Help("MenuPrintOne")) return;
  if (Mnu < 0 || Mnu > state.MenuMax || Mnu >= static_cast<int>(state.MenuLine.size())) return;
  const int m = Mnu;
  if (state.MenuLine[m][kLines] == 0) return;
  const int drawn = DrawBox(m);
  // A cursor line off the selectable lines (stored by a caller) is pulled into range and
  // the box drawn once more, so exactly one line is highlighted when there is one.
  std::int16_t& cursor = state.CursorLine[m];
  if (cursor > drawn || (cursor < 1 && drawn > 0)) {
    cursor = static_cast<std::int16_t>(cursor > drawn ? drawn : 1);
    DrawBox(m);
  }
  Normal();
}

void MenuErase(const std::int16_t& Mnu) {
  if (Help("MenuErase")) return;
  if (!IsMenu(Mnu) || Mnu >= static_cast<int>(state.MenuLine.size())) return;
  const int m = Mnu;
  Normal();
  const int x = state.MenuPos[m][kX], y = state.MenuPos[m][kY];
  const std::string blanks = Repeat(state.MenuLine[m][kWidth] + 4, ' ');
  const int n = std::min<int>(state.MenuLine[m][kLines], kMaxLines);
  for (int i = 0; i <= n + 1; ++i) Put(y + i, x, blanks);
  // Only a list that starts with this menu loses its first entry; the test is on the
  // leading digits alone, so " 10," also goes for menu 1.
  const std::string head = " " + std::to_string(m);
  if (state.MenuActive.starts_with(head)) {
    const auto comma = state.MenuActive.find(',');
    if (comma != std::string::npos) state.MenuActive.erase(0, comma + 1);
  }
}

void MenuPrintAll() {
  if (Help("MenuPrintAll")) return;
  if (!state.TopLineText.empty()) MenuTop(state.ActiveMenu);
  if (state.rules.beforeMenus) state.rules.beforeMenus();
  // Oldest entry first, so the most recent box lies on top. A number that does not name
  // a menu is skipped and never used as an index.
  const std::string list = state.MenuActive;
  for (long c = static_cast<long>(list.size()) - 2; c >= 1; --c) {
    if (list[static_cast<std::size_t>(c - 1)] != ' ') continue;
    const std::size_t start = static_cast<std::size_t>(c);
    const std::size_t comma = list.find(',', start);
    const double value = console::Val(std::string_view(list).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start));
    if (value != std::floor(value) || !IsMenu(static_cast<int>(std::clamp(value, -1.0, 32767.0))))
      continue;
    state.ActiveMenu = static_cast<std::int16_t>(value);
    MenuPrintOne(state.ActiveMenu);
  }
  if (state.rules.afterMenus) state.rules.afterMenus();
}

}  // namespace menu
