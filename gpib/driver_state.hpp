#pragma once
// The driver's shared state: owned by the bus session in force (gpib/session.hpp),
// rebuilt by ResetDriver.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/backend.hpp"
#include "bus/bus_facts.hpp"
#include "gpib/config.hpp"
#include "gpib/trace.hpp"

namespace gpib {

struct DriverState {
  struct Board {
    BoardConfig config;
    std::unique_ptr<bus::Bus> bus;
    std::string error;  // why opening failed
    int osError = 0;
    // Per address: the descriptor whose read or write last reached an instrument there (0:
    // none since the start). Those instruments go back to local when the session ends.
    std::array<std::int16_t, bus::kPadCount> addressedBy{};
  };
  // A board or device name with its descriptor (index + 1).
  struct Unit {
    std::string name;  // upper case
    bool board = false;
    std::size_t boardIndex = 0;
    int configuredPad = 0, configuredTimeout = bus::kTimeout10s;
    int pad = 0, timeout = bus::kTimeout10s;
    bool opened = false;              // handed out by ibfind
    std::deque<std::uint8_t> polled;  // status bytes the driver took while waiting
  };

  bool initialised = false;
  bool closed = false;  // the session has ended: no board opens any more
  Config config;
  std::vector<Board> boards;
  std::vector<Unit> units;
  TraceState trace;
  double epoch = 0;  // console time of the first call after the reset: the trace's zero
  bool epochSet = false;
  double slice = 1.0;                   // longest single backend wait, seconds
  double endlessOnVirtualClock = 3600;  // virtual seconds before EndlessWait
};

// The state of the session in force, started on the built-in configuration on first use.
// Throws std::logic_error when no session exists.
DriverState& Driver();
// Starts `driver` afresh on `config` (what ResetDriver does to the session's state): the
// console's interrupt source for the bus waits, the trace file named by HFCAL_TRACE.
void StartDriver(DriverState& driver, const Config& config);

}  // namespace gpib
