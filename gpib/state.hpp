#pragma once
// The GPIB library's shared state in one struct with one instance: the settings the
// application gives the library, the library routines' own state, the status words of
// the last driver call and the driver (configuration, boards, descriptors, trace).
// `settings`, `lib` and `drv` are names for its parts; Reset starts all of it over.
#include "gpib/driver_state.hpp"
#include "gpib/gpib.hpp"

namespace gpib {

struct State {
  Settings settings;
  LibraryState library;
  StatusWords status;
  DriverState driver;
};

// The one instance.
extern State state;

// Settings, library state and status words back to their defaults, and the driver on
// the built-in configuration (or on `config`).
void Reset();
void Reset(const Config& config);

}  // namespace gpib
