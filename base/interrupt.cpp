#include "base/interrupt.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <utility>
#include <vector>

namespace base {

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

int WaitFds(::pollfd* fds, std::size_t count, Clock::time_point deadline) {
  // The caller's descriptors and the source's, without an allocation for the usual few.
  std::array<pollfd, 8> few{};
  std::vector<pollfd> many;
  pollfd* all = few.data();
  if (count + 1 > few.size()) {
    many.resize(count + 1);
    all = many.data();
  }
  std::copy(fds, fds + count, all);
  for (;;) {
    // A signal whose wake-up someone else already took still ends the wait.
    CheckInterrupt();
    all[count] = {SourceFd(), POLLIN, 0};
    timespec ts{};
    timespec* limit = nullptr;
    if (deadline != Clock::time_point::max()) {
      const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts.tv_sec = static_cast<std::time_t>(ns / 1000000000);
      ts.tv_nsec = static_cast<long>(ns % 1000000000);
      limit = &ts;
    }
    const int n = ::ppoll(all, count + 1, limit, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;  // the source's descriptor says what the signal was
      return -1;
    }
    int ready = 0;
    for (std::size_t i = 0; i < count; ++i) {
      fds[i].revents = all[i].revents;
      if (fds[i].fd >= 0 && all[i].revents != 0) ++ready;
    }
    if (ready > 0) return ready;
    if (Clock::now() >= deadline) return 0;
  }
}

int WaitFd(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  const int n = WaitFds(&p, 1, deadline);
  return n > 0 ? 1 : n;
}

void PauseUntil(Clock::time_point deadline) {
  WaitFd(-1, 0, deadline);
}

}  // namespace base
