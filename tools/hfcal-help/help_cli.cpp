/*
 * Turns the arguments of hfcal-help into a CommandLine and supplies its version and help texts.
 * The parser prints nothing and never stops early: it notes the first usage fault in line.error
 * and reads on, so a --help later on the line is still seen. The caller decides what to do with
 * the result.
 */
#include "tools/hfcal-help/help_cli.hpp"

#include <string_view>

#include "base/options.hpp"
#include "base/text.hpp"
#include "console/cp437.hpp"

namespace hfcal_help {

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  bool options = true;
  // A flag rather than a test of line.name, so an empty argument after "--" still counts as the
  // one name.
  bool named = false;
  for (const std::string& arg : args) {
    const std::string lower = base::Lower(arg);
    if (options && arg == "--") {
      options = false;
    } else if (options && base::HelpOption(arg)) {
      line.help = true;
    } else if (options && base::VersionOption(arg)) {
      line.version = true;
    } else if (options && arg == "--menu") {
      line.utility = CommandLine::Utility::Menu;
    } else if (options && arg == "--variables") {
      line.utility = CommandLine::Utility::Variables;
    } else if (options && base::OptionWord(arg)) {
      if (line.error.empty()) line.error = "unknown option " + arg;
    } else if (lower == "/sw") {
      // The two slash switches are tested without `options`, so they are switches after "--" as
      // well, and any case will do.
      line.swedish = true;
    } else if (lower == "/bw") {
      line.monochrome = true;
    } else if (named) {
      if (line.error.empty()) line.error = "one name only";
    } else {
      named = true;
      line.name = console::Utf8ToCp437(arg);
    }
  }
  // Tested after the loop because the name may come before or after --variables. The last utility
  // option wins: "--variables --menu findboard" is a good line.
  if (named && line.utility == CommandLine::Utility::Variables && line.error.empty())
    line.error = "--variables takes no name";
  return line;
}

std::string VersionText() {
  return "hfcal-help 1.01 (73K19 HF Calibration - Version 1.01 / QZ)\n";
}

std::string HelpText() {
  return "Usage: hfcal-help [/sw] [/bw] [NAME]        the GPIB library's help utility\n"
         "       hfcal-help --menu [/sw] [/bw] [NAME] the menu library's help utility\n"
         "       hfcal-help --variables [/sw] [/bw]   the guide to the menu variables\n"
         "       hfcal-help --help | --version\n"
         "\n"
         "Shows the command list of a library, or the description of the routine NAME\n"
         "(in any case, e.g. findboard, askdevice$, menutop). Another name can then be\n"
         "typed at the prompt: Enter shows it (Enter alone: the list again), Backspace\n"
         "erases, Esc with nothing typed ends. The variable guide has three pages, Enter\n"
         "after each. Needs a terminal of at least 80x25.\n"
         "\n"
         "  /sw            Swedish operator messages, as in hfcal\n"
         "  /bw            accepted as in hfcal; the help screens stay bright white on\n"
         "                 blue whatever the colour mode\n"
         "  -h, --help     this text\n"
         "  -V, --version  the version\n"
         "  --             ends the options: a NAME may then start with \"-\"\n"
         "\n"
         "Environment and exit status as hfcal (see hfcal --help); 0 after Esc.\n";
}

}  // namespace hfcal_help
