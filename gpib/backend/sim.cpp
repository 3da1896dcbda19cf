/*
 * Builds a simulated bench for a board from its configuration, and finds that bench again by board
 * name.
 */
#include "gpib/backend/sim.hpp"

#include <memory>

#include "gpib/config.hpp"
#include "gpib/driver.hpp"

namespace gpib::backend {

const Descriptor& SimDescriptor() {
  static const Descriptor d{
      "sim",
      "simulated bench",
      [](std::string_view, const BoardConfig& board, std::string&) -> std::unique_ptr<Bus> {
        // A board without sim settings of its own gets the default setup.
        return std::make_unique<sim::Bench>(board.sim ? *board.sim : sim::DefaultSetup());
      },
      {},
  };
  return d;
}

sim::Bench* SimBench(std::string_view board) {
  return dynamic_cast<sim::Bench*>(BoardBus(board));
}

}  // namespace gpib::backend
