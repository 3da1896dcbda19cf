#pragma once
// Real time for a simulated bench behind a real socket: a slow instrument is slow on the
// wire too.
#include <chrono>
#include <thread>

#include "sim/bench.hpp"

namespace hfcal_testing {

inline sim::Clock RealClock() {
  const auto t0 = std::chrono::steady_clock::now();
  return {
      [t0] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); },
      [](double s) {
        if (s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(s));
      }};
}

}  // namespace hfcal_testing
