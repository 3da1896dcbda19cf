// The command line of hfcal-help.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/hfcal-help/help_cli.hpp"

namespace help_testing {
namespace {

using hfcal_help::CommandLine;
using Utility = CommandLine::Utility;

// Feeds argument lists to ParseCommandLine and compares the utility, name, switches and error text
// it returns. Without an option the GPIB utility is chosen, and the name may be empty.
TEST(HelpCommandLineTest, WordsAndWhatTheyAskFor) {
  struct Case {
    std::vector<std::string> args;
    Utility utility;
    std::string name;
    bool swedish, monochrome;
    std::string error;
  };
  // Switches such as /SW match in either case, while a name keeps its own. "--" turns a following
  // "--menu" into a name but leaves /sw a switch. The UTF-8 bytes C3 A4 become the single byte 84.
  // A rejected line still carries what was read: "a" "b" gives the name "a" along with the error.
  const Case cases[] = {
      {{}, Utility::Gpib, "", false, false, ""},
      {{"findboard"}, Utility::Gpib, "findboard", false, false, ""},
      {{"/SW", "FindBoard", "/bw"}, Utility::Gpib, "FindBoard", true, true, ""},
      {{"--menu"}, Utility::Menu, "", false, false, ""},
      {{"--menu", "menutop"}, Utility::Menu, "menutop", false, false, ""},
      {{"menutop", "--menu"}, Utility::Menu, "menutop", false, false, ""},
      {{"--variables", "/bw"}, Utility::Variables, "", false, true, ""},
      {{"--", "--menu"}, Utility::Gpib, "--menu", false, false, ""},
      {{"--", "/sw"}, Utility::Gpib, "", true, false, ""},  // a switch stays a switch
      {{"M\xC3\xA4t"}, Utility::Gpib, "M\x84t", false, false, ""},
      {{std::string("a\x1d", 2)}, Utility::Gpib, std::string("a\x1d", 2), false, false, ""},
      {{"--bogus"}, Utility::Gpib, "", false, false, "unknown option --bogus"},
      {{"a", "b"}, Utility::Gpib, "a", false, false, "one name only"},
      {{"--variables", "menutop"},
       Utility::Variables,
       "menutop",
       false,
       false,
       "--variables takes no name"},
  };
  for (const Case& c : cases) {
    const CommandLine line = hfcal_help::ParseCommandLine(c.args);
    // front() on an empty list is undefined, so the case without arguments gets a label of its
    // own.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    EXPECT_EQ(line.utility, c.utility);
    EXPECT_EQ(line.name, c.name);
    EXPECT_EQ(line.swedish, c.swedish);
    EXPECT_EQ(line.monochrome, c.monochrome);
    EXPECT_EQ(line.error, c.error);
  }
  // --help is recognised even with an unknown option after it.
  EXPECT_TRUE(hfcal_help::ParseCommandLine({"--help", "--bogus"}).help);
  EXPECT_TRUE(hfcal_help::ParseCommandLine({"--version"}).version);
}

}  // namespace
}  // namespace help_testing
