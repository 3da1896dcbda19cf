#pragma once
// The simulated bench behind a board, for tests and tools that set faults or read what
// the instruments got.
#include <string_view>

#include "gpib/driver.hpp"
#include "sim/bench.hpp"

namespace gpib {

// The bench behind the board (opened on first use), or null when the board has another
// kind of bus.
inline sim::Bench* SimBench(std::string_view board = "GPIB0") {
  return dynamic_cast<sim::Bench*>(BoardBus(board));
}

}  // namespace gpib
