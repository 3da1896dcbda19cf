// The GPIB library's help utility.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/backend.hpp"
#include "console/console.hpp"
#include "console/help.hpp"
#include "console/program_end.hpp"
#include "gpib/help.hpp"
#include "help_fixture.hpp"

namespace help_testing {
namespace {

const std::string kMark = "\xB1";  // the typing cursor
const std::string kEntryPrompt =
    " End - select a sub (<ESC> to quit or <ENTER> for menu) >>> " + kMark;
const std::string kListPrompt = " select a sub (<ESC> to quit) >>> " + kMark;

using GpibUtilityTest = UtilityFixture<gpib::GPIB>;

// Every name of the table, in any case: the label and the routine's first line share the
// second row (for a long two-page text, the row as its first page showed it).
TEST_F(GpibUtilityTest, EveryNameShowsItsLabelAndFirstLine) {
  struct Name {
    const char* typed;
    const char* line2;
    bool twoPages;
  };
  const Name names[] = {
      {"alarm", " Alarm - version 3.3", false},
      {"ALERT", " Alert - version 3.3", false},
      {"askdevice", " AskDevice$ (DEV%, WRT$) - version 3.2", false},
      {"AskDevice$", " AskDevice$ (DEV%, WRT$) - version 3.2", false},
      {"changeaddress", " ChangeAddress DEV%, NewAddress% - version 3.1", false},
      {"checkerror", " CheckError - version 3.1 - USED BY OTHER SUBS ONLY", false},
      {"checksyntax", " CheckSyntax DEV%, WRT$ - version 3.1 - USED BY OTHER SUBS ONLY", false},
      {"configdevice", " ConfigDevice Device$, IDToDevice$, IDFromDevice$, DEV% - version 3.6",
       true},
      {"devicenotdefined", " DeviceNotDefined (DEV%) - version 3.3 - USED MAINLY BY OTHER SUBS",
       false},
      {"edit", " Edit X$ - version 3.4", false},
      {"FindAddress", " FindAddress Expect% - version 3.4", true},
      {"findboard", " FindBoard BdName$, Board% - version 3.3", false},
      {"FINDBOARD", " FindBoard BdName$, Board% - version 3.3", false},
      {"fInDbOaRd", " FindBoard BdName$, Board% - version 3.3", false},
      {"finddevice", " FindDevice Device$, DEV% - version 3.3 - USED MAINLY BY OTHER SUBS", false},
      {"gpib", " GPIB Source$ - version 1.0", false},
      {"intro", " Intro Time%, ProgramName$ Time%, ProgramName$ - version 2.2", false},
      {"lineinput", " LineInput Mode0$, X$ - version 4.1", true},
      {"manual", " Manual DEV% - version 3.5", false},
      {"readdevice", " ReadDevice DEV%, RD$ - version 3.4", false},
      {"waitsrq", " WaitSRQ DEV% - version 3.3", false},
      {"WaitTimeSRQ", " WaitTimeSRQ DEV%, TMO% - version 3.3", false},
      {"writedevice", " WriteDevice DEV%, WRT$ - version 3.4", false},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.typed);
    SetUp();
    if (n.twoPages) keys().Type("\r");
    keys().Type(kEsc);
    Run(n.typed);
    const std::string first = ScreenWith(n.line2);
    EXPECT_EQ(RowOf(first, 1), "");
    EXPECT_EQ(RowOf(first, 2), n.line2);
    EXPECT_EQ(RowOf(first, 3), "");
    // The end: an empty line, then the prompt that offers the list, on the last rows.
    const std::string page = LastPage();
    EXPECT_NE(page.find("\n\n" + kEntryPrompt + "\n"), std::string::npos) << page;
    EXPECT_TRUE(keys().Tones().empty());
    EXPECT_TRUE(gpib::TraceEntries().empty());
  }
}

TEST_F(GpibUtilityTest, TheUtilitysOwnEntry) {
  keys().Type(kEsc);
  Run("GPIB");
  EXPECT_EQ(RowOf(LastPage(), 3), "");
  EXPECT_EQ(RowOf(LastPage(), 4), " This help utility.");
  EXPECT_EQ(RowOf(LastPage(), 5), "");
  EXPECT_EQ(RowOf(LastPage(), 6), kEntryPrompt);
}

TEST_F(GpibUtilityTest, CommandListAndItsPrompt) {
  keys().Type(kEsc);
  Run("");
  const std::string page = LastPage();
  EXPECT_EQ(RowOf(page, 1), "");
  EXPECT_EQ(RowOf(page, 2), "");  // a blank
  EXPECT_EQ(RowOf(page, 4),
            " These are the special GPIB commands, in addition to the GPIB-PC commands");
  EXPECT_EQ(RowOf(page, 7), "     + Alarm              * DeviceNotDefined   + LineInput");
  EXPECT_EQ(RowOf(page, 13), "       ConfigDevice       + Intro");
  EXPECT_EQ(RowOf(page, 17), " - This procedure should be called from the Immediate Window.");
  EXPECT_EQ(RowOf(page, 19),
            " For explanation and syntax, type: GPIB\"SubName in the Immediate window or");
  EXPECT_EQ(RowOf(page, 20), kListPrompt);
  EXPECT_EQ(page.find("End -"), std::string::npos);
}

// The typing cursor: the shade character blinking bright white, typed text in 15 on 1.
TEST_F(GpibUtilityTest, TypingCursorBlinksAfterTheText) {
  keys().Type("Fi");
  std::string source = "";
  EXPECT_THROW(gpib::GPIB(source), console::KeysExhausted);
  const auto& screen = console::State().screen;
  EXPECT_EQ(Row(20), " select a sub (<ESC> to quit) >>> Fi" + kMark);
  const int markCol = 37;  // after the prompt (34 columns) and "Fi"
  EXPECT_EQ(screen.At(20, markCol).fg, 31);
  EXPECT_EQ(screen.At(20, markCol).bg, 1);
  EXPECT_EQ(screen.At(20, markCol - 1).fg, 15);
  EXPECT_EQ(console::Pos(), markCol + 1);
  EXPECT_EQ(source, "Fi");
  EXPECT_EQ(console::help.GpibHelpMode, 1);
}

// The name stops at the line's end, and every key it cannot take sounds the short error
// tone: 70 typed after the list's prompt, 44 kept.
TEST_F(GpibUtilityTest, AFullNameLineSoundsForEveryKeyItCannotTake) {
  keys().Type(std::string(70, 'n'));
  std::string source = "";
  EXPECT_THROW(gpib::GPIB(source), console::KeysExhausted);
  EXPECT_EQ(source, std::string(44, 'n'));
  const auto& tones = console::Headless().Tones();
  ASSERT_EQ(tones.size(), 70u - 44u);
  for (const auto& tone : tones) EXPECT_EQ(tone.hertz, 1200);
}

// Enter after a description shows the list again; so does Enter on an empty entry.
TEST_F(GpibUtilityTest, EnterGoesBackToTheList) {
  keys().Type("\r\r");
  keys().Type(kEsc);
  Run("findboard");
  EXPECT_FALSE(ScreenWith(" FindBoard BdName$, Board% - version 3.3").empty());
  EXPECT_EQ(RowOf(LastPage(), 20), kListPrompt);
}

// Esc ends only at an empty entry: after typing it is ignored, and backspace must clear
// the entry first. Arrow keys and control characters are no part of a name.
TEST_F(GpibUtilityTest, EscEndsOnlyAtAnEmptyEntry) {
  keys().Type("fi");
  keys().Type(kEsc);
  keys().PressExtended(console::scan::kLeft);
  keys().Type("\x01\x1d\t");
  keys().Type("ndboard\r");
  keys().Type("xy");
  keys().Type(kEsc);
  keys().Type("\b\b");
  keys().Type(kEsc);
  Run("");
  const std::string typed = ScreenWith(" >>> findboard" + kMark);
  EXPECT_FALSE(typed.empty());
  EXPECT_EQ(RowOf(LastPage(), 2), " FindBoard BdName$, Board% - version 3.3");
  // Backspace took both letters off the screen as well.
  EXPECT_NE(LastPage().find(kEntryPrompt + "\n"), std::string::npos) << LastPage();
}

// An unknown name: the no-help line with the name as typed (case kept), the sweep,
// and the prompt that offers the list. Names of any length or bytes stay on their line.
TEST_F(GpibUtilityTest, UnknownNamesAreQuotedAndSoundTheSweep) {
  struct Unknown {
    std::string source;
    std::string line2;
  };
  const Unknown unknowns[] = {
      {"FindBored", " No help available for \"FindBored\" !"},
      {"\x8E\x99", " No help available for \"\x8E\x99\" !"},
      {std::string("x\x07\x1f\x7f", 4), " No help available for \"x\x07.\x7f\" !"},
      {std::string(5000, 'n'), " No help available for \"" + std::string(49, 'n') + "...\" !"},
  };
  for (const Unknown& u : unknowns) {
    SCOPED_TRACE(u.line2);
    ExpectNoHelp(u.source, u.line2, kEntryPrompt);
  }
}

// A name typed past the end of the row is cut there, so the cursor character and the
// backspace never leave the row.
TEST_F(GpibUtilityTest, TypedNameStopsAtTheRowsEnd) {
  keys().Type(std::string(60, 'q'));
  keys().Type("\b\r");
  keys().Type(kEsc);
  Run("");
  // The prompt ends in column 34: columns 35 to 78 take 44 letters, the cursor character
  // column 79; the backspace leaves 43.
  const std::string shown(43, 'q');
  EXPECT_EQ(RowOf(LastPage(), 2), " No help available for \"" + shown + "\" !");
}

TEST_F(GpibUtilityTest, EscClearsTheScreenAndLeavesHelpMode) {
  keys().Type(kEsc);
  Run("edit");
  EXPECT_EQ(console::help.GpibHelpMode, 0);
  for (int row = 1; row <= console::kRows; ++row) EXPECT_EQ(Row(row), "") << row;
}

// Browsing every routine changes nothing of either library and calls no driver.
TEST_F(GpibUtilityTest, BrowsingChangesNothing) {
  const auto changes = ChangesOfBrowsing([this] {
    for (const char* name :
         {"alarm", "alert", "askdevice", "changeaddress", "checkerror", "checksyntax",
          "configdevice", "devicenotdefined", "edit", "findaddress", "findboard", "finddevice",
          "intro", "lineinput", "manual", "readdevice", "waitsrq", "waittimesrq", "writedevice"}) {
      keys().Type(name);
      keys().Type("\r");
      const std::string_view n = name;
      if (n == "configdevice" || n == "findaddress" || n == "lineinput") keys().Type("\r");
    }
    keys().Type("\r");
  });
  EXPECT_EQ(changes, std::vector<std::string>{});
}

}  // namespace
}  // namespace help_testing
