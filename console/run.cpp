#include "console/run.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

#include "console/console.hpp"
#include "console/signals.hpp"
#include "console/terminal.hpp"

namespace console {

namespace {

volatile std::sig_atomic_t endSignal = 0;
volatile std::sig_atomic_t resized = 0;
int wakePipe[2] = {-1, -1};

// Kept in plain storage so the handler can use it without allocating.
std::array<char, 256> emergencyBytes{};
volatile std::size_t emergencyLength = 0;
termios savedModes{};
volatile std::sig_atomic_t haveSavedModes = 0;
std::array<char, 256> suspendLeave{}, suspendEnter{};
volatile std::size_t suspendLeaveLength = 0, suspendEnterLength = 0;

constexpr std::array<int, 3> kEndSignals = {SIGINT, SIGTERM, SIGHUP};

void SetHandler(int sig, struct sigaction* old);

void Wake() {
  if (wakePipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] auto n = write(wakePipe[1], &byte, 1);
  }
}

// Ctrl-Z: give the terminal back, stop, and take it again when continued.
void OnStop() {
  termios programModes{};
  const bool haveProgramModes = tcgetattr(STDIN_FILENO, &programModes) == 0;
  if (suspendLeaveLength > 0) {
    [[maybe_unused]] auto n = write(STDOUT_FILENO, suspendLeave.data(), suspendLeaveLength);
  }
  if (haveSavedModes) tcsetattr(STDIN_FILENO, TCSADRAIN, &savedModes);
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  // Continued.
  SetHandler(SIGTSTP, nullptr);
  if (haveProgramModes) tcsetattr(STDIN_FILENO, TCSADRAIN, &programModes);
  if (suspendEnterLength > 0) {
    [[maybe_unused]] auto n = write(STDOUT_FILENO, suspendEnter.data(), suspendEnterLength);
  }
  resized = 1;  // whatever the screen shows now, it is drawn afresh
}

void OnSignal(int sig) {
  const int savedErrno = errno;
  if (sig == SIGTSTP) {
    OnStop();
  } else if (sig == SIGWINCH) {
    resized = 1;
  } else if (endSignal != 0) {
    // The first signal was not acted on yet: give the terminal back from here and leave.
    if (emergencyLength > 0) {
      [[maybe_unused]] auto n = write(STDOUT_FILENO, emergencyBytes.data(), emergencyLength);
    }
    tcflush(STDIN_FILENO, TCIFLUSH);
    if (haveSavedModes) tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
    _exit(128 + sig);
  } else {
    endSignal = sig;
  }
  Wake();
  errno = savedErrno;
}

struct sigaction previous[5];
bool stopHandled = false;
bool installed = false;

void SetHandler(int sig, struct sigaction* old) {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : kEndSignals) sigaddset(&sa.sa_mask, s);
  // An ending signal makes blocking calls return EINTR, so that the program notices it
  // soon; a resize or a stop must not disturb anyone's I/O (our own waits watch the
  // wake-up pipe).
  sa.sa_flags = sig == SIGWINCH || sig == SIGTSTP ? SA_RESTART : 0;
  sigaction(sig, &sa, old);
}

}  // namespace

namespace signals {

void Install() {
  if (installed) return;
  endSignal = 0;
  resized = 0;
  if (pipe(wakePipe) == 0) {
    for (int fd : wakePipe) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  } else {
    wakePipe[0] = wakePipe[1] = -1;
  }
  SetHandler(SIGINT, &previous[0]);
  SetHandler(SIGTERM, &previous[1]);
  SetHandler(SIGHUP, &previous[2]);
  SetHandler(SIGWINCH, &previous[3]);
  // A shell without job control has SIGTSTP ignored: keep it that way.
  sigaction(SIGTSTP, nullptr, &previous[4]);
  stopHandled = previous[4].sa_handler == SIG_DFL;
  if (stopHandled) SetHandler(SIGTSTP, nullptr);
  installed = true;
}

void Uninstall() {
  if (!installed) return;
  sigaction(SIGINT, &previous[0], nullptr);
  sigaction(SIGTERM, &previous[1], nullptr);
  sigaction(SIGHUP, &previous[2], nullptr);
  sigaction(SIGWINCH, &previous[3], nullptr);
  if (stopHandled) sigaction(SIGTSTP, &previous[4], nullptr);
  stopHandled = false;
  for (int& fd : wakePipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  emergencyLength = 0;
  suspendLeaveLength = 0;
  suspendEnterLength = 0;
  installed = false;
}

int EndSignal() {
  return endSignal;
}

bool TakeResize() {
  if (!resized) return false;
  resized = 0;
  return true;
}

int WakeFd() {
  return wakePipe[0];
}

void DrainWake() {
  char buf[64];
  if (wakePipe[0] >= 0)
    while (read(wakePipe[0], buf, sizeof buf) > 0) {
    }
}

void SetEmergencyRestore(std::string bytes) {
  emergencyLength = 0;
  const std::size_t n = std::min(bytes.size(), emergencyBytes.size());
  std::memcpy(emergencyBytes.data(), bytes.data(), n);
  emergencyLength = n;
}

void SetSuspendRestore(std::string leave, std::string enter) {
  suspendLeaveLength = 0;
  suspendEnterLength = 0;
  const std::size_t nLeave = std::min(leave.size(), suspendLeave.size());
  const std::size_t nEnter = std::min(enter.size(), suspendEnter.size());
  std::memcpy(suspendLeave.data(), leave.data(), nLeave);
  std::memcpy(suspendEnter.data(), enter.data(), nEnter);
  suspendLeaveLength = nLeave;
  suspendEnterLength = nEnter;
}

}  // namespace signals

bool InterruptPending() {
  return endSignal != 0;
}

void CheckInterrupt() {
  if (endSignal != 0)
    EndProgram(ExitStatus::Interrupted, std::string("signal ") + strsignal(endSignal));
}

int RunOnTerminal(const std::function<void()>& body) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "hfcal: standard input and output must be a terminal\n");
    return static_cast<int>(ExitStatus::Terminal);
  }
  haveSavedModes = 0;
  if (tcgetattr(STDIN_FILENO, &savedModes) == 0) haveSavedModes = 1;
  signals::Install();

  int status = 0;
  std::string message;
  try {
    Reset(std::make_unique<TerminalBackend>());
    body();
  } catch (const ProgramEnd& end) {
    status = static_cast<int>(end.status);
    // The screen is cleared when the terminal is given back: say why the program ended.
    if (end.status != ExitStatus::Ok && !end.reason.empty()) message = end.reason;
  } catch (const std::exception& e) {
    status = static_cast<int>(ExitStatus::Internal);
    message = std::string("internal error: ") + e.what();
  } catch (...) {
    status = static_cast<int>(ExitStatus::Internal);
    message = "internal error";
  }
  const int sig = endSignal;
  try {
    Reset();  // the terminal backend gives the terminal back
  } catch (...) {
  }
  // Keys typed ahead were meant for this program, not for the shell that follows.
  tcflush(STDIN_FILENO, TCIFLUSH);
  if (haveSavedModes) tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
  signals::Uninstall();
  if (!message.empty()) std::fprintf(stderr, "hfcal: %s\n", message.c_str());
  if (sig != 0) return 128 + sig;
  return status;
}

}  // namespace console
