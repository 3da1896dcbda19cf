#pragma once
// The simulated bench as a transport: `interface = sim` puts a sim::Bench, built from the
// configuration's SIM sections, behind the board.
#include <string_view>

#include "gpib/backend/backend.hpp"
#include "sim/bench.hpp"

namespace gpib::backend {

const Descriptor& SimDescriptor();

// The bench behind a board (opened on first use), or null when the board has another
// kind of bus. For tests and tools that set faults or read what the instruments got.
sim::Bench* SimBench(std::string_view board = "GPIB0");

}  // namespace gpib::backend
