/*
 * Checks the title box drawn by Intro, the tone sequences of Alarm and Alert, and the help texts
 * that replace all three in help mode. The fixture supplies scripted keys, a record of the tones
 * played and a virtual clock read with Now, so waits and durations are compared as numbers. Intro
 * clears the screen before it returns, which is why the box is examined through keys().Shown(),
 * the screen as it stood during the wait, while screen() gives the state afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/routines.hpp"
#include "fixture.hpp"

namespace console {
namespace {

class TitleTest : public testing::ConsoleTest {};

// Compares whole cells, so a blank in the wrong colours counts as not blank.
bool ScreenBlank(const Screen& s, std::uint8_t fg, std::uint8_t bg) {
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (!(s.At(r, c) == Cell{' ', fg, bg})) return false;
  return true;
}

// The left edge is 39 - length / 2, with halves going to the even column: 41 gives 18.5 and so 18,
// 39 gives 19.5 and so 20, 1 gives 38.5 and so 38.
TEST_F(TitleTest, BoxIsCentredByRoundingHalfToEven) {
  const struct { int length, col; } cases[] = {{40, 19}, {41, 18}, {39, 20}, {1, 38}, {76, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // gtest calls SetUp once for the whole test, so each further case has to call it itself.
    SetUp();
    keys().Press("k", 100);  // ends the wait; the box is checked as shown meanwhile
    Intro(-1, std::string(c.length, 'T'));
    const Screen& shown = keys().Shown();
    // A border and a blank on either side add four columns: length 40 starting at 19 ends at 19 +
    // 40 + 3 = 62.
    const int right = c.col + c.length + 3;
    EXPECT_EQ(shown.At(11, c.col).ch, 201);
    EXPECT_EQ(shown.At(11, c.col + 1).ch, 205);
    EXPECT_EQ(shown.At(11, right - 1).ch, 205);
    EXPECT_EQ(shown.At(11, right).ch, 187);
    EXPECT_EQ(shown.At(12, c.col).ch, 186);
    EXPECT_EQ(shown.At(12, c.col + 1).ch, ' ');
    EXPECT_EQ(shown.At(12, c.col + 2).ch, 'T');
    EXPECT_EQ(shown.At(12, right - 1).ch, ' ');
    EXPECT_EQ(shown.At(12, right).ch, 186);
    EXPECT_EQ(shown.At(13, c.col).ch, 200);
    EXPECT_EQ(shown.At(13, right).ch, 188);
    // At clamps its arguments, so beside a box that fills columns 1 to 80 it would return the
    // border itself instead of a blank.
    if (c.col > 1) {
      EXPECT_EQ(shown.At(11, c.col - 1).ch, ' ');
    }
    if (right < kCols) {
      EXPECT_EQ(shown.At(11, right + 1).ch, ' ');
    }
    EXPECT_EQ(shown.At(12, c.col + 2), (Cell{'T', 15, 1}));
  }
}

TEST_F(TitleTest, FortyCharacterTitleSpansColumns19To62) {
  keys().Press("k", 100);
  const std::string title = "73K19 HF Calibration - Version 1.01 / QZ";
  ASSERT_EQ(title.size(), 40u);
  Intro(-1, title);
  const Screen& shown = keys().Shown();
  // The offset 18 is column 19, and 44 is the title's 40 characters plus a border and a blank at
  // each end.
  EXPECT_EQ(shown.RowText(12).substr(18, 44), "\xBA " + title + " \xBA");
  EXPECT_EQ(shown.At(11, 62).ch, 187);
}

// Of the 90 characters 76 remain, all 70 a's and 6 b's, because the frame takes 4 of the 80
// columns.
TEST_F(TitleTest, TooLongTitleIsCutToFitTheScreen) {
  keys().Press("k", 1);
  Intro(-1, std::string(70, 'a') + std::string(20, 'b'));
  const Screen& shown = keys().Shown();
  EXPECT_EQ(shown.At(11, 1).ch, 201);
  EXPECT_EQ(shown.At(11, 80).ch, 187);
  EXPECT_EQ(shown.At(12, 80).ch, 186);
  EXPECT_EQ(shown.RowText(12).substr(2, 76), std::string(70, 'a') + std::string(6, 'b'));
}

TEST_F(TitleTest, ZeroTimeOnlySetsColoursAndClears) {
  Print("junk");
  Intro(0, "Title");
  EXPECT_TRUE(ScreenBlank(screen(), 15, 1));
  EXPECT_EQ(screen().Fg(), 15);
  EXPECT_EQ(screen().Bg(), 1);
  EXPECT_EQ(Now(), 0);
}

TEST_F(TitleTest, WaitsItsSecondsOnTheVirtualClockThenClears) {
  Intro(2, "Title");
  EXPECT_DOUBLE_EQ(Now(), 2.0);
  EXPECT_TRUE(ScreenBlank(screen(), 15, 1));
  EXPECT_EQ(keys().Shown().At(12, 36).ch, 186);  // the box was on screen during the wait
}

TEST_F(TitleTest, KeyEndsTheWaitAndStaysForTheNextRead) {
  keys().Press("q", 0.5);
  Intro(4, "Title");
  EXPECT_DOUBLE_EQ(Now(), 0.5);
  EXPECT_TRUE(ScreenBlank(screen(), 15, 1));
  EXPECT_EQ(Inkey(), "q");
}

// A negative time waits for a key without limit; with none scripted, KeysExhausted has to pass out
// through Intro.
TEST_F(TitleTest, NegativeTimeWithoutKeysFailsInsteadOfHanging) {
  EXPECT_THROW(Intro(-1, "Title"), KeysExhausted);
}

class SoundTest : public testing::ConsoleTest {};

// Each tone lasts its frequency / 10000 ticks, from 0.025 at 250 Hz to 0.3 at 3000 Hz, and starts
// where the one before ends. The sum is 250 * 78 / 10000 = 1.95 ticks. The second round sets
// Monochrome to 1, which must change nothing.
TEST_F(SoundTest, AlarmIsARisingSweepEveryTime) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Without this the second round would find 24 tones instead of 12.
    keys().ClearTones();
    settings.Monochrome = static_cast<std::int16_t>(round);
    Alarm();
    const auto& tones = keys().Tones();
    ASSERT_EQ(tones.size(), 12u);
    double total = 0;
    for (int i = 0; i < 12; ++i) {
      const double f = 250.0 * (i + 1);
      EXPECT_EQ(tones[i].hertz, f);
      EXPECT_NEAR(tones[i].seconds, f / 10000 / kTicksPerSecond, 1e-9);
      if (i > 0) {
        // The clock counts whole nanoseconds, as the steady clock does.
        EXPECT_NEAR(tones[i].at, tones[i - 1].at + tones[i - 1].seconds, 1e-9);
      }
      total += tones[i].seconds;
    }
    EXPECT_NEAR(total * kTicksPerSecond, 1.95, 1e-6);
  }
}

TEST_F(SoundTest, AlertIsTwoTonePatternTwiceWithPauses) {
  Alert();
  const auto& tones = keys().Tones();
  ASSERT_EQ(tones.size(), 14u);
  // One pass is seven entries, the pauses being recorded as tones of 32000 Hz, so two passes make
  // 14 and i % 7 picks the expected one.
  const double pattern[] = {1000, 1500, 1000, 1500, 1000, 1500, 32000};
  double ticks = 0;
  for (std::size_t i = 0; i < tones.size(); ++i) {
    EXPECT_EQ(tones[i].hertz, pattern[i % 7]) << i;
    ticks += tones[i].seconds * kTicksPerSecond;
  }
  EXPECT_NEAR(ticks, 19, 1e-9);
  // Each tone passes a whole number of nanoseconds on the clock.
  EXPECT_NEAR(Now(), 19 / kTicksPerSecond, 1e-8);
}

// The clock still advances by the full 1.95 ticks, so switching sound off does not change a
// program's timing.
TEST_F(SoundTest, SoundOffSkipsTonesButNotTheirTime) {
  settings.Sound = false;
  Alarm();
  EXPECT_TRUE(keys().Tones().empty());
  EXPECT_NEAR(Now(), 1.95 / kTicksPerSecond, 1e-6);
}

// Print leaves the cursor right behind "kept", so the first description continues on row 3 and the
// later ones follow below it in call order.
TEST_F(SoundTest, HelpModeDescribesInsteadOfActing) {
  help.GpibHelpMode = 1;
  Locate(3, 1);
  Print("kept");
  Alarm();
  Alert();
  Intro(2, "Title");
  EXPECT_TRUE(keys().Tones().empty());
  EXPECT_EQ(Now(), 0);
  // No clear screen from Intro: the descriptions follow what stood there.
  EXPECT_EQ(Row(3), "kept - version 3.3");
  EXPECT_EQ(Row(5), " This sub makes an alarm sound on the computer's speaker.");
  EXPECT_EQ(Row(6), " - version 3.3");
  EXPECT_EQ(Row(9), " Time%, ProgramName$ - version 2.2");
}

TEST_F(SoundTest, HelpWithoutDescriptionPrintsTheName) {
  help.GpibHelpMode = 1;
  Locate(1, 1);
  EXPECT_TRUE(GpibHelp("NoSuchRoutine"));
  EXPECT_EQ(Row(1), "NoSuchRoutine");
  // Resets both flags, so that only MenuHelpMode is set for the last check and GpibHelp has to
  // return false even for a routine it can describe.
  help = {};
  help.MenuHelpMode = 1;  // the other library's flag is separate
  EXPECT_FALSE(GpibHelp("Alarm"));
}

}  // namespace
}  // namespace console
