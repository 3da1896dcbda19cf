#pragma once
// Real time for a simulated bench behind a real socket: a slow instrument is slow on the
// wire too.
#include "base/clock.hpp"

namespace hfcal_testing {

inline base::Clock* RealClock() {
  return &base::SteadyClock();
}

}  // namespace hfcal_testing
