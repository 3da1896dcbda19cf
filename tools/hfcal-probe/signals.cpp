/*
 * Remembers the first ending signal and wakes waits that go through the bus library's interrupt
 * source. The handler stores the signal number and writes a byte to a non-blocking pipe; the
 * source hands out the read end, drains it after a wake and answers from the stored number. The
 * pipe is made before the handlers are installed, so they find its descriptor.
 */
#include "signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "base/interrupt.hpp"

namespace probe {
namespace {

std::atomic<int> gSignal{0};
std::atomic<int> gWakeWrite{-1};
int gWakeRead = -1;

void OnSignal(int sig) {
  int expected = 0;
  // Succeeds only from 0: SIGINT followed by SIGTERM leaves SIGINT.
  gSignal.compare_exchange_strong(expected, sig);
  const int fd = gWakeWrite.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
}

void Drain() {
  char buf[64];
  while (gWakeRead >= 0 && ::read(gWakeRead, buf, sizeof buf) > 0) {
  }
}

}  // namespace

void WatchEndingSignals() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    gWakeRead = fds[0];
    gWakeWrite = fds[1];
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a blocking library call returns early where it can
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  base::SetInterruptSource({[] { return gWakeRead; },
                            [](bool woke) {
                              if (woke) Drain();
                              return gSignal.load() != 0;
                            }});
}

void StopWatchingSignals() {
  base::SetInterruptSource({});
}

int EndingSignal() {
  return gSignal.load();
}

}  // namespace probe
