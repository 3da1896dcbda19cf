#pragma once
// The service terminal: the bus brought up as hfcal does it, one instrument bound, its
// address changed on request, then the manual terminal to it until Esc; or, with
// --list, a table of the listeners for standard output.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace term {

struct Options {
  std::string tail;  // the words that are no options: the DOS switches /sw and /bw
  bool help = false;
  bool version = false;
  bool list = false;
  bool byId = false;
  std::string id;      // --id TEXT: bind the instrument whose "ID?" answer contains it
  std::string device;  // --device NAME: another configured device ("": the default)
  enum class Address { Keep, Given, Ask };
  Address address = Address::Keep;
  std::int16_t newAddress = 0;  // --address N
  std::string error;            // what is wrong with the command line ("": nothing)
};
Options ParseOptions(int argc, const char* const* argv);

std::string HelpText();
std::string VersionText();

// The run on the terminal. With --list, the table's lines are collected in `listing` for
// standard output (written once the terminal is back) instead of the dialogue.
void Session(const Options& options, std::vector<std::string>& listing);

// One line of the listener table: address, "bound" or "free", and the answer to "ID?",
// separated by tabs; the answer escaped as every received text is printed (base::Escaped),
// so that any answer stays on its line.
std::string ListLine(int pad, bool bound, std::string_view answer);

}  // namespace term
