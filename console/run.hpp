#pragma once
// Runs a program body on the terminal backend: sets the terminal up, runs the body and,
// on every way out (return, ProgramEnd, any exception, SIGINT/SIGTERM/SIGHUP), restores
// the terminal before main returns. Returns the exit status for main: 0 after a return,
// the ProgramEnd's status, Internal (70) after an exception (its message printed once the
// terminal is back), 128 + the signal's number after a signal, Terminal (8) when standard
// input and output are not a terminal or TERM names none it can drive (with a line that
// says what to do). A second signal that arrives before the first was acted on restores
// the terminal and exits at once.
// Keys typed ahead are discarded at the end, so none reach the shell.
// A ProgramEnd with a non-zero status and a reason has the reason printed on standard
// error, "PROGRAM: <reason>", once the terminal is back (the cleared screen took the
// message with it); status 0 stays silent. Ctrl-Z gives the terminal back while stopped.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace console {

// `program` names the program in the lines on standard error.
int RunOnTerminal(const std::function<void()>& body, std::string_view program = "hfcal");

// A signal that should end the program arrived (Ctrl-C, SIGTERM, SIGHUP). Long waits
// outside key reads (bus waits, polls) call CheckInterrupt, which throws ProgramEnd; it
// also acts on a Ctrl-Z (stops, then shows the screen again when continued).
bool InterruptPending();
void CheckInterrupt();
// A descriptor that becomes readable when a signal arrives, for waits that watch
// descriptors of their own beside it (-1 when the terminal's signal handling is not
// installed, as on the headless console). Interrupted acts on what came (a Ctrl-Z stops
// the program and shows the screen again when it goes on; `woke`: the descriptor was
// readable and is emptied) and says, without throwing, whether an ending signal asks
// every wait to end. Cheap when nothing came: the bus asks it on every loop turn.
int InterruptFd();
bool Interrupted(bool woke);

class Backend;
// The part every way of running shares: `backend` made the console's, then `body`. The
// exit status it ended with and, for an end that was not Ok, why (a ProgramEnd's reason,
// or an internal error's).
struct BodyEnd {
  int status = 0;
  std::string message;
};
BodyEnd RunBody(std::unique_ptr<Backend> backend, const std::function<void()>& body);
// "PROGRAM: MESSAGE" on standard error; the message may quote an instrument's answer or a
// file, so it is escaped like every such text. Nothing for an empty message.
void SayWhy(std::string_view program, const std::string& message);

}  // namespace console
