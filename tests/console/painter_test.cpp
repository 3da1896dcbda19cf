#include <gtest/gtest.h>

#include <string>

#include "console/flush.hpp"

namespace console {
namespace {

// A made-up terminal whose sequences read easily: <row,col> places the cursor, {..} are
// attributes. Colours are terminal numbers: DOS white 7 is 7, DOS blue 1 is 4.
TermCaps Readable() {
  TermCaps c;
  c.cup = "<%p1%d,%p2%d>";
  c.cr = "\r";
  c.cud1 = "\n";
  c.hpa = "<c%p1%d>";
  c.vpa = "<r%p1%d>";
  c.cuf = "<+%p1%d>";
  c.cub = "<-%p1%d>";
  c.clear = "{clear}";
  c.sgr0 = "{0}";
  c.bold = "{B}";
  c.blink = "{K}";
  c.rev = "{R}";
  c.setaf = "{f%p1%d}";
  c.setab = "{b%p1%d}";
  c.civis = "{hide}";
  c.cnorm = "{show}";
  c.ech = "{e%p1%d}";
  c.bce = true;
  c.am = true;
  c.xenl = true;
  return c;
}

class PainterTest : public ::testing::Test {
 protected:
  void Use(TermCaps caps, ColourMode mode = ColourMode::Sixteen, int rows = kRows,
           int cols = kCols) {
    painter = TermPainter(std::move(caps), mode, true);
    painter.SetSize(rows, cols);
  }
  std::string Paint() {
    std::string out;
    painter.Paint(screen, out);
    return out;
  }
  // Paints the blank screen, then leaves the cursor at a known place: after a cell
  // written at the start of row 25.
  void Settle() {
    Paint();
    screen.Locate(25, 1);
    screen.Print("x");
    Paint();
  }
  void At(int row, int col, const std::string& text) {
    screen.Locate(row, col);
    screen.Print(text);
  }
  Screen screen;
  TermPainter painter{Readable(), ColourMode::Sixteen, true};
};

TEST_F(PainterTest, FirstPaintClearsAndSendsEveryRowThenNothingWhileUnchanged) {
  const std::string first = Paint();
  EXPECT_EQ(first.rfind("{hide}{0}{clear}{f7}{b0}", 0), 0u) << first;
  EXPECT_EQ(painter.CellsSent(), kRows * kCols);
  EXPECT_EQ(Paint(), "");
  At(1, 1, " ");  // the same content again
  EXPECT_EQ(Paint(), "");
  EXPECT_EQ(painter.CellsSent(), 0);
}

TEST_F(PainterTest, RunsAreSentWithOneMoveEachAndShortGapsResent) {
  const struct {
    const char* name;
    int row1, col1;
    const char* text1;
    int row2, col2;
    const char* text2;
    std::string want;
  } cases[] = {
      {"two runs on a row", 3, 5, "ab", 3, 40, "cd", "<2,4>ab<c39>cd"},
      {"a one-cell gap is cheaper resent than jumped", 3, 5, "a", 3, 7, "c", "<2,4>a c"},
      {"runs on the next rows", 3, 15, "ab", 4, 15, "cd", "<2,14>ab\n<-2>cd"},
      {"back to the line start", 3, 5, "ab", 4, 1, "c", "<2,4>ab\n\rc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen = Screen();
    Use(Readable());
    Settle();
    At(c.row1, c.col1, c.text1);
    At(c.row2, c.col2, c.text2);
    EXPECT_EQ(Paint(), c.want);
  }
}

TEST_F(PainterTest, OnlyTheAttributesThatChangeAreSent) {
  const struct {
    const char* name;
    int fg, bg;
    ColourMode mode;
    std::string want;  // for "ab" written after a cell in white on black
  } cases[] = {
      {"background only", 7, 1, ColourMode::Sixteen, "{b4}ab"},
      {"foreground only", 14, 0, ColourMode::Sixteen, "{f11}ab"},
      {"bright is bold with eight colours", 15, 0, ColourMode::Eight, "{B}ab"},
      {"blinking", 7 + 16, 0, ColourMode::Sixteen, "{K}ab"},
      {"reverse without colour", 0, 7, ColourMode::None, "{R}ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen = Screen();
    Use(Readable(), c.mode);
    Settle();
    screen.SetColor(c.fg, c.bg);
    screen.Print("ab");  // right after the "x"
    EXPECT_EQ(Paint(), c.want);
  }
}

TEST_F(PainterTest, SwitchingAnAttributeOffResetsAndSetsTheColoursAgain) {
  Use(Readable(), ColourMode::Eight);
  Settle();
  screen.SetColor(15, 1);
  screen.Print("a");
  screen.SetColor(7, 1);
  screen.Print("b");
  EXPECT_EQ(Paint(), "{B}{b4}a{0}{f7}{b4}b");
}

TEST_F(PainterTest, HiddenCursorStaysWhereDrawingEnded) {
  Settle();
  At(5, 10, "z");
  EXPECT_EQ(Paint(), "<4,9>z");  // no move back, no reset at the end
  screen.ShowCursor(true);
  screen.Locate(10, 20);
  EXPECT_EQ(Paint(), "<9,19>{show}");
  At(10, 20, "q");
  screen.Locate(10, 22);
  EXPECT_EQ(Paint(), "q<+1>");  // cheapest way back to where the cursor belongs
  screen.ShowCursor(false);
  At(2, 2, "w");
  EXPECT_EQ(Paint(), "{hide}<1,1>w");
}

TEST_F(PainterTest, BlankRunsAreErasedWhereTheTerminalCanAndItIsShorter) {
  const struct {
    const char* name;
    bool bce;
    int blanks;
    std::string want;
  } cases[] = {
      {"erase ten", true, 10, "<2,4>{f15}{b4}{e10}"},
      {"two blanks are cheaper written", true, 2, "<2,4>{f15}{b4}  "},
      {"no background colour erase", false, 10, "<2,4>{f15}{b4}          "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TermCaps caps = Readable();
    caps.bce = c.bce;
    screen = Screen();
    Use(caps);
    Settle();
    screen.SetColor(15, 1);
    At(3, 5, std::string(static_cast<std::size_t>(c.blanks), ' '));
    EXPECT_EQ(Paint(), c.want);
  }
  // Erasing leaves the cursor at the start: what follows is reached by a move.
  screen = Screen();
  Use(Readable());
  Settle();
  screen.SetColor(15, 1);
  At(3, 5, std::string(12, ' ') + "q");
  EXPECT_EQ(Paint(), "<2,4>{f15}{b4}{e12}<c16>q");
}

TEST_F(PainterTest, LastColumnLeavesTheCursorUnknown) {
  Settle();
  At(3, 80, "a");
  screen.Locate(4, 1);
  screen.Print("b");
  // After column 80 terminals disagree where the cursor is: place it outright.
  EXPECT_EQ(Paint(), "<2,79>a<3,0>b");
}

TEST_F(PainterTest, BottomRightCellNeverScrollsTheTerminal) {
  const struct {
    const char* name;
    bool xenl;
    std::string smam, rmam, ich1;
    std::string want;
  } cases[] = {
      {"delayed wrap", true, "", "", "", "<c79>z"},
      {"margins switched off around it", false, "{am}", "{noam}", "", "<c79>{noam}z{am}"},
      {"pushed into place by an insert", false, "", "", "{ins}", "<c79><24,78>z<24,78>{ins} "},
      {"left alone without a way", false, "", "", "", "<c79>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TermCaps caps = Readable();
    caps.xenl = c.xenl;
    caps.smam = c.smam;
    caps.rmam = c.rmam;
    caps.ich1 = c.ich1;
    screen = Screen();
    Use(caps);
    Settle();
    At(25, 80, "z");
    EXPECT_EQ(Paint(), c.want);
  }
}

TEST_F(PainterTest, InvalidateRepaintsEverythingFromAClearedTerminal) {
  Settle();
  painter.Invalidate();
  const std::string again = Paint();
  EXPECT_EQ(again.rfind("{hide}{0}{clear}", 0), 0u) << again;
  EXPECT_EQ(painter.CellsSent(), kRows * kCols);
}

TEST_F(PainterTest, AttributesAreResetBeforeMovingWhereThatIsUnsafe) {
  TermCaps caps = Readable();
  caps.msgr = false;
  Use(caps, ColourMode::Eight);
  Settle();
  screen.SetColor(15, 0);
  At(3, 5, "a");
  At(9, 5, "b");
  EXPECT_EQ(Paint(), "<2,4>{B}a{0}<8,4>{B}{f7}{b0}b");
}

TEST(TermParamTest, PaddingIsDropped) {
  EXPECT_EQ(TermParam("\x1b[%i%p1%d;%p2%dH$<5>", 2, 4), "\x1b[3;5H");
  EXPECT_EQ(TermWithoutPadding("\x1b[C$<2>"), "\x1b[C");
  EXPECT_EQ(TermWithoutPadding("$<*/>\x1b[J$<50>x"), "\x1b[Jx");
  EXPECT_EQ(TermParam("", 1), "");
}

}  // namespace
}  // namespace console
