#pragma once
// The command line of hfcal: the DOS-style switches travel in the command tail; the
// long options are answered before the terminal is touched.
#include <string>

namespace app {

struct CommandLine {
  std::string tail;  // the arguments joined by blanks, as DOS hands the command tail
  bool help = false;
  bool version = false;
  std::string unknown;  // the first "--" option that is neither of them
};
CommandLine ParseCommandLine(int argc, const char* const* argv);

std::string HelpText();
std::string VersionText();

// Loads the driver configuration; on a fault prints its message to stderr and returns
// the exit status (0 when the configuration is usable).
int LoadDriverConfiguration();

}  // namespace app
