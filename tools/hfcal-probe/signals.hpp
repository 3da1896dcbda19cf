#pragma once
// Ctrl-C and the other ending signals: every wait of the probe (on the adapter's link, a
// gateway's sockets, the operator's Enter) watches them through the bus library's
// interrupt source and ends at once by throwing Interrupted.
namespace probe {

struct Interrupted {
  int signal = 0;
};

// Installs the handlers for SIGINT, SIGTERM and SIGHUP and the interrupt source.
void WatchEndingSignals();
// From here on waits end only at their deadlines: the probe is on its way out and sets
// the adapter back in a bounded time.
void StopWatchingSignals();
// The ending signal that arrived (0: none).
int EndingSignal();

}  // namespace probe
