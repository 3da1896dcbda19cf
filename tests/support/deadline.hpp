#pragma once
// Deadlines for tests that call a bus or a link directly: `seconds` from now, on the
// steady clock unless another is given (0: at once, never "no limit").
#include "base/clock.hpp"

namespace hfcal_testing {

inline base::Deadline Within(double seconds, base::Clock& clock = base::SteadyClock()) {
  return base::Deadline::After(clock, base::FromSeconds(seconds));
}

inline base::Deadline NoLimit(base::Clock& clock = base::SteadyClock()) {
  return base::Deadline::Never(clock);
}

}  // namespace hfcal_testing
