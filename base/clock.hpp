#pragma once
// The one clock every wait runs on, and the deadline a bus call carries down to the
// wire. The programs run on the steady clock; tests on a virtual clock, where time passes
// only while the program waits, so a 10 s timeout costs nothing and lasts exactly 10 s.
//
// A wait ends in one of four ways (WaitEnd): a descriptor is ready, the time is up, the
// interrupt source (base/interrupt.hpp) asks every wait to end, or the wait itself
// failed. Nothing here throws, except a virtual clock asked to wait for what can never
// come (EndlessWait: a faulty test fails instead of hanging).
//
// Deadline: an absolute time on one clock. A driver call makes one from its timeout code,
// once; everything below waits at most until it, may end sooner (AtMost), never later,
// and asks Over() on every turn of a loop that may not wait at all (a flood of bytes).
#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <vector>

struct pollfd;  // <poll.h>

namespace base {

class Clock;
using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<Clock, Duration>;

enum class WaitEnd { Ready, TimedOut, Interrupted, Failed };

class Clock {
 public:
  using duration = Duration;
  using rep = Duration::rep;
  using period = Duration::period;
  using time_point = TimePoint;
  static constexpr bool is_steady = true;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  virtual bool IsVirtual() const { return false; }
  // Waits until one of fds is ready (their revents set; a hang-up or error counts as
  // ready), `until` has passed (TimePoint::max(): never) or the interrupt source ends
  // the wait. Failed sets errno. Without descriptors it passes time.
  virtual WaitEnd WaitFds(::pollfd* fds, std::size_t count, TimePoint until) = 0;
  WaitEnd WaitFd(int fd, short events, TimePoint until);
  WaitEnd PauseUntil(TimePoint until) { return WaitFds(nullptr, 0, until); }
  // Now in seconds since the clock's start (the steady clock's epoch).
  double Seconds() const;
};

// The program's clock: std::chrono::steady_clock, ppoll beside the interrupt source.
Clock& SteadyClock();

Duration FromSeconds(double seconds);  // saturating; negative gives 0
double ToSeconds(Duration d);

struct EndlessWait : std::logic_error {
  using std::logic_error::logic_error;
};

// Time that passes only while someone waits on it. Descriptors are looked at without
// waiting; in-process peers at their far ends (Party) act on every turn, in this
// thread, so a test's peer and the program share the clock without a race.
class VirtualClock final : public Clock {
 public:
  // Something in this process that acts in virtual time: a test's peer serving its end
  // of a socket pair or a pseudo-terminal, a scripted Ctrl-C.
  class Party {
   public:
    struct Turn {
      TimePoint next = TimePoint::max();  // when it next wants to act (max: when bytes come)
      bool sent = false;                  // it wrote something the waiter may be about to see
    };
    virtual ~Party() = default;
    // Does whatever is due at `now` (reads what came, sends what is due).
    virtual Turn Act(TimePoint now) = 0;
  };

  TimePoint Now() const override { return now_; }
  bool IsVirtual() const override { return true; }
  WaitEnd WaitFds(::pollfd* fds, std::size_t count, TimePoint until) override;
  void Advance(Duration d) { AdvanceTo(now_ + d); }
  void AdvanceTo(TimePoint t);
  void Join(Party& party);
  void Leave(Party& party);

 private:
  TimePoint now_{};
  std::vector<Party*> parties_;
};

class Deadline {
 public:
  Deadline(Clock& clock, TimePoint at) : clock_(&clock), at_(at) {}
  static Deadline After(Clock& clock, Duration d);
  // A timeout in seconds; 0 or less: no limit.
  static Deadline AfterSeconds(Clock& clock, double seconds);
  static Deadline Never(Clock& clock) { return {clock, TimePoint::max()}; }

  Clock& clock() const { return *clock_; }
  TimePoint at() const { return at_; }
  bool Unlimited() const { return at_ == TimePoint::max(); }
  bool Passed() const { return !Unlimited() && clock_->Now() >= at_; }
  // The time left: zero once passed, Duration::max() without a limit.
  Duration Left() const;
  // This deadline, or `d` from now when that comes first: a wait that may end sooner.
  Deadline AtMost(Duration d) const;
  Deadline Sooner(TimePoint t) const { return {*clock_, t < at_ ? t : at_}; }
  // TimedOut or Interrupted when whatever waits on it must end now, else nothing.
  std::optional<WaitEnd> Over() const;

  WaitEnd WaitFds(::pollfd* fds, std::size_t count) const {
    return clock_->WaitFds(fds, count, at_);
  }
  WaitEnd WaitFd(int fd, short events) const { return clock_->WaitFd(fd, events, at_); }
  // Passes the time up to the deadline (Ctrl-C ends it sooner).
  WaitEnd Pause() const { return clock_->PauseUntil(at_); }

 private:
  Clock* clock_;
  TimePoint at_;
};

}  // namespace base
