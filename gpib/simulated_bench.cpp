// The simulated bench told to the operator: without a configuration it is what serves
// the bus, and its answers on the screen must not be taken for the mainframe's.
#include <string>

#include "console/console.hpp"
#include "gpib/config.hpp"
#include "gpib/driver_state.hpp"
#include "gpib/gpib.hpp"
#include "gpib/prompts.hpp"

namespace gpib {

bool OnSimulatedBench(std::int16_t DEV) {
  const DriverState& driver = Driver();
  if (DEV <= 0 || static_cast<std::size_t>(DEV) > driver.units.size()) return false;
  const std::size_t board = driver.units[static_cast<std::size_t>(DEV - 1)].boardIndex;
  if (board >= driver.boards.size()) return false;
  std::string scheme, address;
  SplitInterface(driver.boards[board].config.interface, scheme, address);
  return scheme == "sim";
}

void TellSimulatedBench(std::int16_t DEV) {
  if (lib.simulatedBenchTold || !OnSimulatedBench(DEV)) return;
  lib.simulatedBenchTold = true;
  console::PrintLine(Say(" SIMULATED BENCH - NO INSTRUMENT IS CONNECTED",
                         " SIMULERAD TESTB\x8E"
                         "NK - INGET INSTRUMENT \x8E"
                         "R ANSLUTET"));
}

}  // namespace gpib
