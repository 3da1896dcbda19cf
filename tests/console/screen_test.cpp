/*
 * Drives a Screen of 25 rows by 80 columns in memory and checks its cells, cursor and colours
 * after short sequences of calls. Most tests place the cursor with Locate, write with Print or
 * PrintLine, then read back through At, RowText, Row and Col, all of which count from 1 except the
 * string RowText returns. SetColor and SetView leave state behind that later prints, scrolls and
 * clears use, so the order of calls matters. TakeDamage reports in 0-based indexes which columns
 * changed since it was last called.
 */
#include "console/screen.hpp"

#include <gtest/gtest.h>

#include <string>

namespace console {
namespace {

// On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is erased
// and the row compares equal to "".
std::string Trimmed(const Screen& s, int row) {
  std::string text = s.RowText(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

struct CursorCase {
  const char* name;
  int row, col;      // Locate
  std::string text;  // then printed
  int wantRow, wantCol;
};

// From column 79, "ab" fills 79 and 80 and the cursor still reports 80; only a third glyph moves
// on, to row 6 column 1, leaving column 2. A step left while that wrap is pending uses it up and
// stays on 80 instead of going to 79.
TEST(ScreenTest, CursorMovesByPrintRules) {
  const CursorCase cases[] = {
      {"plain text advances", 5, 10, "abc", 5, 13},
      {"char 29 steps left", 5, 10, "ab\x1d", 5, 11},
      {"char 29 stops at column 1", 5, 1, "\x1d\x1d", 5, 1},
      {"char 28 steps right and stops at 80", 5, 79, "\x1c\x1c\x1c", 5, 80},
      {"char 30 up, stops at row 1", 2, 4, "\x1e\x1e", 1, 4},
      {"char 31 down, stops at row 25", 24, 4, "\x1f\x1f", 25, 4},
      {"CR ends the line", 5, 10, "ab\r", 6, 1},
      {"column 80 leaves the wrap pending", 5, 79, "ab", 5, 80},
      {"the next glyph wraps", 5, 79, "abc", 6, 2},
      {"char 29 after a pending wrap lands on column 80", 5, 79, "ab\x1d", 5, 80},
      {"last cell of row 25 does not scroll", 25, 80, "x", 25, 80},
      {"Locate clamps high", 99, 99, "", 25, 80},
      {"Locate clamps low", -3, 0, "", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.Locate(c.row, c.col);
    s.Print(c.text);
    EXPECT_EQ(s.Row(), c.wantRow);
    EXPECT_EQ(s.Col(), c.wantCol);
  }
}

TEST(ScreenTest, ControlBytesOtherThanCursorMovesAreGlyphs) {
  Screen s;
  s.Locate(1, 1);
  s.Print(std::string("\x07\x09\x0a\x1b\xb1", 5));
  EXPECT_EQ(s.RowText(1).substr(0, 5), std::string("\x07\x09\x0a\x1b\xb1", 5));
  EXPECT_EQ(s.Col(), 6);
  // Built by count because a "\0" literal would convert to an empty string and print nothing.
  s.Print(std::string(1, '\0'));
  EXPECT_EQ(s.At(1, 6).ch, 0);
}

TEST(ScreenTest, WrapWritesTheNextRowAndScrollsAtTheBottom) {
  Screen s;
  s.Locate(25, 78);
  s.Print("abc");  // fills 78..80 of row 25 without scrolling
  EXPECT_EQ(Trimmed(s, 25), std::string(77, ' ') + "abc");
  s.Print("d");  // wrap: the screen scrolls up by one
  EXPECT_EQ(Trimmed(s, 24), std::string(77, ' ') + "abc");
  EXPECT_EQ(Trimmed(s, 25), "d");
  EXPECT_EQ(s.Row(), 25);
  EXPECT_EQ(s.Col(), 2);
}

// Rows start as A to Y, so the window 3 to 5 holds C, D, E. "new" overwrites E, and the line end
// on the bottom row of the window drops C, moves D to row 3 and "new" to row 4, and blanks row 5.
TEST(ScreenTest, ScrollStaysInsideTheViewWindow) {
  Screen s;
  s.SetColor(7, 0);
  for (int r = 1; r <= 25; ++r) {
    s.Locate(r, 1);
    s.Print(std::string(1, static_cast<char>('A' + r - 1)));
  }
  s.SetColor(14, 4);
  s.SetView(3, 5);
  EXPECT_EQ(s.Row(), 3);  // the window puts the cursor on its top row
  s.Locate(5, 1);
  s.PrintLine("new");
  EXPECT_EQ(Trimmed(s, 2), "B");  // above the window: untouched
  EXPECT_EQ(Trimmed(s, 3), "D");
  EXPECT_EQ(Trimmed(s, 4), "new");
  EXPECT_EQ(Trimmed(s, 5), "");
  EXPECT_EQ(Trimmed(s, 6), "F");              // below the window: untouched
  EXPECT_EQ(s.At(5, 1), (Cell{' ', 14, 4}));  // the new row takes the current colours
  EXPECT_EQ(s.Row(), 5);

  // A line end on row 25 below the window continues inside the window.
  s.Locate(25, 1);
  // Y still being on row 25 afterwards shows that leaving the last row from outside the window
  // does not scroll the whole screen.
  s.PrintLine();
  EXPECT_EQ(s.Row(), 5);
  EXPECT_EQ(Trimmed(s, 25), "Y");
}

TEST(ScreenTest, ViewWindowRejectsInvertedRowsAndClampsOthers) {
  Screen s;
  s.SetView(10, 5);
  EXPECT_EQ(s.ViewTop(), 1);
  EXPECT_EQ(s.ViewBottom(), 25);
  s.SetView(0, 40);
  EXPECT_EQ(s.ViewTop(), 1);
  EXPECT_EQ(s.ViewBottom(), 25);
}

// Blink travels as 16 added to the foreground, so 15 + 16 is stored as 31. The later SetColor must
// not alter the x already written.
TEST(ScreenTest, ColoursAndBlinkGoWithEachCell) {
  Screen s;
  s.SetColor(15 + 16, 1);
  s.Print("x");
  s.SetColor(15, 1);
  s.Print("y");
  EXPECT_EQ(s.At(1, 1), (Cell{'x', 31, 1}));
  EXPECT_EQ(s.At(1, 2), (Cell{'y', 15, 1}));
}

// Foreground wraps modulo 32 and background modulo 8, negatives included: -1 becomes 31 and 7,
// where the plain % operator would leave -1.
TEST(ScreenTest, ColoursOutOfRangeAreReduced) {
  const struct {
    int fg, bg, wantFg, wantBg;
  } cases[] = {{32, 8, 0, 0}, {33, 9, 1, 1}, {-1, -1, 31, 7}, {31, 7, 31, 7}};
  for (const auto& c : cases) {
    Screen s;
    s.SetColor(c.fg, c.bg);
    EXPECT_EQ(s.Fg(), c.wantFg) << c.fg;
    EXPECT_EQ(s.Bg(), c.wantBg) << c.bg;
  }
}

// Rows 1 and 25 lie outside the window 3 to 20 and are still cleared; the window decides only
// where the cursor lands. ClearView, by contrast, keeps to the window.
TEST(ScreenTest, ClearFillsInCurrentColoursAndHomesToTheWindow) {
  Screen s;
  s.Print("junk");
  s.SetColor(15, 1);
  s.SetView(3, 20);
  s.Clear();
  for (int r : {1, 13, 25})
    for (int c : {1, 80}) EXPECT_EQ(s.At(r, c), (Cell{' ', 15, 1}));
  EXPECT_EQ(s.Row(), 3);
  EXPECT_EQ(s.Col(), 1);
}

TEST(ScreenTest, ClearViewLeavesRowsOutsideTheWindow) {
  Screen s;
  for (int r = 1; r <= 25; ++r) {
    s.Locate(r, 1);
    s.Print("x");
  }
  s.SetView(3, 24);
  s.ClearView();
  EXPECT_EQ(Trimmed(s, 2), "x");
  EXPECT_EQ(Trimmed(s, 3), "");
  EXPECT_EQ(Trimmed(s, 24), "");
  EXPECT_EQ(Trimmed(s, 25), "x");
  EXPECT_EQ(s.Row(), 3);
}

TEST(ScreenTest, ReadsOutsideTheScreenAreClamped) {
  Screen s;
  s.Locate(25, 80);
  s.Print("z");
  EXPECT_EQ(s.At(100, 100).ch, 'z');
  s.Locate(1, 1);
  s.Print("a");
  EXPECT_EQ(s.At(0, -5).ch, 'a');
  EXPECT_EQ(s.RowText(0)[0], 'a');
}

// Each row keeps one span. Row 4 is index 3; "abc" touches indexes 9 to 11 and "q" index 1, so the
// span is 1 to 11 with the unwritten gap included. A row without changes has first at -1.
TEST(ScreenTest, DamageCoversExactlyTheChangedColumns) {
  Screen s;
  // Discards whatever damage a new screen starts with, so that the spans below come from the
  // prints alone.
  s.TakeDamage();
  s.Locate(4, 10);
  s.Print("abc");
  s.Locate(4, 2);
  s.Print("q");
  const auto d = s.TakeDamage();
  for (int r = 0; r < kRows; ++r) {
    if (r == 3) {
      EXPECT_EQ(d.first[r], 1);
      EXPECT_EQ(d.last[r], 11);
    } else {
      EXPECT_EQ(d.first[r], -1) << r;
    }
  }
  EXPECT_EQ(s.TakeDamage().first[3], -1);  // taken once
  // Text written again as it stands changes nothing; one changed cell among it does.
  s.Locate(4, 10);
  s.Print("abc");
  EXPECT_EQ(s.TakeDamage().first[3], -1);
  s.Locate(4, 10);
  s.Print("aXc");
  const auto again = s.TakeDamage();
  // The X stands in column 11, index 10; the equal a and c beside it do not widen the span.
  EXPECT_EQ(again.first[3], 10);
  EXPECT_EQ(again.last[3], 10);
}

}  // namespace
}  // namespace console
