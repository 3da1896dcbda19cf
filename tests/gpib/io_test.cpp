// Device write, read and query, the syntax check and the device-identifier guard.
#include "console/help.hpp"
#include "console/numtext.hpp"
#include "cp437.hpp"
#include "fixture.hpp"
#include "gpib/help.hpp"
#include "script_bus.hpp"

namespace gpib_testing {
namespace {

using gpib::drv;

// Tests here run on one of two buses: the simulated bench that SetUp builds, reached through kMf
// and kVordev, or a scripted bus put in by Scripted, reached through ud. Scripted resets the
// driver, so after it the bench descriptors no longer apply and a test has to use ud.
class IoTest : public GpibTest {
 protected:
  // The driver on a scripted bus whose reads answer `replies` in turn.
  ScriptBus& Scripted(std::vector<std::string> replies, int timeout = 12) {
    gpib::ResetDriver();
    // Ownership of the bus goes to UseBus; the pointer that comes back is kept only so that
    // replies can be queued, here and by the caller through the returned reference.
    auto* bus = static_cast<ScriptBus*>(gpib::UseBus(std::make_unique<ScriptBus>()));
    for (auto& r : replies) {
      bus::Result res;
      res.data = r;
      res.count = r.size();
      // Marks a message that came with its end, so the read counts as complete at the first
      // attempt.
      res.end = true;
      bus->reads.push_back(res);
    }
    ud = gpib::ibfind("VORDEV1");
    gpib::ibtmo(ud, timeout);
    // Drops the ibfind and ibtmo calls made above, so that CountCalls sees only what the test
    // itself causes.
    gpib::ClearTrace();
    return *bus;
  }
  // Stays 0, which the driver treats as an unset device, until Scripted has run.
  std::int16_t ud = 0;
};

// ---- WriteDevice ----

TEST_F(IoTest, WriteSendsTheMessageAsItStands) {
  gpib::WriteDevice(kMf, "LCAL 56: .35");
  EXPECT_EQ(gpib::TracedWrites(), std::vector<std::string>{"LCAL 56: .35"});
  // The suffix matters: .35 as a float and as a double are different numbers, and an exact
  // comparison with the double would fail.
  EXPECT_EQ(mainframe().Constant('L', 56), .35f);
  EXPECT_EQ(ScreenText(), "");
  EXPECT_EQ(Alarms(), 0u);
}

TEST_F(IoTest, WriteErrorAsksToQuitOrGoOnInEitherLanguage) {
  struct Case {
    bool swedish;
    console::Key key;
    // Only ESC ends the program. ENTER and even q count as any other key, in both languages.
    bool ends;
  };
  const Case cases[] = {
      {false, "\x1b", true}, {false, "x", false},  {false, "\r", false},
      {false, "q", false},   {true, "\x1b", true}, {true, "j", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.swedish ? "sv " : "en ") + c.key);
    // Starts each case on a fresh screen, bench and alarm count. The rows and the single alarm
    // checked below are absolute, so leftovers of the previous case would break them.
    SetUp();
    gpib::settings.Swedish = c.swedish;
    keys().Press(c.key);
    // Ends gives the exit status when the call ended the program, and nothing when the call
    // returned normally.
    auto end = Ends([] { gpib::WriteDevice(kVordev, "ID?"); });  // nobody at address 1
    EXPECT_EQ(end.has_value(), c.ends);
    if (end) {
      EXPECT_EQ(*end, console::ExitStatus::OperatorQuit);
    }
    EXPECT_EQ(Row(1), c.swedish ? " GPIB ERROR # 2 -" + Cp437(" ingen lyssnare vid sänd funktion.")
                                : " GPIB ERROR # 2 - no listener on write function.");
    EXPECT_EQ(Row(2), "");
    // The Swedish prompt is 81 columns: its last blank wraps to the next row.
    EXPECT_EQ(Row(3) + Row(4),
              c.swedish ? Cp437(" TRYCK PÅ <ESC> FÖR ATT AVBRYTA, ELLER ANNAN TANGENT FÖR ATT "
                                "FORTSÄTTA ...")
                        : " PRESS <ESC> TO QUIT OR ANY OTHER KEY TO CONTINUE ...");
    EXPECT_EQ(Alarms(), 1u);
    // The key was really taken by the prompt; otherwise a case that goes on could pass without
    // having asked at all.
    EXPECT_EQ(keys().KeysLeft(), 0u);
  }
}

TEST_F(IoTest, DebugOneEchoesEveryMessageAndChecksNothing) {
  gpib::lib.Debug = 1;
  // The mainframe rejects FOO as a syntax error, as the next test shows, yet with Debug at 1 there
  // is no status poll, so the flag stays 0.
  gpib::WriteDevice(kMf, "FOO");
  gpib::WriteDevice(kMf, "PATH OFF");
  EXPECT_EQ(ScreenText(), "FOO\nPATH OFF");
  EXPECT_EQ(CountCalls("ibrsp"), 0);
  EXPECT_EQ(gpib::lib.SyntaxFlag, 0);
}

TEST_F(IoTest, DebugTwoReportsOnlySyntaxErrorsAndGoesOn) {
  gpib::lib.Debug = 2;
  gpib::WriteDevice(kMf, "PATH OFF");
  EXPECT_EQ(ScreenText(), "");
  EXPECT_EQ(gpib::lib.SyntaxFlag, 0);
  gpib::WriteDevice(kMf, "FOO");
  // The leading line end is the empty row that debug mode puts before the message; with Debug at 0
  // it is absent.
  EXPECT_EQ(ScreenText(), "\n *** SYNTAX ERROR ***");
  EXPECT_EQ(gpib::lib.SyntaxFlag, 1);
  EXPECT_EQ(Alarms(), 1u);
  gpib::WriteDevice(kMf, "PATH OFF");
  EXPECT_EQ(gpib::lib.SyntaxFlag, 0) << "cleared by the next check";
  // One status poll for each of the three writes, the valid ones included.
  EXPECT_EQ(CountCalls("ibrsp"), 3);
}

// ---- ReadDevice ----

TEST_F(IoTest, ReadDropsOneLineFeedThenOneCarriageReturn) {
  // Each step looks only at the last byte, once, line feed first. For "abc\n\r" the last byte is
  // no line feed, so only the carriage return goes and "abc\n" stays, 4 bytes. For "abc\r\n\n" one
  // line feed goes, and the carriage return is then not last, so 5 bytes stay.
  struct Case {
    std::string reply;
    std::string text;
    int ibcnt;
    // Set where nothing is left after the endings are dropped: AskDevice then prints the query as
    // for no answer, although the read itself succeeded.
    bool queryLine;
  };
  const Case cases[] = {
      {"abc\r\n", "abc", 3, false},
      {"abc\n", "abc", 3, false},
      {"abc\r", "abc", 3, false},
      {"abc\n\r", "abc\n", 4, false},
      {"abc\r\n\n", "abc\r\n", 5, false},
      {"\r\n", "", 0, true},
      {"\n", "", 0, true},
      {"abc", "abc", 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    console::Reset();
    Scripted({c.reply});
    std::string reply = gpib::AskDevice(ud, "Q?");
    EXPECT_EQ(reply, c.text);
    // ibcnt is the length after the endings are dropped, not the number of bytes that came over
    // the bus.
    EXPECT_EQ(drv.ibcnt, c.ibcnt);
    EXPECT_EQ(Row(1), c.queryLine ? " QUERY: \"Q?\"" : "");
  }
}

TEST_F(IoTest, AReplyLongerThanTheBufferGivesItsFirst255BytesWithoutEnd) {
  sim::Setup setup = sim::DefaultSetup();
  // 299 bytes need two reads: 255 fill the buffer and 44 remain. The first read leaves END clear,
  // the sign that more is waiting; the second takes the rest and sets it.
  setup.instruments[0].id = std::string(299, 'k');
  UseBench(setup);
  std::string reply = gpib::AskDevice(kMf, "ID?");
  EXPECT_EQ(reply, std::string(255, 'k'));
  EXPECT_EQ(drv.ibcnt, 255);
  EXPECT_EQ(drv.ibsta & gpib::END, 0);
  std::string rest;
  gpib::ReadDevice(kMf, rest);
  EXPECT_EQ(rest, std::string(44, 'k'));
  EXPECT_NE(drv.ibsta & gpib::END, 0);
}

TEST_F(IoTest, ASilentDeviceGetsOneAttemptAboveCodeTenAndFiveUpToIt) {
  struct Case {
    int code;
    int attempts;
    // What settings.Timeout is set to. Cases such as code 12 with default 9 put the two on
    // opposite sides of the limit: one attempt shows that the 12 decided, where the 9 would have
    // given five.
    int libraryDefault = 12;
  };
  // The rule goes by the device's own code, not by the default set to learn it.
  for (const Case c : {Case{5, 5}, Case{10, 5}, Case{11, 1}, Case{12, 1}, Case{13, 1},
                       Case{9, 5, 9}, Case{12, 1, 9}, Case{10, 5, 13}}) {
    SCOPED_TRACE(std::to_string(c.code) + " default " + std::to_string(c.libraryDefault));
    SetUp();
    gpib::settings.Timeout = static_cast<std::int16_t>(c.libraryDefault);
    mainframe().faults().silent = true;
    gpib::ibtmo(kMf, c.code);
    gpib::ClearTrace();
    // A value left from before must not survive a failed read, or the caller would take it for an
    // answer.
    std::string reply = "old";
    gpib::ReadDevice(kMf, reply);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(CountCalls("ibrd"), c.attempts);
    // One ibtmo to learn the code, one more to put it back when it was not the default.
    EXPECT_EQ(CountCalls("ibtmo"), c.code == c.libraryDefault ? 1 : 2);
    EXPECT_EQ(gpib::DescriptorTimeout(kMf), c.code) << "the device keeps its timeout";
    if (c.attempts == 1) {
      EXPECT_EQ(drv.ibsta, -1);
    }
    EXPECT_EQ(drv.ibcnt, 0);
    EXPECT_TRUE(Shows(" READ CYCLE FAILED - OPERATION ABORTED"));
    EXPECT_EQ(Alarms(), 1u);
  }
}

TEST_F(IoTest, TheReadFailureLineInSwedish) {
  gpib::settings.Swedish = 1;
  mainframe().faults().silent = true;
  std::string reply;
  gpib::ReadDevice(kMf, reply);
  EXPECT_TRUE(Shows(Cp437(" LÄS RUTIN MISSLYCKADES - RUTINEN AVBRUTEN")));
}

TEST_F(IoTest, ASlowDeviceIsCaughtByALaterAttempt) {
  // The attempts end at 0.1, 0.2 and 0.3 s. The answer is ready at 0.25 s, so the first two time
  // out and the third gets it.
  mainframe().faults().slow = 0.25;
  gpib::ibtmo(kMf, 9);  // 100 ms per attempt
  EXPECT_EQ(gpib::AskDevice(kMf, "ID?"), "ID QRT80,V1.01");
  EXPECT_EQ(CountCalls("ibrd"), 3);
}

// The previous code comes from iberr only when the ibtmo that reported it succeeded.
TEST_F(IoTest, AFailedTimeoutCallIsNotTakenForThePreviousCode) {
  gpib::settings.Timeout = 99;  // not a code: the ibtmo fails with EARG
  mainframe().faults().silent = true;
  gpib::ibtmo(kMf, 13);
  gpib::ClearTrace();
  std::string reply;
  gpib::ReadDevice(kMf, reply);
  // EARG is 4, which is also a valid timeout code. Taking iberr for the previous code here would
  // silently leave the device on a much shorter timeout.
  EXPECT_EQ(gpib::DescriptorTimeout(kMf), 13) << "not set to the error number";
  EXPECT_EQ(CountCalls("ibtmo"), 1);
  // With the device's code unknown the read makes five attempts, although its real code, 13, would
  // have allowed one.
  EXPECT_EQ(CountCalls("ibrd"), 5);
  EXPECT_TRUE(Shows(" GPIB ERROR # 4 - invalid argument to function call."));
}

// An instrument that never signals the end of its message: each read ends in the
// timeout with the bytes that came. They are the reply, the END bit clear, and the trace
// says that it was taken without its end. Other failed reads are no reply, whatever ibcnt
// holds.
TEST_F(IoTest, BytesOfAReadThatTimedOutAreAReplyWithoutItsEnd) {
  struct Case {
    const char* name;
    bus::Outcome outcome;
    const char* reply;  // as ReadDevice gives it; "" : no reply
  } const cases[] = {
      {"timeout", bus::Outcome::Timeout, "-.35"},
      {"link failure", bus::Outcome::Error, ""},
      {"no listener", bus::Outcome::NoListener, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console::Reset();
    // Code 9 allows five attempts, so the ibrd count tells a reply taken at once from a failure
    // that was retried.
    ScriptBus& bus = Scripted({}, 9);
    bus::Result noEnd;
    noEnd.outcome = c.outcome;
    noEnd.data = "-.35\r\n";  // no EOI, and no end character the bus would know
    noEnd.count = noEnd.data.size();
    // Enough results for all five attempts. The timeout case uses only the first, since its bytes
    // are accepted without a retry.
    for (int i = 0; i < 5; ++i) bus.reads.push_back(noEnd);
    std::string reply = gpib::AskDevice(ud, "LCAL? 56");
    EXPECT_EQ(reply, c.reply);
    const bool taken = *c.reply != '\0';
    // Six bytes came; the usual dropping of line feed and carriage return leaves the 4 of "-.35".
    EXPECT_EQ(drv.ibcnt, taken ? 4 : 0);
    EXPECT_EQ(drv.ibsta & gpib::END, 0);
    EXPECT_EQ(CountCalls("ibrd"), taken ? 1 : 5);
    EXPECT_EQ(Shows(" QUERY: \"LCAL? 56\""), !taken) << ScreenText();
    EXPECT_EQ(Shows("READ CYCLE FAILED"), !taken) << ScreenText();
    // The note has to be the last trace line, so it is written after the read it describes.
    const std::vector<std::string> lines = gpib::TraceLines();
    const bool noted =
        !lines.empty() && lines.back().find(" ReadDevice ud=") != std::string::npos &&
        lines.back().find("note=\"reply taken without its end\"") != std::string::npos;
    EXPECT_EQ(noted, taken) << (lines.empty() ? "" : lines.back());
  }
  // A whole reply gets no such line.
  Scripted({" .35\n"});
  EXPECT_EQ(gpib::AskDevice(ud, "LCAL? 53"), " .35");
  EXPECT_EQ(gpib::TraceLines().back().find("ReadDevice"), std::string::npos);
}

// ---- AskDevice ----

TEST_F(IoTest, AskWritesThenReads) {
  gpib::WriteDevice(kMf, "PATH OFF");
  gpib::ClearTrace();
  EXPECT_EQ(gpib::AskDevice(kMf, "LCAL? 53"), " .35");
  // A read that succeeds at once makes no ibtmo call, and with Debug at 0 the write makes no
  // syntax check.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"ibwrt", "ibrd"}));
  EXPECT_EQ(ScreenText(), "");
}

TEST_F(IoTest, AskNamesTheQueryThatGotNoAnswer) {
  for (bool swedish : {false, true}) {
    SetUp();
    gpib::settings.Swedish = swedish;
    mainframe().faults().silent = true;
    gpib::ibtmo(kMf, 9);
    gpib::AskDevice(kMf, "CONFIG?");
    EXPECT_TRUE(Shows(swedish ? Cp437(" FRÅGA: \"CONFIG?\"") : " QUERY: \"CONFIG?\""));
  }
}

TEST_F(IoTest, AskReadsEvenWhenTheWriteFailedAndTheOperatorWentOn) {
  // Answers the write error prompt. The failed read asks nothing, so one key is enough, but it
  // sounds the second alarm.
  keys().Type("x");
  // VORDEV1 is configured with code 13, which would give a single attempt; 9 gives the five
  // counted below.
  gpib::ibtmo(kVordev, 9);  // nobody at address 1
  gpib::ClearTrace();
  EXPECT_EQ(gpib::AskDevice(kVordev, "ID?"), "");
  EXPECT_EQ(CountCalls("ibwrt"), 1);
  EXPECT_EQ(CountCalls("ibrd"), 5);
  EXPECT_EQ(keys().KeysLeft(), 0u);
  EXPECT_TRUE(Shows(" PRESS <ESC> TO QUIT OR ANY OTHER KEY TO CONTINUE ..."));
  EXPECT_TRUE(Shows(" READ CYCLE FAILED - OPERATION ABORTED\n QUERY: \"ID?\""));
  EXPECT_EQ(Alarms(), 2u);
}

TEST_F(IoTest, AskWithAnUnsetDeviceAsksTwiceAndTouchesNoBus) {
  // One confirmation for the write and one for the read: each guards its device identifier by
  // itself.
  keys().Type("yy");
  EXPECT_EQ(gpib::AskDevice(0, "ID?"), "");
  EXPECT_EQ(keys().KeysLeft(), 0u);
  EXPECT_EQ(Alarms(), 2u);
  EXPECT_TRUE(gpib::TraceEntries().empty());
}

// ---- DeviceNotDefined ----

TEST_F(IoTest, UnsetDeviceGoesOnOnlyWithTheLanguagesLetter) {
  struct Case {
    bool swedish;
    console::Key key;
    // Either case of the letter will do, but only in the current language: Y ends a Swedish
    // session and j an English one.
    bool goesOn;
  };
  const Case cases[] = {
      {false, "Y", true},   {false, "y", true},     {false, "j", false},
      {false, "\r", false},  // ENTER is no confirmation
      {false, "n", false},  {false, "\x1b", false}, {true, "J", true},
      {true, "j", true},    {true, "Y", false},     {true, "\r", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.swedish ? "sv " : "en ") + c.key);
    SetUp();
    gpib::settings.Swedish = c.swedish;
    keys().Press(c.key);
    // Neither of the values the guard returns, so a 1 below must come from the call.
    std::int16_t result = -9;
    auto end = Ends([&] { result = gpib::DeviceNotDefined(0); });
    if (c.goesOn) {
      EXPECT_FALSE(end.has_value());
      EXPECT_EQ(result, 1);
    } else {
      ASSERT_TRUE(end.has_value());
      EXPECT_EQ(*end, console::ExitStatus::ProgramError);
    }
    EXPECT_EQ(Row(1), "");
    EXPECT_EQ(Row(2), c.swedish ? Cp437(" PROGRAM FEL - INSTRUMENT/ADRESS VARIABEL EJ DEFINIERAD !")
                                : " PROGRAM ERROR - DEVICE IDENTIFIER VARABLE NOT DEFINED !");
    EXPECT_EQ(Row(3), c.swedish ? Cp437(" TRYCK PÅ <J> FÖR ATT FORTSÄTTA - ANNAN TANGENT FÖR ATT "
                                        "SLUTA ...")
                                : " PRESS <Y> TO CONTINUE - ANY OTHER KEY TO QUIT ...");
    EXPECT_EQ(Alarms(), 1u);
  }
}

TEST_F(IoTest, ADefinedDeviceNeedsNoAnswer) {
  // 0 means defined; 1 means undefined but the operator chose to go on. Every value above 0
  // passes, up to the largest 16-bit one, whether or not such a descriptor is open.
  EXPECT_EQ(gpib::DeviceNotDefined(1), 0);
  EXPECT_EQ(gpib::DeviceNotDefined(32767), 0);
  EXPECT_EQ(ScreenText(), "");
  keys().Type("y");
  EXPECT_EQ(gpib::DeviceNotDefined(-3), 1) << "negative is not defined either";
}

// ---- CheckSyntax ----

TEST_F(IoTest, OnlyStatusBytes61And71AreSyntaxErrors) {
  // The byte is compared as a whole, with only bit 0x10 free. 0x60 lacks the lowest bit, and 0xE1
  // has all the bits of 0x61 plus 0x80; neither is an error.
  struct Case {
    std::uint8_t status;
    bool error;
  };
  for (const Case c : {Case{0x61, true}, Case{0x71, true}, Case{0x41, false}, Case{0x60, false},
                       Case{0x00, false}, Case{0x10, false}, Case{0xE1, false}}) {
    SCOPED_TRACE(static_cast<int>(c.status));
    SetUp();
    mainframe().QueueStatus(c.status);
    // Set beforehand, so that the cases without an error show that the check clears the flag and
    // does not merely leave it alone.
    gpib::lib.SyntaxFlag = 1;
    gpib::CheckSyntax(kMf, "X");
    EXPECT_EQ(gpib::lib.SyntaxFlag, c.error ? 1 : 0);
    EXPECT_EQ(ScreenText(), c.error ? " *** SYNTAX ERROR ***" : "");
    EXPECT_EQ(Alarms(), c.error ? 1u : 0u);
  }
}

TEST_F(IoTest, SyntaxCheckWaitsTwiceInDebugModeAndFourTimesOtherwise) {
  for (int debug : {0, 2}) {
    SCOPED_TRACE(debug);
    SetUp();
    gpib::lib.Debug = static_cast<std::int16_t>(debug);
    // Differs from the library default of 12, so that the check at the end can tell the default
    // from the device's own code.
    gpib::ibtmo(kMf, 13);
    gpib::ClearTrace();
    double start = console::Now();
    gpib::CheckSyntax(kMf, "PATH OFF");
    std::vector<std::string> expected = {"ibtmo", "ibwait", "ibwait"};
    if (debug == 0) expected.insert(expected.end(), {"ibwait", "ibwait"});
    expected.insert(expected.end(), {"ibrsp", "ibtmo"});
    EXPECT_EQ(Calls(), expected);
    EXPECT_EQ(gpib::TraceEntries().front().arg, "tmo=9");
    // The check runs at code 9, 100 ms, and nothing requests service, so each wait takes its full
    // time: four make 0.4 s, two make 0.2 s.
    EXPECT_NEAR(console::Now() - start, debug == 0 ? 0.4 : 0.2, 1e-6);
    EXPECT_EQ(gpib::DescriptorTimeout(kMf), 12) << "left at the library default";
  }
}

TEST_F(IoTest, SyntaxErrorInSwedishAndWithoutTheEmptyLineOutsideDebugMode) {
  gpib::settings.Swedish = 1;
  mainframe().QueueStatus(0x71);
  gpib::CheckSyntax(kMf, "X");
  EXPECT_EQ(ScreenText(), " *** SYNTAX FEL ***");
}

TEST_F(IoTest, DebugOneStopsTheProgramAtASyntaxError) {
  for (bool swedish : {false, true}) {
    SCOPED_TRACE(swedish ? "sv" : "en");
    SetUp();
    gpib::settings.Swedish = swedish;
    gpib::lib.Debug = 1;
    mainframe().QueueStatus(0x61);
    // Called directly because WriteDevice makes no check with Debug at 1.
    auto end = Ends([] { gpib::CheckSyntax(kMf, "FOO"); });
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, console::ExitStatus::ProgramError);
    EXPECT_EQ(ScreenText(), swedish ? "\n *** SYNTAX FEL ***\n-> FOO\n PROGRAMMET STOPPAT"
                                    : "\n *** SYNTAX ERROR ***\n-> FOO\nPROGRAM STOPPED");
    EXPECT_EQ(gpib::DescriptorTimeout(kMf), 12) << "the timeout is put back before the end";
  }
}

// ---- Help mode ----

TEST_F(IoTest, InHelpModeEachRoutineOnlyPrintsItsDescription) {
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  // Shared by all cases and compared once at the end: ReadDevice clears its argument in normal
  // use, but in help mode must not touch it.
  std::string rd = "keep";
  const Case cases[] = {
      {"WriteDevice", [] { gpib::WriteDevice(kMf, "INIT"); }},
      {"ReadDevice", [&] { gpib::ReadDevice(kMf, rd); }},
      {"AskDevice$", [] { EXPECT_EQ(gpib::AskDevice(kMf, "ID?"), ""); }},
      {"CheckSyntax", [] { gpib::CheckSyntax(kMf, "X"); }},
      {"DeviceNotDefined", [] { EXPECT_EQ(gpib::DeviceNotDefined(0), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    console::help.GpibHelpMode = 1;
    // A value that no check sets, so either clearing or setting the flag would show.
    gpib::lib.SyntaxFlag = 7;
    c.call();
    // Exactly the description: a one-page text with nothing printed around it.
    std::string described;
    for (const std::string_view line : gpib::FindDescription(c.name)->page1)
      described += std::string(line) + '\n';
    // ScreenText drops line ends at the end of the screen, so the last one added here has to go
    // too.
    described.pop_back();
    EXPECT_EQ(ScreenText(), described);
    EXPECT_TRUE(gpib::TraceEntries().empty());
    EXPECT_EQ(gpib::lib.SyntaxFlag, 7);
  }
  EXPECT_EQ(rd, "keep");
}

}  // namespace
}  // namespace gpib_testing
