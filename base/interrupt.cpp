#include "base/interrupt.hpp"

#include <utility>

namespace base {

namespace {

InterruptSource& Source() {
  static InterruptSource source;
  return source;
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
