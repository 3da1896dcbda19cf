// Service-request waits: the queue drained by polls, then the wait.
#include "fixture.hpp"

namespace gpib_testing {
namespace {

// Exercises gpib::WaitSRQ and gpib::WaitTimeSRQ against a simulated mainframe whose INIT command
// brings a service request after a set delay. A test arranges the queue, clears the trace so that
// only the wait's own driver calls remain, then judges the wait by those calls, the simulated
// clock, the screen or the device argument. The sign of that argument matters: a positive device
// is polled first, a negative one goes straight to the wait.
class SrqTest : public GpibTest {
 protected:
  // INIT makes the mainframe request service 20 ms later; `pending` older requests wait
  // in its queue before that.
  void PendingThenInit(int pending) {
    gpib::ibwrt(kMf, "INIT");
    for (int i = 0; i < pending; ++i) mainframe().QueueStatus(0x50);
    gpib::ClearTrace();
  }
};

TEST_F(SrqTest, WaitSrqPollsUntilTheQueueIsEmptyThenWaits) {
  struct Case {
    int pending;
    int polls;
  };
  // Each older request costs one poll and one more finds the queue empty, so 3 pending make 4
  // polls. Polling stops at 20: with 25 pending, 5 requests are still queued when ibwait is
  // called.
  for (const Case c : {Case{0, 1}, Case{3, 4}, Case{19, 20}, Case{25, 20}}) {
    SCOPED_TRACE(c.pending);
    SetUp();
    PendingThenInit(c.pending);
    std::int16_t dev = kMf;
    gpib::WaitSRQ(dev);
    EXPECT_EQ(CountCalls("ibrsp"), c.polls);
    EXPECT_EQ(Calls().back(), "ibwait");
    EXPECT_EQ(gpib::TraceEntries().back().arg, "mask=0x0800");
    EXPECT_NE(gpib::drv.ibsta & gpib::RQS, 0);
    EXPECT_EQ(ScreenText(), "");
  }
}

TEST_F(SrqTest, ANegativeDeviceWaitsWithoutPollingAndBecomesPositive) {
  PendingThenInit(0);
  std::int16_t dev = -kMf;
  gpib::WaitSRQ(dev);
  EXPECT_EQ(dev, kMf);
  EXPECT_EQ(Calls(), std::vector<std::string>{"ibwait"});
  // The driver sees the positive descriptor, so the sign is dropped before the wait and not after
  // it.
  EXPECT_EQ(gpib::TraceEntries().back().ud, kMf);
}

TEST_F(SrqTest, AnUnsetDeviceAsksAndThenNeitherPollsNorWaits) {
  // -32768 has no positive counterpart in 16 bits, so it counts as unset like 0 instead of being
  // negated.
  for (std::int16_t dev : {std::int16_t{0}, std::int16_t{-32768}}) {
    SetUp();
    keys().Type("y");
    std::int16_t d = dev;
    gpib::WaitSRQ(d);
    EXPECT_TRUE(gpib::TraceEntries().empty());
    EXPECT_TRUE(Shows(" PROGRAM ERROR - DEVICE IDENTIFIER VARABLE NOT DEFINED !"));
    EXPECT_EQ(d, dev);
  }
}

TEST_F(SrqTest, WaitSrqEndsWhenTheRequestComes) {
  PendingThenInit(2);
  std::int16_t dev = kMf;
  double start = console::Now();
  gpib::WaitSRQ(dev);
  EXPECT_NEAR(console::Now() - start, sim::InstrumentSetup{}.initBusy, 1e-9);
  std::uint8_t status = 0;
  // The polls before the wait took the two 0x50 requests; ibwait itself takes nothing, so this
  // poll reads the one INIT raised.
  gpib::ibrsp(kMf, status);
  EXPECT_EQ(status, 0x41) << "the request is kept for the next poll";
}

TEST_F(SrqTest, TimedWaitRestoresTheLibraryDefaultTimeout) {
  gpib::ibtmo(kMf, 5);
  gpib::ClearTrace();
  std::int16_t dev = kMf;
  double start = console::Now();
  gpib::WaitTimeSRQ(dev, 9);
  // No INIT was sent, so nothing ends the wait early and code 9 runs its full 100 ms.
  EXPECT_NEAR(console::Now() - start, 0.1, 1e-9);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"ibrsp", "ibtmo", "ibwait", "ibtmo"}));
  EXPECT_EQ(gpib::TraceEntries()[1].arg, "tmo=9");
  EXPECT_EQ(gpib::TraceEntries()[2].ibsta, gpib::TIMO | gpib::CMPL);
  EXPECT_EQ(gpib::DescriptorTimeout(kMf), 12) << "the default, not the 5 it had";
  // ibtmo returns the code it replaces in iberr, here the 9 set for the wait.
  EXPECT_EQ(gpib::drv.iberr, 9) << "status words of the last ibtmo";
  EXPECT_EQ(ScreenText(), "") << "a timeout is not reported";
}

TEST_F(SrqTest, TimedWaitWithCodeZeroKeepsTheDevicesTimeout) {
  gpib::ibtmo(kMf, 11);
  PendingThenInit(0);
  std::int16_t dev = -kMf;
  gpib::WaitTimeSRQ(dev, 0);
  EXPECT_EQ(Calls(), std::vector<std::string>{"ibwait"});
  EXPECT_EQ(gpib::TraceEntries()[0].ibsta, gpib::RQS | gpib::CMPL);
  EXPECT_EQ(gpib::DescriptorTimeout(kMf), 11);
}

TEST_F(SrqTest, HelpModeLeavesTheDeviceArgumentAlone) {
  console::help.GpibHelpMode = 1;
  // Negative, because outside help mode WaitSRQ would turn it positive.
  std::int16_t dev = -kMf;
  gpib::WaitSRQ(dev);
  gpib::WaitTimeSRQ(dev, 9);
  EXPECT_EQ(dev, -kMf);
  EXPECT_EQ(Row(1), " DEV% - version 3.3");
  EXPECT_EQ(Row(8), " DEV%, TMO% - version 3.3");
  EXPECT_TRUE(gpib::TraceEntries().empty());
}

// A wait that goes on says, after 5 s, what it waits for and how to end it; the note goes
// when the wait ends. A wait that ends sooner says nothing.
TEST_F(SrqTest, ALongWaitSaysWhatItWaitsForUntilItEnds) {
  // 8 s passes the 5 s mark, and 4.9 s stops just short of it.
  const struct {
    double busy;  // seconds from INIT to the request
    bool noted;
  } cases[] = {{8, true}, {4.9, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.busy);
    SetUp();
    mainframe().SetInitBusy(c.busy);
    PendingThenInit(0);
    const double start = console::Now();
    std::int16_t dev = kMf;
    gpib::WaitSRQ(dev);
    EXPECT_NEAR(console::Now() - start, c.busy, 1e-6);
    // The terminal as it was last shown: during the wait.
    std::string shown;
    for (int row = 1; row <= console::kRows; ++row) shown += keys().Shown().RowText(row) + "\n";
    EXPECT_EQ(shown.find(" WAITING FOR A SERVICE REQUEST FROM ADDRESS 4 FOR 5 S NOW") !=
                  std::string::npos,
              c.noted)
        << shown;
    EXPECT_EQ(shown.find(" IT MAY NEVER END - CTRL-C ENDS THE PROGRAM") != std::string::npos,
              c.noted);
    EXPECT_EQ(ScreenText(), "") << "the note goes with the wait";
  }
}

}  // namespace
}  // namespace gpib_testing
