// hfcal-help: the help utilities of the two libraries, inside the terminal wrapper, so
// that every way out restores the terminal.
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/settings.hpp"
#include "gpib/console_session.hpp"
#include "gpib/gpib.hpp"
#include "gpib/help.hpp"
#include "gpib/session.hpp"
#include "menu/help.hpp"
#include "sim/transport.hpp"
#include "tools/hfcal-help/help_cli.hpp"

namespace {

// The guide ends on its third page; it stays there until the operator has read it.
void ShowVariables() {
  menu::VarInfo();
  console::Print("  Press <ENTER> to end ... ");
  for (;;) {
    const console::Key key = console::ReadKey();
    if (key == std::string(1, console::CR) || key == std::string(1, console::ESC)) break;
  }
  console::Cls();
}

void Run(const hfcal_help::CommandLine& line) {
  gpib::settings.Swedish = line.swedish ? 1 : 0;
  console::settings.Monochrome = line.monochrome ? 1 : 0;
  console::settings.ForeColor = line.monochrome ? 7 : 15;
  console::settings.BackColor = line.monochrome ? 0 : 1;
  std::string source = line.name;
  switch (line.utility) {
    case hfcal_help::CommandLine::Utility::Gpib:
      gpib::GPIB(source);
    case hfcal_help::CommandLine::Utility::Menu:
      menu::VEVO(source);
    case hfcal_help::CommandLine::Utility::Variables:
      ShowVariables();
      return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const hfcal_help::CommandLine line =
      hfcal_help::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.help) {
    std::fputs(hfcal_help::HelpText().c_str(), stdout);
    return 0;
  }
  if (!line.error.empty()) {
    std::fprintf(stderr, "hfcal-help: %s (see hfcal-help --help)\n", line.error.c_str());
    return static_cast<int>(console::ExitStatus::Usage);
  }
  if (line.version) {
    std::fputs(hfcal_help::VersionText().c_str(), stdout);
    return 0;
  }
  // No routine touches the bus in help mode; the configuration is checked all the same.
  sim::RegisterTransport();
  gpib::Session session(gpib::ConsoleHooks());
  return app::RunProgram("hfcal-help", session, [&] { Run(line); });
}
