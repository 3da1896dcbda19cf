#include "term.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "app/cli.hpp"
#include "app/startup.hpp"
#include "base/args.hpp"
#include "base/options.hpp"
#include "base/text.hpp"
#include "bus/bus_facts.hpp"
#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/routines.hpp"
#include "console/run.hpp"
#include "console/settings.hpp"
#include "gpib/driver.hpp"
#include "gpib/gpib.hpp"
#include "gpib/trace.hpp"

namespace term {

namespace {

constexpr int kFirstPad = bus::kFirstInstrumentPad;
constexpr int kLastPad = bus::kLastPad;

using base::TakeValue;

// The longest reply a --query prints: past it, a reply is taken for one that never ends.
constexpr std::size_t kMaxReply = 64 * 1024;
// The status a --query ends with when its reply could not be read.
constexpr auto kNoReply = static_cast<console::ExitStatus>(1);

// Returns 0 for a bad text, with the reason in `error` unless an earlier one is already there. The
// whole text must be a number: "12x" leaves `end` at the x and is refused. The range is tested on
// the long, so the narrowing to 16 bits below cannot change the value.
std::int16_t ParseAddress(const std::string& text, std::string& error) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < kFirstPad || value > kLastPad) {
    if (error.empty())
      error = "--address takes an address from " + std::to_string(kFirstPad) + " to " +
              std::to_string(kLastPad) + ", or \"ask\"";
    return 0;
  }
  return static_cast<std::int16_t>(value);
}

// One line of the script's output, there at once for a reader at the other end of a pipe.
void Output(std::FILE* out, const std::string& line) {
  std::fputs(line.c_str(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

// The answers of every listener to "ID?", asked through DEV, which is pointed back at
// its own address afterwards.
void Listeners(std::int16_t DEV, std::FILE* out) {
  // Entry 0 holds the count and the entries from 1 hold the addresses, a negative one marking a
  // bound instrument: -7 becomes {7, true}, 9 becomes {9, false}. Sorting the pairs puts the lines
  // in address order.
  const gpib::AddressTable& A = gpib::lib.Address;
  std::vector<std::pair<int, bool>> found;
  for (int k = 1; k <= A[0]; ++k) found.emplace_back(std::abs(static_cast<int>(A[k])), A[k] < 0);
  std::sort(found.begin(), found.end());
  // Must be read before the loop, which points DEV at one listener after another.
  const int home = gpib::DescriptorPad(DEV);
  for (const auto& [pad, bound] : found) {
    gpib::ibpad(DEV, pad);
    Output(out, ListLine(pad, bound, gpib::AskDevice(DEV, "ID?")));
  }
  gpib::ibpad(DEV, home);
}

// Why the last read failed, from its trace entry: the error and the backend's note.
std::string ReadFailure() {
  const auto& entries = gpib::TraceEntries();
  const auto last = std::find_if(entries.rbegin(), entries.rend(),
                                 [](const gpib::TraceEntry& e) { return e.call == "ibrd"; });
  if (last == entries.rend()) return "the read failed";
  std::string why;
  switch (last->iberr) {
    case gpib::EABO:
      why = "no reply within the device's timeout (EABO)";
      break;
    case gpib::ENOL:
      why = "no listener at the address (ENOL)";
      break;
    case gpib::EDVR:
      why = "the link to the instrument failed (EDVR)";
      break;
    default:
      why = "the read failed with iberr " + std::to_string(last->iberr);
  }
  if (!last->note.empty()) why += ": " + last->note;
  return why;
}

// A query's reply, read until the instrument ends it, on one line of standard output;
// written as it comes, so that a reply without end costs no memory. A read that fails,
// and a reply that passes kMaxReply without its end, end the program: a script must be
// able to tell them from an empty reply.
void PrintReply(std::int16_t DEV, std::FILE* out, const std::string& query) {
  std::size_t total = 0;
  const auto fail = [&](const std::string& why) {
    const std::string quoted = "\"" + Escaped(query) + "\"";
    if (total == 0) console::EndProgram(kNoReply, "no reply to " + quoted + ": " + why);
    Output(out, "");  // the part that came stays a line of its own
    console::EndProgram(kNoReply, "the reply to " + quoted + " broke off after " +
                                      std::to_string(total) + " bytes: " + why);
  };
  for (;;) {
    console::CheckInterrupt();
    std::string text;
    gpib::ReadDevice(DEV, text);
    const std::int16_t status = gpib::drv.ibsta;
    // An empty reply is one that ended (END): anything else without bytes came to nothing.
    const bool failed = status < 0 || (text.empty() && (status & gpib::END) == 0);
    const std::size_t room = kMaxReply - total;
    std::fputs(Escaped(std::string_view(text).substr(0, room)).c_str(), out);
    total += std::min(text.size(), room);
    if (failed) fail(ReadFailure());
    if ((status & gpib::END) != 0) break;
    if (total >= kMaxReply) {
      fail("it passed the limit of " + std::to_string(kMaxReply) +
           " bytes without its end; the rest was not read");
    }
  }
  Output(out, "");
}

}  // namespace

// The first error found is the one kept; parsing still goes on to the last argument, so help is
// noticed even after a mistake.
Options ParseOptions(int argc, const char* const* argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string value;
    if (base::HelpOption(arg)) {
      o.help = true;
    } else if (base::VersionOption(arg)) {
      o.version = true;
    } else if (arg == "--list") {
      o.list = true;
    } else if (TakeValue("--query", argc, argv, i, value, o.error)) {
      // Queries and writes share one vector, the flag telling them apart, so that their order on
      // the command line survives.
      o.messages.push_back({value, true});
    } else if (TakeValue("--write", argc, argv, i, value, o.error)) {
      o.messages.push_back({value, false});
    } else if (TakeValue("--id", argc, argv, i, value, o.error)) {
      // Kept apart from the text so that --id with an empty text still differs from no --id at
      // all.
      o.byId = true;
      o.id = value;
    } else if (TakeValue("--device", argc, argv, i, value, o.error)) {
      o.device = value;
      // An empty name has to be refused here, since Session takes an empty device to mean that the
      // option was not given.
      if (value.empty() && o.error.empty()) o.error = "--device needs a device name";
    } else if (TakeValue("--address", argc, argv, i, value, o.error)) {
      if (value == "ask") {
        o.address = Options::Address::Ask;
      } else {
        o.address = Options::Address::Given;
        o.newAddress = ParseAddress(value, o.error);
      }
    } else if (base::OptionWord(arg)) {
      if (o.error.empty()) o.error = "unknown option " + std::string(arg);
    } else {
      if (!o.tail.empty()) o.tail += ' ';
      // Words that are no options are joined by single spaces, "/sw" and "/bw" giving "/sw /bw",
      // for ApplySettings to read in Session.
      o.tail += arg;
    }
  }
  // Combinations can be judged only after the loop, as the options may come in any order.
  if (o.error.empty() && o.list && !o.messages.empty())
    o.error = "--list does not go with --query or --write";
  if (o.error.empty() && o.Scripted() && o.address == Options::Address::Ask)
    o.error = "--address ask needs the dialogue; give the address as --address N";
  return o;
}

std::string VersionText() {
  return "hfcal-term 1.01 (service terminal of 73K19 HF Calibration - Version 1.01 / QZ)\n";
}

std::string HelpText() {
  return "Usage: hfcal-term [--id TEXT] [--device NAME] [--address N|ask] [/sw] [/bw]\n"
         "       hfcal-term --list [--id TEXT] [--device NAME] [--address N]\n"
         "       hfcal-term (--query TEXT | --write TEXT)... [--id TEXT] [--device NAME]\n"
         "                  [--address N]\n"
         "       hfcal-term --help | --version\n"
         "\n"
         "A terminal to one instrument on the GPIB bus. Opens the board, clears and scans\n"
         "the bus, binds the device name to an instrument, then sends each typed message\n"
         "and shows a query's reply. Needs a terminal of at least 80x25.\n"
         "At the prompt: Esc ends, Enter on an empty line edits the last message (Left,\n"
         "Right, Home, End, Ins, Del, Backspace; Enter sends, Esc keeps the old one),\n"
         "Ctrl+L clears the screen, Esc at \"PRESS ANY KEY FOR MORE\" leaves a reply.\n"
         "\n"
         "  --id TEXT        bind the first instrument whose answer to \"ID?\" contains TEXT\n"
         "                   (default: the instrument at the lowest address)\n"
         "  --device NAME    use the configured device NAME instead of VORDEV1\n"
         "  --address N      then move the device to address N (1..30)\n"
         "  --address ask    then ask for the new address\n"
         "  --list           instead of the dialogue, print one line per listener: address,\n"
         "                   \"bound\" or \"free\", and its answer to \"ID?\", separated by tabs\n"
         "  --query TEXT     instead of the dialogue, send TEXT and print the reply on a line\n"
         "  --write TEXT     instead of the dialogue, send TEXT (no reply is read)\n"
         "                   Both may be repeated and are sent in the order given, each\n"
         "                   checked for syntax as in the dialogue. --list, --query and\n"
         "                   --write need no terminal: bytes outside printable ASCII (and\n"
         "                   \"\\\") are printed as \\xHH, what the screen would show at a\n"
         "                   fault goes to standard error, and a prompt ends the program\n"
         "                   as the operator quitting (exit status 4)\n"
         "                   A reply that cannot be read (no reply, a failed read, or more\n"
         "                   than 64 KiB without its end) ends the program with status 1\n"
         "                   and the reason on standard error\n"
         "  /sw              operator messages of the GPIB library in Swedish\n"
         "  /bw              monochrome colours\n"
         "  -h, --help       this text\n"
         "  -V, --version    the version\n"
         "\n" +
         app::EnvironmentHelp() + "\n" + app::ExitStatusHelp(false);
}

// The answer's own tabs are escaped, so a line has exactly three fields: pad 7, bound, "ABC" gives
// "7", "bound" and "ABC" between tabs.
std::string ListLine(int pad, bool bound, std::string_view answer) {
  return std::to_string(pad) + (bound ? "\tbound\t" : "\tfree\t") + Escaped(answer);
}

std::string Escaped(std::string_view text) {
  return base::Escaped(text, std::string::npos, base::Printable::Ascii);
}

void Session(const Options& options, std::FILE* out) {
  app::ApplySettings(options.tail);
  if (!options.device.empty()) gpib::settings.DefaultDevice = options.device;
  console::Intro(0, "");  // the normal colours on a clear screen
  app::BringUpBus();

  std::int16_t DEV = 0;
  // An empty device name binds the first unbound entry without a query.
  std::string device = options.byId ? gpib::settings.DefaultDevice : std::string();
  std::string expected = options.id;
  gpib::ConfigDevice(device, "ID?", expected, DEV);
  if (DEV == 0) {
    // Only a quiet identification ("!" before the text) gets here without a prompt.
    console::EndProgram(console::ExitStatus::Installation,
                        "no instrument answered \"ID?\" with \"" + expected + "\"");
  }

  if (options.address != Options::Address::Keep) {
    std::int16_t address = options.address == Options::Address::Ask ? 0 : options.newAddress;
    gpib::ChangeAddress(DEV, address);
    if (address < 0 && options.Scripted()) {
      console::EndProgram(console::ExitStatus::OperatorQuit, "address unchanged");
    } else if (address < 0) {
      // The reason is on the screen; the terminal clears it, so it waits for a key.
      console::PrintLine();
      console::Print(gpib::settings.Swedish
                         ? " Adressen of\x94r\x84ndrad - Tryck p\x86 n\x86gon tangent ..."
                         : " Address unchanged - Press Any Key ...");
      std::string key;
      console::LineInput("-", key);
    }
  }

  if (options.list) {
    Listeners(DEV, out);
    return;
  }
  if (options.Scripted()) {
    // As the dialogue sends a message: checked for syntax by serial poll before a reply
    // is read.
    for (const Options::Message& message : options.messages) {
      gpib::WriteDevice(DEV, message.text);
      gpib::CheckSyntax(DEV, message.text);
      if (gpib::lib.SyntaxFlag != 0)
        console::EndProgram(console::ExitStatus::ProgramError,
                            "syntax error in \"" + Escaped(message.text) + "\"");
      if (message.query) PrintReply(DEV, out, message.text);
    }
    return;
  }
  gpib::Manual(DEV);
}

}  // namespace term
