// The calibration program's operator interface as one table of menu definition records.
#include "app/menu_table.hpp"

#include <array>

namespace app {

namespace {

using R = menu::Record;

// clang-format off
// One menu block per row: headline, colours (text, background, selected text, selected
// background), X (left border column), Y (top row), key characters, erase rule, left jump,
// right jump; then the lines and the end mark "  ".
constexpr auto kTable = std::to_array<R>({
    10, 7,                                // number of menus, number of top-line segments
    0, 4, 0, 7,                           // top line: black on red, highlight black on white
    4,            14,               27,               42,      47,        54,         64,
    "   Slot   ", "   Channel   ",  "   Setting   ",  " +/- ", "  Hi   ", "   Lo   ", "     Quit      ",

    //     head  colours      X   Y  keys erase L  R   lines
    /* 1 */ " ", 0, 5,  0, 7,  4,  2, "",  "-", 0, 1,  "Left", "Center", "Right", "|", "Quit", "  ",
    /* 2 */ " ", 0, 5,  0, 7, 14,  2, "",  "-", 1, 1,  "Channel 1", "Channel 2", "  ",
    /* 3 */ " ", 0, 5,  0, 7, 27,  2, "",  "-", 1, 0,  "1 mV/div", "2 mV/div", "5 mV/div",
                                                       "10 mV/div", "20 mV/div", "50 mV/div", "  ",
    /* 4 */ " ", 0, 2,  0, 7, 42,  2, "",  "-", 1, 1,  "+", "-", "  ",
    /* 5 */ " ", 0, 2,  0, 7, 47,  2, "",  "-", 1, 1,  "0.0", "0.1", "0.2", "0.3", "0.4", "0.5",
                                                       "0.6", "0.7", "0.8", "0.9", "1.0", "  ",
    /* 6 */ " ", 0, 2,  0, 7, 54,  2, "",  "-", 1, 1,  "0.00", "0.05", "  ",
    /* 7 */ " ", 0, 4, 31, 4, 64,  2, "",  "+", 1, 0,  "Back to DOS", "  ",
    /* 8 */ "",  0, 3,  0, 3,  5, 12, "",  "+", 0, 0,  "Confirm Selection with <ENTER>", "  ",
    /* 9 */ "",  0, 3,  0, 3,  5, 12, "",  "+", 0, 0,
            "No 73K19 Found in the Selected Compartment - Press <ENTER> ...", "  ",
    /* 10 */ "", 0, 3,  0, 3,  5, 12, "",  "-", 0, 0,
            "Cal Function Disabled.",
            "Check the Strap(s) in the Plugin and/or the Mainframe.",
            "Press <ENTER> ....", "  ",
});
// clang-format on

// Rule A: the setting pull-down takes the sign, Hi and Lo boxes off the screen.
void BeforeMenus() {
  auto& s = menu::state;
  if (s.ActiveMenu != kSettingMenu) return;
  s.MenuActive = " 3, 2, 1,";
  for (std::int16_t m : {kSignMenu, kHiMenu, kLoMenu}) menu::MenuErase(m);
}

// Rule B: the confirmation hint shows with the setting and Hi pull-downs and goes with
// the channel, sign and Lo pull-downs.
void AfterMenus() {
  const int active = menu::state.ActiveMenu;
  const std::int16_t box = kConfirmBox;
  if (active == kSettingMenu || active == kHiMenu) {
    menu::MenuPrintOne(box);
  } else if (active == kChannelMenu || active == kSignMenu || active == kLoMenu) {
    menu::MenuErase(box);
  }
}

}  // namespace

void InstallMenuTable() {
  menu::SetRecords(kTable);
  menu::SetRules({BeforeMenus, AfterMenus});
}

}  // namespace app
