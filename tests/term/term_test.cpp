// The service terminal's command line and session on the built-in simulated bench: the
// mainframe at 4 and a counter at 9.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/routines.hpp"
#include "gpib/driver.hpp"
#include "gpib/gpib.hpp"
#include "gpib/trace.hpp"
#include "support/driver_fixture.hpp"
#include "term.hpp"

namespace {

using term::Options;

// Puts the program's name in front, since ParseOptions takes the argc and argv of main. `args` is
// a copy, so the caller's table stays as it was; it must be a named local because its array has to
// live through the call.
Options Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "hfcal-term");
  return term::ParseOptions(static_cast<int>(args.size()), args.data());
}

// Each case checks the error text and the tail together, because a bad option does not stop the
// slash words from being collected: "--bogus /sw" gives an error and still the tail "/sw".
TEST(TermOptions, CommandLine) {
  const struct {
    std::vector<const char*> args;
    std::string error;  // "" when the line is good
    // The slash words in the order given, joined by one blank: "/sw", "/bw" gives "/sw /bw".
    std::string tail;
  } cases[] = {
      {{}, "", ""},
      {{"/sw", "/bw"}, "", "/sw /bw"},
      {{"--id", "QRT80"}, "", ""},
      {{"--id", "/sw"}, "", ""},  // a value is no switch
      {{"--id"}, "--id needs a value", ""},
      {{"--device"}, "--device needs a value", ""},
      {{"--device="}, "--device needs a device name", ""},
      {{"--address", "0"}, "--address takes an address from 1 to 30, or \"ask\"", ""},
      {{"--address", "31"}, "--address takes an address from 1 to 30, or \"ask\"", ""},
      {{"--address", "7x"}, "--address takes an address from 1 to 30, or \"ask\"", ""},
      {{"--address", ""}, "--address takes an address from 1 to 30, or \"ask\"", ""},
      {{"--bogus", "/sw"}, "unknown option --bogus", "/sw"},
      {{"--list", "--help"}, "", ""},
      {{"-x", "/bw"}, "unknown option -x", "/bw"},
      {{"-"}, "unknown option -", ""},
      {{"--query"}, "--query needs a value", ""},
      {{"--write"}, "--write needs a value", ""},
      {{"--query=ID?", "--write", "INIT"}, "", ""},
      {{"--list", "--query", "ID?"}, "--list does not go with --query or --write", ""},
      {{"--write", "X", "--address", "ask"},
       "--address ask needs the dialogue; give the address as --address N",
       ""},
      {{"--list", "--address=ask"},
       "--address ask needs the dialogue; give the address as --address N",
       ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const char* a : c.args) line += std::string(a) + ' ';
    SCOPED_TRACE(line);
    const Options o = Parse(c.args);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.tail, c.tail);
  }
  // Both spellings of a value, "--id=W81" and "--device MF", mixed on one line.
  const Options id = Parse({"--id=W81", "--device", "MF", "--address", "12", "--list"});
  EXPECT_TRUE(id.byId);
  EXPECT_EQ(id.id, "W81");
  EXPECT_EQ(id.device, "MF");
  EXPECT_EQ(id.address, Options::Address::Given);
  EXPECT_EQ(id.newAddress, 12);
  EXPECT_TRUE(id.list);
  EXPECT_EQ(Parse({"--address", "ask"}).address, Options::Address::Ask);
  EXPECT_FALSE(Parse({}).byId);
  for (const char* word : {"-h", "--help"}) EXPECT_TRUE(Parse({"/sw", word}).help) << word;
  for (const char* word : {"-V", "--version"}) EXPECT_TRUE(Parse({word}).version) << word;
  // In the order given; a value that looks like an option is still the value.
  const Options script = Parse({"--query", "ID?", "--write=-INIT", "--query", "--x"});
  // ASSERT and not EXPECT: the lines below index the three messages, and a shorter vector would be
  // read past its end.
  ASSERT_EQ(script.messages.size(), 3U);
  EXPECT_EQ(script.messages[0].text, "ID?");
  EXPECT_TRUE(script.messages[0].query);
  EXPECT_EQ(script.messages[1].text, "-INIT");
  EXPECT_FALSE(script.messages[1].query);
  EXPECT_EQ(script.messages[2].text, "--x");
  EXPECT_TRUE(script.Scripted());
  EXPECT_FALSE(Parse({"--id", "X"}).Scripted());
}

// The statuses are looked for with the blanks around them, so that one number cannot be found
// inside another: "    0  " does not match the end of "  130  ".
TEST(TermOptions, HelpNamesEveryOptionAndExitStatus) {
  const std::string text = term::HelpText();
  for (const char* word : {"--id TEXT", "--device NAME", "--address N", "--address ask", "--list",
                           "--query TEXT", "--write TEXT", "-h", "-V", "/sw", "/bw", "--help",
                           "--version", "HFCAL_GPIB_CONF", "HFCAL_TRACE"})
    EXPECT_NE(text.find(word), std::string::npos) << word;
  for (const char* status :
       {"    0  ", "    2  ", "    3  ", "    4  ", "    7  ", "    8  ", "   70  ", "  130  "})
    EXPECT_NE(text.find(status), std::string::npos) << status;
  EXPECT_EQ(text.find("73K19\n"), std::string::npos);  // no calibration statuses
}

// Three fields parted by tabs, so a tab or line end within an answer has to be escaped or it would
// split the record. The backslash is escaped too (\x5C), which keeps a literal "\x09" in an answer
// distinct from an escaped tab. An empty answer still leaves its tab: "9", "free" and nothing.
TEST(TermListLine, AnswersStayOnTheirLine) {
  EXPECT_EQ(term::ListLine(4, true, "ID QRT80,V1.01"), "4\tbound\tID QRT80,V1.01");
  EXPECT_EQ(term::ListLine(9, false, ""), "9\tfree\t");
  EXPECT_EQ(term::ListLine(12, false, "a\tb\r\nc\\d\x8E\x7F"),
            "12\tfree\ta\\x09b\\x0D\\x0Ac\\x5Cd\\x8E\\x7F");
  // A script's output is plain ASCII: UTF-8 too is written out byte by byte.
  EXPECT_EQ(term::ListLine(5, false, "V\xc3\xa4xj\xc3\xb6"), "5\tfree\tV\\xC3\\xA4xj\\xC3\\xB6");
}

class TermSession : public hfcal_testing::DriverFixture {
 protected:
  // Tests also call this between cases to start again from a fresh console, library and driver. It
  // does not clear `options` or `listing`, which keep their values from the previous run.
  void SetUp() override {
    DriverFixture::SetUp();
    gpib::ResetDriver();  // the built-in bench
  }
  // Runs the session with the options and keys; the screen as shown when the keys ran
  // out (the Manual dialogue waiting), or nullptr when the session returned.
  const console::Screen* Run(const std::vector<const char*>& args, const std::string& typed) {
    options = Parse(args);
    EXPECT_EQ(options.error, "");
    // The keys are queued before the session starts: it runs on this same thread, and a read with
    // no key left throws KeysExhausted. A ProgramEnd is not caught here and goes on to the test.
    keys().Type(typed);
    Output output;
    try {
      term::Session(options, output.file);
    } catch (const console::KeysExhausted&) {
      // This path leaves `listing` untouched, so a test that gets a screen back must not read it.
      // The pointer leads to the backend's screen, not to a copy: look at it before the next SetUp
      // or Run.
      return &keys().Shown();
    }
    listing = output.Lines();
    return nullptr;
  }
  // What the session writes for a script, in memory.
  struct Output {
    char* data = nullptr;
    std::size_t size = 0;
    // The stream keeps the addresses of `data` and `size` and updates them on a flush or close, so
    // an Output must not be copied or moved.
    std::FILE* file = open_memstream(&data, &size);
    ~Output() {
      // Close first: it may still write to the buffer, which open_memstream allocates and leaves
      // to the caller to free.
      std::fclose(file);
      std::free(data);
    }
    std::vector<std::string> Lines() {
      // Without the flush `data` and `size` need not yet show what was written.
      std::fflush(file);
      std::vector<std::string> lines;
      std::string all(data, size);
      // Takes lines that have their line end; a last piece without one is dropped. "a\n\nb" gives
      // "a" and "".
      for (std::size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(all.substr(at, end - at));
      return lines;
    }
  };
  // The address in the Manual header.
  static std::string HeaderAddress(const console::Screen* s) {
    // The last five columns of the top row, as in "=  4 " or "= 12 ". A null screen gives a text
    // that fails the comparison readably instead of a crash.
    return s ? s->RowText(1).substr(75) : "(no dialogue)";
  }
  Options options;
  std::vector<std::string> listing;
};

TEST_F(TermSession, BindsTheLowestAddressAndEndsWithEsc) {
  EXPECT_EQ(Run({}, "\x1b"), nullptr);
  EXPECT_EQ(gpib::DescriptorPad(2), 4);
  // The scan by itself leaves a positive 4 in this entry (ExpectScanFindsTheTwoListeners); after
  // the session has bound the instrument it is negative.
  EXPECT_EQ(gpib::lib.Address[1], -4);
  EXPECT_EQ(gpib::lib.Address[15], 2);
  EXPECT_EQ(gpib::TracedWrites(4), std::vector<std::string>{" "});  // the probe, no query
  EXPECT_TRUE(listing.empty());
}

TEST_F(TermSession, WhoIsBoundAndWhere) {
  // `typed` holds just the keys needed to reach the Manual dialogue, where Run then returns the
  // screen. "12y" enters 12 and confirms it, as no instrument answers there; "n " refuses and then
  // gives the key that the unchanged-address line waits for. Address 9 needs no key, since the
  // scan found an instrument.
  const struct {
    const char* name;
    std::vector<const char*> args;
    std::string typed;
    std::string header;
  } cases[] = {
      {"the lowest address", {}, "", "=  4 "},
      {"by identification", {"--id", "SIMCOUNTER"}, "", "=  9 "},
      {"moved where the scan found an instrument", {"--address", "9"}, "", "=  9 "},
      {"moved where nothing was found, confirmed", {"--address", "7"}, "y", "=  7 "},
      {"the move refused: the old address, after a key", {"--address", "7"}, "n ", "=  4 "},
      {"the operator's address", {"--address", "ask"}, "12y", "= 12 "},
      {"no address entered", {"--address", "ask"}, "\r ", "=  4 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(HeaderAddress(Run(c.args, c.typed)), c.header);
  }
}

TEST_F(TermSession, AnotherDeviceNameAndSwedish) {
  // MF is not configured on the built-in bench: the lookup ends the program.
  keys().Type(" ");
  options = Parse({"--device", "MF"});
  try {
    term::Session(options);
    // Reached only if Session returns normally, which would otherwise let the test pass without a
    // check of the status.
    ADD_FAILURE() << "the session went on";
  } catch (const console::ProgramEnd& end) {
    EXPECT_EQ(end.status, console::ExitStatus::Installation);
  }
  SetUp();
  const console::Screen* s = Run({"/sw"}, "");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->RowText(1).substr(0, 9), " AVSLUTA:");
}

// A refused move waits for a key with a line in the language of the library's messages
// (code page 437 on the screen).
TEST_F(TermSession, AnUnchangedAddressIsToldInEitherLanguage) {
  // A hex escape takes in every hex digit that follows it, so a changed text must not put 0-9 or
  // a-f straight after one; here r, n, g and a blank end them.
  const struct {
    const char* tail;
    const char* line;
  } cases[] = {
      {"", " Address unchanged - Press Any Key ..."},
      {"/sw", " Adressen of\x94r\x84ndrad - Tryck p\x86 n\x86gon tangent ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    SetUp();
    std::vector<const char*> args = {"--address", "7"};
    // An empty tail is left out, as it would otherwise be passed as an empty argument of its own.
    if (*c.tail) args.push_back(c.tail);
    const console::Screen* s = Run(args, "n");  // the move refused; no key for the wait
    ASSERT_NE(s, nullptr);
    bool shown = false;
    for (int row = 1; row <= console::kRows; ++row)
      shown = shown || s->RowText(row).find(c.line) != std::string::npos;
    EXPECT_TRUE(shown) << c.line;
  }
}

TEST_F(TermSession, ListShowsEveryListenerAndRestoresTheAddress) {
  EXPECT_EQ(Run({"--list"}, ""), nullptr);
  EXPECT_EQ(listing,
            (std::vector<std::string>{"4\tbound\tID QRT80,V1.01", "9\tfree\tID SIMCOUNTER,V2.0"}));
  // The counter at 9 was listed as well, so the descriptor must be back at the bound address
  // afterwards.
  EXPECT_EQ(gpib::DescriptorPad(2), 4);

  // Again with the counter bound: the address restored has to be the bound one, not simply the
  // lowest.
  SetUp();
  EXPECT_EQ(Run({"--list", "--id", "SIMCOUNTER"}, ""), nullptr);
  EXPECT_EQ(listing,
            (std::vector<std::string>{"4\tfree\tID QRT80,V1.01", "9\tbound\tID SIMCOUNTER,V2.0"}));
  EXPECT_EQ(gpib::DescriptorPad(2), 9);
}

TEST_F(TermSession, QueriesAndWritesGoOutInOrderAndEachReplyIsOneLine) {
  // No keys are queued, so a script that opened the dialogue would make Run return a screen
  // instead of nullptr.
  EXPECT_EQ(Run({"--write", "INIT", "--query", "ID?", "--query", "CONFIG?"}, ""), nullptr);
  EXPECT_EQ(listing, (std::vector<std::string>{"ID QRT80,V1.01", "CONFIG L73K19,C73K11,R73K19"}));
  EXPECT_EQ(gpib::TracedWrites(4), (std::vector<std::string>{" ", "INIT", "ID?", "CONFIG?"}));

  // The counter knows no RESET: the syntax check ends the script before the next query.
  SetUp();
  options = Parse({"--id", "SIMCOUNTER", "--write", "RESET", "--query", "ID?"});
  try {
    term::Session(options);
    ADD_FAILURE() << "the session went on";
  } catch (const console::ProgramEnd& end) {
    EXPECT_EQ(end.status, console::ExitStatus::ProgramError);
    EXPECT_EQ(end.reason, "syntax error in \"RESET\"");
  }
  // Had the script gone on, the last write would be "ID?".
  EXPECT_EQ(gpib::TracedWrites(9).back(), "RESET");
}

// In the dialogue a refused move carries on at the old address; a script must end instead, or its
// messages would go to the instrument at 4 and not the one asked for.
TEST_F(TermSession, AMoveThatDidNotHappenEndsAScript) {
  // Nothing at 7: the confirmation is answered "n".
  keys().Type("n");
  options = Parse({"--address", "7", "--query", "ID?"});
  try {
    term::Session(options);
    ADD_FAILURE() << "the session went on";
  } catch (const console::ProgramEnd& end) {
    EXPECT_EQ(end.status, console::ExitStatus::OperatorQuit);
  }
  // The probe alone: "ID?" was not sent to the old address.
  EXPECT_EQ(gpib::TracedWrites(4), std::vector<std::string>{" "});
}

}  // namespace
