#pragma once
// hfcal-probe's command line.
#include <string>

namespace probe {

struct Options {
  std::string board = "GPIB0";  // the board of the driver configuration
  std::string interface;        // --interface URI: instead of the configuration's
  bool json = false;
  bool askGiven = false;
  std::string ask;  // --ask TEXT: the one device message the probe may send (a query)
  bool restartTest = false;
  double restartWaitSeconds = 60;  // --restart-wait: how long the restart test waits
  bool help = false;
  bool version = false;
  std::string error;  // what is wrong with the command line ("": nothing)
};

Options ParseOptions(int argc, const char* const* argv);
std::string HelpText();
std::string VersionText();

}  // namespace probe
