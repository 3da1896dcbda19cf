#pragma once
// The console's part in a program's bus session: what the programs give gpib::Session so
// that the bus runs under the console as its routines do. The driver itself knows nothing
// of the console (gpib/driver_state.hpp, SessionHooks).
#include "gpib/driver_state.hpp"

namespace gpib {

// The console's clock (looked up at each use: the steady clock on a terminal, the
// headless backend's virtual one in tests), its interrupt source (Ctrl-C, SIGTERM,
// SIGHUP), the screen shown before each driver call (what the program printed is on the
// terminal while the call waits), and the program's end (ProgramEnd, status Interrupted)
// after a call that Ctrl-C ended.
SessionHooks ConsoleHooks();

}  // namespace gpib
