// The interaction loop: start modes, cursor keys, jumps, key characters and wipe rules.
#include "menu_fixture.hpp"

namespace menutest {
namespace {

using console::Key;
using menu::state;

// Queues scripted key presses, runs MenuMain on them and checks the menu, line and mode it hands
// back, along with the screen and the shared menu::state. Each test first loads a table, because
// MenuMain works on the state that MenuStart fills. LoopTest::Call then queues the keys and runs
// the loop until a key confirms a line. CursorLine and MenuActive outlive a call, so tests with
// several cases set back what they depend on, while others rely on the values carrying over.
const Key kUp = console::Extended(72), kDown = console::Extended(80), kHome = console::Extended(71),
          kEnd = console::Extended(79), kLeft = console::Extended(75),
          kRight = console::Extended(77), kF1 = console::Extended(59), kEnter = "\r", kEsc = "\x1b";

struct Result {
  std::int16_t mnu, rtn, mode;
};

class LoopTest : public MenuTest {
 protected:
  Result Call(int mnu, int mode, const std::vector<Key>& keys, int rtn = 0) {
    // The whole script is queued before the loop starts, so it has to end with a key that confirms
    // a line.
    for (const Key& k : keys) Keys().Press(k);
    Result r{static_cast<std::int16_t>(mnu), static_cast<std::int16_t>(rtn),
             static_cast<std::int16_t>(mode)};
    // MenuMain takes its arguments by reference and changes them, so r holds the results
    // afterwards.
    menu::MenuMain(r.mnu, r.rtn, r.mode);
    // A key left over would mean the loop ended too early, and the next call would read it as its
    // own first key.
    EXPECT_EQ(Keys().KeysLeft(), 0u) << "keys left unread";
    return r;
  }
  // Every cell of the screen.
  std::vector<console::Cell> Snapshot() {
    std::vector<console::Cell> cells;
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c) cells.push_back(Scr().At(r, c));
    return cells;
  }
};

TEST_F(LoopTest, InvalidMenuSoundsAndReportsWithArgumentsUnchanged) {
  struct Case {
    std::int16_t mnu;
    const char* line;
  };
  // The application table has menus 1 to 10, so 0 and 11 lie just outside. In -3 the minus sign
  // takes the place of the blank before the number.
  const Case cases[] = {{0, " Menu 0 has not been not defined !"},
                        {11, " Menu 11 has not been not defined !"},
                        {-3, " Menu-3 has not been not defined !"}};
  LoadApp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    console::Cls();
    Keys().ClearTones();
    state.MenuActive = " 2,";
    // Output already stands in the middle of row 5, yet the message is expected from column 1 of
    // row 6, with the cursor on row 7 afterwards.
    console::Locate(5, 10);
    console::Print("at");
    Keys().Press(kEnter);
    std::int16_t mnu = c.mnu, rtn = 7, mode = -4;
    menu::MenuMain(mnu, rtn, mode);
    EXPECT_EQ(Text(6, 1, static_cast<int>(std::string_view(c.line).size()) + 1),
              std::string(c.line) + " ");
    EXPECT_EQ(Scr().Row(), 7);
    ASSERT_EQ(Keys().Tones().size(), 1u);
    EXPECT_EQ(Keys().Tones()[0].hertz, 1200);
    EXPECT_NEAR(Keys().Tones()[0].seconds, 2 / 18.2, 1e-9);
    EXPECT_EQ(mnu, c.mnu);
    EXPECT_EQ(rtn, 7);
    EXPECT_EQ(mode, -4);
    EXPECT_EQ(state.MenuActive, " 2,");
    // The call must return without reading the Enter. It is taken off the queue below, or the next
    // case would count two keys.
    EXPECT_EQ(Keys().KeysLeft(), 1u);
    Keys().ReadKey(std::nullopt);
  }
}

TEST_F(LoopTest, CursorKeysWrapOverSelectableLinesOnly) {
  // Slot menu: Left, Center, Right, separator, Quit.
  struct Case {
    const char* name;
    std::vector<Key> keys;
    int rtn;
  };
  const Case cases[] = {
      {"Up from the first goes to Quit", {kUp}, 4},
      {"Down three times skips the separator", {kDown, kDown, kDown}, 4},
      {"Down past Quit wraps to Left", {kDown, kDown, kDown, kDown}, 1},
      {"Up twice", {kUp, kUp}, 3},
      {"End", {kEnd}, 4},
      {"Home after End", {kEnd, kHome}, 1},
      {"unknown extended key", {kF1, kDown}, 2},
  };
  LoadApp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Mode 1 starts on the stored line, and confirming stores the new one, so without this a case
    // would begin where the previous one ended.
    state.CursorLine[1] = 1;
    std::vector<Key> keys = c.keys;
    keys.push_back(kEnter);
    const Result r = Call(1, 1, keys);
    EXPECT_EQ(r.mnu, 1);
    EXPECT_EQ(r.rtn, c.rtn);
    EXPECT_EQ(state.CursorLine[1], c.rtn);
    // Line numbers skip the separator but screen rows do not. The top border is on row 2, so Right
    // (3) is on row 5 and Quit (4) on row 2 + 4 + 1 = 7.
    const int row = 2 + c.rtn + (c.rtn == 4 ? 1 : 0);
    EXPECT_TRUE(AllAttr(row, 5, 8, Attr{0, 7})) << "highlight on row " << row;
  }
}

// Jumps need not work both ways: Left leads from menu 4 to 3, but Right on menu 3 is refused.
// Where an arrow is refused the loop stays in the menu, and the Enter after it confirms there.
TEST_F(LoopTest, ApplicationJumpTable) {
  struct Case {
    int menu, left, right;  // target menu, 0 = the arrow does nothing
  };
  const Case cases[] = {{1, 0, 2}, {2, 1, 3}, {3, 2, 0}, {4, 3, 5}, {5, 4, 6},
                        {6, 5, 7}, {7, 6, 0}, {8, 0, 0}, {9, 0, 0}, {10, 0, 0}};
  LoadApp();
  for (const Case& c : cases) {
    SCOPED_TRACE("menu " + std::to_string(c.menu));
    state.MenuActive = "";
    EXPECT_EQ(Call(c.menu, 1, {kLeft, kEnter}).mnu, c.left ? c.left : c.menu);
    state.MenuActive = "";
    EXPECT_EQ(Call(c.menu, 1, {kRight, kEnter}).mnu, c.right ? c.right : c.menu);
  }
}

TEST_F(LoopTest, RefusedJumpChangesNothingOnScreen) {
  LoadApp();
  state.MenuActive = "1, 2, 3,";
  // This first call draws the menus and puts the active entry in front of the list. The snapshot
  // is taken after it, so that a difference can come only from the second call with its refused
  // Left.
  Call(1, 1, {kEnter});
  const auto before = Snapshot();
  const std::string list = state.MenuActive;
  Call(1, 1, {kLeft, kEnter});
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(state.MenuActive, list);
  EXPECT_EQ(list, " 1,1, 2, 3,");
}

// Left from menu 1 would lead to 0 and wraps to 3; Right from 3 would lead to 4 and wraps to 1.
// Menu 2 is never entered and so never gets into the list.
TEST_F(LoopTest, JumpsWrapAroundTheMenuNumbers) {
  Load(Menus({Block("", 1, 2, {"a"}), Block("", 10, 2, {"b"}), Block("", 20, 2, {"c"})}));
  EXPECT_EQ(Call(1, 1, {kLeft, kEnter}).mnu, 3);
  EXPECT_EQ(Call(3, 1, {kRight, kEnter}).mnu, 1);
  EXPECT_EQ(state.MenuActive, " 1, 3,");
}

// A negative mode clears the screen first and then counts by its size; sizes above 2 come back
// reduced by 2, so -4 returns 2. For -32768 the size does not fit 16 bits, and 32767 - 2 = 32765
// is expected. Modes 2 and 4, with either sign, start on the line passed in (7), the others here
// on the stored line (3).
TEST_F(LoopTest, StartModes) {
  struct Case {
    int modeIn, modeOut;
    bool clears;
    int startLine;
  };
  const Case cases[] = {
      {1, 1, false, 3}, {2, 2, false, 7}, {3, 1, false, 3}, {4, 2, false, 7},
      {-1, 1, true, 3}, {-2, 2, true, 7}, {-3, 1, true, 3}, {-4, 2, true, 7},
      {0, 0, false, 3}, {5, 3, false, 3}, {6, 4, false, 3}, {-32768, 32765, true, 3},
  };
  LoadApp();
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.modeIn));
    state.MenuActive = "";
    state.CursorLine[5] = 3;
    // Menu 5 covers rows 2 to 14, so a marker on row 20 can vanish only through a clear, not under
    // the box.
    console::Locate(20, 1);
    console::Print("marker");
    const Result r = Call(5, c.modeIn, {kEnter}, 7);
    EXPECT_EQ(r.mode, c.modeOut);
    EXPECT_EQ(r.rtn, c.startLine);
    EXPECT_EQ(Text(20, 1, 6) == "marker", !c.clears);
  }
}

// With mode 4 or -4 a menu left by an arrow gets back the line it was entered on: Channel goes 2,
// 1 and back to 2, Setting 1, 2 and back to 1. Mode 2 keeps the moves, giving 1 and 2.
TEST_F(LoopTest, AllMenusRulePutsLeftMenusBack) {
  // Channel menu started on line 2, moved to line 1, left to the right and re-entered.
  struct Case {
    int mode, rtn, setting;
  };
  const Case cases[] = {{4, 2, 1}, {2, 1, 2}, {-4, 2, 1}};
  LoadApp();
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    state.CursorLine[3] = 1;
    state.MenuActive = "";
    const Result r = Call(2, c.mode, {kDown, kRight, kDown, kLeft, kEnter}, 2);
    EXPECT_EQ(r.mnu, 2);
    EXPECT_EQ(r.rtn, c.rtn);
    EXPECT_EQ(state.CursorLine[3], c.setting);  // the Setting menu was visited too
  }
}

// A matching key character selects its line and confirms it at once, so those scripts need no
// Enter. Typed letters a to z match their capitals, but a typed small umlaut does not, although
// the same character in the table is converted to its capital when loaded.
TEST_F(LoopTest, KeyCharacters) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    int rtn;
  };
  // Keys A, B, Esc, Ä, #, and a fifth key beyond the four selectable lines.
  const Case cases[] = {
      {"capital", {"B"}, 2},
      {"small letter selects its capital", {"b"}, 2},
      {"Esc confirms its line", {kEsc}, 3},
      {"A-umlaut", {"\x8e"}, 4},
      {"small a-umlaut is not its capital", {"\x84", kEnter}, 1},
      {"unknown key ignored", {"z", kEnter}, 1},
      {"@ and # ignored even when listed", {"#", "@", kEnter}, 1},
      {"key beyond the lines confirms the current line", {kDown, "Q"}, 2},
  };
  Load(Menus({Block("", 1, 2, {"Alpha", "Beta", "Exit", "Aeh"}, "AB|\x84#Q")}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.CursorLine[1] = 1;
    EXPECT_EQ(Call(1, 1, c.keys).rtn, c.rtn);
  }
}

TEST_F(LoopTest, WipeRules) {
  std::vector<std::string_view> twelve(12, "line");
  struct Case {
    std::string_view wipe;
    int line;
    bool erased;
  };
  const Case cases[] = {{"12", 1, true},   {"12", 2, true}, {"12", 12, true}, {"12", 3, false},
                        {"12", 11, false}, {"+", 5, true},  {"-", 1, false},  {"", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wipe) + " line " + std::to_string(c.line));
    menu::state = {};
    console::Cls();
    Load(Menus({Block("", 1, 2, {"other"}), Block("", 20, 2, twelve, "", c.wipe)}));
    // Menu 1 is listed as shown although the screen was just cleared, so its corner, checked
    // below, must be drawn by the call itself.
    state.MenuActive = " 1,";
    const Result r = Call(2, 2, {kEnter}, c.line);
    EXPECT_EQ(r.mnu, 2);
    EXPECT_EQ(r.rtn, c.line);
    EXPECT_EQ(Text(3, 20, 1) == " ", c.erased);
    EXPECT_EQ(state.MenuActive, c.erased ? " 1," : " 2, 1,");
    EXPECT_EQ(Text(2, 1, 1), "┌");  // the other menu is still (or again) drawn
    EXPECT_EQ(state.ActiveMenu, 2);
  }
}

// An arrow does not look at line numbers: rule "3" erases a menu that has just one line. An empty
// rule erases here too, though it keeps the box on Enter.
TEST_F(LoopTest, LeavingWithAnArrowErasesUnlessTheRuleIsMinus) {
  struct Case {
    std::string_view wipe;
    bool erased;
  };
  const Case cases[] = {{"-", false}, {"", true}, {"+", true}, {"3", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("rule \"") + std::string(c.wipe) + "\"");
    menu::state = {};
    console::Cls();
    Load(Menus({Block("", 1, 2, {"a"}, "", c.wipe), Block("", 20, 2, {"b"})}));
    const Result r = Call(1, 1, {kRight, kEnter});
    EXPECT_EQ(r.mnu, 2);
    // The text "a" is one column wide and the box adds four, so columns 1 to 5 of row 3 cover its
    // full width.
    EXPECT_EQ(Text(3, 1, 5) == "     ", c.erased);
    EXPECT_EQ(state.MenuActive, c.erased ? " 2," : " 2, 1,");
  }
}

TEST_F(LoopTest, ApplicationInitialListGetsTheActiveEntryInFront) {
  LoadApp();
  // Entries are matched with their leading blank, which the first one here lacks. Entering menu 1
  // therefore gives " 1,1, 2, 3,"; the jump then takes " 2," out and puts it in front.
  state.MenuActive = "1, 2, 3,";
  const Result r = Call(1, 1, {kRight, kEnter});
  EXPECT_EQ(r.mnu, 2);
  EXPECT_EQ(state.MenuActive, " 2, 1,1, 3,");  // menu 2's old entry moved to the front
}

// Menu 5 has 11 selectable lines. A start beyond either end acts like the nearest line: 40 counts
// as 11, from where Down wraps to 1, and -9 counts as 1, from where Up wraps to 11.
TEST_F(LoopTest, StoredLinesOffTheMenuAreBroughtIntoRange) {
  struct Case {
    const char* name;
    int rtn;
    std::vector<Key> keys;
    int result;
  };
  const Case cases[] = {
      {"beyond the last line", 40, {kEnter}, 11},
      {"negative", -9, {kEnter}, 1},
      {"Up from a negative line", -9, {kUp, kEnter}, 11},
      {"Down from beyond the end", 40, {kDown, kEnter}, 1},
  };
  LoadApp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.MenuActive = "";
    EXPECT_EQ(Call(5, 2, c.keys, c.rtn).rtn, c.result);
  }
}

// With no selectable line, Up wraps to the last number, which is 0, and Down wraps to the first,
// so 1 comes back although no such line exists.
TEST_F(LoopTest, MenusWithoutSelectableLinesNeverGoNegative) {
  Load(Menus({Block("", 1, 2, {"|"}), Block("", 20, 2, {})}));
  EXPECT_EQ(Call(1, 2, {kUp, kUp, kEnter}, 0).rtn, 0);
  EXPECT_EQ(Call(2, 2, {kUp, kEnter}, 0).rtn, 0);
  EXPECT_EQ(Call(2, 2, {kDown, kEnter}, 0).rtn, 1);
}

TEST_F(LoopTest, HelpModeTouchesNothing) {
  LoadApp();
  // Help mode has to be switched on after loading, because MenuStart also obeys it and would leave
  // the table unread.
  console::help.MenuHelpMode = 1;
  Keys().Press(kEnter);
  std::int16_t mnu = 3, rtn = 9, mode = -4;
  menu::MenuMain(mnu, rtn, mode);
  EXPECT_EQ(mnu, 3);
  EXPECT_EQ(rtn, 9);
  EXPECT_EQ(mode, -4);
  EXPECT_EQ(Keys().KeysLeft(), 1u);
  EXPECT_EQ(state.MenuActive, "");
  EXPECT_EQ(Text(1, 1, 12), "version 3.4 ");
  Keys().ReadKey(std::nullopt);
}

}  // namespace
}  // namespace menutest
