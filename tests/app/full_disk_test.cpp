// A record whose disk fills up, and records left with a last line cut short (by a full
// disk under an older version, a crash or a copy): the file stays or becomes whole, the
// as-found values before the cut stay within reach, and recording goes on.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "console/numtext.hpp"
#include "record_fixture.hpp"

namespace app_testing {
namespace {

using console::ExitStatus;

class FullDiskTest : public RecordFixture {
 protected:
  void SetUp() override {
    RecordFixture::SetUp();
    previousXfsz_ = std::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails instead
  }
  void TearDown() override {
    Unlimited();
    std::signal(SIGXFSZ, previousXfsz_);
    RecordFixture::TearDown();
  }
  static sim::Setup WithL53(float value) {
    sim::Setup setup = sim::DefaultSetup();
    setup.instruments[0].constants[0][53] = value;
    return setup;
  }
  // No file of this process grows beyond `bytes`: the disk is full there.
  static void FullAt(std::size_t bytes) {
    const rlimit limit{static_cast<rlim_t>(bytes), RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  static void Unlimited() {
    const rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // An adjustment with a record and read-back: Left, channel 1, 1 mV/div read, Hi one
  // step down written and verified, Back to DOS.
  RunEnd Adjust(const std::string& path) {
    app::state.verify = true;
    app::OpenRecord(path);
    Press(
        {Enter(), Right(), Enter(), Right(), Enter(), Down(), Enter(), Right(), Right(), Enter()});
    const RunEnd end = Run();
    app::CloseRecord();
    return end;
  }
  // The file ends in a whole line and holds nothing but whole lines of a record.
  void ExpectWhole(const std::string& path) {
    const std::string text = Read(path);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_NO_THROW(app::ParseRecord(text, path)) << text;
  }
  // The record's lines of run `run`, by event.
  static std::vector<std::string> Events(const std::vector<app::RecordLine>& lines,
                                         const std::string& run) {
    std::vector<std::string> out;
    for (const app::RecordLine& line : lines)
      if (line[app::kRun] == run) out.push_back(line[app::kEvent]);
    return out;
  }

 private:
  void (*previousXfsz_)(int) = SIG_DFL;
};

// The disk fills up at every line of an adjustment run, at the line's first byte, in its
// middle, before its CR and between CR and LF: the line is taken back, no constant is
// written that the file does not hold, the earlier run's as-found value is restored from
// the file, and a new run records into it.
TEST_F(FullDiskTest, AFullDiskAtAnyLineLeavesTheFileWholeAndUsable) {
  // Run 1 moved L53 from .3725 to .45; run 2, the one the disk stops, would move it again.
  const std::string first = Path("first.csv");
  Bench(WithL53(.3725f));
  ASSERT_EQ(Adjust(first).status, ExitStatus::Ok);
  const std::string afterRun1 = Read(first);
  const std::string reference = Path("reference.csv");
  Write(reference, afterRun1);
  Reset();
  Bench(WithL53(.45f));
  ASSERT_EQ(Adjust(reference).status, ExitStatus::Ok);
  // Where each line of run 2 starts and ends; a run's lines have the same lengths every
  // time (fixed-width times, the same host, user and values).
  const std::string run2 = Read(reference).substr(afterRun1.size());
  std::vector<std::size_t> ends;
  for (std::size_t at = run2.find("\r\n"); at != std::string::npos; at = run2.find("\r\n", at + 2))
    ends.push_back(at + 2);
  ASSERT_GE(ends.size(), 6u) << run2;

  for (std::size_t j = 0; j < ends.size(); ++j) {
    const std::size_t start = j == 0 ? 0 : ends[j - 1];
    const std::size_t length = ends[j] - start;
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{1}, length / 2, length - 2, length - 1}) {
      SCOPED_TRACE("line " + std::to_string(j + 1) + " of run 2, cut after " + std::to_string(cut) +
                   " of its " + std::to_string(length) + " bytes");
      const std::string path = Path("full.csv");
      Write(path, afterRun1);
      Reset();
      Bench(WithL53(.45f));
      FullAt(afterRun1.size() + start + cut);
      Adjust(path);
      Unlimited();
      EXPECT_NE(app::RecordFailure().find("cannot be written: File too large"), std::string::npos)
          << app::RecordFailure();
      ExpectWhole(path);
      EXPECT_EQ(Read(path).size(), afterRun1.size() + start) << "the whole lines, nothing more";
      // Every calibration write of run 2 is one the file holds.
      const auto lines = Lines(path);
      const auto events = Events(lines, "2");
      EXPECT_EQ(static_cast<std::size_t>(std::count(events.begin(), events.end(), "write")),
                CalWrites().size());

      // The earlier run's as-found value, back from the file.
      Reset();
      Bench(WithL53(.45f));
      ASSERT_EQ(Restore(path, true, 1).status, ExitStatus::Ok) << said_ << ScreenText();
      EXPECT_EQ(console::NumText(*mainframe().Constant('L', 53)), " .3725");
      app::CloseRecord();
      ExpectWhole(path);

      // And a new run records.
      Reset();
      Bench(WithL53(.3725f));
      ASSERT_EQ(Adjust(path).status, ExitStatus::Ok);
      EXPECT_EQ(app::RecordFailure(), "");
      ExpectWhole(path);
      const auto after = Lines(path);
      EXPECT_EQ(after.back()[app::kEvent], "verify");
    }
  }
}

// A last line cut at any byte, inside a quoted field or not, before or after its CR:
// read up to the line before it, with a warning that names the line; the next run ends
// the line and records which one it was, in the same write as its header, so the file is
// whole again and holds every byte it held. A line cut between its CR and LF is whole but
// for the LF: it is read as it stands, and the next run adds just that byte.
TEST_F(FullDiskTest, ALastLineCutShortIsReadUpToItAndTheNextRunEndsIt) {
  const std::string whole = Header() + RunLine("1") + WriteLine("1", "L", "53", " .3725");
  // The last: an identification with a line end in it, so that the cut line spans more
  // than one physical line (a fuzz finding: the cut was named by its last one).
  const std::string cutLines[] = {WriteLine("1", "L", "54", " .2"), RunLine("2"),
                                  RunLine("2", "1.01", "ID QRT80\r\nV1.01")};
  for (const std::string& cutLine : cutLines) {
    for (std::size_t k = 1; k < cutLine.size(); ++k) {
      const std::string cut = whole + cutLine.substr(0, k);
      SCOPED_TRACE(cut.substr(whole.size()));
      const std::string path = Path("cut.csv");
      if (k + 1 == cutLine.size()) {
        Write(path, cut);
        Reset();
        Bench(WithL53(.3725f));
        ASSERT_EQ(Adjust(path).status, ExitStatus::Ok);
        EXPECT_NE(app::RecordWarning().find(path + ":4: "), std::string::npos)
            << app::RecordWarning();
        EXPECT_NE(app::RecordWarning().find("read as it stands; run "), std::string::npos)
            << app::RecordWarning();
        EXPECT_EQ(Read(path).substr(0, whole.size() + cutLine.size()), whole + cutLine);
        const auto lines = Lines(path);
        EXPECT_EQ(lines[2].fields, app::ParseRecord(whole + cutLine, "l")[2].fields);
        for (const auto& line : lines) EXPECT_NE(line[app::kEvent], "cut");
        continue;
      }

      // A restore from it, then an adjustment into it.
      Write(path, cut);
      Reset();
      Bench(WithL53(.45f));
      ASSERT_EQ(Restore(path, true).status, ExitStatus::Ok) << said_ << ScreenText();
      EXPECT_EQ(CalWrites().back(), "LCAL 53: .3725") << "the cut write of 54 is no write";
      EXPECT_NE(app::RecordWarning().find(path + ":4: "), std::string::npos)
          << app::RecordWarning();
      EXPECT_NE(app::RecordWarning().find("run 2 ended that line"), std::string::npos);
      app::CloseRecord();
      ExpectWhole(path);
      const std::string text = Read(path);
      EXPECT_EQ(text.substr(0, cut.size()), cut) << "every byte it held";
      const auto lines = Lines(path);
      const auto run2 = Events(lines, "2");
      ASSERT_GE(run2.size(), 2u);
      EXPECT_EQ(run2[0], "restore");
      EXPECT_EQ(run2[1], "cut");
      EXPECT_EQ(lines[3][app::kValue], "4") << "the cut event names the line";
      Reset();
      Bench(WithL53(.3725f));
      ASSERT_EQ(Adjust(path).status, ExitStatus::Ok);
      EXPECT_EQ(app::RecordWarning(), "");
      EXPECT_EQ(Events(Lines(path), "3").front(), "run");
      ExpectWhole(path);

      // An adjustment into it, then a restore of the run before the cut.
      Write(path, cut);
      Reset();
      Bench(WithL53(.3725f));
      ASSERT_EQ(Adjust(path).status, ExitStatus::Ok);
      EXPECT_EQ(app::RecordFailure(), "");
      ExpectWhole(path);
      EXPECT_EQ(Read(path).substr(0, cut.size()), cut);
      const auto adjusted = Events(Lines(path), "2");
      ASSERT_GE(adjusted.size(), 2u);
      EXPECT_EQ(adjusted[0], "run");
      EXPECT_EQ(adjusted[1], "cut");
      Reset();
      Bench(WithL53(.45f));
      ASSERT_EQ(Restore(path, true, 1).status, ExitStatus::Ok) << said_ << ScreenText();
      EXPECT_EQ(console::NumText(*mainframe().Constant('L', 53)), " .3725");
      app::CloseRecord();
    }
  }
}

// Before it asks, the restore says on the screen which line is cut.
TEST_F(FullDiskTest, TheRestoreShowsWhichLineIsCut) {
  const std::string path = Path("cut.csv");
  Write(path, Header() + RunLine("1") + WriteLine("1", "L", "53", " .3725") + "2026-12-25T19:4");
  Bench(WithL53(.45f));
  EXPECT_TRUE(Restore(path, false).waitingForKey());
  EXPECT_TRUE(Shows(" Its line 4 is cut short: only the whole lines before it are read\n"))
      << ScreenText();
  EXPECT_TRUE(Shows(" L53        .3725        .45\n")) << ScreenText();
}

// A record whose header row itself is cut holds nothing: an adjustment writes the header
// row anew over it, a restore refuses it and leaves it as it is.
TEST_F(FullDiskTest, AHeaderRowCutShortIsWrittenAnew) {
  const std::string header = Header();
  for (const std::size_t k : {std::size_t{1}, header.size() / 2, header.size() - 1}) {
    SCOPED_TRACE(k);
    const std::string path = Path("header.csv");
    Write(path, header.substr(0, k));
    Reset();
    Bench(WithL53(.45f));
    EXPECT_EQ(Restore(path, true).status, ExitStatus::NotRestored);
    EXPECT_NE(said_.find("holds no run"), std::string::npos) << said_;
    EXPECT_EQ(Read(path), header.substr(0, k));
    Reset();
    Bench(WithL53(.3725f));
    ASSERT_EQ(Adjust(path).status, ExitStatus::Ok);
    ExpectWhole(path);
    EXPECT_EQ(Read(path).substr(0, header.size()), header);
    EXPECT_EQ(Events(Lines(path), "1").front(), "run");
  }
}

}  // namespace
}  // namespace app_testing
