// The clock and the deadline every wait runs on: a deadline is never stretched by what
// waits on it, a virtual clock passes exactly the time a wait needs (with a peer in this
// process acting on the same clock), and Ctrl-C ends a wait as an answer, also in a loop
// of receives from a peer that never pauses.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "bus/link_stream.hpp"
#include "support/test_interrupts.hpp"

namespace {

using base::Deadline;
using base::Duration;
using base::TimePoint;
using base::VirtualClock;
using base::WaitEnd;
using namespace std::chrono_literals;

TEST(Deadline, WaitsOnItMayEndSoonerNeverLater) {
  VirtualClock clock;
  clock.Advance(10s);
  const Deadline d = Deadline::After(clock, 2s);
  EXPECT_EQ(d.at(), TimePoint(12s));
  EXPECT_EQ(d.AtMost(500ms).at(), TimePoint(10500ms));
  EXPECT_EQ(d.AtMost(5s).at(), d.at()) << "a longer bound does not stretch it";
  EXPECT_EQ(d.Sooner(TimePoint(11s)).at(), TimePoint(11s));
  EXPECT_EQ(d.Sooner(TimePoint(20s)).at(), d.at());
  EXPECT_EQ(d.Left(), 2s);
  EXPECT_FALSE(d.Over());
  clock.Advance(3s);
  EXPECT_EQ(d.Left(), Duration::zero());
  EXPECT_EQ(d.Over(), WaitEnd::TimedOut);
  // No limit: code 0 of the interface.
  const Deadline never = Deadline::AfterSeconds(clock, 0);
  EXPECT_TRUE(never.Unlimited());
  EXPECT_EQ(never.Left(), Duration::max());
  EXPECT_EQ(never.AtMost(1s).at(), clock.Now() + 1s);
  EXPECT_FALSE(never.Over());
}

// A peer in this process at the far end of a socket pair: answers what it is sent
// `delay` later, on the clock the waiter waits on.
class DelayedEcho : public VirtualClock::Party {
 public:
  DelayedEcho(VirtualClock& clock, int fd, Duration delay) : clock_(clock), fd_(fd), delay_(delay) {
    clock.Join(*this);
  }
  ~DelayedEcho() override { clock_.Leave(*this); }
  Turn Act(TimePoint now) override {
    char buf[64];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      pending_.append(buf, static_cast<std::size_t>(n));
      due_ = now + delay_;
    }
    Turn t;
    if (!pending_.empty() && now >= due_) {
      t.sent = ::send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL) > 0;
      pending_.clear();
    } else if (!pending_.empty()) {
      t.next = due_;
    }
    return t;
  }

 private:
  VirtualClock& clock_;
  int fd_;
  Duration delay_;
  std::string pending_;
  TimePoint due_{};
};

TEST(VirtualClock, PassesExactlyTheTimeAPeerInThisProcessTakes) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  VirtualClock clock;
  DelayedEcho echo(clock, sv[1], 2500ms);
  auto link = bus::MakeFdLink(sv[0], "pair");
  ASSERT_EQ(link->Send("ping", Deadline::After(clock, 1s)).status, bus::LinkStatus::Ok);
  std::string got;
  // Sooner than the answer: the time is up at the deadline, to the nanosecond.
  EXPECT_EQ(link->Receive(got, Deadline::After(clock, 1s)).status, bus::LinkStatus::Timeout);
  EXPECT_EQ(clock.Now(), TimePoint(1s));
  EXPECT_EQ(link->Receive(got, Deadline::After(clock, 10s)).status, bus::LinkStatus::Ok);
  EXPECT_EQ(got, "ping");
  EXPECT_EQ(clock.Now(), TimePoint(2500ms));
  ::close(sv[1]);
}

TEST(VirtualClock, AWaitThatCanNeverEndFailsTheTestInsteadOfHanging) {
  VirtualClock clock;
  EXPECT_THROW(clock.PauseUntil(TimePoint::max()), base::EndlessWait);
  // A peer that wants to act at once, for ever, lets no time pass either.
  struct Restless : VirtualClock::Party {
    Turn Act(TimePoint now) override { return {now, false}; }
  } restless;
  clock.Join(restless);
  EXPECT_THROW(clock.PauseUntil(TimePoint(1s)), base::EndlessWait);
  clock.Leave(restless);
  EXPECT_EQ(clock.PauseUntil(TimePoint(1s)), WaitEnd::TimedOut);
  EXPECT_EQ(clock.Now(), TimePoint(1s));
}

// A peer that never stops sending: a loop of receives never waits, and still ends at the
// deadline or at once at Ctrl-C.
TEST(SteadyClock, ReceivesFromAPeerThatNeverPausesEndAtTheDeadlineOrAtCtrlC) {
  for (const bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "Ctrl-C" : "deadline");
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
      const std::string block(4096, 'A');
      while (!stop && ::send(sv[1], block.data(), block.size(), MSG_NOSIGNAL) > 0) {
      }
    });
    hfcal_testing::TestInterrupts interrupts;
    std::thread signal;
    if (interrupt) signal = interrupts.After(50ms);
    auto link = bus::MakeFdLink(sv[0], "pair");
    const auto start = std::chrono::steady_clock::now();
    const Deadline by = Deadline::After(base::SteadyClock(), interrupt ? 10s : 200ms);
    bus::LinkResult r;
    std::size_t bytes = 0;
    for (;;) {
      std::string chunk;
      r = link->Receive(chunk, by);
      if (r.status != bus::LinkStatus::Ok) break;
      bytes += chunk.size();  // thrown away as it comes: a flood costs no memory
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, interrupt ? bus::LinkStatus::Interrupted : bus::LinkStatus::Timeout);
    EXPECT_GT(bytes, 0u);
    // Generous for a loaded machine; without the check in the loop it would run for ever.
    EXPECT_LT(took, 5s);
    stop = true;
    link.reset();  // the flood's sends fail once our end is closed
    flood.join();
    if (signal.joinable()) signal.join();
    ::close(sv[1]);
  }
}

}  // namespace
