#pragma once
// The command line of hfcal-help: which utility, the name it starts with, the switches.
#include <string>
#include <vector>

namespace hfcal_help {

struct CommandLine {
  enum class Utility { Gpib, Menu, Variables };
  Utility utility = Utility::Gpib;
  std::string name;  // code page 437, as if typed at the utility's prompt
  bool swedish = false;
  bool monochrome = false;
  bool help = false;
  bool version = false;
  std::string error;  // a usage fault, for standard error; empty when the line is good
};

// Words: --help, --version, --menu, --variables; "/sw" and "/bw" in any case; "--" ends
// the options, so that a name may start with "-"; at most one NAME (not with
// --variables). The name is taken from the locale's UTF-8 into code page 437.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string HelpText();
std::string VersionText();

}  // namespace hfcal_help
