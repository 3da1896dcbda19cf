// hfcal-term entry: the command line, then the session inside the terminal wrapper, so
// that every way out restores the terminal; or, for a script, without any terminal.
#include <cstdio>

#include "app/cli.hpp"
#include "app/startup.hpp"
#include "console/program_end.hpp"
#include "gpib/console_session.hpp"
#include "gpib/session.hpp"
#include "sim/transport.hpp"
#include "term.hpp"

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
  sim::RegisterTransport();
  gpib::Session session(gpib::ConsoleHooks());
  const auto run = [&] { app::RunSession([&] { term::Session(options); }); };
  if (options.Scripted()) return app::RunScript("hfcal-term", session, run);
  return app::RunProgram("hfcal-term", session, run);
}
