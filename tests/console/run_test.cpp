#include "console/run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(RunOnTerminalTest, NoInterruptWithoutASignal) {
  EXPECT_FALSE(InterruptPending());
  EXPECT_NO_THROW(CheckInterrupt());
}

}  // namespace
}  // namespace console
