/*
 * Exercises the headless backend, where keys are queued with a virtual arrival time and reads,
 * sleeps and polls move a virtual clock instead of really waiting. A wait without limit that has
 * no key left throws KeysExhausted, and so does a loop that polls or sleeps for ever, so a faulty
 * loop fails its test instead of hanging it. The polling tests at the end fix how many empty polls
 * are free before the clock moves.
 */
#include "console/headless.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace console {
namespace {

class HeadlessTest : public testing::ConsoleTest {};

TEST_F(HeadlessTest, BlockingReadWithoutKeysThrows) {
  keys().Type("a");
  EXPECT_EQ(ReadKey(), "a");
  EXPECT_THROW(ReadKey(), KeysExhausted);
  EXPECT_THROW(Sleep(-1), KeysExhausted);
}

TEST_F(HeadlessTest, KeysArriveAtTheirVirtualTime) {
  keys().Press("x", 3);
  EXPECT_EQ(Inkey(), "");
  EXPECT_EQ(ReadKey(1.0), std::nullopt);
  EXPECT_DOUBLE_EQ(Now(), 1.0);
  // The wait is cut short at 3.0, when the key arrives, and does not run to its limit.
  EXPECT_EQ(ReadKey(5.0), "x");
  EXPECT_DOUBLE_EQ(Now(), 3.0);
}

TEST_F(HeadlessTest, ExtendedKeysAreNulAndScanCode) {
  keys().PressExtended(scan::kF12);
  const std::string key = Inkey();
  ASSERT_EQ(key.size(), 2u);
  EXPECT_EQ(key[0], '\0');
  // Where char is signed, 134 is stored as a negative value; the cast gives the expected side the
  // same value.
  EXPECT_EQ(key[1], static_cast<char>(134));
}

TEST_F(HeadlessTest, SleepEndsOnAKeyWithoutTakingIt) {
  keys().Press("k", 1.5);
  EXPECT_TRUE(Sleep(4));
  EXPECT_DOUBLE_EQ(Now(), 1.5);
  EXPECT_TRUE(KeyPending());
  EXPECT_EQ(ReadKey(), "k");
  // The key has been taken by now, so this sleep runs its full length, from 1.5 to 3.5, and
  // returns false.
  EXPECT_FALSE(Sleep(2));
  EXPECT_DOUBLE_EQ(Now(), 3.5);
}

TEST_F(HeadlessTest, PauseIgnoresKeys) {
  keys().Type("k");
  Pause(2);
  EXPECT_DOUBLE_EQ(Now(), 2);
  EXPECT_EQ(Inkey(), "k");
}

TEST_F(HeadlessTest, EndlessPollingFailsInsteadOfHanging) {
  EXPECT_THROW(
      {
        for (;;) Inkey();
      },
      KeysExhausted);
}

TEST_F(HeadlessTest, TimedWaitsRunningForeverFail) {
  EXPECT_THROW(
      {
        for (;;) Sleep(10);
      },
      KeysExhausted);
}

TEST_F(HeadlessTest, ReadLineEchoesAndEditsUntilEnter) {
  // Backspace removes the b, the arrow key adds nothing, and c with Enter completes "ac".
  keys().Type("ab");
  keys().Type("\b");
  keys().PressExtended(scan::kLeft);
  keys().Type("c\r");
  Locate(2, 5);
  EXPECT_EQ(ReadLine(), "ac");
  EXPECT_EQ(Row(2), "    ac");
  EXPECT_EQ(CsrLin(), 3);
  EXPECT_FALSE(screen().CursorShown());
}

// Control characters would move the cursor when echoed (29 steps left, 13 ends the
// line); the line stops short of column 80, so backspace still erases what it removes.
TEST_F(HeadlessTest, ReadLineKeepsToItsRow) {
  keys().Type(std::string("a\x1d\x1c\x1e\x1f\x01\x7f", 7));
  // From column 60 there are 20 places up to column 79: the a and 19 of these x's are accepted,
  // and the backspace then leaves 18.
  keys().Type(std::string(30, 'x'));
  keys().Type("\b\r");
  Locate(4, 60);
  const std::string line = ReadLine();
  EXPECT_EQ(line, "a" + std::string(18, 'x'));
  EXPECT_EQ(Row(4), std::string(59, ' ') + "a" + std::string(18, 'x'));
  EXPECT_EQ(CsrLin(), 5);
  EXPECT_EQ(Row(5), "");
}

TEST_F(HeadlessTest, EveryReadShowsTheScreenFirst) {
  Print("hello");
  keys().Type("a");
  ReadKey();
  EXPECT_EQ(keys().Shown().RowText(1).substr(0, 5), "hello");
}

TEST_F(HeadlessTest, HeadlessAccessorRefusesOtherBackends) {
  struct Other : Backend {
    void Present(Screen&) override {}
    std::optional<Key> ReadKey(std::optional<double>) override { return std::nullopt; }
    bool KeyPending() override { return false; }
    bool WaitForKey(double) override { return false; }
    void Tone(double, double) override {}
    double Now() override { return 0; }
    void Sleep(double) override {}
  };
  Reset(std::make_unique<Other>());
  EXPECT_THROW(Headless(), std::logic_error);
  Reset();
  EXPECT_NO_THROW(Headless());
}

}  // namespace
}  // namespace console

namespace console {
namespace {

class PollingTest : public testing::ConsoleTest {};

TEST_F(PollingTest, PollLoopReachesAKeyScriptedLater) {
  keys().Press("k", 1.0);
  std::string key;
  // The empty body is enough, because Inkey itself moves the clock after a few empty polls in a
  // row.
  while ((key = Inkey()).empty()) {
  }
  EXPECT_EQ(key, "k");
  EXPECT_DOUBLE_EQ(Now(), 1.0);  // the idle waits stop at the key, as on a terminal
}

TEST_F(PollingTest, PollLoopWithATimeLimitEndsWithoutKeys) {
  const double end = Now() + 5;
  // No key is read in this loop, so it can end only if Now or KeyPending moves the clock.
  int polls = 0;
  while (Now() < end && !KeyPending()) ++polls;
  EXPECT_GE(Now(), 5.0);
  EXPECT_GT(polls, 3);
}

TEST_F(PollingTest, SinglePollsCostNoTime) {
  keys().Press("k", 10);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Inkey(), "");
  EXPECT_EQ(Now(), 0);
  EXPECT_EQ(Inkey(), "");  // the fourth in a row waits like a terminal
  EXPECT_GT(Now(), 0);
}

TEST(IdlePollWaitTest, GrowsWithTheRunOfEmptyPolls) {
  // The cases stand on both sides of each step: 3 and 4 polls for the first wait, 50 and 51 for
  // the longer one.
  const struct {
    int polls;
    double wait;
  } cases[] = {{1, 0}, {3, 0}, {4, 0.02}, {50, 0.02}, {51, 0.05}, {100000, 0.05}};
  for (const auto& c : cases) EXPECT_EQ(IdlePollWait(c.polls), c.wait) << c.polls;
}

}  // namespace
}  // namespace console
