// Reading the definition records: counts, widths, colours, key characters and the
// table faults that must stop the program instead of corrupting the menu state.
#include <deque>

#include "menu_fixture.hpp"

namespace menutest {
namespace {

using menu::state;

// Feeds definition records to MenuStart and checks what it stores in menu::state, or the fault it
// stops with; no key is pressed and MenuMain never runs. Block and Menus build a table as a flat
// list, Load installs it and calls MenuStart, and LoadApp does the same with the application's own
// table. Since the records are read strictly in order, one value too many or too few shifts the
// meaning of those after it. MenuStart reports a bad table by throwing ProgramEnd, so tests that
// load several tables reset the state before each.
class RecordsTest : public MenuTest {};

TEST_F(RecordsTest, ApplicationTableGeometry) {
  LoadApp();
  // A wrong count would make the checks below read entries that were never filled, so the test
  // stops here if either differs.
  ASSERT_EQ(state.MenuMax, 10);
  ASSERT_EQ(state.TopLine, 7);
  // Segments at 4, 14, 27, 42, 47, 54 and 64; gaps before 4, 42 and 64 and after 78.
  EXPECT_EQ(state.TopLineText, std::string("   ") + "   Slot   " + "   Channel   " +
                                   "   Setting   " + "  " + " +/- " + "  Hi   " + "   Lo   " +
                                   "  " + "     Quit      " + "  ");
  struct Box {
    int m, width, x, y, lines, selectable;
  };
  const Box boxes[] = {
      {1, 6, 4, 2, 5, 4},    {2, 9, 14, 2, 2, 2},   {3, 9, 27, 2, 6, 6},  {4, 1, 42, 2, 2, 2},
      {5, 3, 47, 2, 11, 11}, {6, 4, 54, 2, 2, 2},   {7, 11, 64, 2, 1, 1}, {8, 30, 5, 12, 1, 1},
      {9, 62, 5, 12, 1, 1},  {10, 54, 5, 12, 3, 3},
  };
  for (const Box& b : boxes) {
    SCOPED_TRACE("menu " + std::to_string(b.m));
    // The width is that of the widest line text. Two borders and a blank on each side make the box
    // four columns wider, so menu 2 runs from column 14 to 14 + 9 + 3 = 26.
    EXPECT_EQ(state.MenuLine[b.m][menu::kWidth], b.width);
    EXPECT_EQ(state.MenuPos[b.m][menu::kX], b.x);
    EXPECT_EQ(state.MenuPos[b.m][menu::kY], b.y);
    EXPECT_EQ(state.MenuLine[b.m][menu::kLines], b.lines);
    EXPECT_EQ(state.MenuLine[b.m][menu::kSelectable], b.selectable);
    EXPECT_EQ(state.CursorLine[b.m], 1);
    EXPECT_EQ(state.KeyChrs[b.m], "");
    // The whole box, borders included, lies on the screen.
    EXPECT_GE(b.x, 1);
    EXPECT_LE(b.x + b.width + 3, 80);
    EXPECT_LE(b.y + b.lines + 1, 25);
    EXPECT_EQ(state.HeadLine[b.m].size(), static_cast<std::size_t>(b.width + 4));
  }
  EXPECT_EQ(state.MenuColor[0], (std::array<std::int16_t, 5>{0, 0, 4, 0, 7}));
  EXPECT_EQ(state.MenuColor[7], (std::array<std::int16_t, 5>{0, 0, 4, 31, 4}));
  EXPECT_EQ(state.MenuLine0[1][4], "|");
  EXPECT_EQ(state.MenuLine0[1][5], "Quit");
  EXPECT_EQ(state.CursorLine[0], 0);
  EXPECT_EQ(state.MenuActive, "");
}

// Just "|" and a single blank count as lines that cannot be selected; an empty text or three
// blanks can be. Two blanks are the end mark and so can never be a line. With Y at 2, the 22 lines
// end with the bottom border on row 2 + 22 + 1 = 25, the last one on the screen.
TEST_F(RecordsTest, LineKindsAndCounts) {
  struct Case {
    const char* name;
    std::vector<std::string_view> lines;
    int lines_, selectable;
  };
  const Case cases[] = {
      {"empty menu", {}, 0, 0},
      {"empty text is selectable", {""}, 1, 1},
      {"three blanks are selectable", {"   "}, 1, 1},
      {"separator and blank line", {"Left", "|", " ", "Quit"}, 4, 2},
      {"22 lines fit", std::vector<std::string_view>(22, "x"), 22, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    menu::state = {};
    Load(Menus({Block(" ", 1, 2, c.lines)}));
    EXPECT_EQ(state.MenuLine[1][menu::kLines], c.lines_);
    EXPECT_EQ(state.MenuLine[1][menu::kSelectable], c.selectable);
    // The cursor starts at 1 even in a menu with nothing to select.
    EXPECT_EQ(state.CursorLine[1], 1);
  }
}

TEST_F(RecordsTest, NoTopLineReadsNoTopValues) {
  // The second menu is what proves the point: had any top-line value been read, its text and
  // column would come from the wrong records.
  Load(Menus({Block("", 3, 3, {"A"}), Block(" ", 10, 3, {"B"})}));
  EXPECT_EQ(state.TopLine, 0);
  EXPECT_EQ(state.TopLineText, "");
  EXPECT_EQ(state.MenuLine0[2][1], "B");
  EXPECT_EQ(state.MenuPos[2][menu::kX], 10);
}

TEST_F(RecordsTest, MonochromeReplacesEveryColour) {
  // Must be set before loading, since the colours are replaced while the records are read and not
  // when a menu is drawn.
  console::settings.Monochrome = 1;
  LoadApp();
  EXPECT_EQ(state.MenuColor[0], (std::array<std::int16_t, 5>{0, 0, 7, 7, 0}));
  for (int m = 1; m <= 10; ++m)
    EXPECT_EQ(state.MenuColor[m], (std::array<std::int16_t, 5>{0, 7, 0, 0, 7})) << "menu " << m;
}

TEST_F(RecordsTest, KeyCharactersAreConverted) {
  // l q | @ ä å ö 1 -> L Q Esc @ Ä Å Ö 1
  Load(Menus({Block(" ", 1, 2, {"a", "b", "c", "d", "e", "f", "g", "h"},
                    "lq|@\x84\x86\x94"
                    "1")}));
  EXPECT_EQ(state.KeyChrs[1],
            "LQ\x1b@\x8e\x8f\x99"
            "1");
}

TEST_F(RecordsTest, SecondStartGivesTheSameStateWithCursorsBackAtOne) {
  LoadApp();
  // These are copies, not references, so the second start is compared with what the first one
  // stored.
  const auto lines = state.MenuLineText;
  const auto heads = state.HeadLine;
  state.CursorLine[5] = 7;
  state.CursorLine[1] = 3;
  // The records are not installed again, so MenuStart has to begin at the first one by itself.
  menu::MenuStart();
  EXPECT_EQ(state.MenuLineText, lines);
  EXPECT_EQ(state.HeadLine, heads);
  EXPECT_EQ(state.CursorLine[5], 1);
  EXPECT_EQ(state.CursorLine[1], 1);
}

TEST_F(RecordsTest, HelpModeLeavesStateAlone) {
  // Set before MenuStart, which then prints its help text and reads no record, leaving the menu
  // count at 0.
  console::help.MenuHelpMode = 1;
  app::InstallMenuTable();
  menu::MenuStart();
  EXPECT_EQ(state.MenuMax, 0);
  EXPECT_EQ(Text(1, 1, 11), "version 3.1");
  EXPECT_EQ(Text(3, 1, 20), " This sub initialize");
}

// A table that cannot be stored stops the program with a message that names the menu
// and the field; nothing is written past an array.
TEST_F(RecordsTest, MalformedTablesStopWithANamedField) {
  // The lines are views into these strings. A deque does not move its elements when it grows at
  // the end, so earlier views stay valid, which a vector would not ensure.
  static std::deque<std::string> store;
  auto manyLines = [](int n) {
    std::vector<std::string_view> v;
    for (int i = 1; i <= n; ++i) v.emplace_back(store.emplace_back("line " + std::to_string(i)));
    return v;
  };
  // Keeps the first n records, as if the table ended there.
  auto cut = [](Records r, std::size_t n) {
    r.erase(r.begin() + static_cast<std::ptrdiff_t>(n), r.end());
    return r;
  };
  auto with = [](Records r, std::size_t at, menu::Record v) {
    r.at(at) = v;
    return r;
  };
  // Positions used by the cases: 0 and 1 are the counts, 2 the headline, 3 to 6 the colours, 7 and
  // 8 X and Y, 9 the keys, 10 the wipe rule, 11 and 12 the jumps, 13 and 14 the lines, 15 the end
  // mark.
  const Records good = Menus({Block(" ", 4, 2, {"Left", "Quit"})});
  // Column 81, at position 6, is a fault already. The case that tests the segment text at position
  // 7 first sets the column to 1, so that the text is the only fault left.
  const Records topLine = {1, 1, 0, 4, 0,  7,   81, "seg", " ", 0,   5,
                           0, 7, 4, 2, "", "-", 0,  1,     "A", "  "};
  struct Case {
    const char* name;
    Records records;
    std::string expected;
  };
  // Each table has one fault, so the message can only be about that. The 23 lines start at row 1
  // and would end on row 1 + 23 + 1 = 25, still on the screen, so the line limit alone stops them.
  // "Left" at column 75 ends at 75 + 4 + 3 = 82; 21 lines from row 4 end on row 4 + 21 + 1 = 26.
  const Case cases[] = {
      {"no records", {}, "no menu definition records"},
      {"ends inside the colours", cut(good, 5),
       "the records end early: menu 1, selected text colour"},
      {"ends before the end mark", cut(good, good.size() - 1), "menu 1, line 3 or the end mark"},
      {"second menu missing", with(good, 0, 2), "menu 2, headline is missing"},
      {"text for X", with(good, 7, "4"), "menu 1, X (column of the left border): the text \"4\""},
      {"text for the menu count", with(good, 0, "10"), "number of menus: the text \"10\""},
      {"number for the headline", with(good, 2, 5), "menu 1, headline: the number 5"},
      {"number for a line", with(good, 13, 7),
       "menu 1, line 1 or the end mark \"  \": the number 7"},
      {"count beyond 16 bits", with(good, 0, 70000), "number of menus: 70000 does not fit"},
      {"negative menu count", with(good, 0, -1), "number of menus: -1 is negative"},
      {"23 lines", Menus({Block(" ", 1, 1, manyLines(23))}), "menu 1 has more than 22 lines"},
      {"top-line column 81", topLine, "top line, column of segment 1: 81 lies outside 1..80"},
      {"top-line column 0", with(topLine, 6, 0), "top line, column of segment 1: 0 lies outside"},
      {"box off the right edge", Menus({Block(" ", 75, 2, {"Left"})}),
       "menu 1, box (columns 75 to 82, rows 2 to 4) lies outside the 80x25 screen"},
      {"box off the bottom", Menus({Block(" ", 1, 4, manyLines(21))}), "rows 4 to 26"},
      {"box left of column 1", Menus({Block(" ", 0, 2, {"A"})}), "columns 0 to 4"},
      {"box above row 1", Menus({Block(" ", 1, 0, {"A"})}), "rows 0 to 2"},
      {"empty box off the bottom", Menus({Block("Title", 1, 25, {})}), "rows 25 to 26"},
      {"CR in a line", Menus({Block(" ", 4, 2, {"Left", "Qu\rit"})}),
       "menu 1, line 2: the character 13 would move the cursor"},
      {"cursor-left key in a label", Menus({Block(" ", 4, 2, {"Left"}, "\x1d")}),
       "menu 1, line 1: the character 29"},
      {"cursor code in the headline", Menus({Block("T\x1e", 4, 2, {"A"})}),
       "menu 1, headline: the character 30"},
      {"cursor code in a segment", with(with(topLine, 6, 1), 7, "se\x1fg"),
       "top line, text of segment 1: the character 31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A load that stops halfway can leave part of a table in the state and its message on the
    // screen, where it would satisfy the next case's check of row 2.
    menu::state = {};
    console::Cls();
    try {
      Load(c.records);
      // Reached only when Load returns, that is, when the fault was not noticed.
      ADD_FAILURE() << "no ProgramEnd";
    } catch (const console::ProgramEnd& end) {
      EXPECT_EQ(end.status, console::ExitStatus::ProgramError);
      EXPECT_NE(end.reason.find(c.expected), std::string::npos) << end.reason;
      // The operator sees the message too.
      EXPECT_NE(Text(2).find("Menu table fault"), std::string::npos) << Text(2);
    }
  }
}

// The largest count a 16-bit number holds: every menu is read, and a missing one is
// named by its own number.
TEST_F(RecordsTest, TheLargestMenuCountIsReadToItsLastMenu) {
  // A 16-bit loop counter cannot step past this count, so a loop that relied on doing so would not
  // end properly. The blocks may all share one position because loading draws nothing.
  const std::vector<Records> blocks(32767, Block(" ", 1, 2, {"A"}));
  Load(Menus(blocks));
  EXPECT_EQ(state.MenuMax, 32767);
  EXPECT_EQ(state.MenuLine0[32767][1], "A");
  EXPECT_EQ(state.CursorLine[32767], 1);

  menu::state = {};
  Records cut = Menus(blocks);
  // Removes exactly the last block, while the count in front still says 32767. The menu reported
  // missing must therefore be the last one, not one before or after it.
  cut.erase(cut.end() - static_cast<std::ptrdiff_t>(Block(" ", 1, 2, {"A"}).size()), cut.end());
  try {
    Load(cut);
    ADD_FAILURE() << "no ProgramEnd";
  } catch (const console::ProgramEnd& end) {
    EXPECT_NE(end.reason.find("menu 32767, headline is missing"), std::string::npos) << end.reason;
  }
}

// Only what is drawn must be free of cursor codes: a key character that no label shows
// may be anything.
TEST_F(RecordsTest, CursorCodesNeverDrawnAreAccepted) {
  // The first key belongs to "Left", and "@" is not shown in its label. The separator cannot be
  // selected and takes no key, so the second one is stored but never drawn. In the label of a
  // selectable line the same character is a fault.
  Load(Menus({Block(" ", 4, 2, {"Left", "|"}, "@\x1d")}));
  EXPECT_EQ(state.MenuLineText[1][1], " Left ");
  EXPECT_EQ(state.KeyChrs[1], "@\x1d");
}

}  // namespace
}  // namespace menutest
