#include "console/run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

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

}  // namespace
}  // namespace console
