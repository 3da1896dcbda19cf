// Set-up of the menu state from the definition records.
#include <algorithm>
#include <cstdint>
#include <string>

#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/settings.hpp"
#include "menu/help.hpp"
#include "menu/menu.hpp"

namespace menu {

MenuState state;

// Only the span is kept, so the table must stay alive for as long as MenuStart or MenuRead may
// run. The texts are copied as they are read.
void SetRecords(std::span<const Record> records) {
  state.records = records;
  state.readPos = 0;
}

void SetRules(Rules rules) {
  state.rules = std::move(rules);
}

// Menu 0, the top line, does not count. The test looks at MenuMax and not at the vector sizes,
// which is why MenuErase checks the size as well.
bool IsMenu(int m) {
  return m >= 1 && m <= state.MenuMax;
}

namespace {

// The table is part of the program: a fault in it cannot be mended at the keyboard, so
// it is shown and the program ends.
[[noreturn]] void TableFault(const std::string& what) {
  const std::string message = "Menu table fault: " + what;
  console::PrintLine();
  console::PrintLine(" " + message);
  console::EndProgram(console::ExitStatus::ProgramError, message);
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Index 0 of the colour table belongs to the top line, so ReadColors(0) needs a name for its
// messages too.
std::string MenuName(int m) {
  return m == 0 ? std::string("top line") : "menu " + std::to_string(m);
}

// The one place that advances readPos. The end is tested before indexing, and TableFault does not
// return, so the index is in range.
const Record& Next(const std::string& where) {
  if (state.readPos >= state.records.size())
    TableFault("the records end early: " + where + " is missing");
  return state.records[state.readPos++];
}

// The range is tested before the cast, which would otherwise turn 40000 into -25536 without a
// word.
std::int16_t ReadInt(const std::string& where) {
  const Record& r = Next(where);
  if (r.kind != Record::Kind::Int)
    TableFault(where + ": the text " + Quoted(r.text) + " stands where a number belongs");
  if (r.number < INT16_MIN || r.number > INT16_MAX)
    TableFault(where + ": " + std::to_string(r.number) + " does not fit a 16-bit integer");
  return static_cast<std::int16_t>(r.number);
}

std::string ReadText(const std::string& where) {
  const Record& r = Next(where);
  if (r.kind != Record::Kind::Text)
    TableFault(where + ": the number " + std::to_string(r.number) + " stands where a text belongs");
  return std::string(r.text);
}

void ReadColors(int m) {
  // The first name is a filler, because the colour indices run from 1 to 4. The records must come
  // in that same order.
  static constexpr const char* kNames[] = {"", "text colour", "background", "selected text colour",
                                           "selected background"};
  for (int k = kText; k <= kSelBack; ++k)
    state.MenuColor[m][k] = ReadInt(MenuName(m) + ", " + kNames[k]);
}

// Capitals for a to z and the three Swedish letters, Esc for "|".
char ConvertKey(char c) {
  // Plain char may be signed, and a byte such as 134 would then be negative and miss its case
  // label.
  switch (static_cast<unsigned char>(c)) {
    case 134:
      return static_cast<char>(143);  // å -> Å
    case 132:
      return static_cast<char>(142);  // ä -> Ä
    case 148:
      return static_cast<char>(153);  // ö -> Ö
    case '|':
      return console::ESC;
    default:
      break;
  }
  // MenuMain raises a typed a to z before searching KeyChrs, so a small letter left in the table
  // could never be matched.
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c;
}

// Everything MenuErase and MenuPrintOne touch must lie on the screen.
void CheckBox(int m) {
  // The box is the text width plus two borders and two inner columns: X 10 and width 20 reach
  // column 33. Y 2 with 5 lines ends on row 8, the bottom border. The width must already have been
  // set by MenuModifyLine.
  const int x = state.MenuPos[m][kX], y = state.MenuPos[m][kY];
  const int right = x + state.MenuLine[m][kWidth] + 3;
  const int bottom = y + state.MenuLine[m][kLines] + 1;
  if (x < 1 || y < 1 || right > console::kCols || bottom > console::kRows)
    TableFault(MenuName(m) + ", box (columns " + std::to_string(x) + " to " +
               std::to_string(right) + ", rows " + std::to_string(y) + " to " +
               std::to_string(bottom) + ") lies outside the 80x25 screen");
}

void CheckPrintable(const std::string& where, const std::string& text) {
  const auto at = std::find_if(text.begin(), text.end(), console::MovesCursor);
  if (at != text.end())
    TableFault(where + ": the character " + std::to_string(static_cast<unsigned char>(*at)) +
               " would move the cursor instead of being shown");
}

// The rows as MenuModifyLine built them, key labels included.
void CheckRows(int m) {
  CheckPrintable(MenuName(m) + ", headline", state.HeadLine[m]);
  for (int n = 1; n <= state.MenuLine[m][kLines]; ++n)
    CheckPrintable(MenuName(m) + ", line " + std::to_string(n), state.MenuLineText[m][n]);
}

}  // namespace

// The order is fixed: MenuDim sizes the arrays from the two counts, and MenuRead fills them with
// the records that follow. Resetting readPos lets the whole set-up run again from the first
// record.
void MenuStart() {
  if (Help("MenuStart")) return;
  if (state.records.empty()) TableFault("no menu definition records are installed");
  state.readPos = 0;
  state.MenuMax = ReadInt("number of menus");
  state.TopLine = ReadInt("number of top-line segments");
  // Tested before MenuDim, which would treat a negative count as 0 and hide the mistake in the
  // table.
  if (state.MenuMax < 0)
    TableFault("number of menus: " + std::to_string(state.MenuMax) + " is negative");
  if (state.TopLine < 0)
    TableFault("number of top-line segments: " + std::to_string(state.TopLine) + " is negative");
  MenuDim();
  MenuRead();
  // Comes after MenuDim, which sets all the cursor lines to 0.
  for (int m = 1; m <= state.MenuMax; ++m) state.CursorLine[m] = 1;
}

// One element more than the count, since numbering starts at 1 and index 0 is the top line or
// unused: 5 menus need 6. A negative count is raised to 0 before the cast, where it would become a
// huge size.
void MenuDim() {
  if (Help("MenuDim")) return;
  const std::size_t menus = static_cast<std::size_t>(std::max<int>(state.MenuMax, 0)) + 1;
  const std::size_t segments = static_cast<std::size_t>(std::max<int>(state.TopLine, 0)) + 1;
  state.HeadLine.assign(menus, {});
  state.HeadLine0.assign(menus, {});
  state.KeyChrs.assign(menus, {});
  state.MenuWipe.assign(menus, {});
  state.JumpLeft.assign(menus, 0);
  state.JumpRight.assign(menus, 0);
  state.CursorLine.assign(menus, 0);
  // MenuRead counts lines up from the zeros set here, so reading again without this step would
  // continue the old counts.
  state.MenuLine.assign(menus, {});
  state.MenuColor.assign(menus, {});
  state.MenuPos.assign(menus, {});
  state.MenuLineText.assign(menus, {});
  state.MenuLine0.assign(menus, {});
  state.TopLineColumn.assign(segments, 0);
  state.TopLineSegment.assign(segments, {});
}

void MenuRead() {
  if (Help("MenuRead")) return;
  const bool mono = console::settings.Monochrome != 0;
  // The real array size limits the loops, so a count raised without a new MenuDim cannot index
  // past the end.
  const int segments = static_cast<int>(state.TopLineColumn.size()) - 1;
  if (state.TopLine > 0 && state.TopLine <= segments) {
    ReadColors(0);
    // The colour records are read first even when they are replaced, because the stream must stay
    // in step. The leading 0 fills the unused index 0.
    if (mono) state.MenuColor[0] = {0, 0, 7, 7, 0};
    for (int x = 1; x <= state.TopLine; ++x) {
      const std::string where = "top line, column of segment " + std::to_string(x);
      const std::int16_t col = ReadInt(where);
      if (col < 1 || col > console::kCols)
        TableFault(where + ": " + std::to_string(col) + " lies outside 1..80");
      state.TopLineColumn[x] = col;
    }
    // A second loop, because the stream holds all the columns first and then all the texts.
    for (int x = 1; x <= state.TopLine; ++x) {
      const std::string where = "top line, text of segment " + std::to_string(x);
      state.TopLineSegment[x] = ReadText(where);
      CheckPrintable(where, state.TopLineSegment[x]);
    }
  }
  const int menus = static_cast<int>(state.HeadLine.size()) - 1;
  // An int, not a 16-bit counter: the largest count of menus would wrap it past 32767.
  for (int m = 1; m <= state.MenuMax && m <= menus; ++m) {
    const std::string name = MenuName(m);
    state.HeadLine0[m] = ReadText(name + ", headline");
    ReadColors(m);
    state.MenuPos[m][kX] = ReadInt(name + ", X (column of the left border)");
    state.MenuPos[m][kY] = ReadInt(name + ", Y (row of the top row)");
    state.KeyChrs[m] = ReadText(name + ", key characters");
    state.MenuWipe[m] = ReadText(name + ", erase rule");
    state.JumpLeft[m] = ReadInt(name + ", left jump");
    state.JumpRight[m] = ReadInt(name + ", right jump");
    if (mono) state.MenuColor[m] = {0, 7, 0, 0, 7};
    for (char& c : state.KeyChrs[m]) c = ConvertKey(c);
    for (;;) {
      const int n = state.MenuLine[m][kLines] + 1;
      std::string line = ReadText(name + ", line " + std::to_string(n) + " or the end mark \"  \"");
      // Tested before the limit, so a menu with 22 lines may still be closed by its end mark, for
      // which n is 23.
      if (line == "  ") break;
      if (n > kMaxLines)
        TableFault(name + " has more than " + std::to_string(kMaxLines) + " lines");
      state.MenuLine[m][kLines] = static_cast<std::int16_t>(n);
      if (line != "|" && line != " ") ++state.MenuLine[m][kSelectable];
      state.MenuLine0[m][n] = std::move(line);
    }
    // Has to run before both checks: CheckBox needs the width it sets, and CheckRows the rows it
    // builds.
    MenuModifyLine(m);
    CheckBox(m);
    CheckRows(m);
  }
}

}  // namespace menu
