#include <string>
#include <vector>

#include "app/calibrate.hpp"
#include "app/cli.hpp"
#include "console/numtext.hpp"
#include "record_fixture.hpp"

namespace app_testing {
namespace {

using console::ExitStatus;

class VerifyTest : public RecordFixture {};

TEST(SameConstant, ComparesAtTheDigitsTheMainframeAnswersWith) {
  struct Case {
    const char* written;
    const char* read;
    bool same;
  } const cases[] = {
      {" .35", " .35", true},
      {" .35", "+3.5000E-01", true},  // a fixed format with trailing zeros
      {" .35", " .3500000", true},
      {" .35", " .4", false},  // rounded to one decimal by the mainframe
      {" .35", " .3", false},
      {" .3725", " .3725", true},
      {" .3725", " .373", false},
      {" .35", " .349999994", true},  // more digits than the single value written has
      {" .35", " .3500001", false},
      {" 0", "-0", true},
      {"-.35", " .35", false},
      {" .35", "", false},
      {" .35", "ABC", false},
      {" .35", "nan", false},
      {" .35", "1e999", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::SameConstant(c.written, c.read), c.same) << c.written << " / " << c.read;
  }
}

TEST_F(VerifyTest, EveryWriteIsReadBackAndAMismatchIsNamed) {
  struct Case {
    const char* setting;  // line of the Setting menu below 1 mV/div
    int steps;            // Down presses from the top of the Setting menu
    const char* number;
    const char* written;
    const char* readBack;  // "" : no answer
    const char* verdict;
    const char* note;  // "" : none
    const char* said;  // at the end, on stderr ("" : nothing)
  } const cases[] = {
      {"stored", 2, "55", " .45", " .45", "verified", "", ""},
      {"rounded", 0, "53", " .45", " .5", "mismatch",
       " CONSTANT L53 NOT VERIFIED: WRITTEN \".45\", READ BACK \".5\"",
       "hfcal: not verified: L53 (mismatch)\n"},
      {"ignored", 1, "54", " .45", " .35", "mismatch",
       " CONSTANT L54 NOT VERIFIED: WRITTEN \".45\", READ BACK \".35\"",
       "hfcal: not verified: L54 (mismatch)\n"},
      {"not read", 3, "56", " .45", "", "not read back",
       " CONSTANT L56 NOT VERIFIED: WRITTEN \".45\", NOT READ BACK",
       "hfcal: not verified: L56 (not read back)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    sim::Setup setup = sim::DefaultSetup();
    auto& mf = setup.instruments[0];
    for (int n = 53; n <= 58; ++n) mf.constants[0][n] = .35f;
    mf.roundsToTenth[0] = {53};
    mf.ignoresWrites[0] = {54};
    Bench(setup);
    Reset();
    app::state.verify = true;
    const std::string query = std::string("LCAL? ") + c.number;
    if (!*c.readBack) {
      // The read before the write (and the write test's own) is answered, the read-back is not.
      const int reads = std::string(c.number) == "56" ? 3 : 1;
      bus().replace.push_back({query, " .35\n", reads, false});
      bus().replace.push_back({query, "\r\n", 1, false});
    }
    const std::string path = Path(std::string(c.setting) + ".csv");
    app::OpenRecord(path);
    Press({Enter(), Right(), Enter(), Right()});
    Press(Down(), c.steps);
    Press({Enter(), Down(), Enter()});  // read .35, write .45
    console::Headless().ClearTones();
    EXPECT_TRUE(Run().waitingForKey());
    app::CloseRecord();
    // The end of the run names the constants not verified, with their compartments.
    testing::internal::CaptureStderr();
    app::ReportRecordEnd();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);

    const std::string sel = "CHL1 SENS:";
    const std::vector<std::string> after = AfterStartup();
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after[after.size() - 3], std::string("LCAL ") + c.number + ":" + c.written);
    EXPECT_EQ(after[after.size() - 2].rfind(sel, 0), 0u) << "the sensitivity, sent again";
    EXPECT_EQ(after.back(), query) << "then the same query as the read";

    const auto lines = Lines(path);
    const app::RecordLine& verify = lines.back();
    EXPECT_EQ(verify[app::kEvent], "verify");
    EXPECT_EQ(verify[app::kConstant], c.number);
    EXPECT_EQ(verify[app::kValue], c.written);
    EXPECT_EQ(verify[app::kReadBack], c.readBack);
    EXPECT_EQ(verify[app::kVerdict], c.verdict);
    const std::string done = std::string(" L") + c.number + c.written + " verified";
    if (*c.note) {
      EXPECT_TRUE(Shows(c.note)) << ScreenText();
      EXPECT_FALSE(console::Headless().Tones().empty()) << "no alarm";
      EXPECT_FALSE(Shows(done)) << ScreenText();
    } else {
      EXPECT_FALSE(Shows("NOT VERIFIED")) << ScreenText();
      EXPECT_TRUE(Shows(done)) << ScreenText();
    }
    // The menus show what the mainframe holds now.
    if (*c.readBack) {
      const float held = static_cast<float>(console::Val(c.readBack));
      const app::Shown shown = app::ShowConstant(held);
      EXPECT_EQ(Cursor(5), shown.hi);
      EXPECT_EQ(Cursor(6), shown.lo);
    }
  }
}

// A negative value keeps the blank before it on the line that tells how the write ended.
TEST_F(VerifyTest, ANegativeValueIsToldWithItsBlank) {
  sim::Setup setup = sim::DefaultSetup();
  setup.instruments[0].constants[0][53] = -.35f;
  Bench(setup);
  app::state.verify = true;
  Press({Enter(), Right(), Enter(), Right(), Enter(), Down(), Enter()});  // -.35, then -.45
  EXPECT_TRUE(Run().waitingForKey());
  EXPECT_EQ(AfterStartup().back(), "LCAL? 53");
  EXPECT_TRUE(Shows("\n L53 -.45 verified")) << ScreenText();
}

// Without a record too, the end of the run names each constant whose last write was not
// read back equal; one written again and then verified is not named.
TEST_F(VerifyTest, TheEndNamesTheConstantsNotVerifiedAlsoWithoutARecord) {
  sim::Setup setup = sim::DefaultSetup();
  for (int n = 53; n <= 58; ++n) setup.instruments[0].constants[0][n] = .35f;
  setup.instruments[0].ignoresWrites[0] = {54};
  Bench(setup);
  app::state.verify = true;
  // 1 mV/div: .45 written and verified; 2 mV/div: .45 written, ignored.
  Press({Enter(), Right(), Enter(), Right(), Enter(), Down(), Enter()});
  Press({Left(), Left(), Down(), Enter(), Down(), Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  EXPECT_FALSE(app::Recording());
  EXPECT_EQ(app::NotVerified(), "L54 (mismatch)");
}

// The write test's constant 56 is verified too, and a read-back is the next write's
// as-found value: the last good read of that constant.
TEST_F(VerifyTest, TheWriteTestIsVerifiedAndTheReadBackIsTheNextAsFound) {
  sim::Setup setup = sim::DefaultSetup();
  setup.instruments[0].constants[0][53] = .35f;
  setup.instruments[0].roundsToTenth[0] = {53};
  Bench(setup);
  app::state.verify = true;
  const std::string path = Path("r.csv");
  app::OpenRecord(path);
  Press({Enter(), Right(), Enter(), Right(), Enter(), Down(), Enter(), Enter()});
  EXPECT_TRUE(Run().waitingForKey());
  app::CloseRecord();
  std::vector<std::string> seen;
  for (const app::RecordLine& line : Lines(path)) {
    if (line[app::kEvent] == "run") continue;
    seen.push_back(line[app::kEvent] + " " + line[app::kConstant] + " " + line[app::kAsFound] +
                   "|" + line[app::kValue] + "|" + line[app::kReadBack] + "|" +
                   line[app::kVerdict]);
  }
  const std::vector<std::string> want = {
      "read 56 | .7||",     "write 56  .7| .7||",          "verify 56 | .7| .7|verified",
      "read 53 | .35||",    "write 53  .35| .45||",        "verify 53 | .45| .5|mismatch",
      "write 53  .5| .5||", "verify 53 | .5| .5|verified",
  };
  EXPECT_EQ(seen, want);
}

// How a confirmed Hi value's write ended, on the message rows below the menus: with a
// read-back its verdict, with a record alone that it is recorded, with neither nothing.
TEST_F(VerifyTest, AWriteEndsWithItsVerdictOnTheMessageRows) {
  const struct {
    const char* name;
    bool record;
    bool verify;
    const char* shown;  // "" : the message rows stay empty
  } cases[] = {
      {"read back", false, true, " L53 .45 verified"},
      {"recorded and read back", true, true, " L53 .45 verified"},
      {"recorded", true, false, " L53 .45 written and recorded"},
      {"neither", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Setup setup = sim::DefaultSetup();
    setup.instruments[0].constants[0][53] = .35f;
    Bench(setup);
    Reset();
    app::state.verify = c.verify;
    if (c.record) app::OpenRecord(Path(std::string(c.name) + ".csv"));
    // Left, channel 1, 1 mV/div: .35 read; one line down in Hi: .45 written.
    Press({Enter(), Right(), Enter(), Right(), Enter(), Down(), Enter()});
    EXPECT_TRUE(Run().waitingForKey());
    app::CloseRecord();
    std::string rows;
    for (int row = 19; row <= console::kRows; ++row) rows += Row(row);
    rows.erase(rows.find_last_not_of(' ') + 1);
    EXPECT_EQ(rows, c.shown) << ScreenText();
  }
}

}  // namespace
}  // namespace app_testing
