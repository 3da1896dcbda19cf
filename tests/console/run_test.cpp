#include "console/run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "console/console.hpp"
#include "console/program_end.hpp"

namespace console {
namespace {

// Runs RunOnTerminal in a child whose standard input and output are not a terminal.
int StatusWithoutTerminal(bool* bodyRan) {
  int pipeFd[2];
  if (pipe(pipeFd) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(pipeFd[0]);
    const int status = RunOnTerminal([&] { [[maybe_unused]] auto n = write(pipeFd[1], "x", 1); });
    _exit(status);
  }
  close(pipeFd[1]);
  char c;
  *bodyRan = read(pipeFd[0], &c, 1) == 1;
  close(pipeFd[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

TEST(RunOnTerminalTest, RefusesToRunWithoutATerminal) {
  bool bodyRan = true;
  EXPECT_EQ(StatusWithoutTerminal(&bodyRan), static_cast<int>(ExitStatus::Terminal));
  EXPECT_FALSE(bodyRan);
}

struct Outcome {
  int status = -1;
  std::string stderrText;
};

// Runs RunOnTerminal in a child on a pseudo-terminal, with standard error on a pipe.
Outcome RunOnPty(const std::function<void()>& body) {
  int errPipe[2];
  if (pipe(errPipe) != 0) return {};
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    dup2(errPipe[1], STDERR_FILENO);
    close(errPipe[0]);
    close(errPipe[1]);
    setenv("TERM", "xterm-256color", 1);
    _exit(RunOnTerminal(body));
  }
  close(errPipe[1]);
  Outcome out;
  // Keep the terminal's output flowing until the child has closed standard error.
  for (bool open = true; open;) {
    pollfd fds[2] = {{master, POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    if (poll(fds, 2, 5000) <= 0) break;
    char buf[4096];
    if (fds[0].revents) {
      if (read(master, buf, sizeof buf) <= 0) fds[0].fd = -1;
    }
    if (fds[1].revents) {
      const ssize_t n = read(errPipe[0], buf, sizeof buf);
      if (n > 0)
        out.stderrText.append(buf, static_cast<std::size_t>(n));
      else
        open = false;
    }
  }
  close(errPipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  close(master);
  out.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return out;
}

TEST(RunOnTerminalTest, WhyTheProgramEndedStaysReadableAfterTheScreenIsGone) {
  const struct {
    const char* name;
    std::function<void()> body;
    int status;
    std::string stderrText;
  } cases[] = {
      {"a missing board", [] { EndProgram(ExitStatus::Installation, "board gpib0 not found"); }, 3,
       "hfcal: board gpib0 not found\n"},
      {"a table fault", [] { EndProgram(ExitStatus::ProgramError, "menu 9 has no entries"); }, 7,
       "hfcal: menu 9 has no entries\n"},
      {"a quit without a reason", [] { EndProgram(ExitStatus::OperatorQuit); }, 4, ""},
      {"a normal end with a reason", [] { EndProgram(ExitStatus::Ok, "Back to DOS"); }, 0, ""},
      {"a return", [] {}, 0, ""},
      {"an exception", [] { throw std::runtime_error("boom"); }, 70,
       "hfcal: internal error: boom\n"},
      // An ending signal: 128 + its number and its name. A second one before the first
      // is acted on ends the program at once, for the first one.
      {"one signal",
       [] {
         raise(SIGTERM);
         CheckInterrupt();
       },
       128 + SIGTERM, std::string("hfcal: signal ") + strsignal(SIGTERM) + "\n"},
      {"a second signal before the first is acted on",
       [] {
         raise(SIGTERM);
         raise(SIGINT);
         CheckInterrupt();
       },
       128 + SIGTERM, std::string("hfcal: signal ") + strsignal(SIGTERM) + "\n"},
      {"hang-up, then interrupt",
       [] {
         raise(SIGHUP);
         raise(SIGINT);
       },
       128 + SIGHUP, std::string("hfcal: signal ") + strsignal(SIGHUP) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = RunOnPty(c.body);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.stderrText, c.stderrText);
  }
}

TEST(RunOnTerminalTest, NoInterruptWithoutASignal) {
  EXPECT_FALSE(InterruptPending());
  EXPECT_NO_THROW(CheckInterrupt());
}

// Where a byte stream stops being whole escape sequences and glyphs: the offset of the
// first byte that cannot follow the ones before it (an ESC inside a control sequence, a
// glyph cut short), or npos.
std::size_t FirstTornByte(const std::string& bytes) {
  enum class At { Text, Esc, EscIntermediate, Csi, Glyph } at = At::Text;
  int glyphLeft = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    switch (at) {
      case At::Text:
        if (b == 0x1b)
          at = At::Esc;
        else if (b >= 0xc0)
          at = At::Glyph, glyphLeft = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : 1;
        else if (b >= 0x80)
          return i;
        break;
      case At::Esc:
        if (b == '[')
          at = At::Csi;
        else if (b >= 0x20 && b <= 0x2f)
          at = At::EscIntermediate;
        else if (b >= 0x30 && b <= 0x7e)
          at = At::Text;
        else
          return i;
        break;
      case At::EscIntermediate:
        if (b >= 0x30 && b <= 0x7e)
          at = At::Text;
        else if (b < 0x20 || b > 0x2f)
          return i;
        break;
      case At::Csi:
        if (b >= 0x40 && b <= 0x7e)
          at = At::Text;
        else if (b < 0x20 || b > 0x3f)
          return i;
        break;
      case At::Glyph:
        if (b < 0x80 || b > 0xbf) return i;
        if (--glyphLeft == 0) at = At::Text;
        break;
    }
  }
  return std::string::npos;
}

// Runs RunOnTerminal(body) in a child on a pseudo-terminal of 80x25; the child's pid (the
// pty's master end in *master), or -1.
pid_t RunOn80x25(int* master, void (*body)()) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  const pid_t pid = forkpty(master, nullptr, nullptr, &size);
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    _exit(RunOnTerminal(body));
  }
  return pid;
}

// Ctrl-Z while the terminal is slow to take the painter's output (the program is blocked
// half-way through a write): giving the terminal back must wait for the end of that write,
// so every escape sequence arrives whole. The child is alone in its process group, so
// the stop itself does not happen, but the terminal is given back and taken again.
TEST(RunOnTerminalTest, CtrlZNeverSplitsAnEscapeSequence) {
  int master = -1;
  const pid_t pid = RunOn80x25(&master, [] {
    // Every cell in other colours than in the frame before, until a key comes.
    for (int frame = 0; !KeyPending(); ++frame) {
      for (int row = 1; row < kRows; ++row) {
        Locate(row, 1);
        for (int col = 1; col <= kCols; ++col) {
          Color((row + col + frame) % 16, (row * col + frame) % 8);
          Print("\xdb");  // a glyph of three bytes in UTF-8
        }
      }
    }
  });
  ASSERT_GE(pid, 0);
  std::string bytes;
  // Reads what the terminal gets for `ms` milliseconds (or until the program is gone).
  const auto readFor = [&](int ms) {
    char buf[65536];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 1) == 0) continue;
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return;
      bytes.append(buf, static_cast<std::size_t>(n));
    }
  };
  readFor(200);  // set up and drawing
  const std::string normalScreen = "\x1b[?1049l";
  const auto stopsBefore = bytes.size();
  for (int i = 0; i < 20; ++i) {
    usleep(20000);  // the terminal fills up; the program waits in its write
    kill(pid, SIGTSTP);
    readFor(20);
  }
  ASSERT_EQ(write(master, "q", 1), 1);
  readFor(5000);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  EXPECT_NE(bytes.find(normalScreen, stopsBefore), std::string::npos)
      << "the terminal was never given back on Ctrl-Z";
  const std::size_t torn = FirstTornByte(bytes);
  EXPECT_EQ(torn, std::string::npos)
      << "torn at byte " << torn << " of " << bytes.size() << ": ..."
      << ::testing::PrintToString(bytes.substr(torn > 40 ? torn - 40 : 0, 80));
}

// Ctrl-Z in the middle of a long wait outside key reads (a bus wait asks Interrupted at
// every turn): the terminal is given back at once, and when the program goes on its
// screen is drawn again before the wait is over.
TEST(RunOnTerminalTest, CtrlZDuringABusWaitGivesTheScreenBackBeforeTheWaitEnds) {
  int master = -1;
  const pid_t pid = RunOn80x25(&master, [] {
    Locate(5, 5);
    Print("WAITING");
    Flush();
    for (int turn = 0; turn < 150; ++turn) {
      Interrupted(false);
      usleep(10000);
    }
    // Past the wait, straight to the terminal: nothing is drawn after this.
    [[maybe_unused]] auto n = write(STDOUT_FILENO, "DONE", 4);
  });
  ASSERT_GE(pid, 0);
  std::string bytes;
  std::size_t stopAt = std::string::npos, doneAt = std::string::npos;
  bool sent = false;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (!sent && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300)) {
      stopAt = bytes.size();
      kill(pid, SIGTSTP);
      sent = true;
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) == 0) continue;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (doneAt == std::string::npos) doneAt = bytes.find("DONE");
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  close(master);
  ASSERT_TRUE(sent);
  ASSERT_NE(doneAt, std::string::npos);
  // Given back (normal screen), taken again (alternate screen), drawn again: all before
  // the wait ended.
  const std::size_t left = bytes.find("\x1b[?1049l", stopAt);
  ASSERT_LT(left, doneAt) << "the terminal was not given back during the wait";
  const std::size_t back = bytes.find("\x1b[?1049h", left);
  ASSERT_LT(back, doneAt);
  EXPECT_LT(bytes.find("WAITING", back), doneAt)
      << "the screen was not drawn again until the wait was over";
}

}  // namespace
}  // namespace console
