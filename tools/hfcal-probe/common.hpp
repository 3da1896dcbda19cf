#pragma once
// What every check of the probe shares: the clock, time limits, and progress lines on
// standard error.
#include <chrono>
#include <string_view>

#include "base/interrupt.hpp"

namespace probe {

using Clock = base::Clock;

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

// "hfcal-probe: TEXT" on standard error.
void Progress(std::string_view text);

}  // namespace probe
