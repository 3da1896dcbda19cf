#include "base/interrupt.hpp"

#include <utility>

namespace base {

namespace {

InterruptSource& Source() {
  // Never destroyed, like the clock: waits at the very end of the program still ask it.
  static InterruptSource* const source = new InterruptSource;
  return *source;
}

}  // namespace

void SetInterruptSource(InterruptSource source) {
  Source() = std::move(source);
}

int InterruptFd() {
  const auto& s = Source();
  return s.fd ? s.fd() : -1;
}

bool Interrupted(bool woke) {
  const auto& s = Source();
  return s.ended && s.ended(woke);
}

}  // namespace base
