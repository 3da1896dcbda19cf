#include <algorithm>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "console/numtext.hpp"

namespace app_testing {
namespace {

using console::ExitStatus;
using Messages = std::vector<std::string>;

class CalibrateTest : public AppTest {
 protected:
  // From menu 1 with its cursor on Left and the channel menu on 1: moves to the
  // compartment (1..3) and channel (1..2) and ends in the Setting menu.
  void ToSettings(int compartment, int channel) {
    Press(Down(), compartment - 1);
    Press({Right()});
    Press(Down(), channel - 1);
    Press({Right()});
  }
  // A fresh default bench whose mainframe answers the write test's read of constant 56
  // once with `reply`; the run goes to the Setting menu of Left, channel 1, and confirms
  // it `enters` times.
  void RunWithConstant56Answer(const char* reply, int enters) {
    Bench(sim::DefaultSetup());
    bus().replace.push_back({"LCAL? 56", reply, 1});
    ToSettings(1, 1);
    Press(Enter(), enters);
    EXPECT_TRUE(Run().waitingForKey());
  }
  // From the Hi menu back to the Setting menu.
  void HiToSettings() { Press({Left(), Left()}); }
  // From the Hi menu to "Back to DOS", confirmed.
  void HiToDos() { Press({Right(), Right(), Enter()}); }

  static std::string Q(const std::string& s) { return "\"" + s + "\""; }
};

// The write test and the display set-up of a first setting choice for `sel` ("L1").
Messages FirstChoice(const std::string& sel, const std::string& constant56, const Messages& rest) {
  const std::string L = sel.substr(0, 1);
  Messages m = {"EVENT?*",
                L + "CAL? 56",
                L + "CAL 56:" + constant56,
                "EVENT?*",
                "TRA1 DES:\"" + sel + "\"",
                "TRM SOU:\"" + sel + "\""};
  m.insert(m.end(), rest.begin(), rest.end());
  return m;
}

constexpr const char* kSens[] = {".001", ".002", ".005", ".01", ".02", ".05"};
constexpr const char* kOffs[] = {" .0025", " .005", " .0125", " .025", " .05", " .125"};

// A constant as the mainframe holds it, how the menus show it and what confirming the
// shown Hi value writes back; for every setting of both channels of each compartment.
TEST_F(CalibrateTest, ConstantsAreShownAndWrittenBackForEverySetting) {
  struct Case {
    const char* answer;  // "" = an empty answer
    float value;
    std::int16_t sign, hi, lo;
    const char* written;  // nullptr: a Hi choice writes nothing
  } const cases[] = {
      {"-.35", -.35f, 2, 4, 2, "-.35"},
      {" 1", 1.f, 1, 11, 1, " 1"},
      {" .3", .3f, 1, 4, 1, " .3"},
      {" 1.05", 1.05f, 1, 11, 2, " 1.05"},
      {" .7", .7f, 1, 8, 1, " .7"},
      {" .9", .9f, 1, 10, 1, " .9"},
      {"", 0.f, 1, 1, 1, nullptr},
      {" 1.5", 1.5f, 1, 11, 2, " 1.05"},  // out of range: shown and written as 1.05
  };
  for (const Case& c : cases) {
    for (int compartment = 1; compartment <= 3; ++compartment) {
      for (int channel = 1; channel <= 2; ++channel) {
        const std::string L(1, "LCR"[compartment - 1]);
        const std::string sel = L + std::to_string(channel);
        SCOPED_TRACE(std::string("constant \"") + c.answer + "\" at " + sel);
        const bool empty = *c.answer == '\0';
        Bench(AllConstants(empty ? .6f : c.value));
        if (empty) {
          for (int s = 0; s < 6; ++s) {
            const int number = 53 + s + 128 * (channel - 1);
            bus().replace.push_back({L + "CAL?" + console::NumText(number), "\r\n", 1000000, true});
          }
        }
        ToSettings(compartment, channel);
        for (int s = 0; s < 6; ++s) {
          Press({Enter(), Enter()});  // read the constant, confirm the Hi value shown
          if (s < 5) {
            HiToSettings();
            Press({Down()});
          }
        }
        HiToDos();
        ASSERT_EQ(Run().status, ExitStatus::Ok);

        Messages expected;
        for (int s = 0; s < 6; ++s) {
          const int number = 53 + s + 128 * (channel - 1);
          const std::string sens = "CH" + sel + " SENS:" + kSens[s];
          Messages choice = {sens, "CH" + sel + " OFFS:" + kOffs[s],
                             L + "CAL?" + console::NumText(number)};
          if (c.written) {
            choice.push_back(L + "CAL" + console::NumText(number) + ":" + c.written);
            choice.push_back(sens);
          }
          if (s == 0) {
            const std::string at56 = empty ? " .6" : c.answer;
            choice = FirstChoice(sel, at56, choice);
          }
          expected.insert(expected.end(), choice.begin(), choice.end());
        }
        expected.push_back("INIT");
        EXPECT_EQ(AfterStartup(), expected);

        // What the last read showed, and the constant as the mainframe holds it now.
        EXPECT_EQ(Cursor(4), c.sign);
        EXPECT_EQ(Cursor(5), c.hi);
        EXPECT_EQ(Cursor(6), c.lo);
        const int last = 58 + 128 * (channel - 1);
        const auto held = mainframe().Constant(L[0], last);
        ASSERT_TRUE(held.has_value());
        if (c.written) {
          EXPECT_EQ(console::NumText(*held), c.written);
        }
      }
    }
  }
}

TEST_F(CalibrateTest, TheMenusShowTheConstantReadAndANoteWhenItDoesNotFit) {
  struct Case {
    const char* reply;
    std::int16_t sign, hi, lo;
    const char* note;
  } const cases[] = {
      {"-.35\n", 2, 4, 2, ""},
      {" 1.5\n", 1, 11, 2,
       " CONSTANT 53 OUT OF RANGE: \"1.5\"\n"
       " SHOWN AS THE NEAREST VALUE OF THE MENUS, WHICH A HI CHOICE WRITES"},
      {"-4000\n", 2, 11, 2, " CONSTANT 53 OUT OF RANGE: \"-4000\"\n SHOWN AS"},
      {"1E30\n", 1, 11, 2, " CONSTANT 53 OUT OF RANGE: \"1E30\"\n SHOWN AS"},
      {"-1E39\n", 2, 11, 2, " CONSTANT 53 OUT OF RANGE: \"-1E39\"\n SHOWN AS"},
      {"ABC\n", 1, 1, 1,
       " CONSTANT 53 OUT OF RANGE: \"ABC\" IS NOT A NUMBER\n"
       " A HI CHOICE WRITES NOTHING UNTIL THE CONSTANT IS READ AGAIN"},
      {"123456789012345678901234567890X\n", 1, 11, 2,
       " CONSTANT 53 READ AS 1.234568E+29, THE REST IGNORED, FROM\n "
       "\"123456789012345678901234...\"\n"
       " CONSTANT 53 OUT OF RANGE: \"123456789012345678901234...\""},
      // A number followed by other characters is the number; the note quotes the answer.
      {".35;\n", 1, 4, 2, " CONSTANT 53 READ AS .35, THE REST IGNORED, FROM\n \".35;\""},
      {"-.35 V\n", 2, 4, 2, " CONSTANT 53 READ AS-.35, THE REST IGNORED, FROM\n \"-.35 V\""},
      {"1,05\n", 1, 11, 1, " CONSTANT 53 READ AS 1, THE REST IGNORED, FROM\n \"1,05\""},
      // Blanks and line ends inside the number are skipped: nothing else is ignored.
      {".3\n5\n", 1, 4, 2,
       " CONSTANT 53 READ AS .35, THE BLANKS IN IT SKIPPED, FROM\n \".3\\x0A5\""},
      {"4 5E-2\n", 1, 5, 2,
       " CONSTANT 53 READ AS .45, THE BLANKS IN IT SKIPPED, FROM\n \"4 5E-2\""},
      {"-4 5E-2 V\n", 2, 5, 2, " CONSTANT 53 READ AS-.45, THE REST IGNORED, FROM\n \"-4 5E-2 V\""},
      {".35\r\n", 1, 4, 2, ""},
      {"LCAL 53: .35\n", 1, 1, 1, " CONSTANT 53 OUT OF RANGE: \"LCAL 53: .35\" IS NOT A NUMBER"},
      {"\x01\x1d\r\x07X\n", 1, 1, 1,
       " CONSTANT 53 OUT OF RANGE: \"\\x01\\x1D\\x0D\\x07X\" IS NOT A NUMBER"},
      // Escapes count four towards the note's 24 characters; none is cut.
      {"\x1b]0;title\x07\x1b[2J\x1b[2J\n", 1, 1, 1,
       " CONSTANT 53 OUT OF RANGE: \"\\x1B]0;title\\x07\\x1B[2J...\" IS NOT A NUMBER"},
      {"\r\n", 1, 1, 1, " CONSTANT 53 NOT READ - A HI CHOICE WRITES NOTHING UNTIL IT IS READ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Bench(sim::DefaultSetup());
    bus().replace.push_back({"LCAL? 53", c.reply, 1000000, true});
    ToSettings(1, 1);
    Press({Enter()});
    EXPECT_TRUE(Run().waitingForKey());
    EXPECT_EQ(menu::state.ActiveMenu, 5) << "the Hi menu is open";
    EXPECT_EQ(Cursor(4), c.sign);
    EXPECT_EQ(Cursor(5), c.hi);
    EXPECT_EQ(Cursor(6), c.lo);
    if (*c.note) {
      EXPECT_TRUE(Shows(c.note)) << ScreenText();
    } else {
      EXPECT_FALSE(Shows("CONSTANT")) << ScreenText();
    }
  }
}

// What the library prints during an exchange stays in the rows below the menus, however
// much it is: a mainframe that is gone fails every query of the write test's poll.
TEST_F(CalibrateTest, MessagesOfAnExchangeScrollBelowTheMenusOnly) {
  sim::Setup setup = sim::DefaultSetup();
  setup.instruments[0].faults.vanishAfter = 6;  // gone right after start-up
  Bench(setup);
  ToSettings(1, 1);
  Press({Enter()});
  Press("x", 40);  // "any other key to continue", at every failed write and read
  const RunEnd end = Run();
  EXPECT_TRUE(end.waitingForKey()) << static_cast<int>(end.status.value_or(ExitStatus::Ok));
  ASSERT_TRUE(Shows("PRESS <ESC> TO QUIT OR ANY OTHER KEY TO CONTINUE")) << ScreenText();
  const auto row = [](int r) { return console::State().screen.RowText(r); };
  EXPECT_NE(row(1).find("   Slot      Channel      Setting"), std::string::npos) << ScreenText();
  const char* const settings[] = {"1 mV/div",  "2 mV/div",  "5 mV/div",
                                  "10 mV/div", "20 mV/div", "50 mV/div"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_NE(row(3 + i).find(settings[i]), std::string::npos) << ScreenText();
  }
  for (int r = 1; r < 19; ++r) {
    EXPECT_EQ(row(r).find("PRESS"), std::string::npos) << "row " << r << "\n" << ScreenText();
  }
}

TEST_F(CalibrateTest, OnlyASettingAndAHiChoiceAddressTheMainframe) {
  // Left, Center, Right, a channel, a sign and a Lo line, each confirmed.
  Press({Enter(), Down(), Enter(), Down(), Enter(), Right(), Down(), Enter(), Up(), Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  EXPECT_TRUE(AfterStartup().empty());

  SetUp();
  ToSettings(1, 1);
  Press({Enter(), Left(), Down(), Enter(), Right(), Right(), Down(), Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  const Messages all = AfterStartup();
  EXPECT_EQ(all.back(), "LCAL? 53") << "the sign and Lo choices sent nothing";
}

TEST_F(CalibrateTest, ARepeatedChoiceSkipsTheWriteTestAndTheDisplayCommands) {
  // L1 1 mV/div, then L1 10 mV/div, then R1 (right compartment) 1 mV/div.
  ToSettings(1, 1);
  Press({Enter()});
  HiToSettings();
  Press({Down(), Down(), Down(), Enter()});
  HiToSettings();
  Press({Left(), Left(), Down(), Down(), Right(), Right(), Home(), Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  const Messages expected = FirstChoice("L1", " .7",
                                        {"CHL1 SENS:.001", "CHL1 OFFS: .0025", "LCAL? 53",       //
                                         "CHL1 SENS:.01", "CHL1 OFFS: .025", "LCAL? 56",         //
                                         "TRA1 DES:\"R1\"", "TRM SOU:\"R1\"", "CHR1 SENS:.001",  //
                                         "CHR1 OFFS: .0025", "RCAL? 53"});
  EXPECT_EQ(AfterStartup(), expected);
}

TEST_F(CalibrateTest, TheCursorsOfUnconfirmedMenusCount) {
  // Channel 2 and 50 mV/div: constant 186. The sign moved to "-" and left with Right.
  ToSettings(1, 2);
  Press({End(), Enter(), Left(), Down(), Right(), Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  const Messages all = AfterStartup();
  ASSERT_GE(all.size(), 5u);
  EXPECT_EQ(
      Messages(all.end() - 5, all.end()),
      (Messages{"CHL2 SENS:.05", "CHL2 OFFS: .125", "LCAL? 186", "LCAL 186:-.9", "CHL2 SENS:.05"}))
      << "factory L186 = .9 written back with the sign moved to -";
}

TEST_F(CalibrateTest, ZeroIsWrittenWithoutASign) {
  ToSettings(1, 1);
  Press({Enter(), Home(), Left(), End(), Right(), Right(), Home(), Left(), Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  EXPECT_EQ(AfterStartup().end()[-2], "LCAL 53: 0");
}

TEST_F(CalibrateTest, ACompartmentWithoutA73K19ShowsTheNotFoundBox) {
  // Center holds a 73K11 on the default bench.
  ToSettings(2, 1);
  Press({Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  EXPECT_TRUE(AfterStartup().empty()) << "nothing sent";
  EXPECT_TRUE(Shows("No 73K19 Found in the Selected Compartment - Press <ENTER> ..."))
      << ScreenText();
  EXPECT_EQ(menu::state.ActiveMenu, 9);

  // Enter returns to the Slot menu; Left, channel 1, 1 mV/div reads as usual.
  SetUp();
  ToSettings(2, 1);
  Press({Enter(), Enter(), Up(), Right(), Right(), Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  EXPECT_EQ(AfterStartup().back(), "LCAL? 53");
  EXPECT_EQ(menu::state.ActiveMenu, 5);
}

TEST_F(CalibrateTest, RefusedCalibrationWritesEndTheProgramAfterMenu10) {
  sim::Setup setup = sim::DefaultSetup();
  setup.instruments[0].strap = true;
  for (const bool confirm : {false, true}) {
    Bench(setup);
    ToSettings(1, 1);
    Press({Enter()});
    if (confirm) Press({Enter()});
    const RunEnd end = Run();
    const Messages refused = {"EVENT?*", "LCAL? 56", "LCAL 56: .7", "EVENT?*"};
    if (!confirm) {
      ASSERT_TRUE(end.waitingForKey());
      EXPECT_TRUE(Shows("Cal Function Disabled.")) << ScreenText();
      EXPECT_TRUE(Shows("Check the Strap(s) in the Plugin and/or the Mainframe.")) << ScreenText();
      EXPECT_EQ(AfterStartup(), refused);
      continue;
    }
    EXPECT_EQ(end.status, ExitStatus::CalDisabled);
    Messages expected = refused;
    expected.push_back("INIT");
    EXPECT_EQ(AfterStartup(), expected) << "nothing more than INIT";
  }
}

TEST_F(CalibrateTest, BackToDosSendsInitAndClearsTheScreenWhiteOnBlack) {
  Press(Down(), 3);
  Press({Enter(), Enter()});
  EXPECT_EQ(Run().status, ExitStatus::Ok);
  EXPECT_EQ(AfterStartup(), Messages{"INIT"});
  ExpectClearedWhiteOnBlack(1, 10);
}

// The write test writes back only a constant it could read as a number.
TEST_F(CalibrateTest, AnUnreadableConstant56LeavesWritesDisabled) {
  struct Case {
    const char* reply;
    const char* shown;
  } const cases[] = {{"\r\n", ""},
                     {"GARBAGE\n", "GARBAGE"},
                     {"LCAL 56: .7\n", "LCAL 56: .7"},
                     // Read back as typed, these would store another value than the one
                     // read (an instrument that ends a message at LF stores .3).
                     {".3\n5\n", ".3\\x0A5"},
                     {"1 2\n", "1 2"},
                     // A decimal comma or a second point: the value may be 1.05.
                     {"1,05\n", "1,05"},
                     {"1.2.3\n", "1.2.3"},
                     {".12345678901234567\n", ".12345678901234567"}};
  for (const auto& [reply, shown] : cases) {
    SCOPED_TRACE(reply);
    RunWithConstant56Answer(reply, 1);
    EXPECT_EQ(AfterStartup(), (Messages{"EVENT?*", "LCAL? 56"}));
    EXPECT_EQ(app::state.CalEnabled, 0);
    EXPECT_TRUE(Shows(std::string("\n CONSTANT 56 NOT READ AS A NUMBER: \"") + shown +
                      "\"\n WRITE TEST NOT MADE - NOTHING WRITTEN, CALIBRATION WRITES STAY "
                      "DISABLED\n"))
        << ScreenText();
    EXPECT_EQ(menu::state.ActiveMenu, 3) << "the Setting menu stays";

    // The next choice tries again, and the constant now reads.
    RunWithConstant56Answer(reply, 2);
    Messages expected = {"EVENT?*", "LCAL? 56"};  // the failed first try
    const Messages second =
        FirstChoice("L1", " .7", {"CHL1 SENS:.001", "CHL1 OFFS: .0025", "LCAL? 53"});
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(AfterStartup(), expected);
  }
}

// A reply cut short (no end, the read timed out) may be the start of another value: it is
// not shown as the constant, not written to and not written back by the write test.
TEST_F(CalibrateTest, AReplyWithoutItsEndIsNotTakenForTheConstant) {
  Replace cut{"LCAL? 53", "-.3", 1, true};
  cut.ends = false;
  bus().replace.push_back(cut);
  ToSettings(1, 1);
  Press({Enter(), Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  EXPECT_EQ(AfterStartup().back(), "LCAL? 53") << "nothing written";
  EXPECT_TRUE(Shows(" NO CONSTANT HAS BEEN READ FOR THIS SETTING - NOTHING WRITTEN"))
      << ScreenText();

  SetUp();
  bus().replace.push_back(cut);
  ToSettings(1, 1);
  Press({Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  EXPECT_TRUE(
      Shows(" CONSTANT 53 READ WITHOUT ITS END: \"-.3\"\n"
            " A HI CHOICE WRITES NOTHING UNTIL THE CONSTANT IS READ AGAIN"))
      << ScreenText();

  Bench(sim::DefaultSetup());
  Replace cut56{"LCAL? 56", " .7", 1};
  cut56.ends = false;
  bus().replace.push_back(cut56);
  ToSettings(1, 1);
  Press({Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  EXPECT_EQ(AfterStartup(), (Messages{"EVENT?*", "LCAL? 56"}));
  EXPECT_TRUE(
      Shows(" CONSTANT 56 READ WITHOUT ITS END: \".7\"\n"
            " WRITE TEST NOT MADE - NOTHING WRITTEN, CALIBRATION WRITES STAY DISABLED"))
      << ScreenText();
}

// A note of an earlier choice goes when the next choice begins, also when that choice
// ends in the not-found box at once (the Slot cursor on Quit).
TEST_F(CalibrateTest, ANoteDoesNotOutliveTheChoiceItBelongsTo) {
  // Slot -> Quit -> Back to DOS's menu, Left twice to Hi, confirm: the note; then Left
  // twice to the Setting menu and confirm with the Slot cursor still on Quit.
  Press(Down(), 3);
  Press({Enter(), Left(), Left(), Enter()});
  Press({Left(), Left(), Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  EXPECT_EQ(menu::state.ActiveMenu, 9) << ScreenText();
  EXPECT_FALSE(Shows("NO CONSTANT HAS BEEN READ")) << ScreenText();
}

// Answers that carry headers again ("PATH OFF" lost) never read as 400: after 5 s the
// poll says what the mainframe answers and how to end it, and the note goes with the poll.
TEST_F(CalibrateTest, ALongEventPollSaysWhatTheMainframeAnswers) {
  const char* const note = " WAITING FOR THE MAINFRAME: EVENT? ANSWERS \"EVENT 400\" FOR 5 S NOW";
  Bench(sim::DefaultSetup());
  bus().replace.push_back({"EVENT?", "EVENT 400\n", 800});
  double firstSeen = -1, start = -1;
  bus().onWrite = [&](std::string_view data) {
    if (data != "EVENT?") return;
    if (start < 0) start = console::Now();
    if (firstSeen < 0 && Shows(note)) firstSeen = console::Now() - start;
  };
  ToSettings(1, 1);
  Press({Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  EXPECT_GE(firstSeen, 5.0);
  EXPECT_LT(firstSeen, 5.5);
  EXPECT_EQ(app::state.CalEnabled, 1) << "the poll ended with the real 400";
  EXPECT_FALSE(Shows("CTRL-C ENDS THE PROGRAM")) << ScreenText();
}

// The number an answer starts with is written back in the program's own number form;
// what followed it is named on the message rows.
TEST_F(CalibrateTest, Constant56IsWrittenBackInTheProgramsNumberForm) {
  struct Case {
    const char* reply;
    const char* written;
    const char* note;  // "": none
  } const cases[] = {
      {" .7\r\n", " .7", ""},
      {"+0.70\n", " .7", ""},
      {"\t7E-1 \n", " .7", ""},
      {"-0\n", " 0", ""},
      {" .7 JUNK\n", " .7",
       " CONSTANT 56 READ AS .7, THE REST IGNORED, FROM\n \".7 JUNK\"\n"
       " WRITE TEST: WRITTEN BACK AS .7\n"},
      {" .7;\n", " .7", " CONSTANT 56 READ AS .7, THE REST IGNORED, FROM\n \".7;\""},
      {"-.35 V\n", "-.35", " CONSTANT 56 READ AS-.35, THE REST IGNORED, FROM\n \"-.35 V\""},
  };
  for (const auto& [reply, written, note] : cases) {
    SCOPED_TRACE(reply);
    RunWithConstant56Answer(reply, 1);
    EXPECT_EQ(app::state.CalEnabled, 1);
    const Messages sent = AfterStartup();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[2], std::string("LCAL 56:") + written);
    if (*note) {
      EXPECT_TRUE(Shows(note)) << ScreenText();
    } else {
      EXPECT_FALSE(Shows("CONSTANT 56")) << ScreenText();
    }
    EXPECT_FALSE(Shows("WRITE TEST NOT MADE")) << ScreenText();
  }
  // The bench's own fault: every answer of L56 ends in " JUNK"; the constant stays .7.
  {
    sim::Setup setup = sim::DefaultSetup();
    setup.instruments[0].trailing[0][56] = "JUNK";
    Bench(setup);
    ToSettings(1, 1);
    Press({Enter()});
    EXPECT_TRUE(Run().waitingForKey());
    const Messages sent = AfterStartup();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[2], "LCAL 56: .7");
    EXPECT_EQ(mainframe().Constant('L', 56), .7f);
    EXPECT_EQ(app::state.CalEnabled, 1);
  }
  // Calibration goes on: the next setting reads its constant without a second test.
  Bench(sim::DefaultSetup());
  bus().replace.push_back({"LCAL? 56", " .7 JUNK\n", 1});
  ToSettings(1, 1);
  Press({Enter()});
  HiToSettings();
  Press({Down(), Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  const Messages sent = AfterStartup();
  EXPECT_EQ(Messages(sent.end() - 3, sent.end()),
            (Messages{"CHL1 SENS:.002", "CHL1 OFFS: .005", "LCAL? 54"}));
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "LCAL? 56"), 1);
}

TEST_F(CalibrateTest, ASettingChoiceWithTheSlotCursorOnQuitSendsNothing) {
  // Quit highlighted but not confirmed, then Right to the channels and settings.
  Press(Down(), 3);
  Press({Right(), Right(), Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  EXPECT_TRUE(AfterStartup().empty());
  EXPECT_EQ(menu::state.ActiveMenu, 9);
  EXPECT_EQ(app::state.SlotLetter, "");
}

TEST_F(CalibrateTest, AHiChoiceWithoutAConstantReadWritesNothing) {
  // Slot -> Quit -> Back to DOS's menu, Left twice to Hi, confirm.
  Press(Down(), 3);
  Press({Enter(), Left(), Left(), Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  EXPECT_TRUE(AfterStartup().empty());
  EXPECT_TRUE(Shows(" NO CONSTANT HAS BEEN READ FOR THIS SETTING - NOTHING WRITTEN"))
      << ScreenText();

  // After a failed read of the constant: nothing written either.
  SetUp();
  bus().replace.push_back({"LCAL? 53", "\r\n", 1000000, true});
  ToSettings(1, 1);
  Press({Enter(), Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  EXPECT_EQ(AfterStartup().back(), "LCAL? 53");
}

TEST_F(CalibrateTest, AHiChoiceAfterANotFoundChoiceWritesToTheConstantLastRead) {
  // L1 1 mV/div read; then Center (no 73K19) 10 mV/div; back to Hi through Quit.
  ToSettings(1, 1);
  Press({Enter()});
  HiToSettings();
  Press({Left(), Left(), Down(), Right(), Right(), Down(), Down(), Down(), Enter()});
  Press({Enter()});                          // the not-found box, back to Slot
  Press({Down(), Down(), Enter()});          // Quit
  Press({Left(), Left(), Down(), Enter()});  // Hi 0.4
  EXPECT_TRUE(Run().waitingForKey());
  const Messages all = AfterStartup();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(Messages(all.end() - 2, all.end()), (Messages{"LCAL 53: .45", "CHL1 SENS:.001"}));
  EXPECT_EQ(app::state.SlotLetter, "C") << "the choice itself was taken";
  EXPECT_EQ(app::state.CalIndex, 56);
}

}  // namespace
}  // namespace app_testing
