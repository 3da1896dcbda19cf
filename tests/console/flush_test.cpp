/*
 * Checks that ShadowFlush passes to its callback just the cells that differ from those it sent
 * before. The fixture draws on a plain Screen, and its Flush records what one call sends. Tests
 * usually flush once first, because a new or invalidated ShadowFlush sends the whole screen and
 * would hide the difference under test.
 */
#include "console/flush.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace console {
namespace {

struct Sent {
  int row, col;
  Cell cell;
  friend bool operator==(const Sent&, const Sent&) = default;
};

class FlushTest : public ::testing::Test {
 protected:
  // Clears the record first, so that sent holds the cells of one flush. The callback counts rows
  // and columns from 0 while Locate counts from 1: a cell printed at Locate(3, 5) is recorded as
  // {2, 4}.
  int Flush() {
    sent.clear();
    return shadow.Flush(screen, [this](int r, int c, const Cell& cell) {
      sent.push_back({r, c, cell});
    });
  }
  Screen screen;
  ShadowFlush shadow;
  std::vector<Sent> sent;
};

TEST_F(FlushTest, FirstFlushSendsEveryCellThenNothingWhenIdle) {
  EXPECT_EQ(Flush(), kRows * kCols);
  EXPECT_EQ(Flush(), 0);
}

TEST_F(FlushTest, SendsOnlyChangedCells) {
  Flush();
  screen.Locate(3, 5);
  screen.Print("ab");
  screen.Locate(20, 80);
  screen.SetColor(14, 2);
  screen.Print("z");
  Flush();
  EXPECT_EQ(sent,
            (std::vector<Sent>{{2, 4, {'a', 7, 0}}, {2, 5, {'b', 7, 0}}, {19, 79, {'z', 14, 2}}}));
}

TEST_F(FlushTest, RewritingTheSameContentSendsNothing) {
  screen.Print("same");
  Flush();
  screen.Locate(1, 1);
  screen.Print("same");
  EXPECT_EQ(Flush(), 0);
  screen.Locate(1, 1);
  screen.SetColor(7 + 16, 0);  // only the blink changes
  screen.Print("s");
  EXPECT_EQ(Flush(), 1);
}

TEST_F(FlushTest, InvalidateSendsEverythingAgain) {
  Flush();
  shadow.Invalidate();
  EXPECT_EQ(Flush(), kRows * kCols);
}

TEST_F(FlushTest, ScrollSendsTheRowsThatMoved) {
  Flush();
  screen.SetView(10, 12);
  screen.Locate(12, 1);
  screen.Print("x");
  Flush();
  screen.PrintLine();  // scrolls rows 10..12: "x" moves from row 12 to row 11
  Flush();
  EXPECT_EQ(sent, (std::vector<Sent>{{10, 0, {'x', 7, 0}}, {11, 0, {' ', 7, 0}}}));
}

}  // namespace
}  // namespace console
