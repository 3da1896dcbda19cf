#pragma once
// The GPIB library's shared state in one struct with one instance: the settings the
// application gives the library, the library routines' own state and the status words of
// the last driver call. `settings`, `lib` and `drv` are names for its parts. The driver
// (configuration, boards, descriptors, trace) belongs to the bus session in force
// (gpib/session.hpp). Reset starts all of it over.
#include "gpib/driver_state.hpp"
#include "gpib/gpib.hpp"

namespace gpib {

struct State {
  Settings settings;
  LibraryState library;
  StatusWords status;
};

// The one instance.
extern State state;

// Settings, library state and status words back to their defaults, and the session's
// driver on the built-in configuration (or on `config`).
void Reset();
void Reset(const Config& config);

}  // namespace gpib
