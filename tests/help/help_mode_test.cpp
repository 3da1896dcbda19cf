// Help mode of every library routine: the routine prints its description and nothing
// else, reads no key but the ENTER between two pages, sounds nothing, waits for nothing,
// makes no driver call and leaves every shared variable and every argument as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/headless.hpp"
#include "console/help.hpp"
#include "console/routines.hpp"
#include "console/settings.hpp"
#include "gpib/driver.hpp"
#include "gpib/gpib.hpp"
#include "gpib/help.hpp"
#include "gpib/trace.hpp"
#include "help_fixture.hpp"
#include "menu/help.hpp"
#include "menu/menu.hpp"

namespace help_testing {
namespace {

// The arguments every case hands over, each away from 0 so that a routine that clears
// or negates one is caught.
struct Arguments {
  std::int16_t dev = 3, board = 5, mnu = 2, rtn = 4, mode = -3, tmo = 9, expect = 17;
  std::int16_t newAddress = 0;  // 0 would make a routine outside help mode ask the operator
  std::string device = "!VORDEV1", id = "!QRT80", rd = "kept reply", x = "kept text";
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const std::int16_t n : {dev, board, mnu, rtn, mode, tmo, expect, newAddress})
      out.push_back(std::to_string(n));
    for (const std::string* t : {&device, &id, &rd, &x}) out.push_back(*t);
    return out;
  }
};

struct Case {
  const char* routine;  // its own name, as its description is found
  bool menuLibrary;
  std::function<void(Arguments&)> call;
};

// Every routine of the two libraries. Routines the libraries gain join this table.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"MenuStart", true, [](Arguments&) { menu::MenuStart(); }},
      {"MenuDim", true, [](Arguments&) { menu::MenuDim(); }},
      {"MenuRead", true, [](Arguments&) { menu::MenuRead(); }},
      {"MenuModifyLine", true, [](Arguments& a) { menu::MenuModifyLine(a.mnu); }},
      {"MenuTop", true, [](Arguments& a) { menu::MenuTop(a.mnu); }},
      {"MenuPrintOne", true, [](Arguments& a) { menu::MenuPrintOne(a.mnu); }},
      {"MenuErase", true, [](Arguments& a) { menu::MenuErase(a.mnu); }},
      {"MenuPrintAll", true, [](Arguments&) { menu::MenuPrintAll(); }},
      {"MenuMain", true, [](Arguments& a) { menu::MenuMain(a.mnu, a.rtn, a.mode); }},
      {"VarInfo", true, [](Arguments&) { menu::VarInfo(); }},
      {"Alarm", false, [](Arguments&) { console::Alarm(); }},
      {"Alert", false, [](Arguments&) { console::Alert(); }},
      {"Intro", false, [](Arguments& a) { console::Intro(a.tmo, a.x); }},
      {"LineInput", false, [](Arguments& a) { console::LineInput("-", a.x); }},
      {"Edit", false, [](Arguments& a) { console::Edit(a.x); }},
      {"CheckError", false, [](Arguments&) { gpib::CheckError(); }},
      {"WriteDevice", false, [](Arguments& a) { gpib::WriteDevice(a.dev, a.x); }},
      {"ReadDevice", false, [](Arguments& a) { gpib::ReadDevice(a.dev, a.rd); }},
      {"AskDevice$", false, [](Arguments& a) { EXPECT_EQ(gpib::AskDevice(a.dev, a.x), ""); }},
      {"CheckSyntax", false, [](Arguments& a) { gpib::CheckSyntax(a.dev, a.x); }},
      {"DeviceNotDefined", false, [](Arguments&) { EXPECT_EQ(gpib::DeviceNotDefined(0), 0); }},
      {"Manual", false, [](Arguments& a) { gpib::Manual(a.dev); }},
      {"ChangeAddress", false, [](Arguments& a) { gpib::ChangeAddress(a.dev, a.newAddress); }},
      {"WaitSRQ", false, [](Arguments& a) { gpib::WaitSRQ(a.dev); }},
      {"WaitTimeSRQ", false, [](Arguments& a) { gpib::WaitTimeSRQ(a.dev, a.tmo); }},
      {"FindBoard", false, [](Arguments& a) { gpib::FindBoard("GPIB0", a.board); }},
      {"FindDevice", false, [](Arguments& a) { gpib::FindDevice(a.device, a.dev); }},
      {"FindAddress", false, [](Arguments& a) { gpib::FindAddress(a.expect); }},
      {"ConfigDevice", false,
       [](Arguments& a) { gpib::ConfigDevice(a.device, "ID?", a.id, a.dev); }},
      {"ConfigDevice", false,
       [](Arguments& a) { EXPECT_FALSE(gpib::ConfigDeviceOnce(a.device, "ID?", a.id, a.dev)); }},
  };
  return cases;
}

class HelpModeTest : public HelpFixture {};

TEST_F(HelpModeTest, EveryRoutineOnlyDescribesItself) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.routine);
    SetUp();
    Populate();
    (c.menuLibrary ? console::help.MenuHelpMode : console::help.GpibHelpMode) = 1;
    const console::GpibDescription* gpibText = gpib::FindDescription(c.routine);
    const bool twoPages = gpibText && !gpibText->page2.empty();
    if (twoPages) keys().Type("more\r");
    keys().Type("z");  // a key no routine may take
    const std::vector<std::string> before = Snapshot();
    Arguments args;
    console::Locate(1, 1);
    c.call(args);
    EXPECT_EQ(Changes(before, Snapshot()), std::vector<std::string>{});
    EXPECT_EQ(Changes(Arguments{}.Lines(), args.Lines()), std::vector<std::string>{});
    EXPECT_EQ(keys().KeysLeft(), 1u);
    // The description it printed is its own: its last line, and the first line of a
    // one-page text (a long first page has scrolled away by the end of the second).
    if (c.menuLibrary) {
      EXPECT_EQ(Row(1).substr(0, 7), "version") << ScreenText();
      EXPECT_NE(Row(3), "") << ScreenText();
    } else {
      ASSERT_NE(gpibText, nullptr);
      const auto& last = twoPages ? gpibText->page2 : gpibText->page1;
      EXPECT_TRUE(Shows(std::string(last.back()) + "\n")) << ScreenText();
      if (!twoPages) {
        EXPECT_EQ(Row(1), gpibText->page1.front()) << ScreenText();
      }
    }
    keys().ReadKey(std::nullopt);
  }
}

// Each library answers to its own flag alone.
TEST_F(HelpModeTest, OneLibrarysFlagLeavesTheOtherActing) {
  console::help.MenuHelpMode = 1;
  std::int16_t board = 0;
  gpib::FindBoard("GPIB0", board);
  EXPECT_GT(board, 0);
  EXPECT_FALSE(gpib::TraceEntries().empty());
  console::help = {};
  console::help.GpibHelpMode = 1;
  app::InstallMenuTable();
  menu::MenuStart();
  EXPECT_GT(menu::state.MenuMax, 0);
}

// The versions and first lines the descriptions begin with.
TEST_F(HelpModeTest, DescriptionsBeginWithTheirVersionLines) {
  struct Row1 {
    const char* routine;
    const char* first;
  };
  const Row1 gpibRows[] = {
      {"Alarm", " - version 3.3"},
      {"Alert", " - version 3.3"},
      {"AskDevice$", " (DEV%, WRT$) - version 3.2"},
      {"ChangeAddress", " DEV%, NewAddress% - version 3.1"},
      {"CheckError", " - version 3.1 - USED BY OTHER SUBS ONLY"},
      {"CheckSyntax", " DEV%, WRT$ - version 3.1 - USED BY OTHER SUBS ONLY"},
      {"ConfigDevice", " Device$, IDToDevice$, IDFromDevice$, DEV% - version 3.6"},
      {"DeviceNotDefined", " (DEV%) - version 3.3 - USED MAINLY BY OTHER SUBS"},
      {"Edit", " X$ - version 3.4"},
      {"FindAddress", " Expect% - version 3.4"},
      {"FindBoard", " BdName$, Board% - version 3.3"},
      {"FindDevice", " Device$, DEV% - version 3.3 - USED MAINLY BY OTHER SUBS"},
      {"Intro", " Time%, ProgramName$ - version 2.2"},
      {"LineInput", " Mode0$, X$ - version 4.1"},
      {"Manual", " DEV% - version 3.5"},
      {"ReadDevice", " DEV%, RD$ - version 3.4"},
      {"WaitSRQ", " DEV% - version 3.3"},
      {"WaitTimeSRQ", " DEV%, TMO% - version 3.3"},
      {"WriteDevice", " DEV%, WRT$ - version 3.4"},
  };
  for (const Row1& r : gpibRows) {
    SCOPED_TRACE(r.routine);
    const console::GpibDescription* d = gpib::FindDescription(r.routine);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->page1[0], r.first);
    EXPECT_EQ(d->page1[1], "");  // an empty line follows the first line
    // Every line fits the screen, so nothing wraps.
    for (const auto* page : {&d->page1, &d->page2})
      for (const std::string_view line : *page) EXPECT_LE(line.size(), 79u) << line;
  }
  const Row1 menuRows[] = {
      {"MenuDim", "version 3.1"},
      {"MenuErase", "version 3.1"},
      {"MenuMain", "version 3.4 "},
      {"MenuModifyLine", "version 3.1"},
      {"MenuPrintAll", "version 3.1 - mod"},
      {"MenuPrintOne", "version 3.2"},
      {"MenuRead", "version 3.1"},
      {"MenuStart", "version 3.1"},
      {"MenuTop", "version 3.1"},
      {"VarInfo", "version 3.2"},
  };
  console::help.MenuHelpMode = 1;
  for (const Row1& r : menuRows) {
    SCOPED_TRACE(r.routine);
    console::Cls();
    EXPECT_TRUE(menu::Help(r.routine));
    EXPECT_EQ(Row(1), std::string(r.first).erase(std::string(r.first).find_last_not_of(' ') + 1));
    EXPECT_EQ(console::State().screen.At(1, 12).ch, r.first[11] ? r.first[11] : ' ');
    EXPECT_EQ(Row(2), "");
  }
}

// The two-page descriptions turn their page as the library's prompts say.
TEST_F(HelpModeTest, TwoPageDescriptionsWaitForEnter) {
  struct Turn {
    const char* routine;
    const char* prompt;
    bool cleared;
  };
  const Turn turns[] = {
      {"FindAddress", " Press <ENTER> for more ... >>> typed", false},
      {"ConfigDevice", " Press <ENTER> for more ... >>> typed", false},
      {"LineInput", " Press <ENTER> for more >>> typed", true},
  };
  console::help.GpibHelpMode = 1;
  for (const Turn& t : turns) {
    SCOPED_TRACE(t.routine);
    console::Cls();
    keys().Type("typed");  // no ENTER: the description waits for it
    EXPECT_THROW(gpib::Help(t.routine), console::KeysExhausted);
    console::Cls();
    keys().Type("typed\r");
    const console::GpibDescription& d = *gpib::FindDescription(t.routine);
    EXPECT_TRUE(gpib::Help(t.routine));
    if (t.cleared) {
      EXPECT_EQ(Row(1), d.page2.front());
      EXPECT_FALSE(Shows(t.prompt));
    } else {
      const std::string page1End = std::string(d.page1.back()) + "\n";
      EXPECT_TRUE(Shows(page1End + "\n" + t.prompt + "\n\n" + std::string(d.page2.front()) + "\n"))
          << ScreenText();
    }
    EXPECT_TRUE(Shows(std::string(d.page2.back()) + "\n"));
  }
}

}  // namespace
}  // namespace help_testing
