#pragma once
// Menu library: a table-driven top line with pull-down boxes for the 80x25 text screen.
//
// Usage (application):
//   menu::SetRecords(table);          // the definition records, see Record below
//   menu::SetRules(rules);            // optional drawing hooks of the application
//   menu::MenuStart();                // once; a malformed table ends the program
//   menu::state.MenuActive = "1, 2, 3,";
//   std::int16_t mnu = 1, rtn = 0, mode = 1;
//   for (;;) { mode = 1; menu::MenuMain(mnu, rtn, mode); /* act on mnu, rtn */ }
// Between calls the application may read and write state.CursorLine[m] (m = 1..MenuMax)
// and assign state.MenuActive. Out-of-range values there are corrected or ignored by
// the drawing routines, never used as an index.
//
// Names of the shared variables, where a text and an integer share a name:
//   TopLine          number of top-line segments      TopLineText        the composed 80 columns
//   TopLineColumn(X) start column of segment X        TopLineSegment(X)  text of segment X
//   MenuLine(M, k)   counts and width of menu M       MenuLineText(M, n) printable row n
//   MenuLine0(M, n)  line n as in the records         HeadLine0 / HeadLine  headline raw / drawn
// Texts are code-page-437 bytes.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace menu {

// Lines per menu: a box with its top row and bottom border fits below the top line.
inline constexpr int kMaxLines = 22;

// Indices of the per-menu arrays.
inline constexpr int kLines = 1, kSelectable = 2, kWidth = 3;           // MenuLine(M, k)
inline constexpr int kX = 1, kY = 2;                                    // MenuPos(M, k)
inline constexpr int kText = 1, kBack = 2, kSelText = 3, kSelBack = 4;  // MenuColor(M, k)

// One value of the definition record stream: an integer or a text (CP437 bytes; write
// bytes above 127 as escapes, e.g. "\x86"). The stream is read strictly in order.
struct Record {
  enum class Kind : std::uint8_t { Int, Text };
  Kind kind;
  int number = 0;
  std::string_view text;
  constexpr Record(int n) : kind(Kind::Int), number(n) {}              // NOLINT: table literal
  constexpr Record(const char* t) : kind(Kind::Text), text(t) {}       // NOLINT: table literal
  constexpr Record(std::string_view t) : kind(Kind::Text), text(t) {}  // NOLINT
};

// Application hooks of MenuPrintAll: beforeMenus runs after the top line is drawn and
// before the listed menus, afterMenus after the last listed menu is drawn (ActiveMenu
// then holds the menu drawn last). Either may be empty.
struct Rules {
  std::function<void()> beforeMenus;
  std::function<void()> afterMenus;
};

// All menu state; one instance. Tests reset it with `menu::state = {}`.
struct MenuState {
  std::int16_t MenuMax = 0;
  std::int16_t TopLine = 0;
  std::string TopLineText;  // 80 characters when TopLine > 0
  std::string MenuActive;   // " 5, 4, 6," : shown menus, most recent first
  std::int16_t ActiveMenu = 0;

  // Indexed 0..MenuMax (0..1 until MenuDim runs).
  std::vector<std::string> HeadLine0 = std::vector<std::string>(2);
  std::vector<std::string> HeadLine = std::vector<std::string>(2);
  std::vector<std::string> KeyChrs = std::vector<std::string>(2);
  std::vector<std::string> MenuWipe = std::vector<std::string>(2);
  std::vector<std::int16_t> JumpLeft = std::vector<std::int16_t>(2);
  std::vector<std::int16_t> JumpRight = std::vector<std::int16_t>(2);
  std::vector<std::int16_t> CursorLine = std::vector<std::int16_t>(2);
  std::vector<std::array<std::int16_t, 3>> MenuPos = std::vector<std::array<std::int16_t, 3>>(2);
  std::vector<std::array<std::int16_t, 5>> MenuColor = std::vector<std::array<std::int16_t, 5>>(2);
  std::vector<std::array<std::int16_t, 4>> MenuLine = std::vector<std::array<std::int16_t, 4>>(2);
  std::vector<std::array<std::string, kMaxLines + 1>> MenuLine0 =
      std::vector<std::array<std::string, kMaxLines + 1>>(2);
  std::vector<std::array<std::string, kMaxLines + 1>> MenuLineText =
      std::vector<std::array<std::string, kMaxLines + 1>>(2);
  // Indexed 0..TopLine.
  std::vector<std::int16_t> TopLineColumn = std::vector<std::int16_t>(2);
  std::vector<std::string> TopLineSegment = std::vector<std::string>(2);

  // Installed by the application.
  std::span<const Record> records;
  Rules rules;
  std::size_t readPos = 0;  // next record to read
};

extern MenuState state;

void SetRecords(std::span<const Record> records);
void SetRules(Rules rules);

// True when m names a menu (1..MenuMax).
bool IsMenu(int m);

// Set-up. MenuStart reads the records from the first value; a table that does not fit
// (stream ends early, a text where a number belongs, more than 22 lines, a column or box
// off the 80x25 screen) prints a message naming the menu and the field and ends the
// program (console::ProgramEnd, ExitStatus::ProgramError).
void MenuStart();
void MenuDim();
void MenuRead();

// Builds HeadLine, MenuLineText and the width of menu Mnu, and composes TopLineText.
void MenuModifyLine(const std::int16_t& Mnu);

// Drawing.
void MenuTop(const std::int16_t& Mnu);
void MenuPrintOne(const std::int16_t& Mnu);
void MenuErase(const std::int16_t& Mnu);
void MenuPrintAll();

// Interaction loop: makes Mnu active and returns the confirmed menu and line.
void MenuMain(std::int16_t& Mnu, std::int16_t& Rtn, std::int16_t& Mode);

}  // namespace menu
