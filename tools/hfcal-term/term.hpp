#pragma once
// The service terminal: the bus brought up as hfcal does it, one instrument bound, its
// address changed on request, then the manual terminal to it until Esc; or, with
// --list, a table of the listeners for standard output.
#include <cstdint>
#include <cstdio>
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
  // --query TEXT and --write TEXT, in the order given.
  struct Message {
    std::string text;
    bool query = false;  // the reply is read and printed
  };
  std::vector<Message> messages;
  std::string error;  // what is wrong with the command line ("": nothing)

  // Run for a script: no terminal, results on standard output.
  bool Scripted() const { return list || !messages.empty(); }
};
Options ParseOptions(int argc, const char* const* argv);

std::string HelpText();
std::string VersionText();

// The run: the dialogue on the terminal; or, for a script (--list, --query, --write),
// the listener table or each query's reply on standard output, a line each.
void Session(const Options& options, std::FILE* out = stdout);

// One line of the listener table: address, "bound" or "free", and the answer to "ID?",
// separated by tabs.
std::string ListLine(int pad, bool bound, std::string_view answer);
// A received text for a script's output: bytes outside printable ASCII (and "\") as
// \xHH, so that any answer stays on its line and the output is plain ASCII.
std::string Escaped(std::string_view text);

}  // namespace term
