// The driver calls over a Prologix adapter, chosen by the `interface` setting: the
// status words the library relies on, the bus scan's listener test, and the trace.
#include <string>

#include "bench_fixture.hpp"
#include "console/console.hpp"
#include "console/help.hpp"
#include "console/settings.hpp"
#include "gpib/config.hpp"
#include "gpib/driver.hpp"
#include "gpib/gpib.hpp"
#include "gpib/state.hpp"
#include "gpib/trace.hpp"

namespace prologix_test {
namespace {

class DriverOverPrologix : public BenchFixture {
 protected:
  void SetUp() override {
    console::Reset();
    console::settings = {};
    console::help = {};
    gpib::Reset();
    gpib::settings.DefaultDevice = "VORDEV1";
    gpib::settings.Timeout = 12;
    sim::Setup setup;
    setup.instruments = {sim::Mainframe(4), sim::OtherInstrument(9, "ID COUNTER")};
    StartBench(setup);
    const std::string conf =
        "[GPIB0]\ninterface = prologix-tcp://127.0.0.1:" + std::to_string(server_->Port()) +
        "\n[VORDEV1]\npad = 4\ntimeout = 11\n";
    gpib::ResetDriver(gpib::ParseConfig(conf, "test.conf"));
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

  // The listener test of the scan: nobody at 7, the mainframe at 4.
  gpib::ibpad(dev, 7);
  gpib::ibwrt(dev, " ");
  EXPECT_LT(gpib::drv.ibsta, 0);
  EXPECT_EQ(gpib::drv.iberr, gpib::ENOL);
  gpib::ibpad(dev, 4);
  gpib::ibwrt(dev, "ID?");
  EXPECT_EQ(gpib::drv.ibsta, gpib::CMPL);
  EXPECT_EQ(gpib::drv.ibcnt, 3);

  std::string buffer(255, ' ');
  gpib::ibrd(dev, buffer);
  EXPECT_EQ(gpib::drv.ibsta, gpib::END | gpib::CMPL);
  ASSERT_EQ(gpib::drv.ibcnt, 15);
  EXPECT_EQ(buffer.substr(0, 15), "ID QRT80,V1.01\n");

  // Nothing to read: a timeout after the device's 1 s, with ERR and TIMO.
  buffer.assign(255, ' ');
  gpib::ibrd(dev, buffer);
  EXPECT_EQ(gpib::drv.ibsta & (gpib::ERR | gpib::TIMO), gpib::ERR | gpib::TIMO);
  EXPECT_EQ(gpib::drv.iberr, gpib::EABO);
  EXPECT_EQ(gpib::drv.ibcnt, 0);

  std::uint8_t status = 0xff;
  gpib::ibrsp(dev, status);
  EXPECT_GE(gpib::drv.ibsta, 0);
  EXPECT_EQ(status, 0);

  // The trace carries the adapter's bytes for each call.
  bool wire = false;
  for (const auto& line : gpib::TraceLines()) {
    wire =
        wire || (line.find("ibrd") != std::string::npos &&
                 line.find("++addr 4\\n++read_tmo_ms 1000\\n++read eoi\\n\"") != std::string::npos);
  }
  EXPECT_TRUE(wire);
}

TEST_F(DriverOverPrologix, BusScanFindsTheTwoListeners) {
  ASSERT_GT(gpib::ibfind("GPIB0"), 0);
  gpib::lib.Address.Clear();
  gpib::FindAddress(0);
  EXPECT_EQ(gpib::lib.Address[0], 2);
  EXPECT_EQ(gpib::lib.Address[1], 4);
  EXPECT_EQ(gpib::lib.Address[2], 9);
  EXPECT_EQ(gpib::lib.Address[-1], 4);
  EXPECT_EQ(gpib::lib.Address[-2], 9);
}

TEST_F(DriverOverPrologix, AdapterThatIsNotThereMakesTheBoardMissing) {
  StopBench();
  EXPECT_LT(gpib::ibfind("GPIB0"), 0);
  EXPECT_EQ(gpib::drv.iberr, gpib::ENEB);
  EXPECT_NE(gpib::BoardError().find("127.0.0.1"), std::string::npos) << gpib::BoardError();
}

}  // namespace
}  // namespace prologix_test
