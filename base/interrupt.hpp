#pragma once
// What may end a wait before its deadline: Ctrl-C and the other ending signals. The
// program hands over the console's source (a wake-up descriptor and a check); every wait
// polls its own descriptors and the source's together, so it wakes at once and uses no
// CPU meanwhile, and loops that never wait (a peer that floods) ask the check on every
// turn. Being interrupted is an answer a wait gives (base::WaitEnd::Interrupted), never an
// exception: whoever called the wait decides what the end of it means. Without a
// source, waits end only at their deadlines.
#include <functional>

namespace base {

struct InterruptSource {
  std::function<int()> fd;  // readable when the source has news (-1: none)
  // True when every wait must end now. `woke`: fd was readable (the check empties it and
  // acts on whatever else came, e.g. a stop). Cheap when nothing came: it is asked on
  // every turn of every loop.
  std::function<bool(bool woke)> ended;
};

void SetInterruptSource(InterruptSource source);
// The source's descriptor (-1 when there is none).
int InterruptFd();
// True when the source asks every wait to end. `woke`: its descriptor was readable.
bool Interrupted(bool woke = false);

}  // namespace base
