#pragma once
// What every check of the probe shares: the clock, time limits, waits that end the probe
// on Ctrl-C, and progress lines on standard error.
#include <chrono>
#include <cstddef>
#include <string_view>

#include "base/clock.hpp"
#include "base/interrupt.hpp"
#include "signals.hpp"

struct pollfd;  // <poll.h>

namespace probe {

// The clock the probe measures and waits on: base::SteadyClock() in the program, a
// base::VirtualClock where a test runs a check (UseClock).
base::Clock& TheClock();
void UseClock(base::Clock& clock);

// The checks' arithmetic on times, in std::chrono's shape, on that clock.
struct Clock {
  using duration = base::Duration;
  using time_point = base::TimePoint;
  static time_point now() { return TheClock().Now(); }
};

inline Clock::time_point After(double seconds) {
  return base::Deadline::After(TheClock(), base::FromSeconds(seconds)).at();
}

inline double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double MsSince(Clock::time_point from) {
  return MsBetween(from, Clock::now());
}

// A time on the probe's clock as the deadline the bus library's waits take.
inline base::Deadline By(Clock::time_point t) {
  return {TheClock(), t};
}

// Ctrl-C (or another ending signal) came: the probe ends (throws Interrupted).
inline void CheckInterrupt() {
  if (base::Interrupted()) throw Interrupted{EndingSignal()};
}

// The waits of the probe's own: as the bus library's, but Ctrl-C ends the probe. WaitFds
// and WaitFd give how many descriptors are ready, 0 at the deadline, -1 on an error.
void PauseUntil(Clock::time_point until);
int WaitFds(::pollfd* fds, std::size_t count, Clock::time_point until);
int WaitFd(int fd, short events, Clock::time_point until);

// "hfcal-probe: TEXT" on standard error.
void Progress(std::string_view text);

}  // namespace probe
