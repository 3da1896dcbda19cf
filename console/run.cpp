#include "console/run.hpp"

#include <fcntl.h>
#include <linux/input.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "base/text.hpp"
#include "console/console.hpp"
#include "console/signals.hpp"
#include "console/terminal.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define HFCAL_SANITIZER_DEATH 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define HFCAL_SANITIZER_DEATH 1
#endif
#endif
#ifdef HFCAL_SANITIZER_DEATH
#include <sanitizer/common_interface_defs.h>

// A sanitizer's report ends the program by SIGABRT, whose handler gives the terminal back
// with the report on it (each sanitizer's own exit would leave the terminal as it was).
// What ASAN_OPTIONS and UBSAN_OPTIONS say still comes first.
extern "C" const char* __asan_default_options() {
  return "abort_on_error=1";
}
extern "C" const char* __ubsan_default_options() {
  return "abort_on_error=1";
}
#endif

namespace console {

namespace {

SignalState& Sig() {
  return State().signal;
}

// Signals that ask the program to end, acted on at its next wait (the orderly way out).
constexpr std::array<int, 3> kEndSignals = {SIGINT, SIGTERM, SIGHUP};
// The other signals whose default action ends a program without a fault of its own:
// taken as SIGTERM, unless whoever started the program had them ignored. The real-time
// signals (SIGRTMIN to SIGRTMAX, known at run time only) are among them.
constexpr std::array<int, 9> kOtherEndSignals = {SIGPIPE, SIGALRM,   SIGUSR1,   SIGUSR2, SIGIO,
                                                 SIGPROF, SIGVTALRM, SIGSTKFLT, SIGPWR};
// Signals after which the program cannot go on (SIGXCPU: a program that ran out of its
// CPU time may never reach a wait again).
constexpr std::array<int, 9> kFatalSignals = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE,
                                              SIGILL,  SIGTRAP, SIGSYS,  SIGXCPU};

bool Known(int sig) {
  return sig > 0 && sig < kSignalCount;
}

// Every signal that may end the program the orderly way (those the caller ignores too).
template <typename F>
void ForEachEndSignal(F f) {
  for (int sig : kEndSignals) f(sig);
  for (int sig : kOtherEndSignals) f(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
    if (Known(sig)) f(sig);
}

void SetHandler(int sig, struct sigaction* old);

void Wake() {
  const int fd = Sig().wakeWrite.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] auto n = write(fd, &byte, 1);
  }
}

void WriteAll(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (!(n < 0 && errno == EINTR))
      return;
  }
}

// From a handler too: the PC speaker silent, before anything else (a program that dies
// with the speaker on leaves it sounding).
void SilenceSpeaker() {
  const int fd = Sig().speakerFd.load();
  if (fd < 0) return;
  input_event off{};
  off.type = EV_SND;
  off.code = SND_TONE;
  off.value = 0;
  [[maybe_unused]] auto n = write(fd, &off, sizeof off);
}

// From a handler: the terminal as the caller had it (the emergency bytes, the caller's
// modes, keys typed ahead dropped), once.
void GiveTerminalBack() {
  SilenceSpeaker();
  SignalState& s = Sig();
  if (s.givenBack.exchange(true)) return;
  if (const std::size_t n = s.emergency.length.load(); n > 0) {
    [[maybe_unused]] auto w = write(STDOUT_FILENO, s.emergency.bytes.data(), n);
  }
  tcflush(STDIN_FILENO, TCIFLUSH);
  if (s.haveSavedModes) tcsetattr(STDIN_FILENO, TCSANOW, &s.savedModes);
}

// From a handler: standard error in its place again, with what was kept of it while it
// was off the terminal (a sanitizer's report, the terminate message), once.
void GiveStderrBack() {
  SignalState& s = Sig();
  const int saved = s.stderrSaved.exchange(-1);
  if (saved < 0) return;
  dup2(saved, STDERR_FILENO);
  const int kept = s.stderrKept.exchange(-1);
  if (kept < 0 || lseek(kept, 0, SEEK_SET) != 0) return;
  char buf[512];
  for (;;) {
    const ssize_t n = read(kept, buf, sizeof buf);
    if (n <= 0) break;
    [[maybe_unused]] auto w = write(STDERR_FILENO, buf, static_cast<std::size_t>(n));
  }
}

// SA_RESETHAND made the action the default one again: a fault in here ends the program at
// once, and the signal raised again ends it as the signal would have, once the handler
// returns (a fault's instruction is not run again before that).
void OnFatalSignal(int sig) {
  GiveTerminalBack();
  GiveStderrBack();
  raise(sig);
}

#ifdef HFCAL_SANITIZER_DEATH
// A sanitizer that has reported ends the program its own way (exit, or abort when asked).
void OnSanitizerDeath() {
  GiveTerminalBack();
  GiveStderrBack();
}
#endif

[[noreturn]] void OnTerminate() {
  GiveTerminalBack();
  GiveStderrBack();
  // The previous handler says why (libstdc++'s names the exception) and aborts.
  if (const std::terminate_handler previous = Sig().previousTerminate) previous();
  std::abort();
}

void OnSignal(int sig) {
  const int savedErrno = errno;
  SignalState& s = Sig();
  if (sig == SIGTSTP) {
    s.stopAsked = true;  // acted on by the program at its next wait (ServiceStop)
  } else if (sig == SIGWINCH) {
    s.resized = true;
  } else if (const int first = s.endSignal; first != 0) {
    // The first signal was not acted on yet: give the terminal back from here and leave,
    // for the first signal's reason, as the orderly way would have.
    GiveTerminalBack();
    GiveStderrBack();
    if (Known(first)) {
      const HandlerBytes& reason = s.endReasons[static_cast<std::size_t>(first)];
      if (const std::size_t n = reason.length.load(); n > 0) {
        [[maybe_unused]] auto w = write(STDERR_FILENO, reason.bytes.data(), n);
      }
    }
    _exit(128 + first);
  } else {
    s.endSignal = sig;
  }
  Wake();
  errno = savedErrno;
}

struct sigaction HandlerAction(int sig) {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ForEachEndSignal([&](int s) { sigaddset(&sa.sa_mask, s); });
  // An ending signal makes blocking calls return EINTR, so that the program notices it
  // soon; a resize or a stop must not disturb anyone's I/O (our own waits watch the
  // wake-up pipe).
  sa.sa_flags = sig == SIGWINCH || sig == SIGTSTP ? SA_RESTART : 0;
  return sa;
}

void SetHandler(int sig, struct sigaction* old) {
  const struct sigaction sa = HandlerAction(sig);
  sigaction(sig, &sa, old);
}

}  // namespace

void HandlerBytes::Set(std::string_view text) {
  // A handler that comes in while the bytes change finds a length of 0 and writes nothing.
  length = 0;
  const std::size_t n = std::min(text.size(), bytes.size());
  std::copy_n(text.data(), n, bytes.data());
  length = n;
}

namespace signals {

void Install() {
  SignalState& s = Sig();
  if (s.installed) return;
  s.endSignal = 0;
  s.resized = false;
  s.stopAsked = false;
  int wakePipe[2];
  if (pipe(wakePipe) == 0) {
    for (int fd : wakePipe) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    s.wakeRead = wakePipe[0];
    s.wakeWrite = wakePipe[1];
  }
  s.givenBack = false;
  // Each action replaced once, so that Uninstall finds the caller's.
  auto replace = [&s](int sig, const struct sigaction& sa) {
    const auto k = static_cast<std::size_t>(sig);
    sigaction(sig, &sa, s.replaced[k] ? nullptr : &s.previous[k]);
    s.replaced[k] = true;
  };
  auto handle = [&](int sig) { replace(sig, HandlerAction(sig)); };
  ForEachEndSignal([&](int sig) {
    s.endReasons[static_cast<std::size_t>(sig)].Set(std::string("hfcal: signal ") + strsignal(sig) +
                                                    "\n");
  });
  for (int sig : kEndSignals) handle(sig);
  handle(SIGWINCH);
  // A signal the caller had ignored (nohup, a shell's trap '') stays ignored.
  ForEachEndSignal([&](int sig) {
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    if (!s.replaced[static_cast<std::size_t>(sig)] && now.sa_handler != SIG_IGN) handle(sig);
  });
  for (int sig : kFatalSignals) {
    struct sigaction sa {};
    sa.sa_handler = OnFatalSignal;
    sigfillset(&sa.sa_mask);  // no other handler writes to the terminal meanwhile
    sa.sa_flags = SA_RESETHAND;
    replace(sig, sa);
  }
  {
    // A write beyond a file size limit then fails, and the record takes the line back.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    replace(SIGXFSZ, ignore);
  }
  s.previousTerminate = std::set_terminate(OnTerminate);
#ifdef HFCAL_SANITIZER_DEATH
  __sanitizer_set_death_callback(OnSanitizerDeath);
#endif
  // A shell without job control has SIGTSTP ignored: keep it that way.
  struct sigaction stop {};
  sigaction(SIGTSTP, nullptr, &stop);
  s.stopHandled = stop.sa_handler == SIG_DFL;
  if (s.stopHandled) handle(SIGTSTP);
  s.installed = true;
}

void Uninstall() {
  SignalState& s = Sig();
  if (s.installed) {
    for (int sig = 1; sig < kSignalCount; ++sig) {
      const auto k = static_cast<std::size_t>(sig);
      if (s.replaced[k]) sigaction(sig, &s.previous[k], nullptr);
      s.replaced[k] = false;
    }
    std::set_terminate(s.previousTerminate);
    s.previousTerminate = nullptr;
#ifdef HFCAL_SANITIZER_DEATH
    __sanitizer_set_death_callback(nullptr);
#endif
  }
  s.stopHandled = false;
  for (std::atomic<int>* fd : {&s.wakeRead, &s.wakeWrite}) {
    if (const int old = fd->exchange(-1); old >= 0) close(old);
  }
  s.endSignal = 0;
  s.resized = false;
  s.stopAsked = false;
  s.emergency.Set({});
  s.suspendLeave.clear();
  s.suspendEnter.clear();
  s.installed = false;
}

int EndSignal() {
  return Sig().endSignal;
}

bool TakeResize() {
  return Sig().resized.exchange(false);
}

int WakeFd() {
  return Sig().wakeRead;
}

void DrainWake() {
  char buf[64];
  if (const int fd = Sig().wakeRead; fd >= 0)
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

bool ServiceStop() {
  SignalState& s = Sig();
  if (!s.stopAsked.exchange(false)) return false;
  SilenceSpeaker();  // stopped for as long as the shell likes: not with the speaker on
  termios programModes{};
  const bool haveProgramModes = tcgetattr(STDIN_FILENO, &programModes) == 0;
  WriteAll(s.suspendLeave);
  if (s.haveSavedModes) tcsetattr(STDIN_FILENO, TCSADRAIN, &s.savedModes);
  // Stop the way the shell expects: by the default action of SIGTSTP.
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  raise(SIGTSTP);
  // Continued.
  SetHandler(SIGTSTP, nullptr);
  if (haveProgramModes) tcsetattr(STDIN_FILENO, TCSADRAIN, &programModes);
  WriteAll(s.suspendEnter);
  s.resized = true;  // whatever the screen shows now, it is drawn afresh
  return true;
}

void SetEmergencyRestore(std::string_view bytes) {
  Sig().emergency.Set(bytes);
}

void SetStderrHandOff(int saved, int kept) {
  // The kept descriptor first: a handler that sees the saved one finds its partner.
  Sig().stderrSaved = -1;
  Sig().stderrKept = kept;
  Sig().stderrSaved = saved;
}

void SetSuspendRestore(std::string leave, std::string enter) {
  Sig().suspendLeave = std::move(leave);
  Sig().suspendEnter = std::move(enter);
}

}  // namespace signals

bool InterruptPending() {
  return Sig().endSignal != 0;
}

void CheckInterrupt() {
  // Back from a stop in the middle of a bus wait: the screen comes back now, not when the
  // wait is over.
  if (signals::ServiceStop()) Flush();
  if (const int sig = Sig().endSignal)
    EndProgram(ExitStatus::Interrupted, std::string("signal ") + strsignal(sig));
}

int InterruptFd() {
  return signals::WakeFd();
}

bool Interrupted(bool woke) {
  SignalState& s = Sig();
  if (s.stopAsked && signals::ServiceStop()) Flush();
  if (s.endSignal != 0) return true;
  if (woke) signals::DrainWake();
  return false;
}

int RunOnTerminal(const std::function<void()>& body, std::string_view program) {
  const std::string name(program);
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "%s: standard input and output must be a terminal\n", name.c_str());
    return static_cast<int>(ExitStatus::Terminal);
  }
  SignalState& s = Sig();
  s.haveSavedModes = false;
  if (tcgetattr(STDIN_FILENO, &s.savedModes) == 0) s.haveSavedModes = true;
  signals::Install();

  // A terminal it cannot drive (no terminfo entry for TERM, no cursor addressing) ends
  // here, before anything of the terminal was changed.
  std::unique_ptr<TerminalBackend> backend;
  try {
    backend = std::make_unique<TerminalBackend>();
  } catch (const ProgramEnd& end) {
    signals::Uninstall();
    SayWhy(program, end.reason);
    return static_cast<int>(end.status);
  }
  // The screen is cleared when the terminal is given back: the reason is said after it.
  const BodyEnd end = RunBody(std::move(backend), body);
  const int sig = s.endSignal;
  try {
    Reset();  // the terminal backend gives the terminal back
  } catch (...) {
  }
  // Keys typed ahead were meant for this program, not for the shell that follows.
  tcflush(STDIN_FILENO, TCIFLUSH);
  if (s.haveSavedModes) tcsetattr(STDIN_FILENO, TCSANOW, &s.savedModes);
  signals::Uninstall();
  SayWhy(program, end.message);
  // Only now: while the program ran, the terminal was its screen.
  for (const std::string& note : State().soundNotes) SayWhy(program, note);
  State().soundNotes.clear();
  if (sig != 0) return 128 + sig;
  return end.status;
}

BodyEnd RunBody(std::unique_ptr<Backend> backend, const std::function<void()>& body) {
  BodyEnd out;
  try {
    Reset(std::move(backend));
    body();
  } catch (const ProgramEnd& end) {
    out.status = static_cast<int>(end.status);
    if (end.status != ExitStatus::Ok && !end.reason.empty()) out.message = end.reason;
  } catch (const std::exception& e) {
    out.status = static_cast<int>(ExitStatus::Internal);
    out.message = std::string("internal error: ") + e.what();
  } catch (...) {
    out.status = static_cast<int>(ExitStatus::Internal);
    out.message = "internal error";
  }
  return out;
}

void SayWhy(std::string_view program, const std::string& message) {
  if (message.empty()) return;
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
               base::Escaped(message).c_str());
}

}  // namespace console
