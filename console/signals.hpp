#pragma once
// Signals seen by the terminal layer. The handlers only set flags and write one byte to
// a pipe, so a blocking poll() that watches the pipe wakes at once (no lost wake-up).
#include <string>

namespace console::signals {

// Installs the handlers for SIGINT, SIGTERM, SIGHUP and SIGWINCH (none restart calls),
// and for SIGTSTP unless it is ignored.
void Install();
void Uninstall();

// The signal that asks the program to end (0: none).
int EndSignal();
// True once after each SIGWINCH.
bool TakeResize();
// Read end of the wake-up pipe (-1 when not installed), and emptying it.
int WakeFd();
void DrainWake();

// What a second ending signal writes to the terminal before leaving at once, when the
// first one was not acted on (cursor visible, attributes off, normal screen). The saved
// terminal modes are put back as well.
void SetEmergencyRestore(std::string bytes);

// What the terminal gets when the program is stopped (Ctrl-Z, SIGTSTP) and when it goes
// on: the caller's terminal modes are put back while it is stopped, and the program's
// afterwards. Going on counts as a resize, so the screen is drawn afresh. Empty: a stop
// just stops.
void SetSuspendRestore(std::string leave, std::string enter);

}  // namespace console::signals
