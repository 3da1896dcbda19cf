// Drawing: box geometry and colours, the top line, erase and the list redraw with the
// application's two rules.
#include "menu/box.hpp"
#include "menu_fixture.hpp"

namespace menutest {
namespace {

using menu::state;

class DrawTest : public MenuTest {
 protected:
  // Fills the screen with 'x' in 2 on 0 so blanking and untouched cells show.
  void Fill() {
    console::Color(2, 0);
    for (int r = 1; r <= 25; ++r) {
      console::Locate(r, 1);
      console::Print(std::string(80, 'x'));
    }
    console::Color(15, 1);
  }
};

constexpr Attr kNormal{0, 3}, kSelected{15, 4}, kDefault{15, 1};

TEST_F(DrawTest, BoxWithSeparatorBlankLineAndHighlight) {
  Load(Menus({Block("", 3, 4, {"Left", "|", " ", "Quit"})}));
  state.CursorLine[1] = 2;  // "Quit", the second selectable line
  menu::MenuPrintOne(1);
  const char* rows[] = {"┌──────┐", "│ Left │", "├──────┤", "│      │", "│ Quit │", "└──────┘"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Text(4 + i, 3, 8), rows[i]) << "row " << 4 + i;
  EXPECT_EQ(Text(4, 11, 1), " ");  // nothing right of the box
  // Only the W + 2 interior cells of the cursor line take the highlight.
  EXPECT_TRUE(AllAttr(8, 4, 6, kSelected));
  EXPECT_EQ(AttrAt(8, 3), kNormal);
  EXPECT_EQ(AttrAt(8, 10), kNormal);
  for (int row : {4, 5, 6, 7, 9}) EXPECT_TRUE(AllAttr(row, 3, 8, kNormal)) << "row " << row;
  EXPECT_EQ(Scr().Fg(), 15);
  EXPECT_EQ(Scr().Bg(), 1);
}

TEST_F(DrawTest, BottomBorderOnRow25DoesNotScroll) {
  // Box reaching column 80 and row 25.
  Load(Menus({Block(" ", 74, 22, {"abc", "def"})}));
  console::Locate(1, 1);
  console::Print("marker");
  menu::MenuPrintOne(1);
  EXPECT_EQ(Text(1, 1, 6), "marker");
  EXPECT_EQ(Text(25, 74, 7), "└─────┘");
  EXPECT_EQ(Text(22, 74, 7), "│     │");
  EXPECT_EQ(Text(23, 74, 7), "│ abc │");
}

TEST_F(DrawTest, CursorLineOutOfRangeIsCorrected) {
  struct Case {
    int stored, corrected;
  };
  const Case cases[] = {{2, 2}, {3, 3}, {4, 3}, {22, 3}, {0, 1}, {-5, 1}, {-32768, 1}, {32767, 3}};
  Load(Menus({Block("", 1, 2, {"one", "|", "two", " ", "three"})}));
  const int rowOf[] = {0, 3, 5, 7};  // screen row of each selectable line
  for (const Case& c : cases) {
    SCOPED_TRACE("stored " + std::to_string(c.stored));
    state.CursorLine[1] = static_cast<std::int16_t>(c.stored);
    menu::MenuPrintOne(1);
    EXPECT_EQ(state.CursorLine[1], c.corrected);
    for (int line = 1; line <= 3; ++line)
      EXPECT_EQ(AttrAt(rowOf[line], 3), line == c.corrected ? kSelected : kNormal) << line;
  }
}

TEST_F(DrawTest, MenuWithoutSelectableLinesEndsWithNoHighlight) {
  Load(Menus({Block("", 1, 2, {"|", " "})}));
  menu::MenuPrintOne(1);
  EXPECT_EQ(state.CursorLine[1], 0);
  EXPECT_EQ(Text(3, 1, 4), "├──┤");
}

TEST_F(DrawTest, EmptyMenuIsNotDrawnButEraseBlanksTwoRows) {
  Load(Menus({Block("Title", 10, 5, {})}));
  Fill();
  menu::MenuPrintOne(1);
  EXPECT_EQ(Text(5, 10, 9), "xxxxxxxxx");
  menu::MenuErase(1);
  EXPECT_EQ(Text(5, 9, 11), "x         x");
  EXPECT_EQ(Text(6, 9, 11), "x         x");
  EXPECT_EQ(Text(7, 10, 9), "xxxxxxxxx");
  EXPECT_TRUE(AllAttr(5, 10, 9, kDefault));
}

TEST_F(DrawTest, EraseCoversTheBoxAndDropsOnlyALeadingEntry) {
  struct Case {
    std::string before;
    std::int16_t mnu;
    std::string after;
  };
  const Case cases[] = {
      {" 1, 2,", 1, " 2,"},    {" 10, 2,", 1, " 2,"},  // the test is on the leading digits only
      {" 2, 1,", 1, " 2, 1,"}, {"1, 2, 3,", 1, "1, 2, 3,"}, {" 3, 1, 3,", 3, " 1, 3,"}, {"", 2, ""},
  };
  Load(Menus(
      {Block("", 2, 3, {"Left", "Right"}), Block("", 20, 3, {"A"}), Block("", 40, 3, {"B"})}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + " erase " + std::to_string(c.mnu));
    Fill();
    state.MenuActive = c.before;
    menu::MenuErase(c.mnu);
    EXPECT_EQ(state.MenuActive, c.after);
  }
  Fill();
  menu::MenuErase(1);
  for (int row = 3; row <= 6; ++row) EXPECT_EQ(Text(row, 1, 11), "x         x") << row;
  EXPECT_EQ(Text(7, 2, 9), "xxxxxxxxx");
}

TEST_F(DrawTest, TopLineHighlightAndLimits) {
  Load({1,   3, 0, 4, 0, 7, 1, 10, 75,  "First", "Second", "ABCDEFGHIJ",  //
        " ", 0, 5, 0, 7, 1, 2, "", "-", 0,       0,        "A",          "  "});
  Fill();
  const std::string line = "First    Second" + std::string(59, ' ') + "ABCDEF";

  menu::MenuTop(4);  // beyond the segments: nothing drawn
  EXPECT_EQ(Text(1), std::string(80, 'x'));

  menu::MenuTop(0);  // no highlight, top-line colours stay set
  EXPECT_EQ(Text(1), line);
  EXPECT_TRUE(AllAttr(1, 1, 80, Attr{0, 4}));
  EXPECT_EQ(Scr().Fg(), 0);
  EXPECT_EQ(Scr().Bg(), 4);

  menu::MenuTop(2);
  EXPECT_TRUE(AllAttr(1, 10, 6, Attr{0, 7}));
  EXPECT_EQ(AttrAt(1, 9), (Attr{0, 4}));
  EXPECT_EQ(AttrAt(1, 16), (Attr{0, 4}));
  EXPECT_EQ(Scr().Fg(), 15);

  // A segment running past column 80 is highlighted up to the edge; nothing wraps.
  menu::MenuTop(3);
  EXPECT_EQ(Text(1), line);
  EXPECT_TRUE(AllAttr(1, 75, 6, Attr{0, 7}));
  EXPECT_EQ(Text(2, 1, 4), "xxxx");
}

// Three boxes at one place, one, two and three lines long: the bottoms that stay visible
// show the order in which they were drawn.
class PrintAllTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    Load(Menus(
        {Block("", 1, 2, {"a"}), Block("", 1, 2, {"b", "b"}), Block("", 1, 2, {"c", "c", "c"})}));
  }
};

TEST_F(PrintAllTest, DrawsFromTheLastEntryAndSkipsAnUnblankedNumber) {
  state.MenuActive = " 1,1, 2, 3,";
  menu::MenuPrintAll();
  EXPECT_EQ(Text(3, 1, 5), "│ a │");
  EXPECT_EQ(Text(4, 1, 5), "└───┘");  // menu 1 drawn last
  EXPECT_EQ(Text(5, 1, 5), "└───┘");  // menu 2 over menu 3
  EXPECT_EQ(Text(6, 1, 5), "└───┘");
  EXPECT_EQ(state.ActiveMenu, 1);
  EXPECT_EQ(state.MenuActive, " 1,1, 2, 3,");
}

TEST_F(PrintAllTest, NumbersThatNameNoMenuAreIgnored) {
  state.ActiveMenu = 3;
  state.MenuActive = " 2, 0, 4, -1, 99999, x, 1.5, 3";  // the last has no comma: not read
  menu::MenuPrintAll();
  EXPECT_EQ(state.ActiveMenu, 2);
  EXPECT_EQ(Text(4, 1, 5), "│ b │");
  EXPECT_EQ(Text(5, 1, 5), "└───┘");
  EXPECT_EQ(Text(6, 1, 5), "     ");
}

// ActiveMenu only ever takes a number that names a menu, so what is read from it later
// (the top-line highlight, the application's rules, MenuMain's result) stays in range.
TEST_F(PrintAllTest, ActiveMenuNeverTakesANumberThatNamesNoMenu) {
  struct Case {
    const char* list;
    std::int16_t before, after;
  };
  const Case cases[] = {
      {" 7, 2,", 3, 2}, {" 0,", 3, 3},     {" -1, 1,", 2, 1},
      {" 4,", 1, 1},    {" 65539,", 2, 2}, {" 2, 32767,", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    state.MenuActive = c.list;
    state.ActiveMenu = c.before;
    std::int16_t seen = -100;
    state.rules.afterMenus = [&seen] { seen = state.ActiveMenu; };
    menu::MenuPrintAll();
    EXPECT_EQ(state.ActiveMenu, c.after);
    EXPECT_EQ(seen, c.after);
  }
}

TEST_F(PrintAllTest, EmptyListDrawsNothingAndKeepsActiveMenu) {
  state.ActiveMenu = 2;
  menu::MenuPrintAll();
  EXPECT_EQ(state.ActiveMenu, 2);
  EXPECT_EQ(Text(2, 1, 5), "     ");
}

class AppRulesTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    LoadApp();
  }
  bool ConfirmBoxShown() { return Text(13, 7, 7) == "Confirm"; }
  bool BoxShown(int m) {
    return Text(3, state.MenuPos[m][menu::kX] + 2, 1) != " ";  // first letter of line 1
  }
};

TEST_F(AppRulesTest, RuleASettingMenuTakesSignHiAndLoAway) {
  state.MenuActive = " 5, 4, 6, 3, 2, 1,";
  state.ActiveMenu = 5;
  menu::MenuPrintAll();
  for (int m = 1; m <= 6; ++m) ASSERT_TRUE(BoxShown(m)) << m;
  state.MenuActive = " 9, 7,";  // whatever it held
  state.ActiveMenu = 3;
  menu::MenuPrintAll();
  EXPECT_EQ(state.MenuActive, " 3, 2, 1,");
  for (int m = 1; m <= 3; ++m) EXPECT_TRUE(BoxShown(m)) << m;
  for (int m = 4; m <= 6; ++m) EXPECT_FALSE(BoxShown(m)) << m;
  EXPECT_TRUE(AllAttr(14, 47, 7, kDefault));  // the Hi box's bottom border is gone
  EXPECT_EQ(Text(3, 66, 4), "    ");          // Quit menu
  EXPECT_EQ(Text(13, 7, 2), "Co");            // the hint, not the not-found box
  EXPECT_TRUE(ConfirmBoxShown());
  EXPECT_EQ(state.ActiveMenu, 3);
}

TEST_F(AppRulesTest, RuleBConfirmBoxFollowsTheActiveMenu) {
  struct Case {
    std::int16_t active;
    bool shownBefore, shownAfter;
  };
  const Case cases[] = {{3, false, true}, {5, false, true}, {2, true, false},  {4, true, false},
                        {6, true, false}, {1, true, true},  {1, false, false}, {7, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("active " + std::to_string(c.active));
    console::Cls();
    if (c.shownBefore) menu::MenuPrintOne(8);
    state.MenuActive = " " + std::to_string(c.active) + ",";
    state.ActiveMenu = c.active;  // as MenuMain leaves it
    menu::MenuPrintAll();
    EXPECT_EQ(ConfirmBoxShown(), c.shownAfter);
  }
}

TEST_F(DrawTest, HelpModeDrawsOnlyTheNames) {
  Load(Menus({Block("", 3, 4, {"Left"})}));
  console::help.MenuHelpMode = 1;
  console::Locate(20, 1);
  state.MenuActive = " 1,";
  menu::MenuPrintOne(1);
  menu::MenuErase(1);
  menu::MenuPrintAll();
  // No box anywhere, only the three descriptions, the last one ending the screen.
  for (int row = 1; row <= console::kRows; ++row)
    EXPECT_EQ(Text(row).find(menu::kTopLeft), std::string::npos) << row;
  EXPECT_EQ(Text(3, 1, 11), "version 3.2");   // MenuPrintOne, scrolled up by the others
  EXPECT_EQ(Text(12, 1, 11), "version 3.1");  // MenuErase
  EXPECT_EQ(Text(21, 1, 17), "version 3.1 - mod");
  EXPECT_EQ(state.MenuActive, " 1,");
}

}  // namespace
}  // namespace menutest
