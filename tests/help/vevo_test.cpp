// The menu library's help browser and variable guide.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/backend.hpp"
#include "console/console.hpp"
#include "console/help.hpp"
#include "console/program_end.hpp"
#include "console/settings.hpp"
#include "gpib/help.hpp"
#include "help_fixture.hpp"
#include "menu/help.hpp"
#include "menu/menu.hpp"

namespace help_testing {
namespace {

using VevoTest = UtilityFixture<menu::VEVO>;

constexpr const char* kOverviewPrompt = " select a sub (<ESC> to quit) >>> _";
constexpr const char* kEntryPrompt =
    " End - select a sub (<ESC> to quit or <ENTER> for menu) >>> _";

// Every name VEVO knows, in the case typed, and the first line it shows.
TEST_F(VevoTest, EveryNameShowsItsPrefixAndVersionOnOneLine) {
  struct Name {
    const char* typed;
    const char* line2;
  };
  const Name names[] = {
      {"menudim", " MenuDim - version 3.1"},
      {"MENUERASE", " MenuErase Mnu% - version 3.1"},
      {"MenuMain", " MenuMain Mnu%, Rtn%, Mode% - version 3.4"},
      {"menuModifyLine", " MenuModifyLine Mnu% - version 3.1"},
      {"menuprintall", " MenuPrintAll - version 3.1 - mod"},
      {"MenuPrintOne", " MenuPrintOne Mnu% - version 3.2"},
      {"menuread", " MenuRead - version 3.1"},
      {"menustart", " MenuStart - version 3.1"},
      {"menutop", " MenuTop Mnu% - version 3.1"},
      {"MeNuToP", " MenuTop Mnu% - version 3.1"},
      {"MENUTOP", " MenuTop Mnu% - version 3.1"},
      {"varinfo", " VarInfo - version 3.2"},
      {"vevo", " Vevo Source$ - version 1.0"},
      {"VEVO", " Vevo Source$ - version 1.0"},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.typed);
    SetUp();
    keys().Type(kEsc);
    Run(n.typed);
    const std::string page = LastPage();
    EXPECT_EQ(RowOf(page, 1), "");
    EXPECT_EQ(RowOf(page, 2), n.line2);
    EXPECT_EQ(RowOf(page, 3), "");
    EXPECT_NE(page.find("\n\n" + std::string(kEntryPrompt) + "\n"), std::string::npos) << page;
    EXPECT_TRUE(keys().Tones().empty());
  }
}

// The whole description follows the prefix line; varinfo is the description, not the
// guide.
TEST_F(VevoTest, DescriptionsFollowTheirPrefix) {
  keys().Type(kEsc);
  Run("menumain");
  EXPECT_EQ(RowOf(LastPage(), 4),
            " This sub prints all activated menues and stays with the cursorline active");
  EXPECT_EQ(RowOf(LastPage(), 21),
            "  been pressed.  Make Mode% negative to clear screen on entering.");
  EXPECT_EQ(RowOf(LastPage(), 22), "");
  EXPECT_EQ(RowOf(LastPage(), 23), kEntryPrompt);
  SetUp();
  keys().Type(kEsc);
  Run("varinfo");
  EXPECT_EQ(RowOf(LastPage(), 4),
            " This sub prints a brief description of all variables used im this program.");
  EXPECT_EQ(RowOf(LastPage(), 5), "");
  EXPECT_EQ(RowOf(LastPage(), 6), kEntryPrompt);
}

TEST_F(VevoTest, OverviewListsTheLibraryAndItsPromptOffersNoMenu) {
  keys().Type(kEsc);
  Run("");
  const std::string page = LastPage();
  EXPECT_EQ(RowOf(page, 2), "");  // a blank
  EXPECT_EQ(RowOf(page, 4), " These are the LIBRARY commands");
  EXPECT_EQ(RowOf(page, 6), "     - VEVO                 MenuModifyLine     * MenuStart");
  EXPECT_EQ(RowOf(page, 9), "     * MenuMain             MenuRead");
  EXPECT_EQ(RowOf(page, 14), " - these procedures should be called from the immediate window.");
  EXPECT_EQ(RowOf(page, 16),
            " For explanation and syntax, type: LIBNAME \"SubName\" in the Immediate window or");
  EXPECT_EQ(RowOf(page, 17), kOverviewPrompt);
  EXPECT_EQ(page.find("End -"), std::string::npos);
}

// The typing mark: "_" blinking bright white after the prompt, the colours back to 15
// on 1 for what is typed; the whole page in 15 on 1.
TEST_F(VevoTest, PromptMarkBlinks) {
  std::string source = "menutop";
  EXPECT_THROW(menu::VEVO(source), console::KeysExhausted);  // waiting for a key
  const int row = console::CsrLin();
  const int col = console::Pos();
  const console::Cell& mark = console::State().screen.At(row, col - 1);
  EXPECT_EQ(mark.ch, '_');
  EXPECT_EQ(mark.fg, 31);
  EXPECT_EQ(mark.bg, 1);
  EXPECT_EQ(console::State().screen.At(row, 2).fg, 15);
  EXPECT_EQ(console::State().screen.Fg(), 15);
  EXPECT_EQ(console::State().screen.At(25, 80).bg, 1);
  EXPECT_EQ(console::help.MenuHelpMode, 1);
}

TEST_F(VevoTest, EnterGoesBackToTheOverview) {
  keys().Type("\r");
  keys().Type(kEsc);
  Run("MenuTop");
  EXPECT_NE(ScreenWith(" MenuTop Mnu% - version 3.1").find(kEntryPrompt), std::string::npos);
  EXPECT_EQ(RowOf(LastPage(), 17), kOverviewPrompt);
}

// The first key typed is the name's first letter; the rest is read as a line.
TEST_F(VevoTest, TheFirstKeyStaysPartOfTheName) {
  keys().Type("m");
  keys().Type("enudim\r");
  keys().Type(kEsc);
  Run("");
  EXPECT_EQ(RowOf(LastPage(), 2), " MenuDim - version 3.1");
  // While typing, the letters stand where the mark was.
  EXPECT_FALSE(ScreenWith(" select a sub (<ESC> to quit) >>> menudim").empty());
}

// The name's line ends at the screen's edge: each key beyond it sounds the short error
// tone instead of vanishing unheard. The prompt takes 34 columns, the name 35 to 79.
TEST_F(VevoTest, AFullNameLineSoundsForEveryKeyItCannotTake) {
  keys().Type(std::string(70, 'm'));
  std::string source = "";
  EXPECT_THROW(menu::VEVO(source), console::KeysExhausted);
  std::string line;
  for (int row = 1; row <= console::kRows; ++row)
    if (Row(row).find(">>> m") != std::string::npos) line = Row(row);
  EXPECT_EQ(line, " select a sub (<ESC> to quit) >>> " + std::string(45, 'm'));
  const auto& tones = keys().Tones();
  ASSERT_EQ(tones.size(), 70u - 45u);
  for (const auto& tone : tones) EXPECT_EQ(tone.hertz, 1200);
}

// Esc ends only as the first key; once a name is begun it is ignored, as are keys that
// cannot be part of a name.
TEST_F(VevoTest, EscEndsOnlyBeforeTyping) {
  keys().PressExtended(console::scan::kLeft);
  keys().Type("\x1d\b");
  keys().Type("m");
  keys().Type(kEsc);
  keys().Type("enutop\r");
  keys().Type(kEsc);
  Run("");
  EXPECT_EQ(RowOf(LastPage(), 2), " MenuTop Mnu% - version 3.1");
}

TEST_F(VevoTest, EscClearsTheScreenAndLeavesHelpMode) {
  keys().Type(kEsc);
  Run("menutop");
  EXPECT_EQ(console::help.MenuHelpMode, 0);
  for (int row = 1; row <= console::kRows; ++row) EXPECT_EQ(Row(row), "") << row;
  EXPECT_EQ(console::State().screen.At(1, 1).bg, 1);
}

// An unknown name is shown as typed (case kept) and sounds the rising sweep; a name no
// line can hold, or one with control characters, stays on its line.
TEST_F(VevoTest, UnknownNamesAreQuotedAndSoundTheSweep) {
  struct Unknown {
    std::string source;
    std::string line2;
  };
  const std::string longName(300, 'x');
  const Unknown unknowns[] = {
      {"NoSuchSub", " No help available for \"NoSuchSub\" !"},
      {"Men\x94Top", " No help available for \"Men\x94Top\" !"},
      {std::string("a\x1d\r\x1b", 4), " No help available for \"a..\x1b\" !"},
      {longName, " No help available for \"" + std::string(49, 'x') + "...\" !"},
  };
  for (const Unknown& u : unknowns) {
    SCOPED_TRACE(u.line2);
    ExpectNoHelp(u.source, u.line2, kEntryPrompt);
    ASSERT_EQ(keys().Tones().size(), 12u);
    EXPECT_NEAR(keys().Tones()[11].seconds, 0.3 / console::kTicksPerSecond, 1e-6);
  }
}

// Browsing every name changes no menu variable and nothing of the GPIB library.
TEST_F(VevoTest, BrowsingChangesNothing) {
  const auto changes = ChangesOfBrowsing([this] {
    for (const char* name : {"menudim", "menuerase", "menumain", "menumodifyline", "menuprintall",
                             "menuprintone", "menuread", "menustart", "menutop", "varinfo"}) {
      keys().Type(name);
      keys().Type("\r");
    }
  });
  EXPECT_EQ(changes, std::vector<std::string>{});
  EXPECT_TRUE(gpib::TraceEntries().empty());
}

// The monochrome colours leave the utilities as they are: bright white and blink on blue.
TEST_F(VevoTest, MonochromeKeepsTheHelpColours) {
  console::settings.Monochrome = 1;
  std::string source = "menutop";
  EXPECT_THROW(menu::VEVO(source), console::KeysExhausted);
  const auto& screen = console::State().screen;
  EXPECT_EQ(screen.At(console::CsrLin(), console::Pos() - 1).fg, 31);
  EXPECT_EQ(screen.At(console::CsrLin(), console::Pos() - 1).bg, 1);
  EXPECT_EQ(screen.At(25, 80).bg, 1);
  SetUp();
  console::settings.Monochrome = 1;
  source = "findboard";
  EXPECT_THROW(gpib::GPIB(source), console::KeysExhausted);
  EXPECT_EQ(screen.At(console::CsrLin(), console::Pos() - 1).bg, 1);
  EXPECT_EQ(screen.At(2, 2).fg, 15);
  EXPECT_EQ(screen.At(2, 2).bg, 1);
}

class VarInfoTest : public HelpFixture {};

TEST_F(VarInfoTest, ThreePagesWithEnterBetween) {
  console::settings.ForeColor = 7;
  console::settings.BackColor = 0;
  keys().Type("skipped\r\r");
  menu::VarInfo();
  EXPECT_EQ(keys().KeysLeft(), 0u);
  const std::string page1 = ScreenWith(" TopLine: Total number of positions in TopLine$");
  EXPECT_EQ(RowOf(page1, 1), "");
  EXPECT_EQ(RowOf(page1, 2), "");
  const std::string rule = RowOf(page1, 3);
  EXPECT_EQ(rule, " \xCD\xCD\xCD MENU - VERSION 3.1x - variables " + std::string(42, '\xCD'));
  EXPECT_EQ(rule.size(), 79u);
  EXPECT_EQ(RowOf(page1, 20), " MenuActive$: All shown menues (at a specific time).");
  EXPECT_EQ(RowOf(page1, 21), "");
  EXPECT_EQ(RowOf(page1, 22), "  Press <ENTER> for more ... skipped");
  const std::string page2 = ScreenWith(" KeyChrs$(X)");
  EXPECT_EQ(RowOf(page2, 3),
            " KeyChrs$(X): Characters that will select a line when pressed on keyboard.");
  EXPECT_EQ(RowOf(page2, 16),
            "      cause the menu to be erased when selected or + for all / -  for none");
  EXPECT_EQ(RowOf(page2, 18), "  Press <ENTER> for more ...");
  EXPECT_EQ(page2.find("TopLine:"), std::string::npos);  // a cleared screen
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(Row(2), " JumpLeft(M), 1: Jump to lower menu with left arrow OK, 0: no jump allowed");
  EXPECT_EQ(Row(14), "      must be two spaces.");
  EXPECT_EQ(console::CsrLin(), 15);
  // The colours stay 15 on 1 after the guide.
  EXPECT_EQ(console::State().screen.Fg(), 15);
  EXPECT_EQ(console::State().screen.Bg(), 1);
  EXPECT_EQ(console::State().screen.At(2, 2).bg, 1);
}

}  // namespace
}  // namespace help_testing
