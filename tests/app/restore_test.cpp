#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "console/numtext.hpp"
#include "record_fixture.hpp"

namespace app_testing {
namespace {

using console::ExitStatus;

class RestoreTest : public RecordFixture {
 protected:
  static sim::Setup WithL53(float value) {
    sim::Setup setup = sim::DefaultSetup();
    setup.instruments[0].constants[0][53] = value;
    return setup;
  }
};

// Runs `body` in a child process whose address space may grow by at most 256 MiB beyond
// what it holds at the fork (so also under the sanitizers, which reserve much), ended
// after 30 s: 0 when it returned true, 1 when false, 2 when it threw (out of memory), or
// 128 + the signal that ended it.
int UnderMemoryLimit(const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    std::ifstream status("/proc/self/status");
    unsigned long long kib = 0;
    for (std::string key; status >> key;) {
      if (key == "VmSize:") {
        status >> kib;
        break;
      }
    }
    const rlim_t bytes = static_cast<rlim_t>((kib << 10) + (256ull << 20));
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
    alarm(30);
    try {
      _exit(body() ? 0 : 1);
    } catch (...) {
      _exit(2);  // out of memory
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Cells far wider than their columns, from the record and from the mainframe: each row
// whole on its line, the columns pushed right as far as a cell needs, bytes escaped.
TEST(RestoreTable, TakesCellsOfAnyLengthWithinBoundedMemory) {
  const std::string tiny = "0." + std::string(130, '0') + "3725";
  const std::string tail(300, 'X');
  app::RestorePlan plan;
  plan.shown = plan.written = true;
  plan.items.resize(3);
  plan.items[0].at = {"L", "1", ".005", 55};
  plan.items[0].asFound = " .3";
  plan.items[0].current = " .45\x1b]0;title\x07\x1b[2J";
  plan.items[0].verdict = "not restored: not read";
  plan.items[1].at = {"L", "1", ".001", 53};
  plan.items[1].asFound = tiny;
  plan.items[1].current = " .45";
  plan.items[1].readBack = " 0";
  plan.items[1].verdict = "mismatch";
  plan.items[2].at = {"L", "1", ".002", 54};
  plan.items[2].asFound = " .3725";
  plan.items[2].current = " .45 " + tail;
  plan.items[2].readBack = " .3725 " + tail;
  plan.items[2].verdict = "verified";
  const std::string want =
      "constant   as-found     before       read back\n"
      "L55        .3           .45\\x1B]0;title\\x07\\x1B[2J              not restored: not read\n"
      "L53        " +
      tiny +
      " .45          0            mismatch\n"
      "L54        .3725        .45 " +
      tail + " .3725 " + tail + " verified\n";
  EXPECT_EQ(UnderMemoryLimit([&] { return app::RestoreTable(plan) == want; }), 0);
  if (HasFailure()) return;  // the parent has no limit
  EXPECT_EQ(app::RestoreTable(plan), want);
}

// Files a restore or a run must not write to: left exactly as they were.
TEST_F(RestoreTest, ARefusedRecordIsLeftAsItWas) {
  const std::string last =
      Header() + RunLine("999999999") + WriteLine("999999999", "L", "53", " .3725");
  struct Case {
    const char* name;
    std::string text;
    bool restore;
    const char* message;
    ExitStatus status;
  } const cases[] = {
      {"empty, restored", "", true, "holds no run", ExitStatus::NotRestored},
      {"run 999999999, restored", last, true,
       "holds run 999999999, the highest number a record has room for: start a new record",
       ExitStatus::Installation},
      {"run 999999999, recorded into", last, false, "holds run 999999999",
       ExitStatus::Installation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Bench(WithL53(.45f));
    const std::string path = Path("kept.csv");
    Write(path, c.text);
    RunEnd end;
    if (c.restore) {
      end = Restore(path, true);
    } else {
      app::CommandLine line;
      line.record = path;
      testing::internal::CaptureStderr();
      end.status = static_cast<ExitStatus>(app::PrepareRecord(line, {}));
      said_ = testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(end.status, c.status) << said_;
    EXPECT_NE(said_.find(c.message), std::string::npos) << said_;
    EXPECT_EQ(Read(path), c.text);
    EXPECT_TRUE(CalWrites().empty());
  }
}

// Bytes from the record and from the mainframe reach the terminal escaped: the message on
// standard error, the screen, the refusal's reason.
TEST_F(RestoreTest, TextsFromTheRecordAndTheMainframeAreShownEscaped) {
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J";
  const std::string shown = "\\x1B]0;owned\\x07\\x1B[2J";
  const std::string path = Path("hostile.csv");
  Write(path, Header() + RunLine("1") + WriteLine("1", "L", "53", hostile));
  EXPECT_EQ(Restore(path, true).status, ExitStatus::NotRestored);
  EXPECT_EQ(said_.find('\x1b'), std::string::npos) << said_;
  EXPECT_NE(said_.find("hfcal: not restored: " + path + ":3: the as-found value \"" + shown),
            std::string::npos)
      << said_;

  // A mainframe whose identification carries them, against a record that does too.
  Reset();
  sim::Setup setup = WithL53(.45f);
  setup.instruments[0].id = "ID QRT80,V1.01" + hostile;
  Bench(setup);
  Write(path, Header() + RunLine("1", "1.01", "ID QRT80\x9b" + hostile) +
                  WriteLine("1", "L", "53", " .3725"));
  EXPECT_EQ(Restore(path, true).status, ExitStatus::NotRestored);
  EXPECT_EQ(said_.find('\x1b'), std::string::npos) << said_;
  EXPECT_NE(said_.find("THE MAINFRAME ANSWERS \"ID QRT80,V1.01" + shown +
                       "\", THE RECORD'S RUN WAS MADE ON \"ID QRT80\\x9B" + shown + "\""),
            std::string::npos)
      << said_;

  // Escaped once: a NUL of the identification is \x00 on stderr, not
  // \x5Cx00 (its backslash escaped again).
  Reset();
  Bench(WithL53(.45f));
  Write(path, Header() + RunLine("1", "1.01", std::string("ID QRT80\0,V1.01", 15)) +
                  WriteLine("1", "L", "53", " .3725"));
  EXPECT_EQ(Restore(path, true).status, ExitStatus::NotRestored);
  EXPECT_NE(said_.find("THE RECORD'S RUN WAS MADE ON \"ID QRT80\\x00,V1.01\""), std::string::npos)
      << said_;
  EXPECT_EQ(said_.find("\\x5C"), std::string::npos) << said_;
}

// An adjustment recorded, the plug-in adjusted again by hand, then the restore: the
// constant that had more digits than the menus can write is back, verified, recorded.
TEST_F(RestoreTest, PutsTheAsFoundValueBackAndVerifiesIt) {
  const std::string path = Path("record.csv");
  Bench(WithL53(.3725f));
  app::OpenRecord(path);
  Press({Enter(), Right(), Enter(), Right(), Enter(), Down(), Enter(), Right(), Right(), Enter()});
  ASSERT_EQ(Run().status, ExitStatus::Ok);
  Reset();
  Bench(WithL53(.45f));
  ASSERT_EQ(Restore(path, true).status, ExitStatus::Ok) << said_ << ScreenText();
  EXPECT_EQ(console::NumText(*mainframe().Constant('L', 53)), " .3725");
  EXPECT_EQ(console::NumText(*mainframe().Constant('L', 56)), " .7");
  EXPECT_EQ(CalWrites(), std::vector<std::string>({"LCAL 56: .7", "LCAL 53: .3725"}));
  app::CloseRecord();

  // The table: the first write of each constant, in order, with what was there before.
  EXPECT_EQ(app::RestoreTable(app::restore),
            "constant   as-found     before       read back\n"
            "L56        .7           .7                        unchanged\n"
            "L53        .3725        .45          .3725        verified\n");
  const auto lines = Lines(path);
  std::vector<std::string> run2;
  for (const app::RecordLine& line : lines) {
    if (line[app::kRun] != "2") continue;
    run2.push_back(line[app::kEvent] + " " + line[app::kCompartment] + line[app::kConstant] + " " +
                   line[app::kAsFound] + "|" + line[app::kSent] + "|" + line[app::kVerdict]);
  }
  ASSERT_GE(run2.size(), 3u);
  EXPECT_EQ(run2.front().substr(0, 7), "restore");
  EXPECT_EQ(run2.back(), "verify L53 ||verified");
  EXPECT_NE(std::find(run2.begin(), run2.end(), "write L53  .45|LCAL 53: .3725|"), run2.end())
      << "the restore's own write holds the value it replaced";
}

// The mainframe holds .35; its answer is cut short after " .3" (no end, the read timed
// out), which is the value to restore: not taken for "unchanged", nothing written.
TEST_F(RestoreTest, AReplyCutShortIsNotTakenForTheValueHeld) {
  const std::string path = Path("record.csv");
  Write(path, Header() + RunLine("1") + WriteLine("1", "L", "53", " .3"));
  Bench(WithL53(.35f));
  Replace cut{"LCAL? 53", " .3", 1};
  cut.ends = false;
  bus().replace.push_back(cut);
  Restore(path, true);
  ASSERT_EQ(app::restore.items.size(), 1u);
  EXPECT_EQ(app::restore.items[0].verdict, "not restored: not read");
  for (const std::string& w : CalWrites()) EXPECT_EQ(w.rfind("LCAL 53:", 0), std::string::npos);
  EXPECT_EQ(console::NumText(*mainframe().Constant('L', 53)), " .35");
}

TEST_F(RestoreTest, AsksBeforeWritingAndWritesNothingWithoutYes) {
  const std::string path = Path("record.csv");
  Write(path, Header() + RunLine("1") + WriteLine("1", "L", "53", " .3725"));
  Bench(WithL53(.45f));
  // At the question: the table of what will be written over what, and nothing written.
  EXPECT_TRUE(Restore(path, false).waitingForKey());
  EXPECT_TRUE(Shows(" constant   as-found     before\n L53        .3725        .45\n"))
      << ScreenText();
  EXPECT_TRUE(Shows(" Write the as-found values back? (Y/N)")) << ScreenText();
  EXPECT_TRUE(CalWrites().empty());
  Reset();
  Bench(WithL53(.45f));
  Press({"n"});
  EXPECT_EQ(Restore(path, false).status, ExitStatus::OperatorQuit);
  EXPECT_TRUE(CalWrites().empty());
  Reset();
  Bench(WithL53(.45f));
  Press({"y"});
  EXPECT_EQ(Restore(path, false).status, ExitStatus::Ok) << ScreenText();
  EXPECT_EQ(console::NumText(*mainframe().Constant('L', 53)), " .3725");
}

// Each bad record, and a record of another mainframe: a clear message, no write. (A last
// line cut short is no bad record: see the full-disk tests.)
TEST_F(RestoreTest, RefusesABadRecordWithTheLineAndTheReason) {
  const std::string ok = RunLine("1") + WriteLine("1", "L", "53", " .3725");
  std::string big = Header() + RunLine("1");
  for (int i = 0; i < 100000; ++i) {
    big += Line("1", "read",
                {{app::kCompartment, "L"}, {app::kConstant, "53"}, {app::kAnswer, " .3"}});
  }
  big += WriteLine("1", "L", "53", " .3");
  struct Case {
    const char* name;
    std::string text;  // "" : no file at all
    int run;
    const char* message;  // "" : restored
    ExitStatus status;
    const char* id = "ID QRT80,V1.01";
  } const cases[] = {
      {"other version", Header() + RunLine("1", "1.00") + WriteLine("1", "L", "53", " .3"), 0,
       ":2: run 1 was recorded by hfcal \"1.00\"", ExitStatus::NotRestored},
      {"1e308", Header() + RunLine("1") + WriteLine("1", "L", "53", "1e308"), 0,
       ":3: the as-found value \"1e308\" of L53 is not a number of magnitude below 1.1",
       ExitStatus::NotRestored},
      {"nan", Header() + RunLine("1") + WriteLine("1", "L", "53", "nan"), 0,
       ":3: the as-found value \"nan\" of L53 is not a number", ExitStatus::NotRestored},
      {"1.1", Header() + RunLine("1") + WriteLine("1", "L", "53", "-1.1"), 0,
       ":3: the as-found value \"-1.1\"", ExitStatus::NotRestored},
      {"9e-400", Header() + RunLine("1") + WriteLine("1", "L", "53", "9e-400"), 0,
       ":3: the as-found value \"9e-400\" of L53 does not survive the program's number form",
       ExitStatus::NotRestored},
      {"1e-320", Header() + RunLine("1") + WriteLine("1", "L", "53", " 1e-320"), 0,
       ":3: the as-found value \" 1e-320\" of L53 does not survive", ExitStatus::NotRestored},
      {"no such run", Header() + ok, 2, "has no run 2 (runs 1 to 1)", ExitStatus::NotRestored},
      {"no write", Header() + ok + RunLine("2"), 0, ":4: run 2 holds no write",
       ExitStatus::NotRestored},
      {"bad constant", Header() + RunLine("1") + WriteLine("1", "L", "99", " .3"), 0,
       ":3: \"99\" is not a calibration constant's number", ExitStatus::NotRestored},
      {"fields", Header() + RunLine("1") + "a,b,c\r\n", 0, ":3: 3 fields, not 27",
       ExitStatus::Installation},
      {"missing", "", 0, "cannot be opened: No such file or directory", ExitStatus::Installation},
      {"other mainframe", Header() + ok, 0, "THE RECORD'S RUN WAS MADE ON \"ID QRT80,V9\"",
       ExitStatus::NotRestored, "ID QRT80,V9"},
      {"100 000 lines", big, 0, "", ExitStatus::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Bench(WithL53(.45f));
    const std::string path = Path(std::string(c.name) + ".csv");
    std::string text = c.text;
    if (std::string(c.id) != "ID QRT80,V1.01") {
      text = Header() + RunLine("1", "1.01", c.id) + WriteLine("1", "L", "53", " .3725");
    }
    if (!text.empty()) Write(path, text);
    const RunEnd end = Restore(path, true, c.run);
    ASSERT_FALSE(end.waitingForKey());
    EXPECT_EQ(*end.status, c.status) << said_;
    if (*c.message) {
      EXPECT_TRUE(said_.find(c.message) != std::string::npos || Shows(c.message))
          << said_ << ScreenText();
      EXPECT_TRUE(CalWrites().empty());
      if (!text.empty()) {
        EXPECT_EQ(Read(path), text) << "the record was changed";
      }
    } else {
      EXPECT_EQ(console::NumText(*mainframe().Constant('L', 53)), " .3");
    }
    if (std::string(c.id) != "ID QRT80,V1.01") {
      for (const sim::Received& r : bus().bench.Log()) EXPECT_NE(r.message, "INIT");
    }
  }
}

}  // namespace
}  // namespace app_testing
