/*
 * Waits for a descriptor or a deadline while one process-wide interrupt source can still break in.
 * The source supplies a descriptor, polled beside the caller's, and a hook that runs before each
 * poll. A pause is the same wait with no descriptor of its own.
 */
#include "gpib/backend/interrupt.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

namespace gpib::backend {

namespace {

InterruptSource& Source() {
  static InterruptSource source;
  return source;
}

int SourceFd() {
  const auto& s = Source();
  return s.fd ? s.fd() : -1;
}

}  // namespace

void SetInterruptSource(InterruptSource source) {
  Source() = std::move(source);
}

void CheckInterrupt() {
  const auto& s = Source();
  if (s.afterWake) s.afterWake();
}

int WaitFd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // A signal whose wake-up someone else already took still ends the wait.
    CheckInterrupt();
    // Without a source this is -1, an entry poll ignores.
    const int wake = SourceFd();
    pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    timespec ts{};
    timespec* limit = nullptr;
    // A deadline of max() leaves limit null, so ppoll waits without a time limit.
    if (deadline != Clock::time_point::max()) {
      // A deadline already past becomes a zero timeout: the descriptor is still polled once, and
      // ppoll never gets a negative time.
      const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts.tv_sec = static_cast<std::time_t>(ns / 1000000000);
      ts.tv_nsec = static_cast<long>(ns % 1000000000);
      limit = &ts;
    }
    const int n = ::ppoll(p, 2, limit, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;  // the source's descriptor says what the signal was
      return -1;
    }
    // Error and hang-up bits count as ready too, and readiness wins over an expired deadline. A
    // wake-up alone loops back to the hook.
    if (fd >= 0 && p[0].revents != 0) return 1;
    if (Clock::now() >= deadline) return 0;
  }
}

void PauseUntil(Clock::time_point deadline) {
  WaitFd(-1, 0, deadline);
}

}  // namespace gpib::backend
