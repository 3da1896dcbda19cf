/*
 * Turns the command line into an Options value and holds the help and version texts. ParseOptions
 * itself neither prints nor exits: it leaves its findings in the fields and a complaint in error,
 * and main decides what to do. Main looks at help first, then error, then version, so a new field
 * that should win over a bad argument has to be tested before error there.
 */
#include "cli.hpp"

#include <charconv>
#include <string_view>

#include "base/args.hpp"

#ifndef HFCAL_VERSION
// Used when the build defines no version. It has to be a string literal, because VersionText joins
// it to its neighbours at compile time.
#define HFCAL_VERSION "0"
#endif

namespace probe {

using base::TakeValue;

// Parsing goes on after a complaint, so "--bogus --help" still sets help and main prints the help
// with status 0, while "--bogus --version" ends as a usage error.
Options ParseOptions(int argc, const char* const* argv) {
  Options o;
  // Needed because board starts as "GPIB0": its text cannot tell a typed board from the default,
  // which matters for a second board and beside --interface.
  bool boardGiven = false;
  auto fail = [&o](std::string message) {
    // The first message stays: with "--foo --bar" the user reads about --foo.
    if (o.error.empty()) o.error = std::move(message);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string value;
    if (arg == "-h" || arg == "--help") {
      o.help = true;
    } else if (arg == "-V" || arg == "--version") {
      o.version = true;
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "--restart-test") {
      o.restartTest = true;
    } else if (TakeValue("--interface", argc, argv, i, value, o.error)) {
      o.interface = value;
      if (value.empty()) fail("--interface needs an interface such as prologix-tcp://HOST");
    } else if (TakeValue("--ask", argc, argv, i, value, o.error)) {
      o.askGiven = true;
      o.ask = value;
      if (value.empty()) fail("--ask needs a message, such as --ask ID?");
      if (value.find_first_of("\r\n") != std::string::npos) fail("--ask takes one line");
      // The probe changes no instrument's settings: what it sends must be a query.
      if (!value.empty() && value.find('?') == std::string::npos) {
        fail("--ask sends a query only (a message with \"?\", such as ID?), not \"" + value + "\"");
      }
    } else if (TakeValue("--restart-wait", argc, argv, i, value, o.error)) {
      double s = 0;
      const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), s);
      // The pointer test refuses leftovers such as "60s", where parsing stops at the "s". The
      // range is a negated inside test because from_chars accepts "nan": NaN fails both
      // comparisons and is refused, while "s < 1 || s > 3600" would let it pass.
      if (ec != std::errc() || p != value.data() + value.size() || !(s >= 1 && s <= 3600)) {
        fail("--restart-wait takes seconds from 1 to 3600");
      }
      o.restartWaitSeconds = s;
    } else if (arg.starts_with("-") && arg != "-") {
      // A lone "-" does not come here; it goes on and is taken as a board name.
      fail("unknown option " + std::string(arg));
    } else if (boardGiven) {
      fail("one board at a time (" + o.board + " and " + std::string(arg) + ")");
    } else {
      o.board = arg;
      boardGiven = true;
    }
  }
  if (!o.interface.empty() && boardGiven) {
    // Tested after the loop, so the order of the two arguments does not matter. Typing the default
    // board GPIB0 counts as naming one.
    fail("a board of the configuration or --interface, not both");
  }
  return o;
}

std::string VersionText() {
  return "hfcal-probe " HFCAL_VERSION " (adapter check of 73K19 HF Calibration)\n";
}

std::string HelpText() {
  // The defaults GPIB0 and 60 are repeated by hand from Options; change them together.
  return "Usage: hfcal-probe [BOARD] [--json] [--ask TEXT] [--restart-test [--restart-wait S]]\n"
         "       hfcal-probe --interface URI [--json] [--ask TEXT] [--restart-test ...]\n"
         "       hfcal-probe -h | --help | -V | --version\n"
         "\n"
         "Checks a GPIB adapter, LAN/GPIB gateway or linux-gpib board for what hfcal relies on\n"
         "and prints a report on standard output (progress on standard error). It changes no\n"
         "instrument's settings: it uses the interface's own commands, serial polls and\n"
         "listener checks, and sends a device message only with --ask. What it changes on the\n"
         "adapter it sets back at the end.\n"
         "\n"
         "  BOARD             the board of the driver configuration (default GPIB0)\n"
         "  --interface URI   an interface not in the configuration, as its `interface` key:\n"
         "                    prologix-tcp://HOST[:PORT], prologix-serial:///dev/ttyUSB0,\n"
         "                    vxi11://HOST/gpib0, linux-gpib:0\n"
         "  --json            the report as one JSON object\n"
         "  --ask TEXT        send TEXT (an identification query, e.g. ID?; it must hold a\n"
         "                    \"?\") to every listener found and report its answer\n"
         "  --restart-test    serial adapters: ask the operator to unplug and replug (or\n"
         "                    power-cycle) the adapter, then report what it came back with\n"
         "                    and whether hfcal would notice\n"
         "  --restart-wait S  how long the restart test waits for the adapter (default 60)\n"
         "  -h, --help        this text\n"
         "  -V, --version     the version\n"
         "\n"
         "Exit status: 0 nothing hfcal relies on is missing (the summary names what could\n"
         "not be told), 1 something is missing (the report's summary says what and what it\n"
         "means for hfcal), 2 bad command line, 3 the interface cannot be opened, 4 the\n"
         "adapter or gateway stopped answering during the checks (lost), 130 Ctrl-C.\n"
         "\n"
         "Environment: HFCAL_GPIB_CONF, XDG_CONFIG_HOME, HOME (the driver configuration),\n"
         "HFCAL_LIBGPIB (another libgpib). See hfcal-probe(1).\n";
}

}  // namespace probe
