// The bus session: what closing it sends, what it closes, and that nothing reaches a bus
// afterwards.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "console/program_end.hpp"
#include "fixture.hpp"
#include "gpib/console_session.hpp"
#include "gpib/session.hpp"
#include "support/temp_folder.hpp"

namespace gpib_testing {
namespace {

using gpib::drv;
using Ending = gpib::Session::Ending;

// What the bus behind the board saw of the session's end.
struct Watch {
  std::vector<int> local;  // addresses given GoToLocal, in order
  bool destroyed = false;
  bool interruptAtLocal = false;  // Ctrl-C arrives in the first GoToLocal
};

class WatchedBench : public sim::Bench {
 public:
  WatchedBench(const sim::Setup& setup, Watch& watch) : Bench(setup), watch_(watch) {}
  ~WatchedBench() override { watch_.destroyed = true; }
  bus::Result GoToLocal(int pad, const bus::Deadline& by) override {
    watch_.local.push_back(pad);
    if (watch_.interruptAtLocal)
      console::EndProgram(console::ExitStatus::Interrupted, "signal Interrupt");
    return Bench::GoToLocal(pad, by);
  }

 private:
  Watch& watch_;
};

class SessionTest : public GpibTest {
 protected:
  // A session of its own on the fixture's configuration, the bench watched; the mainframe
  // (4, through MF) and the counter (9, through VORDEV1) are reached, nobody at 7 is not.
  void Start(gpib::Session& session, Watch& watch) {
    (void)session;
    gpib::Config config = gpib::SimConfig(sim::DefaultSetup());
    AddDevice(config, "MF", 4).timeout = 12;
    gpib::ResetDriver(config);
    gpib::UseBus(std::make_unique<WatchedBench>(sim::DefaultSetup(), watch));
    ASSERT_EQ(gpib::ibfind("GPIB0"), kBoard);
    ASSERT_EQ(gpib::ibfind("VORDEV1"), kVordev);
    ASSERT_EQ(gpib::ibfind("MF"), kMf);
    gpib::ibwrt(kMf, "PATH OFF");
    gpib::ibpad(kVordev, 7);
    ASSERT_LT(gpib::ibwrt(kVordev, "ID?"), 0) << "nobody at 7";
    gpib::ibpad(kVordev, 9);
    gpib::ibwrt(kVordev, "ID?");
    std::string reply(255, ' ');
    gpib::ibrd(kVordev, reply);
    gpib::ibwrt(kMf, "INIT");
    gpib::ClearTrace();
  }
};

TEST_F(SessionTest, ClosingGivesTheReachedInstrumentsBackAndThenLetsNothingThrough) {
  for (const Ending ending : {Ending::ReturnToLocal, Ending::LeaveAsIs}) {
    const bool local = ending == Ending::ReturnToLocal;
    SCOPED_TRACE(local ? "return to local" : "leave as is");
    Watch watch;
    const hfcal_testing::TempFolder folder("hfcal-session");
    const std::string path = folder / "trace.txt";
    setenv("HFCAL_TRACE", path.c_str(), 1);
    {
      gpib::Session session(gpib::ConsoleHooks());
      Start(session, watch);
      unsetenv("HFCAL_TRACE");
      session.Close(ending);
      EXPECT_TRUE(session.IsClosed());
      EXPECT_TRUE(watch.destroyed) << "the bus closes with the session";
      // Address by address, each on the descriptor that reached it last; 7 took nothing.
      std::vector<std::string> traced;
      for (const auto& e : gpib::TraceEntries())
        traced.push_back(e.call + " ud=" + std::to_string(e.ud) + " pad=" + std::to_string(e.pad));
      const std::vector<std::string> wantTraced =
          local ? std::vector<std::string>{"ibloc ud=3 pad=4", "ibloc ud=2 pad=9"}
                : std::vector<std::string>{};
      const std::vector<int> wantLocal = local ? std::vector<int>{4, 9} : std::vector<int>{};
      EXPECT_EQ(traced, wantTraced);
      EXPECT_EQ(watch.local, wantLocal);

      // Afterwards no call reaches a bus, and no board opens again.
      EXPECT_EQ(static_cast<std::uint16_t>(gpib::ibwrt(kMf, "ID?")), 0x8000);
      EXPECT_EQ(drv.iberr, gpib::EDVR);
      EXPECT_EQ(gpib::ibfind("GPIB0"), -1);
      EXPECT_EQ(drv.iberr, gpib::ENEB);
      EXPECT_EQ(gpib::BoardError(), "the bus session has ended");
      EXPECT_EQ(gpib::BoardBus(), nullptr);
      EXPECT_EQ(gpib::TraceFilePath(), "") << "the trace file is closed";
    }
    // The file ends with the session: its last line is the last call before the close.
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    EXPECT_NE(last.find(local ? " ibloc ud=2 pad=9 " : " ibwrt ud=3 pad=4 data=\"INIT\""),
              std::string::npos)
        << last;
  }
}

// Only a device message makes an instrument the run's to give back: a presence probe (the
// bus scan's blank) and a read that brought bytes do not.
TEST_F(SessionTest, OnlyInstrumentsSentADeviceMessageGoBackToLocal) {
  Watch watch;
  gpib::Session session(gpib::ConsoleHooks());
  gpib::Config config = gpib::SimConfig(sim::DefaultSetup());
  AddDevice(config, "MF", 4).timeout = 12;
  gpib::ResetDriver(config);
  gpib::UseBus(std::make_unique<WatchedBench>(sim::DefaultSetup(), watch));
  ASSERT_EQ(gpib::ibfind("GPIB0"), kBoard);
  ASSERT_EQ(gpib::ibfind("VORDEV1"), kVordev);
  ASSERT_EQ(gpib::ibfind("MF"), kMf);
  for (const int pad : {4, 9}) {
    gpib::ibpad(kVordev, pad);
    const gpib::PresenceProbe probing;
    ASSERT_GE(gpib::ibwrt(kVordev, "ID?"), 0);
  }
  std::string reply(255, ' ');
  ASSERT_GE(gpib::ibrd(kVordev, reply), 0);  // the counter's answer, read from 9
  EXPECT_GT(drv.ibcnt, 0);
  gpib::ibwrt(kMf, "INIT");
  session.Close(Ending::ReturnToLocal);
  EXPECT_EQ(watch.local, std::vector<int>{4});
}

// Ctrl-C while the instruments go back to local: the rest are left, the bus closes all
// the same, and the interrupt comes out of the close.
TEST_F(SessionTest, CtrlCWhileGoingBackToLocalStillClosesTheBus) {
  Watch watch;
  gpib::Session session(gpib::ConsoleHooks());
  Start(session, watch);
  watch.interruptAtLocal = true;
  try {
    session.Close();
    ADD_FAILURE() << "the interrupt did not come out";
  } catch (const console::ProgramEnd& end) {
    EXPECT_EQ(end.status, console::ExitStatus::Interrupted);
  }
  EXPECT_EQ(watch.local, std::vector<int>{4});
  EXPECT_TRUE(watch.destroyed);
  EXPECT_TRUE(session.IsClosed());
  EXPECT_EQ(gpib::ibfind("GPIB0"), -1);
}

// A session made while another is in force takes over until it goes; the first one's
// driver is then in force again, as it was.
TEST_F(SessionTest, ANestedSessionHandsTheDriverBack) {
  ASSERT_EQ(gpib::ibwrt(kMf, "PATH OFF"), gpib::CMPL);
  {
    Watch watch;
    gpib::Session inner(gpib::ConsoleHooks());
    Start(inner, watch);
    EXPECT_TRUE(bench().At(4)->remote());
  }
  EXPECT_EQ(gpib::ibwrt(kMf, "PATH ON"), gpib::CMPL);
  EXPECT_TRUE(mainframe().pathOn());
}

}  // namespace
}  // namespace gpib_testing
