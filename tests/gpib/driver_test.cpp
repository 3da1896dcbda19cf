// The driver calls on the simulated bench: the status words each call leaves, the
// descriptors, the time limits and the bus trace.
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "console/headless.hpp"
#include "fixture.hpp"
#include "script_bus.hpp"

namespace gpib_testing {
namespace {

using gpib::drv;

// Adds nothing to GpibTest; it gives the tests below their suite name.
class DriverTest : public GpibTest {};

// One call with the values it must leave in drv. The call's return value is not listed, because it
// has to equal ibsta in every case.
struct StatusCase {
  const char* name;
  std::function<std::int16_t()> call;
  int ibsta;
  int iberr;
  int ibcnt;  // -1: not checked
};

// In ibsta 0x0100 is CMPL, 0x2000 END, 0x4000 TIMO and 0x8000 ERR, so 0xC100 is a call that
// completed with an error after its time ran out. A bare 0x8000 marks a call that never reached
// the driver. After a successful ibpad or ibtmo, iberr is no error but the previous setting.
TEST_F(DriverTest, EachCallLeavesTheStatusWordsOfItsOutcome) {
  const StatusCase cases[] = {
      {"ibsic on the board", [] { return gpib::ibsic(kBoard); }, 0x0100, 0, -1},
      {"ibsic on a device", [] { return gpib::ibsic(kMf); }, 0x8100, gpib::EARG, -1},
      {"ibpad gives the previous address", [] { return gpib::ibpad(kMf, 9); }, 0x0100, 4, -1},
      {"ibpad beyond 30", [] { return gpib::ibpad(kMf, 31); }, 0x8100, gpib::EARG, -1},
      {"ibpad below 0", [] { return gpib::ibpad(kMf, -1); }, 0x8100, gpib::EARG, -1},
      {"ibtmo gives the previous code", [] { return gpib::ibtmo(kMf, 9); }, 0x0100, 12, -1},
      {"ibtmo beyond 17", [] { return gpib::ibtmo(kMf, 18); }, 0x8100, gpib::EARG, -1},
      {"ibwrt to a listener", [] { return gpib::ibwrt(kMf, "ID?"); }, 0x0100, 0, 3},
      {"ibwrt to nobody", [] { return gpib::ibwrt(kVordev, "ID?"); }, 0x8100, gpib::ENOL, 0},
      {"ibwrt on the board", [] { return gpib::ibwrt(kBoard, "x"); }, 0x8100, gpib::EARG, -1},
      {"ibrd with nothing to read",
       [] {
         std::string b(255, ' ');
         return gpib::ibrd(kMf, b);
       },
       0xC100, gpib::EABO, 0},
      {"ibrd of an answer",
       [] {
         // The query has to be written first, as the instrument answers just what it was asked.
         // The 15 bytes counted are the 14 characters of the identification and its newline.
         gpib::ibwrt(kMf, "ID?");
         std::string b(255, ' ');
         return gpib::ibrd(kMf, b);
       },
       0x2100, 0, 15},
      {"ibrsp of a quiet device",
       [] {
         // Starts at 9 so that a call that leaves the byte untouched is noticed. In that case -2
         // is returned, which does not match ibsta and fails the case.
         std::uint8_t s = 9;
         gpib::ibrsp(kMf, s);
         return static_cast<std::int16_t>(s == 0 ? drv.ibsta : -2);
       },
       0x0100, 0, -1},
      {"ibrsp of an empty address",
       [] {
         // Even when the poll times out, the byte must come back as 0 and not keep its old value.
         std::uint8_t s = 9;
         gpib::ibrsp(kVordev, s);
         return static_cast<std::int16_t>(s == 0 ? drv.ibsta : -2);
       },
       0xC100, gpib::EABO, -1},
      {"ibwait for a request that does not come",
       [] {
         // Code 9 is 0.1 s. The mask 0x4800 is TIMO and RQS, and running out of time in a wait
         // that asked for TIMO is a normal result: TIMO is set, ERR is not.
         gpib::ibtmo(kMf, 9);
         return gpib::ibwait(kMf, 0x4800);
       },
       0x4100, 0, -1},
      {"ibwait with a mask the device cannot have", [] { return gpib::ibwait(kMf, 0x1000); },
       0x8100, gpib::EARG, -1},
      // A descriptor the driver never handed out: the driver is not reached.
      {"descriptor 0", [] { return gpib::ibwrt(0, "ID?"); }, 0x8000, 0, 6},
      {"negative descriptor", [] { return gpib::ibsic(-1); }, 0x8000, 0, 6},
      {"unknown descriptor", [] { return gpib::ibtmo(99, 5); }, 0x8000, 0, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bench for each case, since some cases change an address or a timeout that a later case
    // takes for granted.
    UseBench(sim::DefaultSetup());
    // The 77 in ibcnt is a mark: where a case checks the count, the call itself must have written
    // it.
    drv = {0, 0, 77};
    const std::int16_t returned = c.call();
    // ibsta is a signed 16-bit word, and the ERR bit makes it negative. Without the cast 0x8100
    // would be compared as a negative number and never match.
    EXPECT_EQ(static_cast<std::uint16_t>(drv.ibsta), c.ibsta);
    EXPECT_EQ(returned, drv.ibsta);
    EXPECT_EQ(drv.iberr, c.iberr);
    if (c.ibcnt >= 0) {
      EXPECT_EQ(drv.ibcnt, c.ibcnt);
    }
  }
}

// A failed lookup shows in three ways: the descriptor is -1, ibsta has ERR without CMPL, and ibcnt
// carries the system's error number. An empty name is refused like an unknown one.
TEST_F(DriverTest, IbfindGivesFixedPositiveDescriptorsAndMinusOneForUnknownNames) {
  struct Case {
    std::string name;
    int descriptor;
  };
  const Case cases[] = {
      {"GPIB0", kBoard},
      {"VORDEV1", kVordev},
      {"vordev1", kVordev},  // names are not case sensitive
      {"MF", kMf},
      {"VORDEV2", -1},
      {"", -1},
      {"!VORDEV1", -1},
      // Only the first 64 characters reach the driver.
      {"VORDEV1" + std::string(60, 'X'), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gpib::ibfind(c.name), c.descriptor);
    if (c.descriptor < 0) {
      EXPECT_EQ(static_cast<std::uint16_t>(drv.ibsta), 0x8000);
      EXPECT_EQ(drv.iberr, gpib::EDVR);
      EXPECT_EQ(drv.ibcnt, 2);  // ENOENT from the lookup
    } else {
      EXPECT_EQ(drv.ibsta, gpib::CMPL);
    }
  }
}

// The name asked for has 68 characters and still finds the device whose name is the first 64 of
// them. Its descriptor is 3, behind GPIB0 with 1 and VORDEV1 with 2.
TEST_F(DriverTest, ANameIsCutAtSixtyFourCharacters) {
  gpib::Config config = gpib::BuiltinConfig();
  gpib::DeviceConfig longName;
  longName.name = std::string(64, 'D');
  longName.pad = 4;
  config.devices.push_back(longName);
  gpib::ResetDriver(config);
  EXPECT_EQ(gpib::ibfind(std::string(64, 'D') + "MORE"), 3);
}

// 0 is not a valid descriptor for any call, so numbering has to start at 1. DEV1 shares address 1
// with VORDEV1, which does not keep either from getting a descriptor of its own.
TEST_F(DriverTest, NoNameIsEverHandedDescriptorZero) {
  gpib::Config config = gpib::BuiltinConfig();
  for (int i = 0; i < 5; ++i) {
    gpib::DeviceConfig d;
    d.name = "DEV" + std::to_string(i);
    d.pad = i;
    config.devices.push_back(d);
  }
  gpib::ResetDriver(config);
  std::vector<std::string> names = {"GPIB0", "VORDEV1", "DEV0", "DEV1", "DEV2", "DEV3", "DEV4"};
  std::set<int> seen;
  for (const auto& n : names) {
    std::int16_t ud = gpib::ibfind(n);
    EXPECT_GT(ud, 0) << n;
    // insert reports false for a number already in the set, which is how two names with one
    // descriptor would show up.
    EXPECT_TRUE(seen.insert(ud).second) << n;
    EXPECT_EQ(gpib::ibfind(n), ud) << n << " opened twice";
  }
}

// A reset closes the descriptors, so a number that was valid earlier is unknown until ibfind hands
// it out again. The empty log shows that the refused write put nothing on the bus.
TEST_F(DriverTest, CallsBeforeAnyIbfindDoNotReachTheDriver) {
  gpib::ResetDriver();
  bench().ClearLog();
  EXPECT_EQ(static_cast<std::uint16_t>(gpib::ibwrt(kVordev, "ID?")), 0x8000);
  EXPECT_EQ(drv.iberr, gpib::EDVR);
  EXPECT_EQ(drv.ibcnt, 6);
  EXPECT_TRUE(bench().Log().empty());
}

// ibfind on a device that is already open returns the same descriptor and leaves its settings
// alone. Values changed with ibpad and ibtmo last until the driver is reset.
TEST_F(DriverTest, OpeningAgainKeepsTheAddressAndTimeoutOfTheDescriptor) {
  EXPECT_EQ(gpib::DescriptorPad(kVordev), 1) << "from the configuration";
  EXPECT_EQ(gpib::DescriptorTimeout(kVordev), 13);
  gpib::ibpad(kVordev, 7);
  gpib::ibtmo(kVordev, 3);
  EXPECT_EQ(gpib::ibfind("VORDEV1"), kVordev);
  EXPECT_EQ(gpib::DescriptorPad(kVordev), 7);
  EXPECT_EQ(gpib::DescriptorTimeout(kVordev), 3);
  gpib::ResetDriver();
  EXPECT_EQ(gpib::ibfind("VORDEV1"), kVordev);
  EXPECT_EQ(gpib::DescriptorPad(kVordev), 1) << "a reset driver starts from the configuration";
}

TEST_F(DriverTest, AReadTimesOutAfterTheTimeOfItsCode) {
  struct Case {
    int code;
    double seconds;
  };
  // The seconds belong to the codes as listed in the last test of this file. The waits pass on the
  // virtual clock, so the 10 s of code 13 cost no real time.
  for (const Case c : {Case{9, 0.1}, Case{11, 1}, Case{12, 3}, Case{13, 10}}) {
    SCOPED_TRACE(c.code);
    gpib::ibtmo(kMf, c.code);
    std::string buffer(255, ' ');
    double start = console::Now();
    gpib::ibrd(kMf, buffer);
    EXPECT_NEAR(console::Now() - start, c.seconds, 1e-6);
    EXPECT_EQ(drv.iberr, gpib::EABO);
  }
}

// Code 0 and a plain RQS wait have no limit: on the virtual clock a wait that can never
// end fails the test instead of hanging it.
TEST_F(DriverTest, WaitsWithoutTimeLimitOnTheVirtualClockThrowInsteadOfHanging) {
  gpib::ibtmo(kMf, 0);
  std::string buffer(255, ' ');
  EXPECT_THROW(gpib::ibrd(kMf, buffer), gpib::EndlessWait);
  // The descriptor now has a limit of 3 s, but the mask 0x0800 holds RQS without TIMO, so the
  // limit does not apply and the wait is endless all the same.
  gpib::ibtmo(kMf, 12);
  EXPECT_THROW(gpib::ibwait(kMf, 0x0800), gpib::EndlessWait);
  gpib::ibtmo(kVordev, 0);
  std::uint8_t status;
  EXPECT_THROW(gpib::ibrsp(kVordev, status), gpib::EndlessWait);  // nobody at address 1
}

TEST_F(DriverTest, ALongReplyComesInPiecesOfTheBufferLength) {
  // A 300-byte answer: the first read fills the buffer without END, the next gets the rest.
  std::string id(299, 'x');
  sim::Setup setup = sim::DefaultSetup();
  // The instrument adds a newline to these 299 characters, which makes 300 bytes: 255 for the
  // first read and 45 for the second.
  setup.instruments[0].id = id;
  UseBench(setup);
  gpib::ibwrt(kMf, "ID?");
  std::string buffer(255, ' ');
  gpib::ibrd(kMf, buffer);
  // A full buffer ends the read without an error. The missing END bit is what tells the caller
  // that more of the answer is waiting.
  EXPECT_EQ(drv.ibsta, gpib::CMPL);
  EXPECT_EQ(drv.ibcnt, 255);
  EXPECT_EQ(buffer, id.substr(0, 255));
  gpib::ibrd(kMf, buffer);
  EXPECT_EQ(drv.ibsta, gpib::CMPL | gpib::END);
  EXPECT_EQ(drv.ibcnt, 45);
  EXPECT_EQ(buffer.substr(0, 45), id.substr(255) + "\n");
  // The second read overwrites just the first 45 characters. The other 210 are still those of the
  // first read, so a caller must go by ibcnt and not by the length of the buffer.
  EXPECT_EQ(buffer.substr(45), std::string(210, 'x')) << "the rest of the buffer stays";
}

// A read that failed never counts bytes it did not get, and never more than the buffer.
TEST_F(DriverTest, ReadCountsOnlyBytesReallyReadAndNeverMoreThanTheBuffer) {
  struct Case {
    const char* name;
    // What the bus answers to the successive reads of a single ibrd, in order.
    std::vector<bus::Result> replies;
    std::size_t buffer;
    int ibsta;
    int ibcnt;
    std::string data;
  };
  using bus::Outcome;
  // The count is given apart from the data so that a reply can claim more bytes than it brings.
  auto ok = [](std::string d, bool end, std::size_t count) {
    bus::Result r;
    r.data = std::move(d);
    r.end = end;
    r.count = count;
    return r;
  };
  auto fail = [](Outcome o, std::size_t count, int os = 0) {
    bus::Result r;
    r.outcome = o;
    r.count = count;
    r.osError = os;
    return r;
  };
  // With too many bytes the surplus is cut and END is not reported, because the end of the message
  // did not fit. Pieces without END are joined: "12" and "34\n" make 5 bytes. A timeout keeps the
  // bytes that came before it but not those it merely claims. The error number 104 of the failed
  // link does not appear in ibcnt, which stays 0.
  const Case cases[] = {
      {"a count the data does not have", {ok("AB\n", true, 200)}, 255, 0x2100, 3, "AB\n"},
      {"more bytes than asked for",
       {ok(std::string(300, 'z'), true, 300)},
       255,
       0x0100,
       255,
       std::string(255, 'z')},
      {"a link failure with an errno", {fail(Outcome::Error, 0, 104)}, 255, 0x8000, 0, ""},
      {"a timeout claiming bytes", {fail(Outcome::Timeout, 50)}, 8, 0xC100, 0, ""},
      {"pieces without END, then END",
       {ok("12", false, 2), ok("34\n", true, 3)},
       255,
       0x2100,
       5,
       "1234\n"},
      {"a piece, then silence",
       {ok("12", false, 2), fail(Outcome::Timeout, 0)},
       255,
       0xC100,
       2,
       "12"},
      {"empty pieces until the time is up",
       {ok("", false, 0), ok("", false, 0)},
       255,
       0xC100,
       0,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gpib::ResetDriver();
    // UseBus takes ownership and hands back a plain pointer to the same object, so the cast is to
    // the type just created. It has to follow the reset so that the driver uses this bus.
    auto* bus = static_cast<ScriptBus*>(gpib::UseBus(std::make_unique<ScriptBus>()));
    bus->reads.assign(c.replies.begin(), c.replies.end());
    std::int16_t ud = gpib::ibfind("VORDEV1");
    gpib::ibtmo(ud, 9);
    // A count left from before must not survive, so it starts at a value that no case expects.
    drv.ibcnt = 99;
    std::string buffer(c.buffer, '.');
    gpib::ibrd(ud, buffer);
    EXPECT_EQ(static_cast<std::uint16_t>(drv.ibsta), c.ibsta);
    EXPECT_EQ(drv.ibcnt, c.ibcnt);
    // ibrd fills the string in place and never changes its length, however many bytes the bus
    // delivers.
    EXPECT_EQ(buffer.size(), c.buffer);
    EXPECT_EQ(buffer.substr(0, c.data.size()), c.data);
  }
}

// A backend that waits on its own socket or port (not through the console's pause): at
// every operation, what was printed before the call must already be on the terminal.
class ShownCheckingBus : public ScriptBus {
 public:
  std::vector<std::string> unseen;  // the text printed last, at calls that did not show it
  // Set by the test after printing and before the call. While it is empty the search in Check
  // matches at once, so an operation made before then is not recorded as a miss.
  std::string expected;
  int calls = 0;
  // Looks through every row of the terminal as it is at this moment. A miss is written down and
  // not reported at once, so the test can finish its calls and then show all the texts that came
  // too late.
  void Check() {
    ++calls;
    const auto& shown = console::Headless().Shown();
    bool found = false;
    for (int r = 1; r <= console::kRows; ++r) {
      found = found || shown.RowText(r).find(expected) != std::string::npos;
    }
    if (!found) unseen.push_back(expected);
  }
  // Each override looks at the screen first and then hands over to the scripted bus, as the text
  // must be visible before any waiting starts.
  bus::Result Write(int pad, std::string_view data, const base::Deadline& t) override {
    Check();
    return ScriptBus::Write(pad, data, t);
  }
  bus::Result Read(int pad, std::size_t n, const base::Deadline& t) override {
    Check();
    return ScriptBus::Read(pad, n, t);
  }
  bus::Result SerialPoll(int pad, const base::Deadline& t) override {
    Check();
    return ScriptBus::SerialPoll(pad, t);
  }
  bus::Result WaitSrq(const base::Deadline& t) override {
    Check();
    return ScriptBus::WaitSrq(t);
  }
};

TEST_F(DriverTest, WhatWasPrintedIsShownBeforeTheBusIsWaitedOn) {
  auto* bus = static_cast<ShownCheckingBus*>(gpib::UseBus(std::make_unique<ShownCheckingBus>()));
  const std::int16_t ud = gpib::ibfind("VORDEV1");
  const std::int16_t board = gpib::ibfind("GPIB0");
  // Code 7 is 10 ms, a short limit for operations that may find nothing to do on the scripted bus.
  gpib::ibtmo(ud, 7);
  gpib::ibtmo(board, 7);
  const std::pair<const char*, std::function<void()>> calls[] = {
      {" Writing", [&] { gpib::ibwrt(ud, "INIT"); }},
      {" Reading",
       [&] {
         std::string b(10, ' ');
         gpib::ibrd(ud, b);
       }},
      {" Polling",
       [&] {
         std::uint8_t st = 0;
         gpib::ibrsp(ud, st);
       }},
      {" Initializing the Mainframe .....", [&] { gpib::ibwait(board, 0x5000); }},
  };
  for (const auto& [text, call] : calls) {
    console::PrintLine(text);
    bus->expected = text;
    call();
  }
  // Without this count the test would also pass if the calls never reached the bus. Four calls
  // have to make at least four operations.
  EXPECT_GE(bus->calls, 4);
  EXPECT_EQ(bus->unseen, std::vector<std::string>{});
}

// The wait finds the request by polling the device, which takes the status byte from it. The
// driver therefore has to keep the byte: a second wait still succeeds, ibrsp hands it over, and
// after that the request is gone and the last wait times out.
TEST_F(DriverTest, DeviceWaitEndsOnItsOwnRequestAndKeepsTheByteForThePoll) {
  mainframe().QueueStatus(0x61);
  gpib::ibtmo(kMf, 9);
  EXPECT_EQ(gpib::ibwait(kMf, 0x4800), gpib::CMPL | gpib::RQS);
  EXPECT_EQ(gpib::ibwait(kMf, 0x4800), gpib::CMPL | gpib::RQS) << "still pending";
  std::uint8_t status = 0;
  gpib::ibrsp(kMf, status);
  EXPECT_EQ(status, 0x61);
  EXPECT_EQ(drv.ibsta, gpib::CMPL);
  EXPECT_EQ(gpib::ibwait(kMf, 0x4800), gpib::CMPL | gpib::TIMO);
}

// The request of the device at 9 is on the bus throughout. The wait for another device must run
// its full second of code 11 and must not collect the byte from 9, which its own poll would then
// miss.
TEST_F(DriverTest, DeviceWaitIgnoresAnotherDevicesRequest) {
  sim::Setup setup = sim::DefaultSetup();
  UseBench(setup);
  bench().At(9)->QueueStatus(0x41);
  gpib::ibtmo(kMf, 11);
  double start = console::Now();
  EXPECT_EQ(gpib::ibwait(kMf, 0x4800), gpib::CMPL | gpib::TIMO);
  EXPECT_NEAR(console::Now() - start, 1.0, 0.02);
  EXPECT_EQ(bench().At(9)->PendingStatus(), 1u) << "the other device's request stays";
}

TEST_F(DriverTest, WaitWithoutTimeoutBitLastsUntilTheRequest) {
  gpib::ibwrt(kMf, "INIT");
  double start = console::Now();
  EXPECT_EQ(gpib::ibwait(kMf, 0x0800), gpib::CMPL | gpib::RQS);
  // The expected time is taken from a default InstrumentSetup, so the test follows if the bench
  // changes how long INIT keeps the mainframe busy.
  EXPECT_NEAR(console::Now() - start, sim::InstrumentSetup{}.initBusy, 1e-6);
}

// A board has no status byte of its own. It sees just the shared request line, so the mask 0x5000
// is TIMO and SRQI, and the result does not tell which device is asking.
TEST_F(DriverTest, BoardWaitSeesTheServiceRequestLine) {
  gpib::ibtmo(kBoard, 11);
  EXPECT_EQ(gpib::ibwait(kBoard, 0x5000), gpib::CMPL | gpib::TIMO);
  mainframe().QueueStatus(0x41);
  EXPECT_EQ(gpib::ibwait(kBoard, 0x5000), gpib::CMPL | gpib::SRQI);
}

TEST_F(DriverTest, AFailingBoardIsReportedAsMissingWithTheReason) {
  gpib::Config config = gpib::BuiltinConfig();
  // The interface is set in the finished structure and not through the parser, which would refuse
  // it at once. The failure therefore comes when the board is opened.
  config.boards[0].interface = "linux-gpib:0";
  setenv("HFCAL_LIBGPIB", "/nonexistent/libgpib.so.0", 1);
  gpib::ResetDriver(config);
  EXPECT_EQ(gpib::ibfind("GPIB0"), -1);
  EXPECT_EQ(drv.iberr, gpib::ENEB);
  EXPECT_NE(gpib::BoardError(), "");
  // A device on that board opens, but its I/O says the board does not exist.
  std::int16_t ud = gpib::ibfind("VORDEV1");
  // Opening a device is a lookup of its name and does not need the board, so the missing board
  // first shows at the write.
  EXPECT_GT(ud, 0);
  EXPECT_EQ(static_cast<std::uint16_t>(gpib::ibwrt(ud, "ID?")), 0x8000);
  EXPECT_EQ(drv.iberr, gpib::ENEB);
  unsetenv("HFCAL_LIBGPIB");
}

// Each line starts with when the call began and how long it took (the wait: 1 s).
TEST_F(DriverTest, TraceHasOneLinePerCallWithEscapedData) {
  gpib::ibwrt(kMf, "ID?");
  std::string buffer(255, ' ');
  gpib::ibrd(kMf, buffer);
  // Five bytes that cover the escapes: a letter as it is, then quote, backslash, carriage return
  // and a control byte in hexadecimal. Nobody listens at address 1, and the line still shows what
  // was to be sent.
  gpib::ibwrt(kVordev, "A\"\\\r\x01");
  std::uint8_t s;
  gpib::ibrsp(kMf, s);
  gpib::ibtmo(kMf, 11);
  gpib::ibwait(kMf, 0x4800);
  gpib::ibpad(kVordev, 5);
  auto lines = gpib::TraceLines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0],
            "t=0.000000+0.000000 ibwrt ud=3 pad=4 data=\"ID?\" -> ibsta=0x0100 iberr=0 ibcnt=3");
  EXPECT_EQ(
      lines[1],
      "t=0.000000+0.000000 ibrd ud=3 pad=4 max=255 data=\"ID QRT80,V1.01\\n\" -> ibsta=0x2100 "
      "iberr=0 ibcnt=15");
  EXPECT_EQ(
      lines[2],
      "t=0.000000+0.000000 ibwrt ud=2 pad=1 data=\"A\\\"\\\\\\r\\x01\" -> ibsta=0x8100 iberr=2 "
      "ibcnt=0");
  EXPECT_EQ(lines[3],
            "t=0.000000+0.000000 ibrsp ud=3 pad=4 spb=0x00 -> ibsta=0x0100 iberr=0 ibcnt=0");
  // The 12 is the previous timeout code, which ibtmo leaves in iberr; the new code is in tmo.
  EXPECT_EQ(lines[4],
            "t=0.000000+0.000000 ibtmo ud=3 pad=4 tmo=11 -> ibsta=0x0100 iberr=12 ibcnt=0");
  EXPECT_EQ(lines[5],
            "t=0.000000+1.000000 ibwait ud=3 pad=4 mask=0x4800 -> ibsta=0x4100 iberr=0 ibcnt=0");
  // The call starts at 1 s because the wait before it used up that second. The pad shown is the
  // new address, and iberr has the old one.
  EXPECT_EQ(lines[6], "t=1.000000+0.000000 ibpad ud=2 pad=5 -> ibsta=0x0100 iberr=1 ibcnt=0");
}

// A line stays short whatever a peer sends: the head of long data and its length; the
// head and the tail of a long wire or note (the end of a long wait tells how it ended).
// Escaping (up to four characters a byte) is counted after the cut, so the bound holds
// for binary data too.
TEST(Trace, LongFieldsShowTheirHeadAndTheirLength) {
  struct Case {
    std::size_t data, wire, note;
    char fill;
  };
  // The first two cases sit on either side of the limits: 128 bytes of data and 512 of wire or
  // note are shown whole, one more is cut. The last case uses a byte that is written as four
  // characters.
  const Case cases[] = {{128, 512, 512, 'A'},
                        {129, 513, 513, 'A'},
                        {65536, 1 << 20, 4096, 'A'},
                        {5000, 5000, 5000, '\x01'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    gpib::TraceEntry e;
    e.call = "ibrd";
    e.ud = 2;
    e.pad = 4;
    e.hasData = true;
    e.data.assign(c.data, c.fill);
    // The last byte of wire and note differs: it must be in the line.
    e.wire.assign(c.wire - 1, c.fill);
    e.wire += 'Z';
    e.note.assign(c.note - 1, c.fill);
    e.note += 'Z';
    const std::string line = gpib::FormatTrace(e);
    const std::string unit = gpib::TraceEscape(std::string(1, c.fill));
    // At most 128 units of data and four runs of 256, the head and tail of wire and note, plus 200
    // characters for the rest. For 'A' that makes 1352, for the four-character byte 4808.
    EXPECT_LE(line.size(), 200 + (128 + 4 * 256) * unit.size());
    const auto run = [&](std::size_t n) {
      std::string text;
      for (std::size_t i = 0; i < n; ++i) text += unit;
      return text;
    };
    const auto whole = [&](const char* name, std::size_t size) {
      return std::string(" ") + name + "=\"" + run(size - 1) + "Z\" ";
    };
    // The tail has 255 fill characters and the Z, 256 in all like the head, and is followed by the
    // full length before the cut.
    const auto cut = [&](const char* name, std::size_t size) {
      return std::string(" ") + name + "=\"" + run(256) + "\" " + name + "tail=\"" + run(255) +
             "Z\" " + name + "len=" + std::to_string(size) + " ";
    };
    const std::string data =
        c.data > 128 ? " data=\"" + run(128) + "\" datalen=" + std::to_string(c.data) + " "
                     : " data=\"" + run(c.data) + "\" ";
    // A space is added to the line because each expected field ends in one, and the last field of
    // the line has none behind it.
    EXPECT_NE((line + " ").find(data), std::string::npos) << line;
    EXPECT_NE((line + " ").find(c.wire > 512 ? cut("wire", c.wire) : whole("wire", c.wire)),
              std::string::npos);
    EXPECT_NE((line + " ").find(c.note > 512 ? cut("note", c.note) : whole("note", c.note)),
              std::string::npos);
  }
}

TEST_F(DriverTest, TraceFileNamedByTheEnvironmentGetsEveryLine) {
  char path[] = "/tmp/hfcal-trace-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // mkstemp has created the file, which reserves the name. The driver opens it again by that name.
  close(fd);
  setenv("HFCAL_TRACE", path, 1);
  gpib::ResetDriver();
  // The variable is read at the reset, so it can go at once. Left set, it would make later resets
  // write a trace as well.
  unsetenv("HFCAL_TRACE");
  std::int16_t ud = gpib::ibfind("VORDEV1");
  gpib::ibpad(ud, 4);
  gpib::ibwrt(ud, "INIT");
  // The file is read while the driver is still tracing, so every line must have been written out
  // by the end of its call.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(text, line)) lines.push_back(line);
  // One header line and one line for each of the three calls.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("# hfcal bus trace ", 0), 0u);
  EXPECT_EQ(lines[1],
            "t=0.000000+0.000000 ibfind ud=2 name=\"VORDEV1\" -> ibsta=0x0100 iberr=0 ibcnt=0");
  EXPECT_EQ(lines[3],
            "t=0.000000+0.000000 ibwrt ud=2 pad=4 data=\"INIT\" -> ibsta=0x0100 iberr=0 ibcnt=4");
  gpib::ResetDriver();
}

// A trace that cannot be written (a full disk; /dev/full says so at every write) is
// said at the end like one that could not be opened; the calls go on, and the trace in
// memory keeps every line.
TEST_F(DriverTest, ATraceThatCannotBeWrittenIsReported) {
  const struct {
    const char* path;
    const char* why;
  } cases[] = {
      {"/dev/full", "/dev/full: No space left on device"},
      {"/nonexistent-dir/trace.txt", "/nonexistent-dir/trace.txt: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    setenv("HFCAL_TRACE", c.path, 1);
    gpib::ResetDriver();
    unsetenv("HFCAL_TRACE");
    const std::int16_t ud = gpib::ibfind("VORDEV1");
    gpib::ibpad(ud, 4);
    gpib::ibwrt(ud, "INIT");
    EXPECT_EQ(gpib::drv.ibsta, gpib::CMPL);
    EXPECT_EQ(gpib::TraceFileError(), c.why);
    // The trace in memory has the three calls and no header line, unlike the file.
    EXPECT_EQ(gpib::TraceLines().size(), 3u);
  }
  gpib::ResetDriver();
  // A reset without the variable clears the error of the previous trace, so it is not reported for
  // a run that writes none.
  EXPECT_EQ(gpib::TraceFileError(), "");
}

TEST_F(DriverTest, ClosingPutsTheAddressedInstrumentsBackIntoLocal) {
  gpib::ibwrt(kMf, "PATH OFF");
  // Moves the second device to the instrument at 9, so that two different addresses have been
  // written to when the driver closes.
  gpib::ibpad(kVordev, 9);
  gpib::ibwrt(kVordev, "ID?");
  ASSERT_TRUE(mainframe().remote());
  ASSERT_TRUE(bench().At(9)->remote());
  // The trace is emptied so that the calls checked below are those made by closing alone.
  gpib::ClearTrace();
  gpib::CloseDriver();
  EXPECT_FALSE(mainframe().remote());
  EXPECT_FALSE(bench().At(9)->remote());
  // One message to each address in use; the board is no device.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"ibloc", "ibloc"}));
  EXPECT_EQ(static_cast<std::uint16_t>(gpib::ibwrt(kMf, "ID?")), 0x8000) << "closed";
}

TEST(TimeoutCodes, HaveTheTimesOfTheInterface) {
  const double seconds[] = {0,   10e-6, 30e-6, 100e-6, 300e-6, 1e-3, 3e-3, 10e-3, 30e-3,
                            0.1, 0.3,   1,     3,      10,     30,   100,  300,   1000};
  for (int code = 0; code < gpib::kTimeoutCodes; ++code)
    EXPECT_DOUBLE_EQ(gpib::TimeoutSeconds(code), seconds[code]) << code;
  // -1 marks a code outside 0 to 17. It cannot be 0, as that is the answer for code 0, the one
  // without a limit.
  EXPECT_EQ(gpib::TimeoutSeconds(-1), -1);
  EXPECT_EQ(gpib::TimeoutSeconds(18), -1);
}

}  // namespace
}  // namespace gpib_testing
