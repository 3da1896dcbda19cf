#pragma once
// What may end a bus wait before its deadline: Ctrl-C and the other ending signals. The
// driver hands over the console's source; a wait polls its own descriptor (socket or
// port) and the source's together, so it wakes at once and uses no CPU meanwhile.
// Without a source, waits end only at their deadlines.
#include <chrono>
#include <cstddef>
#include <functional>

struct pollfd;  // <poll.h>

namespace base {

using Clock = std::chrono::steady_clock;

struct InterruptSource {
  std::function<int()> fd;  // readable when a wait should look (-1: none)
  // Throws when the wait must end; otherwise empties fd. Called before every wait and
  // after every wake-up, so it must be cheap.
  std::function<void()> afterWake;
};

void SetInterruptSource(InterruptSource source);
// For waits that cannot watch the descriptor (a library call that blocks) and between
// the slices of a wait: throws when the source says the wait must end.
void CheckInterrupt();

// Waits until fd is ready for `events`, the deadline passes (Clock::time_point::max():
// never) or the source ends the wait by throwing. fd -1 waits for the deadline alone.
// Returns 1 ready (hang-up and error included), 0 deadline passed, -1 error (errno set).
int WaitFd(int fd, short events, Clock::time_point deadline);
// The same for several descriptors (each pollfd's events; revents set on return):
// returns how many are ready, 0 at the deadline, -1 on error.
int WaitFds(::pollfd* fds, std::size_t count, Clock::time_point deadline);
// Passes time until the deadline; only the source ends it early (by throwing).
void PauseUntil(Clock::time_point deadline);

}  // namespace base
