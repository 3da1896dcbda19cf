// The driver calls over a Prologix adapter, chosen by the `interface` setting: the
// status words the library relies on, the bus scan's listener test, and the trace.
#include <string>

#include "bench_fixture.hpp"
#include "bus/bus_facts.hpp"
#include "gpib/driver.hpp"
#include "gpib/gpib.hpp"
#include "gpib/state.hpp"
#include "gpib/trace.hpp"
#include "support/driver_fixture.hpp"
#include "support/driver_steps.hpp"

namespace prologix_test {
namespace {

class DriverOverPrologix : public BenchFixture {
 protected:
  void SetUp() override {
    hfcal_testing::ResetConsole();
    hfcal_testing::ResetLibrary();
    StartBench(hfcal_testing::TwoInstruments());
    // The adapter emulator answers on real time.
    gpib::ResetDriver(hfcal_testing::BoardAndMainframe(
                          "prologix-tcp://127.0.0.1:" + std::to_string(server_->Port()), 11),
                      &base::SteadyClock());
  }
  void TearDown() override {
    gpib::ResetDriver();  // closes the adapter link before the bench goes
    BenchFixture::TearDown();
  }
};

TEST_F(DriverOverPrologix, StatusWordsOfWritesReadsAndPolls) {
  const std::int16_t board = gpib::ibfind("GPIB0");
  ASSERT_GT(board, 0) << gpib::BoardError();
  const std::int16_t dev = gpib::ibfind("VORDEV1");
  ASSERT_GT(dev, 0);
  EXPECT_EQ(gpib::ibsic(board) & gpib::ERR, 0);
  ASSERT_NO_FATAL_FAILURE(hfcal_testing::ExpectListenerTestAndAnswer(dev));
  // Nothing to read: a timeout after the device's 1 s.
  ASSERT_NO_FATAL_FAILURE(hfcal_testing::ExpectTimeoutThenQuietPoll(dev));

  // The trace carries the adapter's bytes for each call.
  bool wire = false;
  for (const auto& line : gpib::TraceLines()) {
    wire = wire || (line.find("ibrd") != std::string::npos &&
                    line.find("wire=\"++read_tmo_ms 1000\\n++read eoi\\n\"") != std::string::npos);
  }
  EXPECT_TRUE(wire);
}

// One read of a slow answer: the adapter is asked once and then left alone while it
// waits (a character sent to a reading adapter aborts the read), the answer arrives
// whole, and the instrument is not probed again before the next write (the probe's
// serial poll would take its service request). Also after a read that timed out.
TEST_F(DriverOverPrologix, ASlowAnswerIsAskedForOnceAndTheListenerIsKept) {
  const struct {
    const char* name;
    double slow;  // seconds the instrument takes to answer
    bool silent;  // it never answers
    int code;     // the read's timeout code
    bool answered;
  } cases[] = {
      {"2.5 s answer, 10 s limit", 2.5, false, bus::kTimeout10s, true},
      {"no answer, 1 s limit", 0, true, bus::kTimeout1s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int16_t dev = gpib::ibfind("VORDEV1");
    ASSERT_GT(dev, 0) << gpib::BoardError();
    WithBench([&](sim::Bench& b) {
      b.At(4)->faults().slow = c.slow;
      b.At(4)->faults().silent = c.silent;
    });
    gpib::ibtmo(dev, c.code);
    gpib::ibwrt(dev, "ID?");
    ASSERT_EQ(gpib::drv.ibsta, gpib::CMPL);
    ClearLog();
    std::string buffer(255, ' ');
    gpib::ibrd(dev, buffer);
    EXPECT_EQ(Logged("cmd ++read eoi").size(), 1u);
    if (c.answered) {
      EXPECT_EQ(gpib::drv.ibsta, gpib::END | gpib::CMPL);
      ASSERT_EQ(gpib::drv.ibcnt, 15);
      EXPECT_EQ(buffer.substr(0, 15), "ID QRT80,V1.01\n");
      EXPECT_TRUE(Logged("cmd ++ver").empty()) << "nothing disturbs the adapter's read";
    } else {
      EXPECT_EQ(gpib::drv.ibsta & (gpib::ERR | gpib::TIMO), gpib::ERR | gpib::TIMO);
    }
    WithBench([](sim::Bench& b) { b.At(4)->faults() = {}; });
    ClearLog();
    gpib::ibwrt(dev, "ID?");
    EXPECT_EQ(gpib::drv.ibsta, gpib::CMPL);
    EXPECT_TRUE(Logged("cmd ++spoll").empty());
    buffer.assign(255, ' ');
    gpib::ibrd(dev, buffer);
    EXPECT_EQ(buffer.substr(0, 15), "ID QRT80,V1.01\n") << "the link is in step";
  }
}

// A limit longer than the adapter can wait per character: "++read eoi" goes out again
// only each time the adapter has given up at its own limit (3 s), not in between.
TEST_F(DriverOverPrologix, AReadLongerThanTheAdaptersLimitIsReissuedOnlyAtThatLimit) {
  const std::int16_t dev = gpib::ibfind("VORDEV1");
  ASSERT_GT(dev, 0) << gpib::BoardError();
  WithBench([](sim::Bench& b) { b.At(4)->faults().slow = 12; });
  gpib::ibtmo(dev, 14);  // 30 s
  gpib::ibwrt(dev, "ID?");
  ClearLog();
  std::string buffer(255, ' ');
  gpib::ibrd(dev, buffer);
  EXPECT_EQ(gpib::drv.ibsta, gpib::END | gpib::CMPL);
  EXPECT_EQ(buffer.substr(0, gpib::drv.ibcnt), "ID QRT80,V1.01\n");
  const auto reads = Logged("cmd ++read eoi").size();
  EXPECT_GE(reads, 2u);
  EXPECT_LE(reads, 12u / 3u + 1u);
  EXPECT_TRUE(Logged("cmd ++ver").empty());
}

TEST_F(DriverOverPrologix, BusScanFindsTheTwoListeners) {
  ASSERT_GT(gpib::ibfind("GPIB0"), 0);
  hfcal_testing::ExpectScanFindsTheTwoListeners();
}

TEST_F(DriverOverPrologix, AdapterThatIsNotThereMakesTheBoardMissing) {
  StopBench();
  EXPECT_LT(gpib::ibfind("GPIB0"), 0);
  EXPECT_EQ(gpib::drv.iberr, gpib::ENEB);
  EXPECT_NE(gpib::BoardError().find("127.0.0.1"), std::string::npos) << gpib::BoardError();
}

}  // namespace
}  // namespace prologix_test
