#include "app/cli.hpp"

#include <cstdio>
#include <string_view>

#include "console/program_end.hpp"
#include "gpib/config.hpp"
#include "gpib/driver.hpp"

namespace app {

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") line.help = true;
    if (arg == "--version") line.version = true;
    // DOS switches start with "/", so a "--" word can only be a mistyped option.
    if (arg.starts_with("--") && arg != "--help" && arg != "--version" && line.unknown.empty()) {
      line.unknown = arg;
    }
    if (!line.tail.empty()) line.tail += ' ';
    line.tail += arg;
  }
  return line;
}

std::string VersionText() {
  return "hfcal 1.01 (73K19 HF Calibration - Version 1.01 / QZ)\n";
}

std::string HelpText() {
  return "Usage: hfcal [/sw] [/bw]\n"
         "       hfcal --help | --version\n"
         "\n"
         "Adjusts the HF calibration constants of a 73K19 plug-in in an oscilloscope\n"
         "mainframe over GPIB. Needs a terminal of at least 80x25.\n"
         "\n"
         "Switches (anywhere in the command line, in any case, also inside a longer word):\n"
         "  /sw        operator messages of the GPIB library in Swedish\n"
         "  /bw        monochrome colours\n"
         "  --help     this text\n"
         "  --version  the version\n"
         "Any other word is part of the command tail; an unknown --option is an error.\n"
         "\n"
         "Service programs (see their --help and manual pages):\n"
         "  hfcal-help [NAME]          descriptions of the GPIB library routines\n"
         "  hfcal-help --menu [NAME]   descriptions of the menu library routines\n"
         "  hfcal-help --variables     the guide to the menu variables\n"
         "\n"
         "Environment:\n"
         "  HFCAL_GPIB_CONF  driver configuration file (see hfcal-gpib.conf(5)); else\n"
         "                   $XDG_CONFIG_HOME/hfcal/gpib.conf (XDG_CONFIG_HOME unset:\n"
         "                   $HOME/.config/hfcal/gpib.conf), then /etc/hfcal/gpib.conf;\n"
         "                   with none, the built-in simulated bench\n"
         "  HFCAL_TRACE      file to which every driver call is appended, one line each\n"
         "  HFCAL_LIBGPIB    the linux-gpib library to load instead of libgpib.so.0\n"
         "  TERM             terminal type (terminfo)\n"
         "  NO_COLOR         set and not empty: no colours\n"
         "  LC_ALL, LC_CTYPE, LANG\n"
         "                   character set: UTF-8 frames, also when no locale is set;\n"
         "                   ASCII frames for a locale with another character set\n"
         "\n"
         "Exit status:\n"
         "    0  Back to DOS: the operator left through the Quit menu\n"
         "    2  bad command line\n"
         "    3  installation: board or device name missing, driver configuration unusable\n"
         "    4  the operator chose to quit at a fault prompt (bus scan, identification,\n"
         "       write error, undefined device)\n"
         "    5  the mainframe holds no 73K19\n"
         "    6  the mainframe refuses calibration writes (strap)\n"
         "    7  program error\n"
         "    8  the terminal cannot be used (not a terminal, or too small)\n"
         "   70  internal error\n"
         "  130  interrupted (Ctrl-C; 128 + the signal number for other signals)\n";
}

int LoadDriverConfiguration() {
  try {
    gpib::ResetDriver(gpib::LoadConfig());
  } catch (const gpib::ConfigError& error) {
    std::fprintf(stderr, "hfcal: %s\n", error.what());
    return static_cast<int>(console::ExitStatus::Installation);
  }
  return 0;
}

}  // namespace app
