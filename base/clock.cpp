#include "base/clock.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <limits>

#include "base/interrupt.hpp"

namespace base {

namespace {

// At most this many turns of a virtual wait without time passing: peers that keep
// acting "now" without end would otherwise hold the test for ever.
constexpr int kTurnsWithoutTime = 1000000;
// Real milliseconds a virtual wait on descriptors gives the kernel before time jumps.
constexpr int kRealGraceMs = 10;

class Steady final : public Clock {
 public:
  TimePoint Now() const override {
    return TimePoint(
        std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch()));
  }

  WaitEnd WaitFds(::pollfd* fds, std::size_t count, TimePoint until) override {
    // The caller's descriptors and the source's, without an allocation for the usual few.
    std::array<pollfd, 8> few{};
    std::vector<pollfd> many;
    pollfd* all = few.data();
    if (count + 1 > few.size()) {
      many.resize(count + 1);
      all = many.data();
    }
    std::copy(fds, fds + count, all);
    bool woke = false;
    for (;;) {
      // A signal whose wake-up someone else already took still ends the wait.
      if (Interrupted(woke)) return WaitEnd::Interrupted;
      all[count] = {InterruptFd(), POLLIN, 0};
      timespec ts{};
      timespec* limit = nullptr;
      if (until != TimePoint::max()) {
        const auto left = std::max(until - Now(), Duration::zero());
        ts.tv_sec = static_cast<std::time_t>(left.count() / 1000000000);
        ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
        limit = &ts;
      }
      const int n = ::ppoll(all, count + 1, limit, nullptr);
      if (n < 0) {
        if (errno == EINTR) continue;  // the source's descriptor says what the signal was
        return WaitEnd::Failed;
      }
      woke = all[count].fd >= 0 && all[count].revents != 0;
      int ready = 0;
      for (std::size_t i = 0; i < count; ++i) {
        fds[i].revents = all[i].revents;
        if (fds[i].fd >= 0 && all[i].revents != 0) ++ready;
      }
      if (woke && Interrupted(true)) return WaitEnd::Interrupted;
      woke = false;
      if (ready > 0) return WaitEnd::Ready;
      if (Now() >= until) return WaitEnd::TimedOut;
    }
  }
};

}  // namespace

WaitEnd Clock::WaitFd(int fd, short events, TimePoint until) {
  pollfd p{fd, events, 0};
  return WaitFds(&p, 1, until);
}

double Clock::Seconds() const {
  return ToSeconds(Now().time_since_epoch());
}

Clock& SteadyClock() {
  // Never destroyed: whatever closes at the very end of the program (a bus in a static
  // object) still has its clock.
  static Steady* const steady = new Steady;
  return *steady;
}

Duration FromSeconds(double seconds) {
  if (!(seconds > 0)) return Duration::zero();
  if (seconds >= 9e9) return Duration::max();
  return std::chrono::round<Duration>(std::chrono::duration<double>(seconds));
}

double ToSeconds(Duration d) {
  return std::chrono::duration<double>(d).count();
}

// ---- VirtualClock ---------------------------------------------------------------------

void VirtualClock::AdvanceTo(TimePoint t) {
  if (t > now_) now_ = t;
}

void VirtualClock::Join(Party& party) {
  parties_.push_back(&party);
}

void VirtualClock::Leave(Party& party) {
  parties_.erase(std::remove(parties_.begin(), parties_.end(), &party), parties_.end());
}

WaitEnd VirtualClock::WaitFds(::pollfd* fds, std::size_t count, TimePoint until) {
  for (int still = 0;; ++still) {
    if (Interrupted()) return WaitEnd::Interrupted;
    TimePoint next = TimePoint::max();
    bool sent = false;
    // A copy: a party may leave while it acts.
    const std::vector<Party*> parties = parties_;
    for (Party* p : parties) {
      const Party::Turn turn = p->Act(now_);
      next = std::min(next, turn.next);
      sent = sent || turn.sent;
    }
    if (Interrupted()) return WaitEnd::Interrupted;
    if (count > 0) {
      // What a party just wrote may take a moment to show (a pseudo-terminal passes it on
      // through a queue of the kernel's), and so may what the kernel itself answers (a
      // refused connection): a short real wait then, and where no party is there.
      const int grace = sent || parties.empty() ? kRealGraceMs : 0;
      int n;
      do {
        n = ::poll(fds, count, grace);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return WaitEnd::Failed;
      if (n > 0) return WaitEnd::Ready;
    }
    if (now_ >= until) return WaitEnd::TimedOut;
    const TimePoint to = std::min(until, next);
    if (to == TimePoint::max())
      throw EndlessWait("a wait without a time limit can never end on the virtual clock");
    if (to > now_) {
      now_ = to;
      still = 0;
    } else if (still > kTurnsWithoutTime) {
      throw EndlessWait("peers on the virtual clock act without end and let no time pass");
    }
  }
}

// ---- Deadline -------------------------------------------------------------------------

Deadline Deadline::After(Clock& clock, Duration d) {
  const TimePoint now = clock.Now();
  if (d >= TimePoint::max() - now) return Never(clock);
  return {clock, now + std::max(d, Duration::zero())};
}

Deadline Deadline::AfterSeconds(Clock& clock, double seconds) {
  return seconds > 0 ? After(clock, FromSeconds(seconds)) : Never(clock);
}

Duration Deadline::Left() const {
  if (Unlimited()) return Duration::max();
  return std::max(at_ - clock_->Now(), Duration::zero());
}

Deadline Deadline::AtMost(Duration d) const {
  const TimePoint now = clock_->Now();
  if (d >= TimePoint::max() - now) return *this;
  return Sooner(now + std::max(d, Duration::zero()));
}

std::optional<WaitEnd> Deadline::Over() const {
  if (Interrupted()) return WaitEnd::Interrupted;
  if (Passed()) return WaitEnd::TimedOut;
  return std::nullopt;
}

}  // namespace base
