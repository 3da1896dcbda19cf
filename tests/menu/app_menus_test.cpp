// The calibration program's menus as the operator meets them: each box's colours and
// whether confirming its line takes it off the screen, the top line while a message box
// is active, and the confirmation hint following the menu drawn last.
#include "menu_fixture.hpp"

namespace menutest {
namespace {

using menu::state;

const console::Key kEnter = "\r";

class AppMenusTest : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    LoadApp();
  }
  // Leaves the call with the keys given; MenuActive starts as given.
  void Confirm(std::int16_t mnu, std::string_view list) {
    state.MenuActive = std::string(list);
    Keys().Press(kEnter);
    std::int16_t rtn = 0, mode = 1;
    menu::MenuMain(mnu, rtn, mode);
    EXPECT_EQ(Keys().KeysLeft(), 0u);
  }
};

TEST_F(AppMenusTest, BoxColoursAndEraseOnConfirmation) {
  struct Case {
    std::int16_t menu;
    Attr normal, selected;
    bool erased;
  };
  // 31 is bright white (15) blinking (+16): the Quit line blinks on red.
  const Case cases[] = {
      {1, {0, 5}, {0, 7}, false},  {2, {0, 5}, {0, 7}, false}, {3, {0, 5}, {0, 7}, false},
      {4, {0, 2}, {0, 7}, false},  {5, {0, 2}, {0, 7}, false}, {6, {0, 2}, {0, 7}, false},
      {7, {0, 4}, {31, 4}, true},  {8, {0, 3}, {0, 3}, true},  {9, {0, 3}, {0, 3}, true},
      {10, {0, 3}, {0, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("menu " + std::to_string(c.menu));
    console::Cls();
    state.MenuActive = "";
    state.CursorLine[c.menu] = 1;
    const int x = state.MenuPos[c.menu][menu::kX], y = state.MenuPos[c.menu][menu::kY];
    const int w = state.MenuLine[c.menu][menu::kWidth];
    menu::MenuPrintOne(c.menu);
    EXPECT_EQ(AttrAt(y, x), c.normal);      // top row
    EXPECT_EQ(AttrAt(y + 1, x), c.normal);  // left border of line 1
    EXPECT_TRUE(AllAttr(y + 1, x + 1, w + 2, c.selected));
    EXPECT_EQ(AttrAt(y + 1, x + w + 3), c.normal);
    if (state.MenuLine[c.menu][menu::kLines] > 1) {
      EXPECT_TRUE(AllAttr(y + 2, x + 1, w + 2, c.normal));
    }

    console::Cls();
    Confirm(c.menu, "");
    EXPECT_EQ(Text(y + 1, x, 1) == " ", c.erased) << Text(y + 1, x, w + 4);
    EXPECT_EQ(state.MenuActive.empty(), c.erased) << state.MenuActive;
  }
}

// Message boxes 8 to 10 have no top-line segment: while one is active the top line keeps
// what it showed, the highlight of the menu active before included.
TEST_F(AppMenusTest, TopLineStaysWhileAMessageBoxIsActive) {
  Confirm(1, "1, 2, 3,");
  ASSERT_TRUE(AllAttr(1, 4, 10, Attr{0, 7}));
  Confirm(9, " 1, 2, 3,");
  EXPECT_TRUE(AllAttr(1, 4, 10, Attr{0, 7}));  // Slot still highlighted
  EXPECT_TRUE(AllAttr(1, 14, 66, Attr{0, 4}));
  EXPECT_EQ(Text(1, 7, 4), "Slot");
  EXPECT_EQ(state.MenuActive, " 1, 2, 3,");  // the not-found box went with its entry
  EXPECT_EQ(Text(13, 7, 2), "  ");
}

// The hint box follows the menu the list redraw left active (its first entry), not the
// one it started with; with nothing listed, the one it started with.
TEST_F(AppMenusTest, HintFollowsTheMenuDrawnLast) {
  struct Case {
    std::int16_t activeBefore;
    const char* list;
    bool hintBefore, hintAfter;
    std::int16_t activeAfter;
  };
  const Case cases[] = {
      {5, " 2,", true, false, 2},   {2, " 5,", false, true, 5}, {6, " 4, 5,", true, false, 4},
      {5, "", false, true, 5},      {4, "", true, false, 4},    {1, " 5, 1,", false, true, 5},
      {5, " 1, 2,", true, true, 1},  // menu 1 leaves the hint as it was
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("list \"") + c.list + "\" active " + std::to_string(c.activeBefore));
    console::Cls();
    if (c.hintBefore) menu::MenuPrintOne(8);
    state.MenuActive = c.list;
    state.ActiveMenu = c.activeBefore;
    menu::MenuPrintAll();
    EXPECT_EQ(state.ActiveMenu, c.activeAfter);
    EXPECT_EQ(Text(13, 7, 7) == "Confirm", c.hintAfter);
  }
}

}  // namespace
}  // namespace menutest
