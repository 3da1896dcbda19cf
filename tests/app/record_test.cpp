/*
 * Runs adjustments against a simulated mainframe and checks the CSV record they leave, plus the
 * configuration and command-line options that choose it. The usual path is Bench for the
 * mainframe, OpenRecord for the file, Press to queue the keys, Run to consume them, then
 * CloseRecord before the lines are parsed back. The open record is state shared through
 * app::record, so its order against Run matters. Failures are produced by real means: a file lock,
 * a read-only file, and /dev/full put under the record's descriptor, with the bus messages showing
 * what was still written.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "console/numtext.hpp"
#include "record_fixture.hpp"

namespace app_testing {
namespace {

using app::Column;
using console::ExitStatus;

// Holds the operator session and the mainframe setup that the record tests share. Adjust queues
// its keys and returns; nothing reaches the bus until the test calls Run, so the record must be
// opened before that.
class RecordTest : public RecordFixture {
 protected:
  // Left, channel 1, 1 mV/div read; Hi one step down written twice; 2 mV/div read and
  // written as shown; Back to DOS.
  void Adjust() {
    Press({Enter(), Right(), Enter(), Right(), Enter()});
    // The menus show .35 for a held .3725, so one step down selects .45. The first Enter writes it
    // and the second writes the same value again, which makes two write lines follow a single
    // read.
    Press({Down(), Enter(), Enter()});
    // Two steps left return to the list of settings, where Down moves from 1 to 2 mV/div. The
    // first Enter reads constant 54 and the second writes it back unchanged.
    Press({Left(), Left(), Down(), Enter(), Enter()});
    Press({Right(), Right(), Enter()});
  }
  static sim::Setup WithL53(float value) {
    sim::Setup setup = sim::DefaultSetup();
    // Index 0 of the constants is the left compartment: the tests read this value back as constant
    // 53 of 'L'. A value such as .3725 has more digits than the menus show, so a rounded as-found
    // value would be noticed.
    setup.instruments[0].constants[0][53] = value;
    return setup;
  }
};

TEST(RecordCsv, FieldsSurviveQuotingAndParsing) {
  const std::vector<std::string> fields = {"plain", " .3725",        "-.35",
                                           "a,b",   "say \"hi\"",    "two\r\nlines",
                                           "",      "\x01\x07 bell", "L:73K19 C:"};
  // The nine samples go in consecutive columns from kAnswer on. std::copy checks no bounds, so at
  // least nine columns must remain from there to kColumns if the columns are ever rearranged.
  std::vector<std::string> line(app::kColumns);
  std::copy(fields.begin(), fields.end(), line.begin() + app::kAnswer);
  line[app::kRun] = "1";
  line[app::kEvent] = "run";
  const std::string text = app::RecordHeaderRow() + "\r\n" + app::CsvLine(line);
  EXPECT_NE(text.find(",\" .3725\","), std::string::npos) << "a leading blank is kept visible";
  EXPECT_NE(text.find(",\"say \"\"hi\"\"\","), std::string::npos);
  const auto lines = app::ParseRecord(text, "r.csv");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].fields, line);
  EXPECT_EQ(lines[0].line, 2);
}

TEST_F(RecordTest, ARunRecordsItsHeaderEveryReadAndEveryWriteWithTheAsFoundValue) {
  Bench(WithL53(.3725f));
  const std::string path = Path("record.csv");
  app::OpenRecord(path);
  Adjust();
  ASSERT_EQ(Run().status, ExitStatus::Ok) << ScreenText();
  app::CloseRecord();

  const std::string text = Read(path);
  EXPECT_EQ(text.substr(0, text.find("\r\n")), app::RecordHeaderRow());
  const auto lines = Lines(path);
  ASSERT_FALSE(lines.empty());
  const app::RecordLine& head = lines[0];
  EXPECT_EQ(head[app::kEvent], "run");
  EXPECT_EQ(head[app::kRun], "1");
  EXPECT_TRUE(
      std::regex_match(head[app::kTime], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << head[app::kTime];
  EXPECT_FALSE(head[app::kHost].empty());
  EXPECT_FALSE(head[app::kUser].empty());
  EXPECT_EQ(head[app::kVersion], "1.01");
  EXPECT_EQ(head[app::kInterface], "sim");
  EXPECT_EQ(head[app::kAddress], "4");
  EXPECT_EQ(head[app::kIdentification], "ID QRT80,V1.01");
  EXPECT_EQ(head[app::kPlugins], "L:73K19 C:73K11 R:73K19");

  // Taken from the mainframe so that the test does not depend on the default setup's value. Asking
  // after the run is sound because the run wrote 54 back as it was shown.
  const std::string l54 = console::NumText(*mainframe().Constant('L', 54));
  struct Want {
    const char* event;
    const char* constant;
    // In the order answer, value, as-found, sent. For 53 the answer is " .3725" and the menus'
    // value " .35"; both writes must carry " .3725" as found, since taking the shown value would
    // lose two digits and taking the first write's .45 would lose the original.
    std::string answer, value, asFound, sent;
  } const wanted[] = {
      {"read", "56", " .7", " .7", "", ""},  // the write test
      {"write", "56", "", " .7", " .7", "LCAL 56: .7"},
      {"read", "53", " .3725", " .35", "", ""},  // more digits than the menus show
      {"write", "53", "", " .45", " .3725", "LCAL 53: .45"},
      {"write", "53", "", " .45", " .3725", "LCAL 53: .45"},  // the last good read
      {"read", "54", l54, l54, "", ""},
      {"write", "54", "", l54, l54, "LCAL 54:" + l54},
  };
  // One line more than wanted, for the run's header. It has to be an assertion that stops the
  // test, because the loop below indexes lines[i + 1] without a check.
  ASSERT_EQ(lines.size(), std::size(wanted) + 1) << text;
  for (std::size_t i = 0; i < std::size(wanted); ++i) {
    const Want& w = wanted[i];
    const app::RecordLine& line = lines[i + 1];
    SCOPED_TRACE("line " + std::to_string(line.line));
    EXPECT_EQ(line[app::kRun], "1");
    EXPECT_EQ(line[app::kEvent], w.event);
    EXPECT_EQ(line[app::kCompartment], "L");
    EXPECT_EQ(line[app::kChannel], "1");
    EXPECT_EQ(line[app::kConstant], w.constant);
    // Constant 56 belongs to the write test, which is made for no deflection setting, so its field
    // stays empty. 53 goes with 1 mV/div (.001) and 54 with 2 mV/div (.002).
    EXPECT_EQ(line[app::kSetting], std::string(w.constant) == "56"   ? ""
                                   : std::string(w.constant) == "53" ? ".001"
                                                                     : ".002");
    EXPECT_EQ(line[app::kAnswer], w.answer);
    EXPECT_EQ(line[app::kValue], w.value);
    EXPECT_EQ(line[app::kAsFound], w.asFound);
    EXPECT_EQ(line[app::kSent], w.sent);
    EXPECT_EQ(line[app::kVerdict], "");
  }

  // A second run appends to the same file under the next number.
  Bench(WithL53(.3725f));
  app::OpenRecord(path);
  // This session reads 1 mV/div and leaves without choosing a Hi value.
  Press({Enter(), Right(), Enter(), Right(), Enter(), Right(), Right(), Enter()});
  ASSERT_EQ(Run().status, ExitStatus::Ok);
  app::CloseRecord();
  const auto again = Lines(path);
  ASSERT_GT(again.size(), lines.size());
  // The old line count is the index of the first appended line, which must be the new run's header
  // and not a second header row.
  EXPECT_EQ(again[lines.size()][app::kEvent], "run");
  EXPECT_EQ(again.back()[app::kRun], "2");
}

// A write the bus had to send again after the adapter restarted around it: the operator
// is told which one and where else it may have gone, the alarm sounds, the record holds
// it (after the run's header also when it came during start-up), and standard error says
// it again at the end.
TEST_F(RecordTest, AWriteSentAgainIsToldAlarmedAndRecorded) {
  // One case is a constant's write with a known power-on address, the other a start-up INIT with
  // an unknown one (-1). They differ in the note, in whether a constant is recorded, and in the
  // line the event follows.
  const struct {
    std::string data;
    std::string constant;  // recorded for a constant's write
    int adapterPad;
    std::string note;   // its second line on the screen
    std::string after;  // the event the resent line follows in the record
  } cases[] = {
      {"LCAL 53: .45", "53", 9,
       " THE INSTRUMENT AT THE ADAPTER'S POWER-ON ADDRESS 9 MAY HAVE RECEIVED IT", "write"},
      {"INIT", "", -1,
       " ANOTHER INSTRUMENT MAY HAVE RECEIVED IT (THE ADAPTER DID NOT SAY ITS ADDRESS)", "run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    Bench(WithL53(.3725f));
    bus().resendAfter = bus::ResentWrite{c.data, -1, c.adapterPad, true};
    std::string screen;  // as the last message before the shut-down's INIT left it
    bool shutDown = false;
    // INIT is sent both at start-up and at shut-down. The flag turns true once the 1 mV/div
    // setting has gone out, so the start-up INIT takes no copy of the screen and the later one
    // does, before the screen is lost.
    bus().onWrite = [&](std::string_view data) {
      if (data == "INIT" && shutDown) screen = ScreenText();
      shutDown = shutDown || data == "CHL1 SENS:.001";
    };
    // Tones left from an earlier case would let the alarm check pass without an alarm.
    console::Headless().ClearTones();
    // Each case has a file of its own, so its run is number 1, as checked below.
    const std::string path = Path(c.data == "INIT" ? "init.csv" : "53.csv");
    app::OpenRecord(path);
    Press(
        {Enter(), Right(), Enter(), Right(), Enter(), Down(), Enter(), Right(), Right(), Enter()});
    ASSERT_EQ(Run().status, ExitStatus::Ok) << ScreenText();
    app::CloseRecord();

    const std::string first = " GPIB ADAPTER RESTARTED: \"" + c.data + "\" SENT AGAIN TO ADDRESS 4";
    // The copy is taken at shut-down, long after a start-up INIT was sent again, so the screen is
    // compared for the constant's write alone. The tone, the stored note and the record are
    // checked for both.
    if (c.data != "INIT") {
      EXPECT_NE(screen.find(first + "\n" + c.note + "\n"), std::string::npos) << screen;
    }
    EXPECT_FALSE(console::Headless().Tones().empty());
    ASSERT_EQ(app::state.resentNotes.size(), 1u);
    EXPECT_EQ(app::state.resentNotes[0].rfind("GPIB adapter restarted: \"" + c.data + "\"", 0), 0u)
        << app::state.resentNotes[0];

    const auto lines = Lines(path);
    const auto resent = std::find_if(lines.begin(), lines.end(), [](const app::RecordLine& l) {
      return l[app::kEvent] == "resent";
    });
    ASSERT_NE(resent, lines.end()) << Read(path);
    EXPECT_EQ((*resent)[app::kRun], "1");
    EXPECT_EQ((*resent)[app::kSent], c.data);
    EXPECT_EQ((*resent)[app::kAddress], "4");
    // An unknown address (-1) is recorded as an empty field, not as "-1".
    EXPECT_EQ((*resent)[app::kValue], c.adapterPad < 0 ? "" : std::to_string(c.adapterPad));
    EXPECT_EQ((*resent)[app::kVerdict], "sent again");
    EXPECT_EQ((*resent)[app::kConstant], c.constant);
    EXPECT_EQ((*resent)[app::kCompartment], c.constant.empty() ? "" : "L");
    // Guards the step back to the previous line: a resent event that came first would have none,
    // and no run header either.
    ASSERT_NE(resent, lines.begin());
    EXPECT_EQ((*(resent - 1))[app::kEvent], c.after);
    // A restore reads past it.
    app::record = {};
    // Run 0 asks for no particular run, which selects the last one.
    EXPECT_NO_THROW(app::PlanRestore(lines, path, 0));
  }
}

// The read line keeps the answer as received; the as-found value of the write after it is
// the number the menus read from it, or there is no write.
TEST_F(RecordTest, AReadIsRecordedAsReceivedAndGivesTheNumberItStartsWithAsAsFound) {
  struct Case {
    const char* reply;
    const char* answer;
    const char* verdict;
    const char* asFound;  // "": no write
  } const cases[] = {
      {"\r\n", "", "no answer", ""},
      {"ABC\n", "ABC", "not a number", ""},
      {" 1.5\n", " 1.5", "out of range", " 1.5"},
      {" .3725 JUNK\n", " .3725 JUNK", "", " .3725"},
      {" .3 725;V\n", " .3 725;V", "", " .3725"},
      {"-.35E-1V\n", "-.35E-1V", "", "-.35E-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Bench(sim::DefaultSetup());
    Reset();
    bus().replace.push_back({"LCAL? 53", c.reply, 1000000, true});
    // The difference of the pointers is the case's index, giving r0.csv to r5.csv, so no case
    // appends to the record of another.
    const std::string path = Path("r" + std::to_string(&c - cases) + ".csv");
    app::OpenRecord(path);
    // The last Enter tries to write the Hi choice, and no key leaves the menus after it. Run
    // therefore ends waiting for a key, whether the write was made or refused.
    Press({Enter(), Right(), Enter(), Right(), Enter(), Enter()});
    EXPECT_TRUE(Run().waitingForKey());
    app::CloseRecord();
    const auto lines = Lines(path);
    // When a write was made it is the last line and its read stands just before it; otherwise the
    // read itself is last.
    const app::RecordLine& read =
        lines.back().fields[app::kEvent] == "read" ? lines.back() : lines[lines.size() - 2];
    EXPECT_EQ(read[app::kConstant], "53");
    EXPECT_EQ(read[app::kAnswer], c.answer);
    EXPECT_EQ(read[app::kVerdict], c.verdict);
    // Out of range is still a value the mainframe held: the write of 1.05 keeps it.
    const bool written = lines.back()[app::kEvent] == "write";
    EXPECT_EQ(written, *c.asFound != '\0');
    if (written) {
      EXPECT_EQ(lines.back()[app::kAsFound], c.asFound);
    }
  }
}

// A record that cannot be used stops the program before the bus is touched.
TEST_F(RecordTest, ARecordThatCannotBeUsedIsAnInstallationFault) {
  const std::string notRecord = Path("notes.txt");
  Write(notRecord, "my notes\n");
  const std::string otherVersion = Path("old.csv");
  Write(otherVersion, "time,run,event,constant,value\r\n");
  const std::string readOnly = Path("closed.csv");
  Write(readOnly, Header());
  chmod(readOnly.c_str(), 0444);
  const std::string dir = Path("records");
  std::filesystem::create_directory(dir);
  const std::string inUse = Path("busy.csv");
  Write(inUse, Header());
  // A lock taken with flock belongs to the open file, not to the process. A second open of the
  // same path therefore conflicts with it even here, and this test can play the other hfcal.
  const int holder = open(inUse.c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  struct Case {
    std::string path;
    const char* reason;
  } const cases[] = {
      {dir, "is a directory"},
      {"/dev/full", "cannot be written: No space left on device"},
      {readOnly, "is read-only"},
      {notRecord, ":1: not an adjustment record"},
      {otherVersion, ":1: not an adjustment record of this program version"},
      {Path("no/such/dir/r.csv"), "cannot be opened for appending: No such file or directory"},
      {inUse, "is in use by another hfcal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Bench(sim::DefaultSetup());
    Reset();
    const bool device = c.path.rfind("/dev/", 0) == 0;  // reads without end
    const std::string before = device ? "" : Read(c.path);
    app::CommandLine line;
    line.record = c.path;
    testing::internal::CaptureStderr();
    EXPECT_EQ(app::PrepareRecord(line, {}), static_cast<int>(ExitStatus::Installation));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("hfcal: record " + c.path), std::string::npos) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_FALSE(app::Recording());
    EXPECT_TRUE(gpib::TraceLines().empty()) << "the bus was touched";
    if (!device) {
      EXPECT_EQ(Read(c.path), before) << "the file was changed";
    }
  }
  // The lock lasts as long as this descriptor, so it has to stay open until the cases are through.
  close(holder);
}

// Once the record fails, reads go on but nothing more is written: not the write test's
// constant 56, not a Hi choice.
TEST_F(RecordTest, ARecordThatFailsLaterStopsEveryWrite) {
  const std::string path = Path("record.csv");
  app::OpenRecord(path);
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  // dup2 puts /dev/full under the number the program already holds for its record. The program
  // goes on using that descriptor, and its next write fails with "No space left on device".
  ASSERT_GE(dup2(full, app::record.fd), 0);
  close(full);
  // The run's header is the first line that fails: the note is there with the menus.
  EXPECT_TRUE(Run().waitingForKey());
  EXPECT_TRUE(Shows(" RECORD NOT WRITTEN: " + dir_)) << ScreenText();
  EXPECT_TRUE(Shows(" NO CONSTANT IS WRITTEN IN THIS RUN THAT THE RECORD COULD NOT HOLD"))
      << ScreenText();

  Bench(sim::DefaultSetup());
  // Clearing the flag makes the second run find the failure itself: the descriptor still leads to
  // /dev/full.
  app::record.failed = false;
  Press({Enter(), Right(), Enter(), Right(), Enter()});
  Press({Down(), Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  EXPECT_TRUE(Shows("NOTHING WRITTEN: THE RECORD CANNOT BE WRITTEN")) << ScreenText();
  for (const std::string& m : AfterStartup()) {
    // "CAL " with the blank matches a write such as "LCAL 53: .45" but not a query such as "LCAL?
    // 53", so reads remain allowed.
    EXPECT_EQ(m.find("CAL "), std::string::npos) << "a constant was written: " << m;
  }
  EXPECT_EQ(app::RecordFailure(), path + ": cannot be written: No space left on device");
}

// The disk fills up in the middle of a run: what was recorded stays, and the write that
// could not be recorded is not made.
TEST_F(RecordTest, ADiskThatFillsMidRunStopsTheWritesFromThere) {
  Bench(sim::DefaultSetup());
  const std::string path = Path("record.csv");
  app::OpenRecord(path);
  // The hook runs before the query for 54 goes out, so the lines for 56 and 53 are already in the
  // real file and the read of 54 is the first line that cannot be recorded.
  bus().beforeWrite = [](std::string_view message) {
    if (message != "LCAL? 54") return;
    const int full = open("/dev/full", O_WRONLY);
    dup2(full, app::record.fd);
    close(full);
  };
  // 1 mV/div read and written; 2 mV/div read (the record is full from here) and a Hi
  // choice for it.
  Press({Enter(), Right(), Enter(), Right(), Enter(), Down(), Enter()});
  Press({Left(), Left(), Down(), Enter(), Down(), Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  std::vector<std::string> writes;
  for (const std::string& m : AfterStartup()) {
    if (m.find("CAL ") != std::string::npos) writes.push_back(m);
  }
  // The test must stop here if the count is wrong, since writes[1] is used next. writes[0] is the
  // write test's 56.
  ASSERT_EQ(writes.size(), 2u) << "the write test and 53 only";
  EXPECT_EQ(writes[1].rfind("LCAL 53:", 0), 0u);
  EXPECT_TRUE(Shows("NOTHING WRITTEN: THE RECORD CANNOT BE WRITTEN")) << ScreenText();
  // Read by its path, so this is the real file: the swap changed where the descriptor leads, not
  // what had been written.
  const auto lines = Lines(path);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()[app::kEvent], "write");
  EXPECT_EQ(lines.back()[app::kConstant], "53") << "every line before the failure is whole";
}

TEST_F(RecordTest, TheProgramSectionNamesTheRecordAndVerification) {
  struct Case {
    const char* section;
    const char* record;  // expected path, relative to the directory
    bool verify;
    const char* error;
  } const cases[] = {
      {"record = rec.csv\nverify = on\n", "rec.csv", true, ""},
      {"verify = no\n", "", false, ""},
      {"record = /abs.csv\n", "/abs.csv", false, ""},
      {"verify = maybe\n", "", false, ":4: key \"verify\": \"maybe\" is not yes or no"},
      {"sound = card\nsound_device = hw:1\n", "", false, ""},
      {"sound = loud\n", "", false,
       ":4: key \"sound\": \"loud\" is none of auto, speaker, console, card, bell, off"},
      {"recrod = x\n", "", false,
       ":4: key \"recrod\": unknown key in [hfcal] (known: record, verify, sound, sound_device, "
       "unit-l, unit-c, unit-r, mainframe-serial, technician, reference, note)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    const std::string conf = Path("gpib.conf");
    const gpib::Config config =
        gpib::ParseConfig(std::string("[GPIB0]\ninterface = sim\n[hfcal]\n") + c.section, conf);
    if (*c.error) {
      try {
        app::ReadProgramSection(config);
        ADD_FAILURE() << "accepted";
      } catch (const gpib::ConfigError& e) {
        EXPECT_EQ(std::string(e.what()), conf + c.error);
      }
      continue;
    }
    const app::RecordOptions options = app::ReadProgramSection(config);
    // A relative name is taken from the directory of the configuration file: "rec.csv" beside
    // gpib.conf becomes Path("rec.csv"). "/abs.csv" stays as it is, and no record key gives an
    // empty path.
    const std::string want = *c.record == '/' ? c.record : *c.record ? Path(c.record) : "";
    EXPECT_EQ(options.path, want);
    EXPECT_EQ(options.verify, c.verify);
    EXPECT_TRUE(config.devices.empty()) << "[hfcal] is no device";
  }
}

// The options are compared even where an error is expected, because parsing keeps what it has
// read: "--restore a --record b" reports the conflict with both names filled in, and "--run x"
// leaves the run at 0.
TEST(RecordCommandLine, OptionsAndTheirValues) {
  struct Case {
    std::vector<const char*> args;
    std::string record, restore, tail, error;
    bool verify, yes;
    int run;
  } const cases[] = {
      {{"--record", "/sw/r.csv", "/bw"}, "/sw/r.csv", "", "/bw", "", false, false, 0},
      {{"--record=r.csv", "--verify"}, "r.csv", "", "", "", true, false, 0},
      {{"--restore", "r.csv", "--run", "3", "--yes"}, "", "r.csv", "", "", false, true, 3},
      {{"--record"}, "", "", "", "--record needs a value", false, false, 0},
      {{"--restore", "r.csv", "--run", "x"},
       "",
       "r.csv",
       "",
       "--run needs a run number",
       false,
       false,
       0},
      {{"--yes"}, "", "", "", "--yes goes with --restore FILE", false, true, 0},
      {{"--restore", "a", "--record", "b"},
       "b",
       "a",
       "",
       "--record does not go with it",
       false,
       false,
       0},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"hfcal"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const app::CommandLine line = app::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(line.record, c.record);
    EXPECT_EQ(line.restore, c.restore);
    EXPECT_EQ(line.tail, c.tail);
    EXPECT_EQ(line.verify, c.verify);
    EXPECT_EQ(line.yes, c.yes);
    EXPECT_EQ(line.run, c.run);
    if (c.error.empty()) {
      EXPECT_EQ(line.error, "");
    } else {
      EXPECT_NE(line.error.find(c.error), std::string::npos) << line.error;
    }
    // An argument that is no option, such as "/bw", goes to the tail and is not reported as
    // unknown.
    EXPECT_EQ(line.unknown, "");
  }
}

}  // namespace
}  // namespace app_testing
