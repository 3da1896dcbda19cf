/*
 * Checks the painter that turns changes on a Screen into terminal bytes, choosing cheap cursor
 * moves, attribute changes and erases. The first tests compare exact output: Settle brings the
 * screen, the pen and the cursor to a known state, and the next Paint shows the bytes for one
 * change. The last test does not care which bytes were chosen. It feeds the output of many random
 * updates to a small simulated terminal and compares the resulting picture with the screen model.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "console/cp437.hpp"
#include "console/flush.hpp"
#include "console/style.hpp"

namespace console {
namespace {

// A made-up terminal whose sequences read easily: <row,col> places the cursor, {..} are
// attributes. Colours are terminal numbers: DOS white 7 is 7, DOS blue 1 is 4.
TermCaps Readable() {
  TermCaps c;
  // %p1%d prints the first parameter in decimal. There is no %i to add one, so positions in the
  // expected output count from 0: Locate(3, 5) appears as <2,4>.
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
  // With bce an erase fills with the current background, with am a glyph in the last column makes
  // the terminal wrap, and xenl delays that wrap until the next glyph.
  c.bce = true;
  c.am = true;
  c.xenl = true;
  return c;
}

class PainterTest : public ::testing::Test {
 protected:
  void Use(TermCaps caps, ColourMode mode = ColourMode::Sixteen, int rows = kRows,
           int cols = kCols) {
    // A new painter knows nothing of what the terminal shows, so the next Paint clears it and
    // sends every cell.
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
    // Afterwards the terminal cursor stands at <24,1> with a white on black pen. The expected
    // texts build on this and leave out whatever stays the same.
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
  // Searching backwards from position 0 can match only at the start, so this tests the prefix. The
  // reset has to precede the clear, because a terminal with bce clears to the background then in
  // force.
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
    // A move within the row needs only the column, as in <c39>. In the third case the cursor is at
    // column 16 after "ab"; a line feed keeps the column and <-2> leads to 14, one byte shorter
    // than <3,14>.
    std::string want;
  } cases[] = {
      {"two runs on a row", 3, 5, "ab", 3, 40, "cd", "<2,4>ab<c39>cd"},
      {"a one-cell gap is cheaper resent than jumped", 3, 5, "a", 3, 7, "c", "<2,4>a c"},
      {"runs on the next rows", 3, 15, "ab", 4, 15, "cd", "<2,14>ab\n<-2>cd"},
      {"back to the line start", 3, 5, "ab", 4, 1, "c", "<2,4>ab\n\rc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Model and painter are renewed together, so that no case builds on what the previous one
    // drew.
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
    // DOS numbers, in which red and blue have changed places compared with the terminal: 1 becomes
    // 4, and 14, which is 8 + 6, becomes 8 + 3 = 11. In the fourth case the added 16 is the blink.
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
  // These capabilities offer no sequence that ends bold alone. {0} also drops the colours, so the
  // background is sent again although both cells share it.
  EXPECT_EQ(Paint(), "{B}{b4}a{0}{f7}{b4}b");
}

TEST_F(PainterTest, HiddenCursorStaysWhereDrawingEnded) {
  Settle();
  At(5, 10, "z");
  EXPECT_EQ(Paint(), "<4,9>z");  // no move back, no reset at the end
  screen.ShowCursor(true);
  screen.Locate(10, 20);
  EXPECT_EQ(Paint(), "<9,19>{show}");
  // The visible cursor already stands on this cell, so the q needs no move. It ends at column 20
  // counted from 0, and Locate(10, 22) asks for 21, hence one step.
  At(10, 20, "q");
  screen.Locate(10, 22);
  EXPECT_EQ(Paint(), "q<+1>");  // cheapest way back to where the cursor belongs
  screen.ShowCursor(false);
  At(2, 2, "w");
  // Hiding comes first, so that the cursor is not seen travelling to the place being drawn.
  EXPECT_EQ(Paint(), "{hide}<1,1>w");
}

TEST_F(PainterTest, BlankRunsAreErasedWhereTheTerminalCanAndItIsShorter) {
  const struct {
    const char* name;
    // Without bce an erase would not take the blue background, so the blanks must be written out.
    // With it, {e10} takes five bytes instead of ten, but two blanks are shorter than {e2}.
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
  // The blanks start at column 4 counted from 0, so the q belongs at 4 + 12 = 16.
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
    // Where the wrap is not delayed, writing the last cell would scroll the whole picture. The
    // painter can switch the margins off around it, or write the z one column early, go back and
    // insert a cell, which pushes the z into the corner, and then write the blank that belongs
    // before it. With neither way, the cell is not drawn at all.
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
  // Without msgr a cursor move is not dependable while attributes are on.
  caps.msgr = false;
  Use(caps, ColourMode::Eight);
  Settle();
  screen.SetColor(15, 0);
  At(3, 5, "a");
  At(9, 5, "b");
  // The first move needs no reset, because nothing but the normal colours was on. Before the
  // second, {0} ends bold, and since it drops the colours too, everything is set again for the b.
  EXPECT_EQ(Paint(), "<2,4>{B}a{0}<8,4>{B}{f7}{b0}b");
}

TEST(TermParamTest, PaddingIsDropped) {
  // %i adds one to both parameters, so 2 and 4 become 3;5. The $<5> part is a request for a delay
  // and must not reach the terminal as text.
  EXPECT_EQ(TermParam("\x1b[%i%p1%d;%p2%dH$<5>", 2, 4), "\x1b[3;5H");
  EXPECT_EQ(TermWithoutPadding("\x1b[C$<2>"), "\x1b[C");
  EXPECT_EQ(TermWithoutPadding("$<*/>\x1b[J$<50>x"), "\x1b[Jx");
  EXPECT_EQ(TermParam("", 1), "");
}

// A terminal that understands the sequences of Readable(), with delayed wrap and
// background colour erase. It records what each cell shows, so a test can compare the
// whole picture with the screen model after many updates.
class ReadableTerminal {
 public:
  struct Shown {
    std::string glyph = "?";  // "?": never written
    // -1 means that no colour has been set, as after a reset or a clear.
    int fg = -1, bg = -1;
    bool bold = false, blink = false;
    friend bool operator==(const Shown&, const Shown&) = default;
  };

  // Returns an error text, or "" when the bytes made sense.
  std::string Feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      const char b = bytes[i];
      // These characters can only start a sequence here, because the random test never draws them
      // as text.
      if (b == '<' || b == '{') {
        const std::size_t end = bytes.find(b == '<' ? '>' : '}', i);
        if (end == std::string::npos) return "unfinished sequence";
        const std::string body = bytes.substr(i + 1, end - i - 1);
        const std::string error = b == '<' ? Move(body) : Attr(body);
        if (!error.empty()) return error;
        i = end + 1;
      } else if (b == '\r') {
        col_ = 0, pending_ = false, ++i;
      } else if (b == '\n') {
        // A line feed keeps the column. On the last row it would scroll, which the painter must
        // avoid, so it is reported as an error.
        if (++row_ >= kRows) return "scrolled";
        pending_ = false, ++i;
      } else {
        std::size_t len = 1;
        // The first byte of a UTF-8 glyph tells its length, and the glyph is stored whole in one
        // cell.
        const auto lead = static_cast<unsigned char>(b);
        if (lead >= 0xF0)
          len = 4;
        else if (lead >= 0xE0)
          len = 3;
        else if (lead >= 0xC0)
          len = 2;
        // A glyph in the last column leaves the cursor there with the wrap still owed; the wrap
        // happens only now, when another glyph follows.
        if (pending_) {
          if (++row_ >= kRows) return "scrolled";
          col_ = 0, pending_ = false;
        }
        if (row_ < 0 || col_ < 0) return "glyph with the cursor off the screen";
        cells_[row_][col_] = {bytes.substr(i, len), pen_.fg, pen_.bg, pen_.bold, pen_.blink};
        if (col_ == kCols - 1)
          pending_ = true;
        else
          ++col_;
        i += len;
      }
    }
    return {};
  }
  const Shown& At(int row0, int col0) const { return cells_[row0][col0]; }

 private:
  std::string Move(const std::string& body) {
    // Placing the cursor cancels a wrap that is still owed.
    pending_ = false;
    // Reads the number behind the leading letter or sign. The row and column form has no such
    // letter, so the default branch reads the body afresh.
    const int n = std::atoi(body.c_str() + 1);
    switch (body[0]) {
      case 'c':
        col_ = n;
        break;
      case 'r':
        row_ = n;
        break;
      case '+':
        col_ += n;
        break;
      case '-':
        col_ -= n;
        break;
      default: {
        const std::size_t comma = body.find(',');
        row_ = std::atoi(body.c_str());
        col_ = std::atoi(body.c_str() + comma + 1);
      }
    }
    if (row_ < 0 || row_ >= kRows || col_ < 0 || col_ >= kCols) return "moved off the screen";
    return {};
  }
  std::string Attr(const std::string& body) {
    if (body == "clear") {
      // Cleared cells have no colour, so a blank that the painter wrongly skips afterwards fails
      // the comparison with the model.
      for (auto& row : cells_) row.fill(Shown{" ", -1, -1});
      row_ = col_ = 0, pending_ = false;
    } else if (body == "0") {
      pen_ = Shown{};
    } else if (body == "B") {
      pen_.bold = true;
    } else if (body == "K") {
      pen_.blink = true;
    } else if (body[0] == 'f' || body[0] == 'b') {
      (body[0] == 'f' ? pen_.fg : pen_.bg) = std::atoi(body.c_str() + 1);
    } else if (body[0] == 'e') {
      const int n = std::atoi(body.c_str() + 1);
      if (col_ + n > kCols) return "erased past the line end";
      // An erase takes only the background from the pen and leaves the cursor where it was.
      for (int c = col_; c < col_ + n; ++c) cells_[row_][c] = Shown{" ", -1, pen_.bg};
    } else if (body != "hide" && body != "show") {
      return "unknown attribute {" + body + "}";
    }
    return {};
  }

  std::array<std::array<Shown, kCols>, kRows> cells_{};
  // Off the screen until the first clear or move, so a glyph sent before that is caught as an
  // error.
  int row_ = -1, col_ = -1;
  bool pending_ = false;
  Shown pen_;
};

// What the terminal must show for a cell of the model.
ReadableTerminal::Shown Expected(const Cell& cell, ColourMode mode) {
  ReadableTerminal::Shown want;
  const char32_t u = Cp437ToUnicode(cell.ch);
  want.glyph.clear();
  if (u < 0x80) {
    want.glyph.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    want.glyph.push_back(static_cast<char>(0xC0 | (u >> 6)));
    want.glyph.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    // The glyphs of code page 437 lie below 10000 hex, so three bytes are enough. Byte C4 is
    // U+2500 and becomes E2 94 80.
    want.glyph.push_back(static_cast<char>(0xE0 | (u >> 12)));
    want.glyph.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    want.glyph.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
  const CellStyle style = StyleFor(cell, mode);
  // With eight colours the brightness bit is masked off here and has to show as bold instead. The
  // blink bit, 16, is masked off in either mode.
  want.fg = CursesColour(mode == ColourMode::Eight ? cell.fg & 7 : cell.fg & 15);
  want.bg = CursesColour(cell.bg & 7);
  want.bold = style.bold;
  want.blink = style.blink;
  return want;
}

TEST(PainterPictureTest, ManyRandomUpdatesLeaveTheTerminalShowingTheModel) {
  const struct {
    const char* name;
    ColourMode mode;
    // Changes the full set of capabilities before the painter gets it, to force it onto its other
    // ways of moving, erasing and resetting.
    void (*adjust)(TermCaps&);
  } variants[] = {
      {"every capability", ColourMode::Sixteen, [](TermCaps&) {}},
      {"absolute moves only", ColourMode::Sixteen,
       [](TermCaps& c) { c.hpa = c.vpa = c.cuf = c.cub = c.cr = c.cud1 = {}; }},
      {"no erasing", ColourMode::Sixteen, [](TermCaps& c) { c.bce = false; }},
      {"eight colours, unsafe moves", ColourMode::Eight, [](TermCaps& c) { c.msgr = false; }},
  };
  const std::uint8_t glyphs[] = {'a', 'b', ' ', ' ', 'x', 0xC4, 0xB3, 0xDA, 0xCD, 0};
  for (const auto& v : variants) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(::testing::Message() << v.name << ", seed " << seed);
      TermCaps caps = Readable();
      v.adjust(caps);
      TermPainter painter(caps, v.mode, true);
      painter.SetSize(kRows, kCols);
      ReadableTerminal term;
      Screen screen;
      // Seeded with a fixed number, so that a failure comes back in the next run at the same step.
      std::mt19937 rng(seed);
      for (int step = 0; step < 300; ++step) {
        // Counting down to 0 inclusive gives one to four texts between two paints, each of 0 to 23
        // characters, so changes can overlap and wrap onto the next row.
        for (int k = static_cast<int>(rng() % 4); k >= 0; --k) {
          screen.SetColor(static_cast<int>(rng() % 32), static_cast<int>(rng() % 8));
          screen.Locate(static_cast<int>(rng() % kRows) + 1, static_cast<int>(rng() % kCols) + 1);
          std::string text;
          for (int n = static_cast<int>(rng() % 24); n > 0; --n)
            text.push_back(static_cast<char>(glyphs[rng() % std::size(glyphs)]));
          // Keeps text on the bottom row from running past column 80: from column 75 at most 81 -
          // 75 = 6 characters are left.
          if (screen.Row() == kRows)
            text.resize(std::min<std::size_t>(text.size(), 81 - screen.Col()));
          screen.Print(text);
        }
        if (rng() % 10 == 0) screen.ShowCursor(!screen.CursorShown());
        // Now and then the painter must start afresh in the middle of a run, with the terminal
        // still full of old content.
        if (rng() % 50 == 0) painter.Invalidate();
        std::string out;
        painter.Paint(screen, out);
        const std::string error = term.Feed(out);
        // The output is checked after every step, so the message names the step that went wrong;
        // the pictures are compared only once, after the last step.
        ASSERT_EQ(error, "") << "step " << step;
      }
      // Counts all differing cells but describes only the first three, so that one shifted row
      // does not flood the report.
      int wrong = 0;
      for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
          const auto want = Expected(screen.At(r + 1, c + 1), v.mode);
          const auto& got = term.At(r, c);
          const bool blank = want.glyph == " ";
          // An erased blank keeps only its background colour, which is all that shows.
          const bool same = blank ? got.glyph == " " && got.bg == want.bg : got == want;
          if (!same && ++wrong <= 3)
            ADD_FAILURE() << "cell " << r + 1 << "," << c + 1 << ": shows \"" << got.glyph << "\" "
                          << got.fg << "/" << got.bg << ", model \"" << want.glyph << "\" "
                          << want.fg << "/" << want.bg;
        }
      EXPECT_EQ(wrong, 0);
    }
  }
}

}  // namespace
}  // namespace console
