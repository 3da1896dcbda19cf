// hfcal entry: the command line, then the whole tool inside the terminal wrapper, so
// that every way out restores the terminal.
#include <cstdio>
#include <string>
#include <string_view>

#include "app/cli.hpp"
#include "app/startup.hpp"
#include "console/program_end.hpp"
#include "console/run.hpp"
#include "gpib/trace.hpp"

int main(int argc, char** argv) {
  const app::CommandLine line = app::ParseCommandLine(argc, argv);
  if (line.help) {
    std::fputs(app::HelpText().c_str(), stdout);
    return 0;
  }
  if (!line.unknown.empty()) {
    std::fprintf(stderr, "hfcal: unknown option %s (see hfcal --help)\n", line.unknown.c_str());
    return static_cast<int>(console::ExitStatus::Usage);
  }
  if (line.version) {
    std::fputs(app::VersionText().c_str(), stdout);
    return 0;
  }
  if (const int status = app::LoadDriverConfiguration(); status != 0) return status;
  const int status = console::RunOnTerminal([&] { app::Run(line.tail); });
  // Said only now: while the program ran, the terminal was its screen.
  if (const std::string why = gpib::TraceFileError(); !why.empty()) {
    std::fprintf(stderr, "hfcal: bus trace not written: %s\n", why.c_str());
  }
  return status;
}
