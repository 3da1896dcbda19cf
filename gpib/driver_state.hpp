#pragma once
// The driver's shared state: part of gpib::State (gpib/state.hpp), rebuilt by ResetDriver.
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
  Config config;
  std::vector<Board> boards;
  std::vector<Unit> units;
  TraceState trace;
  double epoch = 0;  // console time of the first call after the reset: the trace's zero
  bool epochSet = false;
  double slice = 1.0;                   // longest single backend wait, seconds
  double endlessOnVirtualClock = 3600;  // virtual seconds before EndlessWait
};

// The one instance (built from the built-in configuration on first use).
DriverState& Driver();

}  // namespace gpib
