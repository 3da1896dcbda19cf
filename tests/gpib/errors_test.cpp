// CheckError: one operator line from the status words, in either language.
#include "console/numtext.hpp"
#include "cp437.hpp"
#include "fixture.hpp"

namespace gpib_testing {
namespace {

class CheckErrorTest : public GpibTest {
 protected:
  // Puts the status words straight into drv and calls CheckError, with no bus call before it. The
  // count of 5 lets a test see that it is left alone.
  void Show(int ibsta, int iberr, bool swedish) {
    // Clears the screen so that the report begins in row 1, where the tests look for it.
    console::Reset();
    gpib::settings.Swedish = swedish;
    gpib::drv.ibsta = static_cast<std::int16_t>(ibsta);
    gpib::drv.iberr = static_cast<std::int16_t>(iberr);
    gpib::drv.ibcnt = 5;
    gpib::CheckError();
  }
};

TEST_F(CheckErrorTest, EveryCodeInBothLanguages) {
  struct Case {
    int iberr;
    const char* english;  // nullptr: the code has no message
    const char* swedish;
  };
  // The numbers are tried past both ends of the message list, -32768 and 32767 included: an
  // unknown code must still print its number.
  const Case cases[] = {
      {0, " DOS error.", " DOS fel."},
      {1, " function requires GPIB-PC to be CIC.", " funktionen kräver att GPIB-PC är CIC."},
      {2, " no listener on write function.", " ingen lyssnare vid sänd funktion."},
      {3, " GPIB-PC not addressed correctly.", " GPIB-PC ej korrekt adresserad."},
      {4, " invalid argument to function call.", " ogiltigt argument vid \"function call\"."},
      {5, " GPIB-PC not system controller as required.", " GPIB-PC ej system controller."},
      {6, " timeout.", " tidsgräns överskriden."},
      {7, " non-existent GPIB-PC board.", " icke existerande GPIB-PC kort."},
      {8, nullptr, nullptr},
      {9, nullptr, nullptr},
      {10, " I/O started before previous operation completed.",
       " I/O började innan tidigare operation avslutats."},
      {11, " no capability for operation.", " kapacitet saknas för denna operation."},
      {12, " file system error.", " fil system fel."},
      {13, nullptr, nullptr},
      {14, " command error during device call.", " kommando fel vid \"device call\"."},
      {15, " serial poll status byte lost.", " tappad \"serial poll status byte\"."},
      {16, " SRQ stuck in on position.", " SRQ fast i aktivt läge."},
      {17, nullptr, nullptr},
      {20, nullptr, nullptr},
      // A device that another client of a shared gateway holds.
      {21, " address locked by another client.", " adressen låst av en annan klient."},
      {22, nullptr, nullptr},
      {-1, nullptr, nullptr},
      {-32768, nullptr, nullptr},
      {32767, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    for (bool swedish : {false, true}) {
      SCOPED_TRACE(std::to_string(c.iberr) + (swedish ? " sv" : " en"));
      // 0x8000 alone is the error bit, so iberr is reported whatever its value.
      Show(0x8000, c.iberr, swedish);
      // ScreenNum puts a blank before a number that is not negative and one after it, as in " GPIB
      // ERROR # 6 -".
      std::string header =
          " GPIB ERROR #" + console::ScreenNum(static_cast<std::int16_t>(c.iberr)) + "-";
      const char* message = swedish ? c.swedish : c.english;
      if (message) {
        EXPECT_EQ(Row(1), header + Cp437(message));
        EXPECT_EQ(console::CsrLin(), 2) << "the message ends the line";
        EXPECT_EQ(console::Pos(), 1);
      } else {
        // Without a message the heading stands alone with the cursor right behind it: for code 8
        // that is 17 characters, so column 18.
        EXPECT_EQ(Row(1), header);
        EXPECT_EQ(console::CsrLin(), 1) << "the line stays open";
        EXPECT_EQ(console::Pos(), static_cast<int>(header.size()) + 1);
      }
    }
  }
}

TEST_F(CheckErrorTest, WhatIsPrintedDependsOnTheStatusWord) {
  struct Case {
    const char* name;
    int ibsta;
    int iberr;
    std::string row1;
    int row;  // cursor row afterwards
  };
  // The error bit goes first: 0xC100 has the timeout bit too, yet gives one error line. With
  // 0x4100 iberr is ignored, so its 2 prints nothing; 0x2100 has neither bit and leaves the screen
  // empty.
  const Case cases[] = {
      {"timeout without error", 0x4100, 2, " timeout", 2},
      {"timeout bit alone", 0x4000, 0, " timeout", 2},
      {"zero", 0, 2, "", 1},
      {"positive without timeout", 0x2100, 6, "", 1},
      {"error with timeout", 0xC100, 6, " GPIB ERROR # 6 - timeout.", 2},
      {"error alone", 0x8000, 2, " GPIB ERROR # 2 - no listener on write function.", 2},
      {"every bit", 0xFFFF, 0, " GPIB ERROR # 0 - DOS error.", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Show(c.ibsta, c.iberr, false);
    EXPECT_EQ(Row(1), c.row1);
    EXPECT_EQ(console::CsrLin(), c.row);
    EXPECT_EQ(gpib::drv.ibsta, static_cast<std::int16_t>(c.ibsta)) << "changes nothing";
    EXPECT_EQ(gpib::drv.iberr, c.iberr);
    EXPECT_EQ(gpib::drv.ibcnt, 5);
  }
}

TEST_F(CheckErrorTest, TheNextOutputContinuesALineLeftOpen) {
  // Code 8 has no message, so the line is left open and the caller's text lands behind the dash.
  Show(0x8000, 8, false);
  console::PrintLine("next");
  EXPECT_EQ(Row(1), " GPIB ERROR # 8 -next");
}

TEST_F(CheckErrorTest, HelpModePrintsTheDescriptionOnly) {
  // Set before Show, whose console::Reset leaves the mode as it is; TearDown clears it. The error
  // in the status word must not be reported then.
  console::help.GpibHelpMode = 1;
  Show(0x8000, 2, false);
  EXPECT_EQ(Row(1), " - version 3.1 - USED BY OTHER SUBS ONLY");
  EXPECT_EQ(Row(3), " This sub checks and reports the GPIB errors that can occur.");
  EXPECT_EQ(Row(4), "");
}

}  // namespace
}  // namespace gpib_testing
