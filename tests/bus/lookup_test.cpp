#include <string>

#include "bus_fixture.hpp"

namespace bus_testing {
namespace {

using console::ExitStatus;

class LookupTest : public BusTest {};

TEST_F(LookupTest, AConfiguredBoardIsOpenedSilently) {
  std::int16_t board = 0;
  gpib::FindBoard("GPIB0", board);
  EXPECT_GT(board, 0);
  EXPECT_TRUE(ScreenBlank());
}

TEST_F(LookupTest, AMissingBoardIsNamedAndEndsTheProgramAfterAKey) {
  struct Case {
    const char* name;
    std::int16_t swedish;
    const char* lines;
  } const cases[] = {
      {"GPIB7", 0,
       "\n CAN NOT FIND \"GPIB7\"\n"
       " CHECK THE HARDWARE AND/OR gpib.com (RUN ibconf.exe AND REBOOT) !\n"},
      // No quiet form for boards: the "!" is part of the name looked up.
      {"!GPIB0", 0, "\n CAN NOT FIND \"!GPIB0\"\n"},
      {"GPIB7", 1,
       "\n HITTAR EJ \"GPIB7\"\n"
       " KONTROLLERA H\x8FRDVARAN OCH/ELLER gpib.com (K\x99R ibconf.exe OCH BOOTA OM) !\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    gpib::settings.Swedish = c.swedish;
    keys().Type("x");
    std::int16_t board = 0;
    EXPECT_EQ(Ends([&] { gpib::FindBoard(c.name, board); }), ExitStatus::Installation) << c.name;
    // What to do on this system follows (tests/gpib/lookup_advice_test.cpp), then the key.
    EXPECT_TRUE(Shows(c.lines)) << ScreenText();
    EXPECT_TRUE(
        Shows(c.swedish ? "\n\n TRYCK P\x8F N\x8FGON TANGENT ...\n" : "\n\n PRESS ANY KEY ...\n"))
        << ScreenText();
    EXPECT_EQ(keys().KeysLeft(), 0u) << "waits for one key";
    ASSERT_FALSE(keys().Tones().empty());
  }
}

// The screen names only the board; why it could not be opened travels with the end of
// the program, to be printed once the terminal is given back.
TEST_F(LookupTest, TheReasonOfTheEndSaysWhyTheBoardCouldNotBeOpened) {
  struct Case {
    const char* interface;  // of GPIB0; nullptr: the name is not configured at all
    const char* name;
    const char* reason;
  } const cases[] = {
      {"carrier-pigeon://coop", "GPIB0",
       "board \"GPIB0\": unknown interface \"carrier-pigeon://coop\""},
      {nullptr, "GPIB7",
       "board \"GPIB7\" is not configured in the built-in configuration (no configuration file "
       "was read)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gpib::Config config = gpib::BuiltinConfig();
    if (c.interface) config.boards.at(0).interface = c.interface;
    gpib::ResetDriver(config);
    console::Reset();
    keys().Type("x");
    std::int16_t board = 0;
    try {
      gpib::FindBoard(c.name, board);
      ADD_FAILURE() << "returned";
    } catch (const console::ProgramEnd& end) {
      EXPECT_EQ(end.status, ExitStatus::Installation);
      EXPECT_EQ(end.reason, c.reason);
    }
    EXPECT_TRUE(Shows(std::string("\n CAN NOT FIND \"") + c.name + "\"\n")) << ScreenText();
  }
}

// A board of the configuration file that cannot be opened when the program runs (the
// adapter unreachable, its port missing): the lookup's message as always, then one line
// with the file, the line and the reason, so that the advice to run a DOS configuration
// program is not all the operator gets.
TEST_F(LookupTest, ABoardThatCannotBeOpenedIsShownWithItsFileAndReason) {
  const struct {
    const char* interface;
    const char* reason;  // part of the line
  } cases[] = {
      {"prologix-tcp://127.0.0.1:1", "tcp 127.0.0.1:1: Connection refused"},
      {"prologix-serial:///dev/hfcal-no-such-tty", "/dev/hfcal-no-such-tty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interface);
    gpib::ResetDriver(gpib::ParseConfig(
        std::string("[GPIB0]\n\ninterface = ") + c.interface + "\n[VORDEV1]\n", "bench.conf"));
    console::Reset();
    keys().Type("x");
    std::int16_t board = 0;
    EXPECT_EQ(Ends([&] { gpib::FindBoard("GPIB0", board); }), ExitStatus::Installation);
    const std::string text = ScreenText();
    const std::string advice =
        "\n CAN NOT FIND \"GPIB0\"\n"
        " CHECK THE HARDWARE AND/OR gpib.com (RUN ibconf.exe AND REBOOT) !\n bench.conf:3: ";
    const auto at = text.find(advice);
    ASSERT_NE(at, std::string::npos) << text;
    const auto from = at + advice.size();
    const std::string line = text.substr(from, text.find('\n', from) - from);
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    EXPECT_TRUE(Shows("\n\n PRESS ANY KEY ...")) << text;
  }
}

TEST_F(LookupTest, DeviceNamesWithAndWithoutTheQuietMark) {
  struct Case {
    const char* given;
    const char* after;  // the caller's text afterwards
    bool found;
    bool ends;          // a message and the end of the program
    const char* shown;  // the name as quoted in the message
  } const cases[] = {
      {"VORDEV1", "VORDEV1", true, false, ""},
      {"vordev1", "vordev1", true, false, ""},
      {"!VORDEV1", "VORDEV1", true, false, ""},
      {"!NODEV", "NODEV", false, false, ""},
      // Only the first "!" is removed; the second is part of the name.
      {"!!VORDEV1", "!VORDEV1", false, false, ""},
      {"NODEV", "NODEV", false, true, "NODEV"},
      {"VOR!DEV1", "VOR!DEV1", false, true, "VOR!DEV1"},
  };
  for (const Case& c : cases) {
    SetUp();
    keys().Type("x");
    std::string device = c.given;
    std::int16_t dev = 0;
    const auto end = Ends([&] { gpib::FindDevice(device, dev); });
    EXPECT_EQ(device, c.after) << c.given;
    if (c.ends) {
      EXPECT_EQ(end, ExitStatus::Installation) << c.given;
      EXPECT_TRUE(Shows(std::string("\n \"") + c.shown +
                        "\" IS NOT INSTALLED IN gpib.com - RUN ibconf.exe AND REBOOT !\n"))
          << ScreenText();
      EXPECT_TRUE(Shows("\n\n PRESS ANY KEY ...\n")) << ScreenText();
      continue;
    }
    EXPECT_FALSE(end.has_value()) << c.given;
    EXPECT_TRUE(ScreenBlank()) << c.given << "\n" << ScreenText();
    EXPECT_EQ(dev > 0, c.found) << c.given;
    EXPECT_EQ(dev < 0, !c.found) << c.given;
  }
}

TEST_F(LookupTest, SwedishDeviceMessage) {
  gpib::settings.Swedish = 1;
  keys().Type("x");
  std::string device = "NODEV";
  std::int16_t dev = 0;
  EXPECT_EQ(Ends([&] { gpib::FindDevice(device, dev); }), ExitStatus::Installation);
  EXPECT_TRUE(
      Shows(" \"NODEV\" \x8E"
            "R EJ INSTALLERAD I gpib.com - K\x99R ibconf.exe OCH BOOTA OM !"))
      << ScreenText();
}

TEST_F(LookupTest, HelpModeTouchesNeitherTheDriverNorTheArguments) {
  console::help.GpibHelpMode = 1;
  keys().Type("\r\r");  // FindAddress and ConfigDevice describe themselves on two pages
  std::string device = "!VORDEV1";
  std::int16_t dev = 77, board = 77;
  gpib::FindDevice(device, dev);
  gpib::FindBoard("GPIB0", board);
  gpib::FindAddress(0);
  std::string id = "!X";
  gpib::ConfigDevice(device, "ID?", id, dev);
  EXPECT_EQ(device, "!VORDEV1");
  EXPECT_EQ(id, "!X");
  EXPECT_EQ(dev, 77);
  EXPECT_EQ(board, 77);
  EXPECT_TRUE(gpib::TraceEntries().empty());
  EXPECT_EQ(keys().KeysLeft(), 0u);                   // both page turns read their line
  EXPECT_TRUE(Shows("  Timeout%.")) << ScreenText();  // the end of the last description
}

}  // namespace
}  // namespace bus_testing
