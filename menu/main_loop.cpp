// The interaction loop: one menu active, arrow keys move and jump, Enter or a key
// character confirms.
#include <string>

#include "console/console.hpp"
#include "console/numtext.hpp"
#include "menu/help.hpp"
#include "menu/menu.hpp"

namespace menu {

namespace {

// Menu 4 gives " 4,". The blank in front and the comma behind keep numbers apart, so " 1," is not
// found inside " 11,".
std::string Entry(int m) {
  return " " + std::to_string(m) + ",";
}

// Puts m's entry first in MenuActive, dropping it where it stood.
void MoveToFront(int m) {
  // With m = 2 the list " 1, 2, 3," becomes " 2, 1, 3,". The entry itself ends in a comma, so the
  // search for one succeeds whenever the entry was found.
  std::string& list = state.MenuActive;
  const std::string entry = Entry(m);
  const auto at = list.find(entry);
  if (at != std::string::npos) {
    const auto comma = list.find(',', at);
    list = list.substr(0, at) + list.substr(comma + 1);
  }
  list = entry + list;
}

// "+" wipes on whichever line is confirmed, and "-" holds no digits and so never matches a line
// number.
bool WipesOnExit(int m) {
  const std::string& wipe = state.MenuWipe[m];
  return wipe == "+" || wipe.find(std::to_string(state.CursorLine[m])) != std::string::npos;
}

// The order follows kCodes in ArrowOf, one place later because of None: P is at index 1 and gives
// 2, Down. Change both together.
enum class Arrow { None, Up, Down, Home, End, Left, Right };

Arrow ArrowOf(const console::Key& key) {
  static constexpr std::string_view kCodes = "HPGOKM";
  const auto p = kCodes.find(key[1]);
  if (key[1] == '\0' || p == std::string_view::npos) return Arrow::None;
  return static_cast<Arrow>(p + 1);
}

}  // namespace

// Mode comes back changed, with its sign and the added 2 removed, so a caller sets it again before
// each call.
void MenuMain(std::int16_t& Mnu, std::int16_t& Rtn, std::int16_t& Mode) {
  if (Help("MenuMain")) return;
  if (!IsMenu(Mnu)) {
    console::Sound(1200, 2);
    console::PrintLine();
    console::PrintLine(" Menu" + console::ScreenNum(Mnu) + "has not been not defined !");
    return;
  }
  state.ActiveMenu = Mnu;
  if (Mode < 0) {
    console::Cls();
    // -32768 has no positive 16-bit counterpart, so it is taken as 32767.
    Mode = Mode == INT16_MIN ? INT16_MAX : static_cast<std::int16_t>(-Mode);
  }
  bool allMenus = false;
  if (Mode > 2) {
    allMenus = true;
    Mode = static_cast<std::int16_t>(Mode - 2);
  }
  if (Mode == 2) state.CursorLine[state.ActiveMenu] = Rtn;

  int m = 0;
  std::int16_t entryLine = 0;
  bool activate = true;
  for (;;) {
    if (activate) {
      m = state.ActiveMenu;
      entryLine = state.CursorLine[m];
      MoveToFront(m);
      MenuPrintAll();
      activate = false;
    }
    const console::Key key = console::ReadKey();
    if (key.empty() || key == "@" || key == "#") continue;
    std::int16_t& cursor = state.CursorLine[m];
    const std::int16_t last = state.MenuLine[m][kSelectable];
    if (key.size() >= 2 && key[0] == '\0') {
      const Arrow arrow = ArrowOf(key);
      if (arrow == Arrow::Left || arrow == Arrow::Right) {
        const bool left = arrow == Arrow::Left;
        if ((left ? state.JumpLeft[m] : state.JumpRight[m]) == 0) continue;
        // A menu marked "-" stays on the screen and in the list, and the next menu is drawn over
        // it.
        if (state.MenuWipe[m] != "-") MenuErase(static_cast<std::int16_t>(m));
        // Moves made in a menu that is left by a jump are undone, so in this mode only the
        // confirmed menu keeps a new line.
        if (allMenus) cursor = entryLine;
        if (left) {
          // The jump wraps around: left from menu 1 leads to the highest menu.
          state.ActiveMenu = static_cast<std::int16_t>(m == 1 ? state.MenuMax : m - 1);
        } else {
          state.ActiveMenu = static_cast<std::int16_t>(m == state.MenuMax ? 1 : m + 1);
        }
        activate = true;
        continue;
      }
      switch (arrow) {
        case Arrow::Up:
          // From line 1 (or a stored 0 or negative line) to the last line.
          cursor = static_cast<std::int16_t>(cursor - 1 < 1 ? last : cursor - 1);
          break;
        case Arrow::Down:
          cursor = static_cast<std::int16_t>(cursor >= last || cursor < 0 ? 1 : cursor + 1);
          break;
        case Arrow::Home:
          cursor = 1;
          break;
        case Arrow::End:
          cursor = last;
          break;
        default:
          break;
      }
      MenuPrintOne(static_cast<std::int16_t>(m));
      continue;
    }
    if (key[0] == console::CR) break;
    char c = key[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const auto u = state.KeyChrs[m].find(c);
    if (u == std::string::npos) continue;
    if (static_cast<int>(u) + 1 <= last) cursor = static_cast<std::int16_t>(u + 1);
    MenuPrintOne(static_cast<std::int16_t>(m));
    break;
  }

  if (WipesOnExit(m)) {
    MenuErase(static_cast<std::int16_t>(m));
    if (!state.MenuActive.empty()) {
      MenuPrintAll();
      // MenuPrintAll leaves ActiveMenu at the menu it drew last, so the confirmed one is put back
      // before the results are read from it.
      state.ActiveMenu = static_cast<std::int16_t>(m);
    }
  }
  Mnu = state.ActiveMenu;
  Rtn = state.CursorLine[state.ActiveMenu];
}

}  // namespace menu
