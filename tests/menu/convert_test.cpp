// Line conversion: menu width, the top row of the box, the label rows and the top line.
#include "menu_fixture.hpp"

namespace menutest {
namespace {

using menu::state;

// The tests check the converted strings in menu::state, not the screen.
class ConvertTest : public MenuTest {};

TEST_F(ConvertTest, LabelRowsAndWidth) {
  struct Case {
    const char* name;
    // A head of one blank gives a top row with sides but no rule, an empty one a plain rule, and
    // other text is centred in the rule. Each character of keys belongs to the line at the same
    // position.
    std::string_view head, keys;
    std::vector<std::string_view> lines;
    // The widest row or the title sets it: Left (4), a blank, two dots and a blank (4) and <L> (3)
    // make 11. Shorter rows are filled up with dots, or with blanks where there is no key.
    int width;
    std::string top;                // UTF-8
    std::vector<std::string> rows;  // printable rows, UTF-8
  };
  const Case cases[] = {
      {"key letters",
       " ",
       "LQ",
       {"Left", "Quit"},
       11,
       "│             │",
       {" Left .. <L> ", " Quit .. <Q> "}},
      {"first blank is SPACE",
       " ",
       " ",
       {"Menu"},
       15,
       "│                 │",
       {" Menu .. <SPACE> "}},
      {"Esc from |", "", "|", {"Exit"}, 13, "┌───────────────┐", {" Exit .. <ESC> "}},
      {"text ending in a point", "", "G", {"Go."}, 10, "┌────────────┐", {" Go.... <G> "}},
      {"no key characters", "", "", {"A", "Longer"}, 6, "┌────────┐", {" A      ", " Longer "}},
      {"keys shorter than lines",
       "",
       "A",
       {"One", "Two"},
       10,
       "┌────────────┐",
       {" One .. <A> ", " Two        "}},
      {"second blank is a plain key",
       "",
       "  ",
       {"A", "B"},
       12,
       "┌──────────────┐",
       {" A .. <SPACE> ", " B ...... < > "}},
      {"@ means no key",
       "",
       "@B",
       {"Aa", "Bb"},
       9,
       "┌───────────┐",
       {" Aa        ", " Bb .. <B> "}},
      {"title centred, extra rule right",
       "Mode",
       "LQ",
       {"Left", "Quit"},
       11,
       "┌─── Mode ────┐",
       {" Left .. <L> ", " Quit .. <Q> "}},
      {"title sets the width",
       "A long title",
       "",
       {"x"},
       12,
       "┌ A long title ┐",
       {" x            "}},
      {"separators and blanks kept",
       "",
       "",
       {"Left", "|", " ", "Quit"},
       4,
       "┌──────┐",
       {" Left ", "|", " ", " Quit "}},
      {"no lines", "Title", "", {}, 5, "┌ Title ┐", {}},
      {"application Quit menu", " ", "", {"Back to DOS"}, 11, "│             │", {" Back to DOS "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case converted, so stale rows cannot pass for new ones.
    menu::state = {};
    Load(Menus({Block(c.head, 1, 2, c.lines, c.keys)}));
    const int w = state.MenuLine[1][menu::kWidth];
    EXPECT_EQ(w, c.width);
    // The top row holds two corners and a blank or rule on each side of the width. Sizes count one
    // byte per screen cell, so Utf8 is applied only to compare the text.
    EXPECT_EQ(state.HeadLine[1].size(), static_cast<std::size_t>(w + 4));
    EXPECT_EQ(Utf8(state.HeadLine[1]), c.top);
    // Stops here on a mismatch, since the loop below indexes rows by this count.
    ASSERT_EQ(state.MenuLine[1][menu::kLines], static_cast<int>(c.rows.size()));
    for (std::size_t n = 1; n <= c.rows.size(); ++n) {
      const std::string& row = state.MenuLineText[1][n];
      EXPECT_EQ(Utf8(row), c.rows[n - 1]) << "row " << n;
      // Separators and blank lines stay a single character; other rows carry one blank on each
      // side, without the borders.
      if (row != "|" && row != " ") {
        EXPECT_EQ(row.size(), static_cast<std::size_t>(w + 2));
      }
    }
  }
}

// The key byte lies outside ASCII, so capitalising only a to z would leave it as it was.
TEST_F(ConvertTest, SwedishKeyShownAsCapital) {
  Load(Menus({Block(" ", 1, 2, {"Yes"}, "\x84")}));
  EXPECT_EQ(state.MenuLineText[1][1], " Yes .. <\x8e> ");
}

TEST_F(ConvertTest, TopLineSegmentsOverlapAndAreCutAtColumn80) {
  // Segment 1 at 75 with 10 characters keeps 6; segment 3 overwrites part of segment 2.
  Load({1,        3,    0,   4, 0, 7, 75, 1,  3,   "ABCDEFGHIJ",
        "xxxxxx", "yy",  //
        " ",      0,    5,   0, 7, 1, 2,  "", "-", 0,
        0,        "A",  "  "});
  // Checked first because substr(74) throws on a text shorter than 74.
  ASSERT_EQ(state.TopLineText.size(), 80u);
  EXPECT_EQ(state.TopLineText.substr(74), "ABCDEF");
  // The six x start at column 1 and yy replaces columns 3 and 4; column 7 stays blank.
  EXPECT_EQ(state.TopLineText.substr(0, 7), "xxyyxx ");
}

TEST_F(ConvertTest, NoTopLineLeavesTheTextAlone) {
  Load(Menus({Block(" ", 1, 2, {"A"})}));
  // Set after Load, so only the call below could overwrite it.
  state.TopLineText = "kept";
  menu::MenuModifyLine(1);
  EXPECT_EQ(state.TopLineText, "kept");
}

TEST_F(ConvertTest, ChangedLineIsConvertedAgain) {
  Load(Menus({Block(" ", 1, 2, {"A", "B"})}));
  state.MenuLine0[1][2] = "Broader";
  menu::MenuModifyLine(1);
  EXPECT_EQ(state.MenuLine[1][menu::kWidth], 7);
  EXPECT_EQ(state.MenuLineText[1][1], " A       ");
  EXPECT_EQ(state.MenuLineText[1][2], " Broader ");
}

}  // namespace
}  // namespace menutest
