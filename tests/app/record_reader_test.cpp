// The record as a reader sees it: cut events that name only the line really cut, a
// record read a piece at a time as it reads whole, a spreadsheet's byte order mark, the
// older form without run details, and the run details themselves.
#include <unistd.h>

#include <string>
#include <vector>

#include "app/cli.hpp"
#include "console/numtext.hpp"
#include "record_fixture.hpp"

namespace app_testing {
namespace {

using console::ExitStatus;

class RecordReaderTest : public RecordFixture {
 protected:
  static sim::Setup WithL53(float value) {
    sim::Setup setup = sim::DefaultSetup();
    setup.instruments[0].constants[0][53] = value;
    return setup;
  }
  static std::string CutLine(const std::string& run, const std::string& named) {
    return Line(run, "cut", {{app::kValue, named}});
  }
  // An adjustment into the record opened: Left, channel 1, 1 mV/div read, Hi one step down
  // written, Back to DOS.
  RunEnd Adjust() {
    Press(
        {Enter(), Right(), Enter(), Right(), Enter(), Down(), Enter(), Right(), Right(), Enter()});
    const RunEnd end = Run();
    app::CloseRecord();
    return end;
  }
  // The record opened as main opens it, from the command line; what it says goes to said_.
  int Prepare(app::CommandLine line, app::RecordOptions options = {}) {
    testing::internal::CaptureStderr();
    const int status = app::PrepareRecord(line, options);
    said_ = testing::internal::GetCapturedStderr();
    return status;
  }
};

// Lines 1-4: the header row, run 1's header, its read and its write of L53. A cut event
// names the last line before its run when that line is no line of the record (the next
// run ended it); anything else is refused with the line and the reason, by hfcal and
// (the same reader) hfcal-report.
TEST_F(RecordReaderTest, ACutEventNamesOnlyTheLastLineBeforeItsRunAndOnlyOneReallyCut) {
  const std::string run1 = Header() + RunLine("1") +
                           Line("1", "read", {{app::kCompartment, "L"}, {app::kConstant, "53"}}) +
                           WriteLine("1", "L", "53", " .3725");
  const std::string broken = "2026-12-25T19:4\r\n";  // what a run ended: no line of the record
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // "" : read, with the lines below
    std::vector<int> lines;
  } const cases[] = {
      {"a cut line ended by run 2",
       run1 + broken + RunLine("2") + CutLine("2", "5"),
       "",
       {2, 3, 4, 6, 7}},
      {"the write named by a cut in its own run",
       run1 + CutLine("1", "4"),
       ":5: a cut event that is not right after its run's header",
       {}},
      {"the whole write before run 2 named",
       run1 + RunLine("2") + CutLine("2", "4"),
       ":6: the cut event names line 4, which is a whole line of the record, not one cut short",
       {}},
      {"an earlier line named",
       run1 + RunLine("2") + CutLine("2", "3"),
       ":6: the cut event names \"3\", not line 4, the last line before run 2",
       {}},
      {"a cut line and another named",
       run1 + broken + RunLine("2") + CutLine("2", "4"),
       ":5: 1 fields, not 27",
       {}},
      {"a cut event later in its run",
       run1 + broken + RunLine("2") + Line("2", "read", {}) + CutLine("2", "5"),
       ":5: 1 fields, not 27",
       {}},
      {"a bad line not before a run",
       run1 + broken + WriteLine("1", "L", "54", " .2"),
       ":5: 1 fields, not 27",
       {}},
      {"a bad line at the end", run1 + broken, ":5: 1 fields, not 27", {}},
      {"a bad line, then a stray quote", run1 + broken + "a\"b\r\n", ":5: 1 fields, not 27", {}},
      {"a cut event without a number",
       run1 + broken + RunLine("2") + CutLine("2", ""),
       ":5: 1 fields, not 27",
       {}},
      {"two cut events",
       run1 + broken + RunLine("2") + CutLine("2", "5") + CutLine("2", "5"),
       ":8: a cut event that is not right after its run's header",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> read;
    std::string error;
    try {
      for (const app::RecordLine& line : app::ParseRecord(c.text, "r.csv"))
        read.push_back(line.line);
    } catch (const app::RecordError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, *c.error ? std::string("r.csv") + c.error : "");
    if (!*c.error) {
      EXPECT_EQ(read, c.lines);
    }
  }

  // The restore refuses such a record whole, and leaves it as it was; it does not restore
  // what is left once the write is dropped.
  const std::string path = Path("named.csv");
  const std::string text = run1 + RunLine("2") + CutLine("2", "4");
  Write(path, text);
  Bench(WithL53(.45f));
  EXPECT_EQ(Restore(path, true).status, ExitStatus::Installation);
  EXPECT_NE(said_.find(path + ":6: the cut event names line 4"), std::string::npos) << said_;
  EXPECT_TRUE(CalWrites().empty());
  EXPECT_EQ(Read(path), text);
}

// A cut event that is itself cut short, naming the write before it, and the run that
// then appends and ends it: the lines read before are the lines read after, the write of
// L53 among them, whatever byte the cut falls on.
TEST_F(RecordReaderTest, ACutEventCutShortLosesNoLineWhenTheNextRunEndsIt) {
  const std::string whole = Header() + RunLine("1") + WriteLine("1", "L", "53", " .3725");
  const std::string event = CutLine("1", "3");
  for (std::size_t k = 1; k < event.size(); ++k) {
    const std::string text = whole + event.substr(0, k);
    SCOPED_TRACE(event.substr(0, k));
    const std::string path = Path("cut.csv");
    Write(path, text);
    Reset();
    Bench(WithL53(.45f));
    std::vector<std::vector<std::string>> before;
    app::OpenRecord(path, false, [&](app::RecordLine&& l) { before.push_back(l.fields); });
    ASSERT_EQ(Adjust().status, ExitStatus::Ok);
    std::vector<std::vector<std::string>> after;
    for (const app::RecordLine& l : Lines(path)) after.push_back(l.fields);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(std::vector(after.begin(), after.begin() + 2), before);
    EXPECT_EQ(after[1][app::kEvent], "write");
    EXPECT_EQ(after[1][app::kAsFound], " .3725");
    EXPECT_EQ(after[3][app::kEvent], "cut");
    EXPECT_EQ(after[3][app::kValue], "4");
  }
}

// Read a piece at a time, in pieces of any length, a record reads as it reads whole: the
// same lines, the same error, the same cut.
TEST_F(RecordReaderTest, ARecordReadInPiecesReadsAsWhole) {
  const std::string body = Header() + RunLine("1", "1.01", "ID \"QRT80\",\r\nV1.01") +
                           WriteLine("1", "L", "53", " .3725") + "2026-12-25T19:4\r\n" +
                           RunLine("2") + CutLine("2", "5") + WriteLine("2", "L", "54", " .2");
  const std::string texts[] = {body,         body + "2026-12-26T1", body + "x,\"a",
                               body + "x\r", "\xEF\xBB\xBF" + body, body + "a\"b\r\n"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(body.size()));
    auto read = [&](std::size_t piece) {
      std::string out;
      app::RecordReader reader(
          "r.csv",
          [&](app::RecordLine&& line) {
            out += std::to_string(line.line) + ":";
            for (const std::string& f : line.fields) out += f + "|";
            out += "\n";
          },
          true);
      try {
        for (std::size_t at = 0; at < text.size(); at += piece)
          reader.Feed(std::string_view(text).substr(at, piece));
        const app::RecordCut cut = reader.End();
        out += "cut " + std::to_string(cut.line) + " " + cut.reason + " " + cut.ending +
               (cut.kept ? " kept" : "");
      } catch (const app::RecordError& e) {
        out += std::string("error ") + e.what();
      }
      return out;
    };
    const std::string whole = read(text.size());
    for (std::size_t piece = 1; piece < 20; ++piece) EXPECT_EQ(read(piece), whole) << piece;
  }
}

// A record that a spreadsheet saved as "CSV UTF-8" starts with a byte order mark: it is
// read past, restored from and appended to, and the file keeps it.
TEST_F(RecordReaderTest, ARecordWithAByteOrderMarkIsReadPastIt) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string path = Path("saved.csv");
  const std::string text = bom + Header() + RunLine("1") + WriteLine("1", "L", "53", " .3725");
  Write(path, text);
  Bench(WithL53(.45f));
  ASSERT_EQ(Restore(path, true).status, ExitStatus::Ok) << said_ << ScreenText();
  EXPECT_EQ(console::NumText(*mainframe().Constant('L', 53)), " .3725");
  app::CloseRecord();
  EXPECT_EQ(Read(path).substr(0, text.size()), text);
  const auto lines = Lines(path);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0][app::kTime], "2026-12-24T08:00:00.000Z") << "no mark in the first field";
  EXPECT_EQ(lines[2][app::kEvent], "restore");
  // Only a whole mark is one: the same bytes elsewhere are no record.
  EXPECT_THROW(app::ParseRecord("\xEF\xBB" + Header(), "r.csv"), app::RecordError);
  EXPECT_THROW(app::ParseRecord(bom + bom + Header(), "r.csv"), app::RecordError);
  // Nor is a header row whose names run together in a quoted field (a fuzz finding).
  EXPECT_THROW(app::ParseRecord("\"time,run\"" + Header().substr(8), "r.csv"), app::RecordError);
}

}  // namespace
}  // namespace app_testing

namespace app_testing {
namespace {

// Run details from [hfcal] and the command line, the command line winning: in the run's
// header, quotes and commas kept; the technician, when none is given, is the login's
// full name or the login. Bad values in the configuration name the key and its line.
TEST_F(RecordReaderTest, RunDetailsComeFromTheConfigurationAndTheCommandLine) {
  const std::string conf = Path("gpib.conf");
  const gpib::Config config = gpib::ParseConfig(
      "[GPIB0]\ninterface = sim\n[hfcal]\nunit-c = C-77\nunit-l = cfg\nreference = WO, \"9\"\n"
      "mainframe-serial = MF-1\n",
      conf);
  app::RecordOptions options = app::ReadProgramSection(config);
  options.path = Path("details.csv");
  const char* argv[] = {"hfcal", "--unit", "L=SN-1", "--note=a, \"b\""};
  const app::CommandLine line = app::ParseCommandLine(4, argv);
  ASSERT_EQ(line.error, "");
  Bench(WithL53(.3725f));
  ASSERT_EQ(Prepare(line, options), 0) << said_;
  ASSERT_EQ(Adjust().status, ExitStatus::Ok);
  const std::string text = Read(options.path);
  EXPECT_NE(text.find(",SN-1,C-77,,MF-1," + app::DefaultTechnician() +
                      ",\"WO, \"\"9\"\"\",\"a, \"\"b\"\"\"\r\n"),
            std::string::npos)
      << text;
  const auto lines = Lines(options.path);
  EXPECT_EQ(lines[0][app::kReference], "WO, \"9\"");
  EXPECT_EQ(lines[1][app::kUnitL], "") << "details on the header only";
  EXPECT_FALSE(app::DefaultTechnician().empty());

  struct Case {
    const char* section;
    const char* error;
  } const cases[] = {
      {"note = a\x07 b\n", ":4: key \"note\": \"a\\x07 b\" holds a control character"},
      {"unit-r = \n", ":4: key \"unit-r\": \"\" is empty"},
      {"unit = L=1\n", ":4: key \"unit\": unknown key in [hfcal]"},
      {"reference = \xE2\x80\xAEsecret\n", "holds a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    try {
      app::ReadProgramSection(
          gpib::ParseConfig(std::string("[GPIB0]\ninterface = sim\n[hfcal]\n") + c.section, conf));
      ADD_FAILURE() << "accepted";
    } catch (const gpib::ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

// The limits count characters, not bytes; a direction override or a line separator is
// no printable character.
TEST(RunDetails, ValuesAreCheckedByCharacter) {
  struct Case {
    app::Column column;
    std::string value;
    const char* problem;
  } const cases[] = {
      {app::kTechnician, "Åsa Öberg-Ñúñez", ""},
      {app::kTechnician, std::string(64, 'x'), ""},
      {app::kTechnician, std::string(65, 'x'), "is longer than 64 characters"},
      {app::kNote, std::string(100, '\xC3') + std::string(100, '\xA5'), "is not UTF-8 text"},
      {app::kNote,
       [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "\xC3\xA5";
         return s;
       }(),
       ""},
      {app::kNote, std::string(201, 'x'), "is longer than 200 characters"},
      {app::kUnitL, "SN\t1", "holds a control character"},
      {app::kUnitL, "SN\xC2\x85", "holds a control character"},
      {app::kUnitL, "SN\xE2\x80\xA8", "holds a control character"},
      {app::kUnitL, "\xEF\xBB\xBFSN", "holds a control character"},
      {app::kUnitL, "\xC0\xAF", "is not UTF-8 text"},
      {app::kReference, "", "is empty"},
      {app::kReference, "a,\"b\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 20));
    EXPECT_EQ(app::DetailProblem(c.column, c.value), c.problem);
  }
}

}  // namespace
}  // namespace app_testing
