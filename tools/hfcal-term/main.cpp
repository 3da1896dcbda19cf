// hfcal-term entry: the command line, then the session inside the terminal wrapper, so
// that every way out restores the terminal and closes the bus; a listing is written once
// the terminal is back.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "app/startup.hpp"
#include "console/program_end.hpp"
#include "gpib/session.hpp"
#include "sim/transport.hpp"
#include "term.hpp"

namespace {

// A listing taken by a script: the screen goes to the controlling terminal for the run,
// standard output stays the script's. Returns the script's output to put back (-1: none).
int ScreenOnControllingTerminal() {
  if (isatty(STDOUT_FILENO)) return -1;
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return -1;  // no terminal at all: the wrapper says so
  const int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved >= 0) dup2(tty, STDOUT_FILENO);
  close(tty);
  return saved;
}

void PutBackOutput(int saved) {
  if (saved < 0) return;
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

}  // namespace

int main(int argc, char** argv) {
  const term::Options options = term::ParseOptions(argc, argv);
  if (options.help) {
    std::fputs(term::HelpText().c_str(), stdout);
    return 0;
  }
  if (!options.error.empty()) {
    std::fprintf(stderr, "hfcal-term: %s (see hfcal-term --help)\n", options.error.c_str());
    return static_cast<int>(console::ExitStatus::Usage);
  }
  if (options.version) {
    std::fputs(term::VersionText().c_str(), stdout);
    return 0;
  }
  std::vector<std::string> listing;
  const int output = options.list ? ScreenOnControllingTerminal() : -1;
  sim::RegisterTransport();
  gpib::Session session;
  const int status = app::RunProgram(
      "hfcal-term", session, [&] { app::RunSession([&] { term::Session(options, listing); }); });
  PutBackOutput(output);
  if (status == 0) {
    for (const std::string& line : listing) std::printf("%s\n", line.c_str());
  }
  return status;
}
