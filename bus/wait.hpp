#pragma once
// The clock and the waits every transport uses: base's, named in this library's namespace.
#include "base/interrupt.hpp"

namespace bus {

using base::CheckInterrupt;
using base::Clock;
using base::PauseUntil;
using base::WaitFd;
using base::WaitFds;

}  // namespace bus
