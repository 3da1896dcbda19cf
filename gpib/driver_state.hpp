#pragma once
// The driver's shared state: owned by the bus session in force (gpib/session.hpp),
// rebuilt by ResetDriver.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/interrupt.hpp"
#include "bus/backend.hpp"
#include "bus/bus_facts.hpp"
#include "gpib/config.hpp"
#include "gpib/driver.hpp"
#include "gpib/trace.hpp"

namespace gpib {

// What a program gives its bus session (gpib/session.hpp): the driver knows no screen and
// no keyboard, so whatever the console has to do with a bus call comes in through here.
struct SessionHooks {
  // What every call's deadline is made on; null: the steady clock.
  base::Clock* clock = nullptr;
  // What ends a bus wait before its deadline (Ctrl-C); installed while the session's
  // driver runs. None: waits end only at their deadlines.
  base::InterruptSource interrupts;
  // At the start of every call, which may wait on the bus.
  std::function<void()> callStarts;
  // A bus wait of the call named was ended by the interrupt source: the program's end
  // (this does not return). The call's trace line is written first (ibwait's own pause
  // leaves none). Without it the call returns ERR|TIMO, iberr EABO, note "interrupted".
  std::function<void(const std::string& call)> interrupted;
};

struct DriverState {
  struct Board {
    BoardConfig config;
    std::unique_ptr<bus::Bus> bus;
    std::string error;  // why opening failed
    int osError = 0;
    // Per address: the descriptor whose device message last reached an instrument there
    // (0: none since the start). Those instruments go back to local when the session ends.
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
  int probing = 0;     // PresenceProbe objects alive: writes are probes, not messages
  SessionHooks hooks;  // the session's, kept across resets
  // The clock every call's deadline is made on: the one ResetDriver was given, else the
  // session's.
  base::Clock* clock = nullptr;
  double epoch = 0;  // clock time of the first call after the reset: the trace's zero
  bool epochSet = false;
  // Said once when a wait for a service request has gone on for longWaitAfter seconds
  // without one (set by the library's waits for the time they run).
  std::function<void()> longWaitNote;
  double longWaitAfter = 5;
  // Told of each write a bus sent again after its adapter restarted (OnResentWrite).
  ResentHandler resentNote;
};

// The state of the session in force, started on the built-in configuration on first use.
// Throws std::logic_error when no session exists.
DriverState& Driver();
// Starts `driver` afresh on `config` and `clock` (what ResetDriver does to the session's
// state; null: the session's clock): the session's interrupt source for the bus waits,
// the trace file named by HFCAL_TRACE.
void StartDriver(DriverState& driver, const Config& config, base::Clock* clock = nullptr);

}  // namespace gpib
