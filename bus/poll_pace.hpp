#pragma once
// How a wait for a service request asks for it where nothing tells it (an adapter's
// "++srq", a gateway's bus status or serial polls): one rule for every transport.
//
// Pace: the first ask at once (the request may have come before the wait), then a pause
// of a quarter of the time waited so far, at least kPollPauseLeast and at most
// kPollPauseMost. A request that comes soon after a command is seen within 10 ms; a
// 100 ms wait asks 9 times; a long wait asks 20 times a second. The wire carries a few
// hundred bytes a second at most, and the adapter's microcontroller is left to its bus.
//
// Exchanges: the wait ends at its deadline, an ask under way does not. Its answer is
// waited for until the wait's deadline, but never less than kPollExchangeLeast after the
// ask, so an ask sent just before the deadline is answered and the link stays in step
// (an answer given up on costs a resynchronisation or a new connection). The least is
// kept inside the margin every bus call promises beyond its limit (100 ms), and far above
// what an adapter or a gateway takes to answer (a USB-serial latency tick or two). The
// waits watch the interrupt source all the same: Ctrl-C ends them at once.
#include <algorithm>
#include <chrono>

#include "bus/wait.hpp"

namespace bus {

inline constexpr Duration kPollPauseLeast = std::chrono::milliseconds(10);
inline constexpr Duration kPollPauseMost = std::chrono::milliseconds(50);
// Where a notification channel carries the requests, the asks only back it up.
inline constexpr Duration kPollPauseBesideNotice = std::chrono::milliseconds(100);
inline constexpr Duration kPollExchangeLeast = std::chrono::milliseconds(80);

// The pause after an ask that found no request, `waited` into the wait.
constexpr Duration PollPause(Duration waited) {
  return std::clamp<Duration>(waited / 4, kPollPauseLeast, kPollPauseMost);
}

// The deadline of an ask begun now in a wait that ends by `wait`.
inline Deadline PollExchangeBy(const Deadline& wait) {
  const TimePoint least = wait.clock().Now() + kPollExchangeLeast;
  return wait.at() < least ? Deadline(wait.clock(), least) : wait;
}

}  // namespace bus
