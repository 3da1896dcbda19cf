// The manual terminal: the message prompt, editing the last message, "??", replies laid
// out and paged, the header, and the ways out of a reply that does not end.
#include <csignal>

#include "console/routines.hpp"
#include "console/signals.hpp"
#include "cp437.hpp"
#include "fixture.hpp"
#include "script_bus.hpp"

namespace gpib_testing {
namespace {

using gpib::drv;
using gpib::lib;

const std::string kEsc(1, 27), kEnter(1, 13), kCtrlL(1, 12);
// The message prompt as it waits: the blinking input cursor behind it.
const std::string kPrompt = " MESSAGE >>> \xB1";
const console::Key kLeft = console::Extended(console::scan::kLeft);

// A 200-character text: "0123456789" twenty times, so every line's start is known.
std::string Digits(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('0' + i % 10);
  return text;
}

class ManualTest : public GpibTest {
 protected:
  void SetUp() override {
    GpibTest::SetUp();
    BindMainframe();
    // The bench's note (TheSimulatedBenchIsToldOnceAboveTheFirstPrompt) stays off the
    // rows these tests lay out.
    lib.simulatedBenchTold = true;
  }
  // The table of a scan that found 4 and 9, the mainframe at 4 bound to MF.
  static void BindMainframe() {
    auto& A = lib.Address;
    A[0] = 2;
    A[-1] = 4;
    A[-2] = 9;
    A[1] = -4;
    A[2] = 9;
    A[15] = kMf;
  }
  // Types each text followed by ENTER (a key given as is when it is an extended key).
  void Type(const std::vector<console::Key>& typed) {
    for (const auto& k : typed) {
      if (k.size() == 2 && k[0] == '\0')
        keys().Press(k);
      else
        keys().Type(k);
    }
  }
  // Runs Manual on DEV until the keys run out: the screen as the operator saw it then.
  const console::Screen& RunUntilKeysEnd(std::int16_t DEV = kMf) {
    EXPECT_THROW(gpib::Manual(DEV), console::KeysExhausted);
    return keys().Shown();
  }
  static std::string RowOf(const console::Screen& s, int row) {
    std::string text = s.RowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // Rows 1..25 as shown, trailing blanks removed, joined by line ends.
  static std::string Text(const console::Screen& s) {
    std::string text;
    for (int row = 1; row <= console::kRows; ++row) text += RowOf(s, row) + '\n';
    return text;
  }
  // The first row (from 3) that starts with `prefix`, 0 when none.
  static int RowStarting(const console::Screen& s, std::string_view prefix) {
    for (int row = 3; row <= console::kRows; ++row)
      if (s.RowText(row).starts_with(prefix)) return row;
    return 0;
  }
  // An instrument at 5 whose answer to "ID?" is `reply`, reached through VORDEV1.
  void TalkerAt5(const std::string& reply) {
    sim::Setup setup = sim::DefaultSetup();
    setup.instruments.push_back(sim::OtherInstrument(5, reply));
    UseBench(setup);
    gpib::ibpad(kVordev, 5);
    gpib::ClearTrace();
  }
};

TEST_F(ManualTest, HeaderFillsRowOneInBothLanguages) {
  const struct {
    bool swedish;
    std::string row;
  } cases[] = {
      {false, " QUIT: <ESC>, <ENTER>: EDIT, CLEAR SCREEN: <CTRL>+<L>.        GPIB ADDRESS =  4 "},
      {true,
       Cp437(" AVSLUTA: <ESC>, ÄNDRA: <ENTER>, SUDDA SKÄRMEN: <CTRL>+<L>.    GPIB ADRESS =  4 ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.swedish ? "sv" : "en");
    SetUp();
    gpib::settings.Swedish = c.swedish;
    const console::Screen& s = RunUntilKeysEnd();
    EXPECT_EQ(s.RowText(1), c.row);
    for (int col = 1; col <= console::kCols; ++col)
      ASSERT_EQ(s.At(1, col).fg * 8 + s.At(1, col).bg, 0 * 8 + 7) << "column " << col;
    EXPECT_EQ(RowOf(s, 2), "");
    // The prompt and the blinking input cursor behind it.
    EXPECT_EQ(RowOf(s, 3), Cp437(c.swedish ? " MEDDELANDE >>> " : " MESSAGE >>> ") + "\xB1");
    EXPECT_EQ(s.ViewTop(), 3);
    EXPECT_EQ(s.ViewBottom(), 24);
  }
}

// The instrument is on the simulated bench: the operator is told so above the first prompt,
// in the chosen language, and a second terminal in the same run says it no more.
TEST_F(ManualTest, TheSimulatedBenchIsToldOnceAboveTheFirstPrompt) {
  for (const bool swedish : {false, true}) {
    SCOPED_TRACE(swedish ? "sv" : "en");
    SetUp();
    lib.simulatedBenchTold = false;
    gpib::settings.Swedish = swedish;
    const console::Screen& s = RunUntilKeysEnd();
    EXPECT_EQ(RowOf(s, 3), Cp437(swedish ? " SIMULERAD TESTBÄNK - INGET INSTRUMENT ÄR ANSLUTET"
                                         : " SIMULATED BENCH - NO INSTRUMENT IS CONNECTED"));
    EXPECT_EQ(RowOf(s, 4), Cp437(swedish ? " MEDDELANDE >>> " : " MESSAGE >>> ") + "\xB1");
    const console::Screen& again = RunUntilKeysEnd();
    EXPECT_EQ(RowOf(again, 3), Cp437(swedish ? " MEDDELANDE >>> " : " MESSAGE >>> ") + "\xB1");
  }
}

TEST_F(ManualTest, HeaderOfADescriptorWithoutAnEntryShowsAMarker) {
  auto headerEnd = [&](std::int16_t DEV) {
    const console::Screen& s = RunUntilKeysEnd(DEV);
    return s.RowText(1).substr(75);
  };
  EXPECT_EQ(headerEnd(kMf), "=  4 ");
  SetUp();
  EXPECT_EQ(headerEnd(kVordev), "= -- ");  // bound to nothing
  // An entry whose descriptor element holds DEV but which is not bound is no entry.
  SetUp();
  lib.Address[2 + 14] = kVordev;
  EXPECT_EQ(headerEnd(kVordev), "= -- ");
  // Entries past the count are not looked at.
  SetUp();
  lib.Address[3] = -12;
  lib.Address[17] = kVordev;
  EXPECT_EQ(headerEnd(kVordev), "= -- ");
}

TEST_F(ManualTest, FirstEnterOffersIdForEditingAndSendsIt) {
  Type({kEnter});
  const console::Screen& s = RunUntilKeysEnd();
  EXPECT_EQ(RowOf(s, 3), " EDIT >>> ID?");
  EXPECT_EQ(RowOf(s, 4), std::string(13, ' ') + "^");

  SetUp();
  Type({kEnter, kEnter});
  const console::Screen& sent = RunUntilKeysEnd();
  EXPECT_EQ(gpib::TracedWrites(4), std::vector<std::string>{"ID?"});
  EXPECT_NE(RowStarting(sent, " REPLY: ID QRT80,V1.01"), 0) << Text(sent);
  EXPECT_EQ(lib.LastMessage, "ID?");
}

TEST_F(ManualTest, EditedMessageIsSentAndEscKeepsTheOldOne) {
  lib.LastMessage = "ID?";
  // ENTER, Left, "x", ENTER: "IDx?" is sent.
  Type({kEnter, kLeft, "x", kEnter});
  RunUntilKeysEnd();
  EXPECT_EQ(gpib::TracedWrites(4), std::vector<std::string>{"IDx?"});
  EXPECT_EQ(lib.LastMessage, "IDx?");

  // ESC in the editor sends nothing and keeps the message as it was.
  SetUp();
  lib.LastMessage = "ID?";
  Type({kEnter, "zz", kEsc});
  const console::Screen& s = RunUntilKeysEnd();
  EXPECT_TRUE(gpib::TracedWrites(4).empty());
  EXPECT_EQ(lib.LastMessage, "ID?");
  EXPECT_NE(RowStarting(s, " MESSAGE >>>"), 0);
}

TEST_F(ManualTest, MessagesQueriesAndTheDoubleQuestionMark) {
  const struct {
    const char* name;
    std::string typed;
    std::string sent;
    bool reply;
  } cases[] = {
      {"a query", "ID?", "ID?", true},
      {"a command shows no reply", "PATH OFF", "PATH OFF", false},
      {"the first ?? is not sent", "??ID?", "ID?", true},
      {"only the first ?? goes", "ID??Q??", "IDQ??", false},  // not understood
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Type({c.typed, kEnter});
    const console::Screen& s = RunUntilKeysEnd();
    EXPECT_EQ(gpib::TracedWrites(4), std::vector<std::string>{c.sent});
    EXPECT_EQ(lib.LastMessage, c.typed);  // kept with its "??" for the next edit
    EXPECT_EQ(RowStarting(s, " REPLY: ") != 0, c.reply) << Text(s);
  }
  // The pair comes back in the editor.
  SetUp();
  Type({"??ID?", kEnter, kEnter});
  const console::Screen& s = RunUntilKeysEnd();
  EXPECT_NE(RowStarting(s, " EDIT >>> ??ID?"), 0) << Text(s);
}

TEST_F(ManualTest, DoubleQuestionMarkMakesAQueryOfATextWithoutOne) {
  auto* bus = static_cast<ScriptBus*>(gpib::UseBus(std::make_unique<ScriptBus>()));
  bus::Result reply;
  reply.data = "42\n";
  reply.count = reply.data.size();
  reply.end = true;
  bus->reads.push_back(reply);
  gpib::ClearTrace();
  Type({"READ??", kEnter});
  const console::Screen& s = RunUntilKeysEnd();
  EXPECT_EQ(gpib::TracedWrites(4), std::vector<std::string>{"READ"});
  EXPECT_EQ(RowOf(s, 4), " REPLY: 42") << Text(s);
}

TEST_F(ManualTest, ACommandIsFollowedByAnEmptyLineAndTheNextPrompt) {
  Type({"PATH OFF", kEnter});
  const console::Screen& s = RunUntilKeysEnd();
  EXPECT_EQ(RowOf(s, 3), " MESSAGE >>> PATH OFF");
  EXPECT_EQ(RowOf(s, 4), "");
  EXPECT_EQ(RowOf(s, 5), kPrompt);
  EXPECT_FALSE(mainframe().pathOn());
}

TEST_F(ManualTest, ASyntaxErrorIsReportedAndNoReplyIsRead) {
  Type({"NONSENSE?", kEnter});
  const console::Screen& s = RunUntilKeysEnd();
  EXPECT_NE(RowStarting(s, " *** SYNTAX ERROR ***"), 0) << Text(s);
  EXPECT_EQ(RowStarting(s, " REPLY: "), 0);
  EXPECT_EQ(CountCalls("ibrd"), 0);
  EXPECT_EQ(CountCalls("ibwait"), 4);  // the syntax check waits four times
}

TEST_F(ManualTest, ASilentInstrumentIsReportedAndTheDialogueGoesOn) {
  bench().At(9)->faults().silent = true;
  gpib::ibpad(kVordev, 9);
  Type({"ID?", kEnter});
  const console::Screen& s = RunUntilKeysEnd(kVordev);
  const int failed = RowStarting(s, " READ CYCLE FAILED - OPERATION ABORTED");
  EXPECT_NE(failed, 0) << Text(s);
  EXPECT_NE(RowStarting(s, " MESSAGE >>>"), 0);
  EXPECT_EQ(RowOf(s, failed + 2), kPrompt) << Text(s);
}

TEST_F(ManualTest, ReplyOf200CharactersIsLaidOutAt79Columns) {
  const std::string reply = Digits(200);
  const struct {
    bool swedish;
    std::string prompt;
    std::size_t first;
  } cases[] = {{false, " REPLY: ", 71}, {true, " SVAR: ", 72}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    SetUp();
    gpib::settings.Swedish = c.swedish;
    TalkerAt5(reply);
    Type({"ID?", kEnter});
    const console::Screen& s = RunUntilKeysEnd(kVordev);
    const int row = RowStarting(s, c.prompt);
    ASSERT_NE(row, 0) << Text(s);
    EXPECT_EQ(RowOf(s, row), c.prompt + reply.substr(0, c.first));
    EXPECT_EQ(RowOf(s, row).size(), 79u);
    EXPECT_EQ(RowOf(s, row + 1), " " + reply.substr(c.first, 78));
    EXPECT_EQ(RowOf(s, row + 2), " " + reply.substr(c.first + 78));
    EXPECT_EQ(RowOf(s, row + 3), "");
    EXPECT_EQ(RowOf(s, row + 4), Cp437(c.swedish ? " MEDDELANDE >>> " : " MESSAGE >>> ") + "\xB1");
  }
}

TEST_F(ManualTest, MorePromptAfter1404Characters) {
  // 18 full lines fill a page; the 19th line waits for a key.
  const std::string reply = Digits(1404 + 100);
  TalkerAt5(reply);
  Type({"ID?", kEnter});
  const console::Screen& s = RunUntilKeysEnd(kVordev);
  // The prompt's 7 columns count: 71 + 17 x 78 = 1397 characters of reply on the page.
  EXPECT_EQ(RowOf(s, 4), " REPLY: " + reply.substr(0, 71)) << Text(s);
  EXPECT_EQ(RowOf(s, 21), " " + reply.substr(1319, 78));
  EXPECT_EQ(RowOf(s, 22), "");
  EXPECT_EQ(RowOf(s, 23), " >>> PRESS ANY KEY FOR MORE ...");

  // A key goes on: the prompt line is taken by the next line of the reply, with nothing
  // of the prompt left behind.
  SetUp();
  TalkerAt5(reply);
  Type({"ID?", kEnter, " "});
  const console::Screen& more = RunUntilKeysEnd(kVordev);
  const std::string text = Text(more);
  EXPECT_EQ(text.find("PRESS ANY KEY"), std::string::npos) << text;
  EXPECT_NE(
      text.find(" " + reply.substr(1397, 78) + "\n " + reply.substr(1475) + "\n\n MESSAGE >>>"),
      std::string::npos)
      << text;
  EXPECT_EQ(CountCalls("ibrd"), 6);  // 1504 bytes and the line end in reads of 255

  // A short last line wipes the whole prompt.
  SetUp();
  TalkerAt5(Digits(1397 + 10));
  Type({"ID?", kEnter, " "});
  const std::string shortLast = Text(RunUntilKeysEnd(kVordev));
  EXPECT_EQ(shortLast.find("MORE"), std::string::npos) << shortLast;
  EXPECT_NE(shortLast.find("\n " + Digits(1407).substr(1397) + "\n"), std::string::npos)
      << shortLast;

  // CTRL+L at the prompt goes on below it.
  SetUp();
  TalkerAt5(reply);
  Type({"ID?", kEnter, kCtrlL});
  const std::string kept = Text(RunUntilKeysEnd(kVordev));
  EXPECT_NE(kept.find(" >>> PRESS ANY KEY FOR MORE ...\n\n " + reply.substr(1397, 78)),
            std::string::npos)
      << kept;
}

TEST_F(ManualTest, EscAtTheMorePromptLeavesTheReply) {
  TalkerAt5(Digits(3000));
  Type({"ID?", kEnter, kEsc});
  const console::Screen& s = RunUntilKeysEnd(kVordev);
  EXPECT_EQ(CountCalls("ibrd"), 6);  // nothing read after the key
  EXPECT_NE(RowStarting(s, " MESSAGE >>>"), 0);
  EXPECT_EQ(RowOf(s, 24), kPrompt) << Text(s);
}

// An instrument that talks for ever: every read gives a full buffer, never the end.
class EndlessTalker : public ScriptBus {
 public:
  std::function<void(int)> onRead;  // called with the number of reads so far
  bus::Result Read(int, std::size_t maxBytes, const base::Deadline&) override {
    ++readCalls;
    if (onRead) onRead(readCalls);
    bus::Result r;
    r.data = std::string(maxBytes, 'A');
    r.count = maxBytes;
    return r;
  }
};

TEST_F(ManualTest, AReplyThatNeverEndsCanBeLeftWithEscOrCtrlC) {
  auto start = [&] {
    auto* bus = static_cast<EndlessTalker*>(gpib::UseBus(std::make_unique<EndlessTalker>()));
    gpib::ClearTrace();
    return bus;
  };
  EndlessTalker* bus = start();
  // Three pages, then ESC; then ESC ends the dialogue.
  Type({"TALK?", kEnter, " ", " ", kEsc, kEsc});
  gpib::Manual(kMf);
  EXPECT_EQ(keys().KeysLeft(), 0u);
  EXPECT_LT(bus->readCalls, 20);

  // Ctrl-C during the reads ends the program, without a key.
  SetUp();
  bus = start();
  console::signals::Install();
  bus->onRead = [](int reads) {
    if (reads == 3) std::raise(SIGINT);
  };
  Type({"TALK?", kEnter});
  const auto end = Ends([] { gpib::Manual(kMf); });
  console::signals::Uninstall();
  console::signals::Install();  // forgets the signal for the tests that follow
  console::signals::Uninstall();
  EXPECT_EQ(end, console::ExitStatus::Interrupted);
  EXPECT_EQ(bus->readCalls, 3);
}

TEST_F(ManualTest, CtrlLClearsTheScrollingAreaOnly) {
  Type({"PATH OFF", kEnter, kCtrlL});
  const console::Screen& s = RunUntilKeysEnd();
  EXPECT_EQ(s.RowText(1).substr(0, 6), " QUIT:");
  EXPECT_EQ(RowOf(s, 3), kPrompt);
  EXPECT_EQ(RowOf(s, 4), "");
}

TEST_F(ManualTest, EscEndsWithTheWholeScreenClearedAndDebugZero) {
  lib.Debug = 2;
  Type({"ID?", kEnter, kEsc});
  gpib::Manual(kMf);
  EXPECT_EQ(lib.Debug, 0);
  EXPECT_EQ(ScreenText(), "");
  EXPECT_EQ(console::State().screen.ViewTop(), 1);
  EXPECT_EQ(console::State().screen.ViewBottom(), 25);
  EXPECT_EQ(lib.LastMessage, "ID?");
}

TEST_F(ManualTest, ALongMessageStaysInsideTheScreen) {
  // A message longer than the line is edited through the window; the header and row 25
  // stay as they were, and the whole message is sent.
  lib.LastMessage = "ID?" + std::string(150, 'x');
  Type({kEnter, console::Extended(console::scan::kHome), console::Extended(console::scan::kDel),
        kEnter});
  const console::Screen& s = RunUntilKeysEnd();
  EXPECT_EQ(s.RowText(1).substr(0, 6), " QUIT:");
  EXPECT_EQ(RowOf(s, 25), "");
  EXPECT_EQ(gpib::TracedWrites(4), std::vector<std::string>{"D?" + std::string(150, 'x')});
}

TEST_F(ManualTest, AnUndefinedDeviceAsksFirst) {
  keys().Type("y");
  gpib::Manual(0);
  EXPECT_TRUE(Shows(" PROGRAM ERROR - DEVICE IDENTIFIER VARABLE NOT DEFINED !"));
  EXPECT_TRUE(gpib::TraceEntries().empty());
  EXPECT_TRUE(lib.LastMessage.empty());  // returned before anything else
}

TEST_F(ManualTest, HelpModeOnlyDescribes) {
  console::help.GpibHelpMode = 1;
  lib.Debug = 2;
  gpib::Manual(kMf);  // no key is read: the script is empty and nothing throws
  EXPECT_EQ(Row(1), " DEV% - version 3.5");  // its own description, no header
  EXPECT_EQ(lib.Debug, 2);
  EXPECT_TRUE(lib.LastMessage.empty());
  EXPECT_TRUE(gpib::TraceEntries().empty());
  EXPECT_EQ(console::State().screen.ViewTop(), 1);
}

}  // namespace
}  // namespace gpib_testing
