#pragma once
// The simulated bench behind a board, for tests and tools that set faults or read what
// the instruments got.
#include <string_view>

#include "gpib/config.hpp"
#include "gpib/driver.hpp"
#include "sim/bench.hpp"
#include "sim/transport.hpp"

namespace gpib {

// The bench behind the board (opened on first use), or null when the board has another
// kind of bus.
inline sim::Bench* SimBench(std::string_view board = "GPIB0") {
  return dynamic_cast<sim::Bench*>(BoardBus(board));
}

// The built-in board and device on the given bench.
inline Config SimConfig(const sim::Setup& setup) {
  Config c = BuiltinConfig();
  c.transports["sim"] = sim::MakeSettings(setup);
  c.boards.front().settings = c.transports["sim"];
  return c;
}

}  // namespace gpib
