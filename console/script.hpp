#pragma once
// Runs a program body for a script: no terminal is needed or touched. The screen model
// is kept as usual, but what the program puts on it is written to standard error as
// plain lines whenever it would wait for the operator, and once more at the end; there
// is nobody to answer, so the first key asked for is Esc (end, or "no"), and a second
// one ends the program as the operator quitting. Tones are silent; waits pass in real
// time, and Ctrl-C, SIGTERM and SIGHUP end them as on the terminal. Returns the exit
// status as RunOnTerminal does (128 + the signal's number after a signal).
#include <functional>
#include <string_view>

namespace console {

int RunWithoutTerminal(const std::function<void()>& body, std::string_view program);

}  // namespace console
