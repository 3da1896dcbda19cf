// The ib* driver on its own: a session given a virtual clock and hooks of the test's, the
// simulated bench behind the board, and no console at all (no backend is ever made).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "console/console.hpp"
#include "gpib/driver.hpp"
#include "gpib/session.hpp"
#include "gpib/trace.hpp"
#include "sim/bench.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::int16_t kBoard = 1, kVordev = 2;

// Ctrl-C at a moment of virtual time, as the session's interrupt source sees it.
class CtrlCAt final : public base::VirtualClock::Party {
 public:
  CtrlCAt(base::VirtualClock& clock, base::TimePoint at) : clock_(clock), at_(at) {
    clock_.Join(*this);
  }
  ~CtrlCAt() override { clock_.Leave(*this); }
  CtrlCAt(const CtrlCAt&) = delete;
  CtrlCAt& operator=(const CtrlCAt&) = delete;
  Turn Act(base::TimePoint now) override { return {now < at_ ? at_ : base::TimePoint::max()}; }
  bool Pending() const { return clock_.Now() >= at_; }

 private:
  base::VirtualClock& clock_;
  base::TimePoint at_;
};

class DriverAlone : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(console::State().backend, nullptr); }
  // No console routine ran: every one of them makes the backend on first use.
  void TearDown() override { EXPECT_EQ(console::State().backend, nullptr); }

  // The hooks of the test: its clock, Ctrl-C at `ctrlCAt` (none when null), and the calls
  // that started and that the interrupt ended, as the session tells them.
  gpib::SessionHooks Hooks(const CtrlCAt* ctrlC, bool handler = true) {
    gpib::SessionHooks hooks;
    hooks.clock = &clock_;
    if (ctrlC) hooks.interrupts = {[] { return -1; }, [ctrlC](bool) { return ctrlC->Pending(); }};
    hooks.callStarts = [this] { ++callsStarted_; };
    if (handler)
      hooks.interrupted = [this](const std::string& call) {
        interrupted_.push_back(call + " after " + std::to_string(gpib::TraceEntries().size()));
      };
    return hooks;
  }

  // The built-in configuration with the bench on the test's clock behind GPIB0, and the
  // board and VORDEV1 (pad 1, timeout code 13: 10 s) opened.
  void Start() {
    gpib::ResetDriver();
    gpib::UseBus(std::make_unique<sim::Bench>(sim::DefaultSetup(), &clock_));
    ASSERT_EQ(gpib::ibfind("GPIB0"), kBoard);
    ASSERT_EQ(gpib::ibfind("VORDEV1"), kVordev);
  }

  double Seconds() const { return clock_.Seconds(); }

  base::VirtualClock clock_;
  int callsStarted_ = 0;
  std::vector<std::string> interrupted_;
};

TEST_F(DriverAlone, CallsRunOnTheSessionsClock) {
  gpib::Session session(Hooks(nullptr));
  Start();
  EXPECT_EQ(&gpib::DriverClock(), &clock_);

  ASSERT_EQ(gpib::ibpad(kVordev, 4), gpib::CMPL);
  ASSERT_EQ(gpib::ibwrt(kVordev, "ID?"), gpib::CMPL);
  std::string reply(255, ' ');
  EXPECT_EQ(gpib::ibrd(kVordev, reply), gpib::CMPL | gpib::END);
  EXPECT_EQ(reply.substr(0, static_cast<std::size_t>(gpib::drv.ibcnt)), "ID QRT80,V1.01\n");

  // A service request: the mainframe's, polled by the wait and handed to ibrsp.
  ASSERT_EQ(gpib::ibwrt(kVordev, "INIT"), gpib::CMPL);
  EXPECT_EQ(gpib::ibwait(kVordev, gpib::TIMO | gpib::RQS), gpib::CMPL | gpib::RQS);
  std::uint8_t status = 0;
  EXPECT_EQ(gpib::ibrsp(kVordev, status), gpib::CMPL);
  EXPECT_EQ(status, sim::kInitDone);

  // Nobody at 7: the read waits its 10 s out on the virtual clock, and the trace says so.
  ASSERT_EQ(gpib::ibpad(kVordev, 7), gpib::CMPL);
  const double before = Seconds();
  EXPECT_EQ(gpib::ibrd(kVordev, reply), gpib::ERR | gpib::TIMO | gpib::CMPL);
  EXPECT_EQ(gpib::drv.iberr, gpib::EABO);
  EXPECT_DOUBLE_EQ(Seconds() - before, 10.0);
  const std::vector<std::string> lines = gpib::TraceLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "t=0.000000+0.000000 ibfind ud=1 name=\"GPIB0\" -> ibsta=0x0100 "
            "iberr=0 ibcnt=0");
  EXPECT_NE(lines.back().find("+10.000000 ibrd ud=2 pad=7 max=255 data=\"\" -> ibsta=0xc100 "
                              "iberr=6 ibcnt=0"),
            std::string::npos)
      << lines.back();
  EXPECT_EQ(callsStarted_, static_cast<int>(lines.size())) << "the hook starts every call";
}

// Ctrl-C in a wait: the call ends at that moment, and the session's handler is told after
// the call's trace line (ibwait's own pause leaves none); without a handler the call
// returns its status words.
TEST_F(DriverAlone, ACallCtrlCEndsGoesToTheSessionsHandler) {
  const struct {
    const char* what;
    bool handler;
    bool read;  // else ibwait's plain pause for its limit
    // The calls the handler was told of, with the trace lines written by then.
    std::vector<std::string> told;
  } cases[] = {
      {"a read, handled", true, true, {"ibrd after 4"}},
      {"a read, no handler", false, true, {}},
      {"a pause of ibwait, handled", true, false, {"ibwait after 2"}},
      {"a pause of ibwait, no handler", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    interrupted_.clear();
    const CtrlCAt ctrlC(clock_, clock_.Now() + 2s);
    const double start = Seconds();
    gpib::Session session(Hooks(&ctrlC, c.handler));
    Start();
    std::int16_t sta = 0;
    if (c.read) {
      gpib::ibpad(kVordev, 7);  // nobody there
      std::string reply(255, ' ');
      sta = gpib::ibrd(kVordev, reply);
    } else {
      sta = gpib::ibwait(kVordev, gpib::TIMO);
    }
    EXPECT_DOUBLE_EQ(Seconds() - start, 2.0) << "ended at the interrupt, not at 10 s";
    EXPECT_EQ(interrupted_, c.told);
    EXPECT_EQ(sta, gpib::ERR | gpib::TIMO | gpib::CMPL);
    EXPECT_EQ(gpib::drv.iberr, gpib::EABO);
    EXPECT_EQ(gpib::TraceEntries().back().note, "interrupted");
  }
}

}  // namespace
