#pragma once
// The driver's shared state: part of gpib::State (gpib/state.hpp), rebuilt by ResetDriver.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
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
  // The clock every call's deadline is made on; null: the console's (virtual in tests,
  // the steady clock on a terminal), looked up at each call.
  base::Clock* clock = nullptr;
  double epoch = 0;  // clock time of the first call after the reset: the trace's zero
  bool epochSet = false;
  // Said once when a wait for a service request has gone on for longWaitAfter seconds
  // without one (set by the library's waits for the time they run).
  std::function<void()> longWaitNote;
  double longWaitAfter = 5;
};

// The one instance (built from the built-in configuration on first use).
DriverState& Driver();

}  // namespace gpib
