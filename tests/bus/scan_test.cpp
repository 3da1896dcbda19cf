#include <string>
#include <vector>

#include "bus_fixture.hpp"

namespace bus_testing {
namespace {

using console::ExitStatus;

constexpr const char* kFewer =
    " UNABLE TO LOCATE THE EXPECTED NUMBER OF DEVICES FOR THIS APPLICATION !";
constexpr const char* kMore = " HAVE LOCATED MORE DEVICES THAN IS EXPECTED FOR THIS APPLICATION !";
constexpr const char* kNone = " UNABLE TO LOCATE ANY DEVICE ON THE BUS !";
constexpr const char* kNone2 = " CHECK THE SETUP(S) (ADDRESS > 0 AND MODE = T/L) !";
constexpr const char* kTooMany = " TOO MANY (MORE THAN 14) DEVICES ON THE BUS !";
constexpr const char* kRemoved =
    " AT LEAST ONE OF PREVIOUSLY CONFIGURED DEVICES HAS BEEN REMOVED FROM THE BUS !";
constexpr const char* kCount = " NUMBER OF FOUND DEVICES:";
// After an empty line; the cursor waits behind it.
constexpr const char* kPrompt = "\n\n PRESS <ESC> TO QUIT OR ANY OTHER KEY TO TRY AGAIN ...\n";

std::vector<int> Range(int from, int to) {
  std::vector<int> pads;
  for (int p = from; p <= to; ++p) pads.push_back(p);
  return pads;
}

class ScanTest : public BusTest {};

// One scan of a bus under an expectation: accepted silently, or rejected with its
// message, count line and retry prompt (the operator then quits with Esc).
TEST_F(ScanTest, ExpectationCodingsAgainstListenerSets) {
  struct Case {
    std::int16_t expect;
    std::vector<int> listeners;
    bool accepted;
    const char* message;    // rejected: the message line
    const char* countLine;  // rejected: the count line, "" when none is printed
  } const cases[] = {
      {0, {4, 9, 17}, true, "", ""},
      {0, {30}, true, "", ""},
      {0, Range(1, 14), true, "", ""},
      {0, {}, false, kNone, ""},
      {2, {}, false, kNone, ""},
      {-3, {}, false, kNone, ""},
      {2, {4, 9}, true, "", ""},
      {2, {4, 9, 17}, false, kMore, " NUMBER OF FOUND DEVICES: 3 - EXPECTED NUMBER OF DEVICES: 2"},
      {2, {4}, false, kFewer, " NUMBER OF FOUND DEVICES: 1 - EXPECTED NUMBER OF DEVICES: 2"},
      {17, {4, 9, 17}, true, "", ""},
      {17, {1, 2, 3, 4, 5}, true, "", ""},
      {17, {4, 9}, false, kFewer, " NUMBER OF FOUND DEVICES: 2 - EXPECTED NUMBER OF DEVICES: > 2"},
      {-3, {1}, true, "", ""},
      {-3, {1, 2, 3}, true, "", ""},
      {-3,
       {1, 2, 3, 4},
       false,
       kMore,
       " NUMBER OF FOUND DEVICES: 4 - EXPECTED NUMBER OF DEVICES: < 4"},
      {-1, {7}, true, "", ""},
      {-1, {7, 8}, false, kMore, " NUMBER OF FOUND DEVICES: 2 - EXPECTED NUMBER OF DEVICES: 1"},
      {28, Range(1, 14), true, "", ""},
      {28, Range(1, 13), false, kFewer,
       " NUMBER OF FOUND DEVICES: 13 - EXPECTED NUMBER OF DEVICES: > 13"},
      {-14, Range(1, 14), true, "", ""},
      {-14, {3}, true, "", ""},
      // A fifteenth listener stops the probing; too many is reported without a count.
      {0, Range(1, 15), false, kTooMany, ""},
      {-14, Range(10, 30), false, kTooMany, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Expect " + std::to_string(c.expect) + ", " + std::to_string(c.listeners.size()) +
                 " listeners");
    SetUp();
    for (int pad : c.listeners) bus->Put(pad);
    keys().Press(std::string(1, console::ESC));
    const auto end = Ends([&] { gpib::FindAddress(c.expect); });
    if (c.accepted) {
      EXPECT_FALSE(end.has_value());
      EXPECT_TRUE(ScreenBlank()) << ScreenText();
      ASSERT_EQ(A(0), static_cast<int>(c.listeners.size()));
      for (std::size_t k = 1; k <= c.listeners.size(); ++k) {
        EXPECT_EQ(A(-static_cast<int>(k)), c.listeners[k - 1]);
        EXPECT_EQ(A(static_cast<int>(k)), c.listeners[k - 1]);
      }
      // Every address was probed once, with one blank; each listener polled once.
      EXPECT_EQ(gpib::TracedWrites(), std::vector<std::string>(30, " "));
      continue;
    }
    EXPECT_EQ(end, ExitStatus::OperatorQuit);
    EXPECT_TRUE(Shows(std::string(c.message) + "\n")) << ScreenText();
    // Element 0 as the rejection leaves it: never 0 again, so a retry keeps the expectation.
    const std::string message = c.message;
    EXPECT_EQ(A(0), message == kNone      ? 1
                    : message == kTooMany ? -1
                                          : static_cast<int>(c.listeners.size()));
    if (c.message == std::string(kNone)) {
      EXPECT_TRUE(Shows(kNone2)) << ScreenText();
    }
    if (*c.countLine) {
      EXPECT_TRUE(Shows(std::string(c.countLine) + "\n")) << ScreenText();
    } else {
      EXPECT_FALSE(Shows(kCount)) << ScreenText();
    }
    EXPECT_TRUE(Shows(kPrompt)) << ScreenText();
    EXPECT_EQ(console::Headless().Tones().size(), 12u) << "one alarm";
  }
}

TEST_F(ScanTest, TooManyListenersStopsAtTheFifteenth) {
  for (int pad : Range(1, 20)) bus->Put(pad);
  keys().Press(std::string(1, console::ESC));
  EXPECT_EQ(Ends([] { gpib::FindAddress(0); }), ExitStatus::OperatorQuit);
  EXPECT_EQ(gpib::TracedWrites().size(), 15u) << "addresses 16..30 are not probed";
}

TEST_F(ScanTest, ExpectationOutOfRangeEndsBeforeAnyBusActivity) {
  for (const std::int16_t expect : {29, -15, 100, -32768, 32767}) {
    SetUp();
    bus->Put(4);
    EXPECT_EQ(Ends([&] { gpib::FindAddress(expect); }), ExitStatus::ProgramError) << expect;
    EXPECT_TRUE(Shows(" PROGRAM ERROR - TOO MANY (>14) EXPECTED DEVICES !\n PROGRAM HALTED\n"))
        << ScreenText();
    EXPECT_TRUE(gpib::TraceEntries().empty()) << expect;
    EXPECT_EQ(keys().KeysLeft(), 0u);
  }
}

TEST_F(ScanTest, AProbeWriteThatFailsIsNotAListener) {
  bus->Put(4);
  bus->Put(9);
  bus->instruments[9].listens = false;  // connected, but the write does not complete
  gpib::FindAddress(0);
  EXPECT_EQ(A(0), 1);
  EXPECT_EQ(A(1), 4);
}

TEST_F(ScanTest, ARetryScansAgainUnderTheFirstExpectation) {
  // Nothing on the first pass, then one instrument, then the two expected.
  int passes = 0;
  keys().Type("xy");
  bus->onProbe = [&](int pad) {
    if (pad != 1) return;
    ++passes;
    if (passes == 2) bus->Put(4);
    if (passes == 3) bus->Put(9);
  };
  gpib::FindAddress(2);
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(A(0), 2);
  EXPECT_EQ(gpib::lib.ExpectCount, 2);
  EXPECT_TRUE(Shows(kNone)) << ScreenText();
  EXPECT_TRUE(Shows(" NUMBER OF FOUND DEVICES: 1 - EXPECTED NUMBER OF DEVICES: 2")) << ScreenText();

  // The Expect of a later call is ignored.
  console::Reset();
  gpib::FindAddress(5);
  EXPECT_EQ(A(0), 2);
  EXPECT_TRUE(ScreenBlank());
}

TEST_F(ScanTest, BoundEntriesStayAtTheFrontAndNewListenersFollow) {
  // Entries at 4 and 9 are bound (to descriptors 2 and 3); 17 was unbound.
  Table({4, 9, 17});
  gpib::lib.Address[1] = -4;
  gpib::lib.Address[2] = -9;
  gpib::lib.Address[15] = 2;
  gpib::lib.Address[16] = 3;
  gpib::lib.ExpectCount = 0;
  for (int pad : {4, 9, 20, 25}) bus->Put(pad);
  gpib::FindAddress(0);
  EXPECT_EQ(A(0), 4);
  EXPECT_EQ(A(1), -4);
  EXPECT_EQ(A(2), -9);
  EXPECT_EQ(A(15), 2);
  EXPECT_EQ(A(16), 3);
  EXPECT_EQ(A(3), 20);
  EXPECT_EQ(A(4), 25);
  EXPECT_EQ(A(-3), 20);
  EXPECT_EQ(A(-4), 25);
  // The first scan's order of the bound entries is kept.
  EXPECT_EQ(A(-1), 4);
  EXPECT_EQ(A(-2), 9);
}

TEST_F(ScanTest, ABoundEntryThatVanishedIsReported) {
  Table({4, 9});
  gpib::lib.Address[1] = -4;
  gpib::lib.Address[15] = 2;
  bus->Put(9);
  bus->Put(20);
  keys().Press(std::string(1, console::ESC));
  EXPECT_EQ(Ends([] { gpib::FindAddress(0); }), ExitStatus::OperatorQuit);
  EXPECT_EQ(A(0), -2);
  EXPECT_TRUE(Shows(kRemoved)) << ScreenText();
  EXPECT_FALSE(Shows(kCount));
}

TEST_F(ScanTest, SwedishMessages) {
  gpib::settings.Swedish = 1;
  bus->Put(4);
  keys().Press(std::string(1, console::ESC));
  EXPECT_EQ(Ends([] { gpib::FindAddress(17); }), ExitStatus::OperatorQuit);
  EXPECT_TRUE(
      Shows(" HAR EJ HITTAT TILLR\x8E"
            "CKLIGT M\x8FNGA INSTRUMENT F\x99R DENNA APPLIKATION !"))
      << ScreenText();
  EXPECT_TRUE(Shows(" ANTAL HITTADE INSTRUMENT: 1 - F\x99RV\x8ENTAT ANTAL INSTRUMENT: > 2"))
      << ScreenText();
  EXPECT_TRUE(
      Shows(" TRYCK P\x8F <ESC> F\x99R ATT AVBRYTA, ELLER ANNAN TANGENT F\x99R ATT "
            "F\x99RS\x99KA IGEN ...\n"))
      << ScreenText();
}

// An interface that costs a while at every empty address (a gateway that waits out a
// timeout of its own there): the scan says how far it has come, and takes the line away
// when it is done. A device another client of a shared gateway holds is named, not taken
// for an empty address.
TEST_F(ScanTest, ASlowScanShowsItsProgressAndNamesALockedDevice) {
  bus->Put(4, "ID X");
  bus->instruments[9] = {"ID Y", true, true};
  bus->absentSeconds = 0.1;
  std::string during;
  bus->onProbe = [&](int pad) {
    if (pad == 20) during = ScreenText();
  };
  gpib::FindAddress(0);
  EXPECT_EQ(A(0), 1);
  EXPECT_EQ(A(1), 4);
  EXPECT_NE(during.find("\n SCANNING THE BUS: ADDRESS 20 OF 30\n"), std::string::npos) << during;
  EXPECT_EQ(ScreenText().find("SCANNING"), std::string::npos) << ScreenText();
  EXPECT_TRUE(Shows(" DEVICE AT ADDRESS 9 IS LOCKED BY ANOTHER CLIENT !")) << ScreenText();
}

TEST_F(ScanTest, AFastScanShowsNothing) {
  bus->Put(4, "ID X");
  gpib::FindAddress(0);
  EXPECT_EQ(A(0), 1);
  EXPECT_TRUE(ScreenBlank()) << ScreenText();
}

}  // namespace
}  // namespace bus_testing
