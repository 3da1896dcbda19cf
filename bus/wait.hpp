#pragma once
// The clock, the deadline and the waits every transport uses: base's, named in this
// library's namespace.
#include "base/clock.hpp"
#include "base/interrupt.hpp"

namespace bus {

using base::Clock;
using base::Deadline;
using base::Duration;
using base::TimePoint;
using base::WaitEnd;

}  // namespace bus
