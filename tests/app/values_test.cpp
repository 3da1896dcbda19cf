// The pure parts of the tool: command tail, configuration answer, how a constant is
// shown and what a Hi choice writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>

#include "app/calibrate.hpp"
#include "app/cli.hpp"
#include "app/startup.hpp"
#include "console/numtext.hpp"
#include "support/temp_folder.hpp"

namespace {

// A switch counts only with its slash directly before the letters: "x/swy" and "/bwfoo" match in
// the middle of other text, while "sw bw /s w" matches nothing. The two are looked for
// independently, so "/sw/bw" sets both.
TEST(Switches, FoundAsLowerCasedSubstringsAnywhereInTheTail) {
  struct Case {
    const char* tail;
    bool swedish, monochrome;
  } const cases[] = {
      {"", false, false},     {"/sw", true, false},         {"/SW", true, false},
      {"/Bw", false, true},   {"x/swy", true, false},       {"/bw /sw", true, true},
      {"/sw/bw", true, true}, {"sw bw /s w", false, false}, {"--help /bwfoo", false, true},
  };
  for (const Case& c : cases) {
    const app::Switches s = app::ParseSwitches(c.tail);
    EXPECT_EQ(s.swedish, c.swedish) << c.tail;
    EXPECT_EQ(s.monochrome, c.monochrome) << c.tail;
  }
}

// The tail starts after the program name and puts one blank between arguments. A recognised long
// option still stays in it, and "a b" goes in without quotes.
TEST(CommandLine, LongOptionsAreSeenAndEveryArgumentJoinsTheTail) {
  const char* argv[] = {"hfcal", "/SW", "--version", "a b"};
  const app::CommandLine line = app::ParseCommandLine(4, argv);
  EXPECT_EQ(line.tail, "/SW --version a b");
  EXPECT_TRUE(line.version);
  EXPECT_FALSE(line.help);
  // A DOS switch never collides with them: "--help" only as a whole argument.
  const char* other[] = {"hfcal", "/bw", "--helpme", "--x"};
  const app::CommandLine typo = app::ParseCommandLine(4, other);
  EXPECT_FALSE(typo.help);
  // Both "--helpme" and "--x" are unrecognised here, and the first of them is the one kept.
  EXPECT_EQ(typo.unknown, "--helpme");
  // Arguments that do not begin with two dashes, such as "/SW" and "a b", are not counted as
  // unknown.
  EXPECT_EQ(line.unknown, "");
}

TEST(HelpText, DocumentsEveryExitStatus) {
  const std::string text = app::HelpText();
  // The statuses are written out by hand, so a new one is checked only once it is added here.
  for (const console::ExitStatus status :
       {console::ExitStatus::Ok, console::ExitStatus::Usage, console::ExitStatus::Installation,
        console::ExitStatus::OperatorQuit, console::ExitStatus::NoPlugin,
        console::ExitStatus::CalDisabled, console::ExitStatus::ProgramError,
        console::ExitStatus::Terminal, console::ExitStatus::NotRestored,
        console::ExitStatus::Internal, console::ExitStatus::Interrupted}) {
    // The blanks on both sides keep a one-digit status from being found inside a longer number.
    const std::string number = "  " + std::to_string(static_cast<int>(status)) + "  ";
    EXPECT_NE(text.find(number), std::string::npos) << "status " << static_cast<int>(status);
  }
}

TEST(HelpText, NamesTheServicePrograms) {
  const std::string text = app::HelpText();
  for (const char* program :
       {"hfcal-term ", "hfcal-help [NAME]", "hfcal-help --menu", "hfcal-help --variables",
        "hfcal-report RECORD", "hfcal-probe [BOARD]", "hfcal-bench "})
    EXPECT_NE(text.find(program), std::string::npos) << program;
}

// The help is read on the same 80-column terminals the program needs.
TEST(HelpText, EveryLineFitsEightyColumns) {
  std::istringstream text(app::HelpText());
  for (std::string line; std::getline(text, line);) EXPECT_LE(line.size(), 80u) << line;
}

// The rows fit one rule: a compartment's text begins two characters past the comma before it, runs
// for five characters whatever they are, and stops at the end of the answer. In "LA,B,C,D,E" the
// commas are characters 3 and 5, so the center begins at character 5, itself a comma, and reads
// ",C,D,". An absent comma counts as position 0, which leads back to the first field.
TEST(SplitConfig, FiveCharactersPerCompartmentNeverPastTheText) {
  struct Case {
    const char* answer;
    const char* left;
    const char* center;
    const char* right;
  } const cases[] = {
      {"L73K19,C73K11,R73K19", "73K19", "73K11", "73K19"},
      {"L73K19XX,C73K19,", "73K19", "73K19", ""},
      // No comma: every compartment reads the first field.
      {"L73K19", "73K19", "73K19", "73K19"},
      {"", "", "", ""},
      {"X", "", "", ""},
      {"L73", "73", "73", "73"},
      {",", "", "", ""},
      {",,", ",", "", ""},
      {",,,", ",,", ",", ""},
      // A trailing comma alone: no second comma, so the right reads the first field.
      {"L73K19,", "73K19", "", "73K19"},
      {"LA,B,C,D,E", "A,B,C", ",C,D,", ",D,E"},
      {"LEMPTY,CEMPTY,R73K1", "EMPTY", "EMPTY", "73K1"},
  };
  for (const Case& c : cases) {
    const auto slot = app::SplitConfig(c.answer);
    EXPECT_EQ(slot[1], c.left) << '"' << c.answer << '"';
    EXPECT_EQ(slot[2], c.center) << '"' << c.answer << '"';
    EXPECT_EQ(slot[3], c.right) << '"' << c.answer << '"';
  }
}

// The highest value the menus can show is 1.05, yet the flag starts at 1.1: 1.0999 is shown as
// 1.05 without it. Clamping keeps the sign, and NaN is shown as positive. In tenths, 3276.7 is
// 32767, the largest std::int16_t, and the rows after it go far beyond that type.
TEST(ShowConstant, ValuesBeyondTheMenusAreClampedAndFlagged) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    // Menu lines count from 1: sign 1 is plus and 2 minus, hi 1 to 11 stands for 0 to 1.0 in
    // tenths, and lo 2 adds .05.
    std::int16_t sign, hi, lo;
    bool outOfRange;
  } const cases[] = {
      {0.0f, 1, 1, 1, false},
      {-0.0f, 1, 1, 1, false},
      {1.05f, 1, 11, 2, false},
      {-1.05f, 2, 11, 2, false},
      {1.0999f, 1, 11, 2, false},
      {1.1f, 1, 11, 2, true},
      {-1.5f, 2, 11, 2, true},
      {3276.7f, 1, 11, 2, true},
      {1e30f, 1, 11, 2, true},
      {inf, 1, 11, 2, true},
      {-inf, 2, 11, 2, true},
      {0.04f, 1, 1, 2, false},
      {std::numeric_limits<float>::quiet_NaN(), 1, 11, 2, true},
  };
  for (const Case& c : cases) {
    const app::Shown s = app::ShowConstant(c.value);
    EXPECT_EQ(s.sign, c.sign) << c.value;
    EXPECT_EQ(s.hi, c.hi) << c.value;
    EXPECT_EQ(s.lo, c.lo) << c.value;
    EXPECT_EQ(s.outOfRange, c.outOfRange) << c.value;
  }
}

TEST(ValueOf, EveryHiAndLoLineWritesItsShortDecimalText) {
  // Hi line h and Lo line l give (h - 1) / 10 + (l - 1) * .05.
  const char* const texts[] = {"0",  ".05", ".1", ".15", ".2", ".25", ".3", ".35",
                               ".4", ".45", ".5", ".55", ".6", ".65", ".7", ".75",
                               ".8", ".85", ".9", ".95", "1",  "1.05"};
  for (std::int16_t hi = 1; hi <= 11; ++hi) {
    for (std::int16_t lo = 1; lo <= 2; ++lo) {
      // Two texts belong to each Hi line: hi 8 with lo 2 gives index 7 * 2 + 1 = 15, which is
      // ".75".
      const std::string digits = texts[(hi - 1) * 2 + (lo - 1)];
      // NumText puts a blank where a minus would stand. Comparing text also catches a sum that
      // would print with stray digits, which a comparison with a tolerance would let through.
      EXPECT_EQ(console::NumText(app::ValueOf(1, hi, lo)), " " + digits) << hi << "/" << lo;
      // Zero has no negative text to compare, but it still goes through the round trip below.
      if (digits != "0") {
        EXPECT_EQ(console::NumText(app::ValueOf(2, hi, lo)), "-" + digits) << hi << "/" << lo;
      }
      // What is written reads back as the same menu lines.
      const app::Shown back = app::ShowConstant(app::ValueOf(2, hi, lo));
      EXPECT_EQ(back.hi, hi);
      EXPECT_EQ(back.lo, lo);
    }
  }
}

// Blanks, tabs and line ends are allowed around the number but not within it, so " .35" passes and
// "- 5" does not. At least one digit is needed, and one more after an E. "nan" and "inf" are
// refused although strtod would take them.
TEST(IsNumberText, OnlyAWholeDecimalNumberCounts) {
  struct Case {
    const char* text;
    bool number;
  } const cases[] = {
      {" .35", true},   {"-1.05", true},      {"1", true},        {" 4 3", false},
      {".3\n5", false}, {"1 2", false},       {"- 5", false},     {"1E -3", false},
      {".35\r", true},  {"\t.35 \r\n", true}, {"\n-.35\n", true}, {".35;", false},
      {"1E-3", true},   {"+.5", true},        {"7.", true},       {"", false},
      {" ", false},     {".", false},         {"-", false},       {"ABC", false},
      {"1.2.3", false}, {"1E", false},        {".35X", false},    {"LCAL 56: .35", false},
      {"\x01", false},  {"nan", false},       {"inf", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::IsNumberText(c.text), c.number) << '"' << c.text << '"';
}

}  // namespace

namespace {

TEST(DriverConfiguration, AMalformedFileIsAnInstallationFault) {
  struct Case {
    const char* text;  // nullptr: no file at that path
    int status;
  } const cases[] = {
      {"[GPIB0]\ninterface = sim\n[VORDEV1]\npad = 1\n", 0},
      {"[GPIB0]\ninterface = sim\nbogus = 1\n",
       static_cast<int>(console::ExitStatus::Installation)},
      {"[VORDEV1]\npad = x\n", static_cast<int>(console::ExitStatus::Installation)},
      {nullptr, static_cast<int>(console::ExitStatus::Installation)},
  };
  const hfcal_testing::TempFolder folder("hfcal-values");
  const std::string path = folder / "gpib.conf";
  for (const Case& c : cases) {
    // The row without text writes no file, so the one from the pass before has to go first or it
    // would be loaded again.
    std::remove(path.c_str());
    if (c.text) {
      std::FILE* f = std::fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs(c.text, f);
      // Closing flushes the buffered text, which must be on disk before the configuration is
      // loaded.
      std::fclose(f);
    }
    ::setenv("HFCAL_GPIB_CONF", path.c_str(), 1);
    ::testing::internal::CaptureStderr();
    // A mismatch here does not leave the test, so the capture is still ended and the variable
    // still unset.
    EXPECT_EQ(app::LoadDriverConfiguration(), c.status) << (c.text ? c.text : "(none)");
    // This also ends the capture, which must happen before the next pass starts another:
    // GoogleTest allows one stderr capture at a time.
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.status != 0) {
      // One line naming the file.
      EXPECT_NE(err.find(path), std::string::npos) << err;
    } else {
      // A configuration that loads prints nothing at all.
      EXPECT_EQ(err, "");
    }
  }
  ::unsetenv("HFCAL_GPIB_CONF");
}

}  // namespace
