#pragma once
// Runs a program body on the terminal backend: sets the terminal up, runs the body and,
// on every way out (return, ProgramEnd, any exception, SIGINT/SIGTERM/SIGHUP), restores
// the terminal before main returns. Returns the exit status for main.
#include <functional>

namespace console {

int RunOnTerminal(const std::function<void()>& body);

// A signal that should end the program arrived (Ctrl-C, SIGTERM, SIGHUP). Long waits
// outside key reads (bus waits, polls) call CheckInterrupt, which throws ProgramEnd.
bool InterruptPending();
void CheckInterrupt();

}  // namespace console
