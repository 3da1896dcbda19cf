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

// The probe measures and waits on the steady clock, the one the bus library's programs
// run on (the same epoch as base::SteadyClock()).
using Clock = std::chrono::steady_clock;

inline Clock::time_point After(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

inline double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double MsSince(Clock::time_point from) {
  return MsBetween(from, Clock::now());
}

// A time on the probe's clock as the deadline the bus library's waits take.
inline base::Deadline By(Clock::time_point t) {
  if (t == Clock::time_point::max()) return base::Deadline::Never(base::SteadyClock());
  return {base::SteadyClock(),
          base::TimePoint(std::chrono::duration_cast<base::Duration>(t.time_since_epoch()))};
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
