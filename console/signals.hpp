#pragma once
// Signals seen by the terminal layer. The handlers only set flags and write one byte to
// a pipe, so a blocking poll() that watches the pipe wakes at once (no lost wake-up).
// Everything a signal asks of the terminal (giving it back on Ctrl-Z, drawing afresh after
// a resize) is done by the program itself at its next wait, never from inside a handler,
// so no handler can put bytes into the middle of an escape sequence being written.
// The exceptions are a second ending signal, which leaves at once, and the signals of a
// program that cannot go on (SIGQUIT, SIGABRT - std::terminate, a sanitizer's report -,
// SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGXCPU): they give the terminal back
// from the handler, from bytes prepared beforehand (see SetEmergencyRestore), and end the
// program by the signal.
// Every signal whose default action ends a program is one or the other, but SIGXFSZ: it
// is ignored, so that a write beyond a file size limit fails as on a full disk.
#include <signal.h>
#include <termios.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace console {

// Bytes a signal handler may write: the length is published last, so a handler that
// interrupts a change sees either no bytes or the complete new ones.
struct HandlerBytes {
  std::array<char, 256> bytes{};
  std::atomic<std::size_t> length{0};
  void Set(std::string_view text);
};

// Signal numbers are below this (the real-time signals included).
inline constexpr int kSignalCount = NSIG;

// What the signal handlers and the code acting on signals share. Lives in the console's
// one state (console.hpp); the handlers touch only the atomics, the pipe and the bytes.
struct SignalState {
  std::atomic<int> endSignal{0};  // the signal that asks the program to end (0: none)
  std::atomic<bool> resized{false};
  std::atomic<bool> stopAsked{false};  // Ctrl-Z (SIGTSTP) not acted on yet
  std::atomic<int> wakeRead{-1}, wakeWrite{-1};
  HandlerBytes emergency;
  // The reason line of each ending signal, by its number, made at Install: a second
  // signal leaves from the handler, for the first one's reason.
  std::array<HandlerBytes, kSignalCount> endReasons;
  termios savedModes{};  // the caller's terminal modes, put back by a second signal
  std::atomic<bool> haveSavedModes{false};
  std::atomic<bool> givenBack{false};  // a handler gave the terminal back already
  // The PC speaker's event node while it may sound (-1: none): every way out silences it.
  std::atomic<int> speakerFd{-1};
  // Standard error while it is taken off the terminal (console/stderr_capture.hpp): the
  // original descriptor, and the one holding what was kept meanwhile (-1: none).
  std::atomic<int> stderrSaved{-1}, stderrKept{-1};
  // Used outside the handlers only.
  std::string suspendLeave, suspendEnter;
  // The actions Install replaced, by signal number, and which ones those are.
  std::array<struct sigaction, kSignalCount> previous{};
  std::array<bool, kSignalCount> replaced{};
  std::terminate_handler previousTerminate = nullptr;
  bool stopHandled = false;
  bool installed = false;
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<std::size_t>::is_always_lock_free,
              "signal handlers may only use lock-free atomics");

namespace signals {

// Installs the handlers for SIGINT, SIGTERM, SIGHUP and SIGWINCH (none restart calls);
// for the other signals that end a program by default (SIGPIPE, SIGALRM, SIGUSR1,
// SIGUSR2, SIGIO, SIGPROF, SIGVTALRM, SIGSTKFLT, SIGPWR, the real-time signals) as for
// SIGTERM, unless the caller had them ignored; for SIGTSTP unless it is ignored; and for
// the signals of a program that cannot go on (SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP, SIGSYS, SIGXCPU; each once, SA_RESETHAND): those put the emergency
// bytes on the terminal, the caller's modes back and standard error back in its place
// with what was kept of it, then raise the signal again, so the program ends by it
// (status 128 + its number). std::terminate does the same before the previous terminate
// handler has its say. SIGXFSZ is ignored.
void Install();
// Puts the previous handlers back and forgets every signal seen.
void Uninstall();

// The signal that asks the program to end (0: none).
int EndSignal();
// True once after each SIGWINCH, and after going on from a stop.
bool TakeResize();
// Read end of the wake-up pipe (-1 when not installed), and emptying it.
int WakeFd();
void DrainWake();

// Acts on a Ctrl-Z that arrived since the last call: gives the terminal back (the leave
// bytes of SetSuspendRestore, the caller's modes), stops, and takes it again when
// continued, counting that as a resize. Returns true when it stopped. Called where the
// program waits, between writes to the terminal.
bool ServiceStop();

// What a second ending signal writes to the terminal before leaving at once, when the
// first one was not acted on (cursor visible, attributes off, normal screen). The saved
// terminal modes are put back as well.
void SetEmergencyRestore(std::string_view bytes);

// Where standard error went while it is off the terminal, for the emergency exits to put
// it back: `saved` is the original descriptor, `kept` the one that holds what was
// written meanwhile, to be copied to it (-1: nothing kept). -1, -1 when it is back.
void SetStderrHandOff(int saved, int kept);

// What the terminal gets when the program is stopped (Ctrl-Z, SIGTSTP) and when it goes
// on: the caller's terminal modes are put back while it is stopped, and the program's
// afterwards. Going on counts as a resize, so the screen is drawn afresh. Empty: a stop
// just stops.
void SetSuspendRestore(std::string leave, std::string enter);

}  // namespace signals
}  // namespace console
