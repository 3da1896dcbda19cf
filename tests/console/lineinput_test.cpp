/*
 * Checks line input that is steered by a mode text. ParseLineMode splits the text into markers, a
 * count and key characters; LineInput then takes keys by these rules, echoes them and draws a
 * blinking block as its cursor. Keys are queued before the call, because the headless console
 * cannot wait for a typist. Tests that need the screen in the middle of input leave out the ending
 * key, catch KeysExhausted and look at the picture last shown.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/routines.hpp"
#include "fixture.hpp"

namespace console {
namespace {

using Ext = LineMode::Extended;
const std::string kEsc(1, 27), kEnter(1, 13), kTab(1, 9), kBs(1, 8), kFF(1, 12);
const Key kUp = Extended(scan::kUp), kLeft = Extended(scan::kLeft), kF1 = Extended(scan::kF1);

TEST(ParseLineModeTest, MarkersCountAndKeyCharacters) {
  const struct {
    std::string mode;
    // In field order: the first value turns false for a leading ";", the second for "-"; then come
    // the handling of extended keys, the numeric flag, the count and the key characters. With
    // nothing behind them, "-" and "|" mean a count of 1 but "#" means 0, no limit. Large counts
    // are held at 32767.
    LineMode want;
  } cases[] = {
      {"", {true, true, Ext::Off, false, 0, ""}},
      {"-", {true, false, Ext::Off, false, 1, ""}},
      {"-5", {true, false, Ext::Off, false, 5, ""}},
      {"#2", {true, true, Ext::Off, true, 2, ""}},
      {"#", {true, true, Ext::Off, true, 0, ""}},
      {"|", {true, true, Ext::Off, false, 1, ""}},
      {kEsc + kFF, {true, true, Ext::Off, false, 0, kEsc + kFF}},
      {"|4 3", {true, true, Ext::Off, false, 4, "3"}},
      {"| 3", {true, true, Ext::Off, false, 0, "3"}},
      {"|12", {true, true, Ext::Off, false, 12, ""}},
      {"|1 2 3", {true, true, Ext::Off, false, 12, "3"}},
      {"^", {true, false, Ext::Only, false, 0, ""}},
      {"^  ", {true, true, Ext::First, false, 0, ""}},
      {"^ ", {true, true, Ext::First, false, 0, " "}},
      {"^|5xyz", {true, true, Ext::First, false, 5, "xyz"}},
      {";", {false, true, Ext::Off, false, 0, ""}},
      {";-", {false, false, Ext::Off, false, 1, ""}},
      {";^", {false, false, Ext::Only, false, 0, ""}},
      {"a;", {true, true, Ext::Off, false, 0, "a;"}},
      {"-;", {true, false, Ext::Off, false, 0, ";"}},  // ";" later is a key character
      {"-|", {true, false, Ext::Off, false, 0, "|"}},  // "|" after "-" stays in the rest
      {"#|3", {true, true, Ext::Off, true, 0, "|3"}},
      {"#-3", {true, true, Ext::Off, true, 0, "-3"}},  // a negative count is no limit
      {"#99999", {true, true, Ext::Off, true, 32767, ""}},
      {"  xy", {true, true, Ext::Off, false, 0, "xy"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseLineMode(c.mode), c.want) << '"' << c.mode << '"';
}

class LineInputTest : public testing::ConsoleTest {
 protected:
  // Types the keys at row 5, column 10 and runs LineInput; a sentinel key after them
  // shows whether the input ended where it should.
  std::string Run(const std::string& mode, const std::vector<Key>& typed) {
    for (const Key& k : typed) keys().Press(k);
    keys().Press("~");
    Locate(5, 10);
    // The old text shows that LineInput replaces the argument even when the result is empty.
    std::string x = "stale";
    LineInput(mode, x);
    return x;
  }
};

TEST_F(LineInputTest, KeyLoop) {
  const struct {
    const char* name;
    // In numeric modes a sign or point raises the limit by one: with "#2", "-1.5" is complete at
    // its second digit. Deleting the point takes that back, so 1, point, backspace, 2 ends as
    // "12". With "|3" the point is an ordinary character and the limit stays 3. A sign is accepted
    // once, even after a digit, which gives "1.-23".
    std::string mode;
    std::vector<Key> typed;
    std::string want;
    bool lineEnd;  // the cursor went to the next line
  } cases[] = {
      {"one key, ENTER gives empty text", "-", {kEnter}, "", true},
      {"one key ignores an arrow", "-", {kUp, "y"}, "y", true},
      {"one key takes ESC", "-", {kEsc}, kEsc, true},
      {"numeric: signs and points do not count", "#2", {"-", "1", ".", "5"}, "-1.5", true},
      {"numeric ignores letters, comma is a point", "#2", {"x", "1", ",", "5"}, "1.5", true},
      {"numeric ignores a second point or sign",
       "#3",
       {"1", ".", ".", "-", "-", "2", "3"},
       "1.-23",
       true},
      {"numeric backspace over a point lowers the limit", "#2", {"1", ".", kBs, "2"}, "12", true},
      {"count without numeric: backspace keeps the limit",
       "|3",
       {"1", ".", kBs, "2", "3"},
       "123",
       true},
      {"key character first ends at once", "|4 3", {"3"}, "3", true},
      {"key character later is text", "|4 3", {"a", "3", "b", "c"}, "a3bc", true},
      {"extended only ignores ordinary keys and ENTER", "^", {"a", kEnter, kUp}, kUp, false},
      {"extended first returns the key", "^  ", {kLeft}, kLeft, false},
      {"extended first, then text to ENTER", "^  ", {"a", kLeft, "b", kEnter}, "ab", true},
      {"extended first with a count", "^|5xyz", {kF1}, kF1, false},
      {"extended first with a count, text counted",
       "^|5xyz",
       {"1", "x", "3", "4", "5"},
       "1x345",
       true},
      {"extended key in free text is ignored", "", {"a", kF1, kEnter}, "a", true},
      {"leading ; keeps the cursor on the line", ";", {"a", "b", kEnter}, "ab", false},
      {"; later is a key character", "a;", {";"}, ";", true},
      {"backspace on empty text does nothing", "|2", {kBs, "a", "b"}, "ab", true},
      {"TAB first ends when the mode has one", kTab, {kTab}, kTab, true},
      {"TAB later is ignored", kTab, {"a", kTab, "b", kEnter}, "ab", true},
      {"TAB is ignored when the mode has none", "", {kTab, "a", kEnter}, "a", true},
      {"message line: ESC later is text",
       kEsc + kFF,
       {"a", kEsc, "b", kEnter},
       "a" + kEsc + "b",
       true},
      {"message line: ESC first ends", kEsc + kFF, {kEsc}, kEsc, true},
      {"message line: CTRL+L first ends", kEsc + kFF, {kFF}, kFF, true},
      {"ENTER at once gives empty text", "", {kEnter}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The test framework calls SetUp once for the whole test, so it is repeated here for each
    // case. Otherwise the sentinel left by one case would be the first key of the next.
    SetUp();
    EXPECT_EQ(Run(c.mode, c.typed), c.want);
    // The one key left is the sentinel: none left would mean that input ran on too far, more than
    // one that it ended too early.
    EXPECT_EQ(keys().KeysLeft(), 1u) << "the input did not end on its last key";
    EXPECT_EQ(CsrLin(), c.lineEnd ? 6 : 5);
  }
}

TEST_F(LineInputTest, EchoDrawsTheBlinkingCursorBehindTheText) {
  keys().Type("ab");
  Locate(5, 10);
  std::string x;
  // Without Enter the input waits for a third key and throws, which leaves the waiting screen to
  // be examined.
  EXPECT_THROW(LineInput("", x), KeysExhausted);
  const Screen& shown = keys().Shown();  // as the operator saw it while waiting
  EXPECT_EQ(shown.At(5, 10), (Cell{'a', 15, 1}));
  EXPECT_EQ(shown.At(5, 11), (Cell{'b', 15, 1}));
  EXPECT_EQ(shown.At(5, 12), (Cell{static_cast<std::uint8_t>(Block), 15 + 16, 1}));
  EXPECT_EQ(shown.Col(), 12);    // the cursor sits on the block
  EXPECT_EQ(screen().Fg(), 15);  // colours back to normal after the block
}

TEST_F(LineInputTest, BackspaceErasesTheCharacterAndTheOldCursor) {
  keys().Type("ab");
  keys().Type(kBs);
  Locate(5, 10);
  std::string x;
  EXPECT_THROW(LineInput("", x), KeysExhausted);
  const Screen& shown = keys().Shown();
  // The text stood at columns 10 and 11 with the block at 12; backspace moves the block to 11 and
  // must blank 12.
  EXPECT_EQ(shown.At(5, 10).ch, 'a');
  EXPECT_EQ(shown.At(5, 11).ch, static_cast<std::uint8_t>(Block));
  EXPECT_EQ(shown.At(5, 12).ch, ' ');
}

TEST_F(LineInputTest, BackspaceOnEmptyTextLeavesTheCursorWhereItIs) {
  keys().Type(kBs);
  keys().Type("a");
  keys().Type(kEnter);
  Locate(5, 10);
  std::string x;
  LineInput("", x);
  EXPECT_EQ(x, "a");
  EXPECT_EQ(screen().At(5, 10).ch, 'a');
}

TEST_F(LineInputTest, EnterLeavesABlankWhereTheCursorWas) {
  Locate(5, 10);
  // A visible character where the cursor will stand, so that the blank written by Enter differs
  // from a cell nobody touched. It is written even though "-" turns the echo off.
  Print("#");
  Locate(5, 10);
  keys().Type(kEnter);
  std::string x = "old";
  LineInput("-", x);
  EXPECT_EQ(x, "");
  EXPECT_EQ(screen().At(5, 10).ch, ' ');
  EXPECT_EQ(Pos(), 1);
}

TEST_F(LineInputTest, NoEchoLeavesTheScreenAlone) {
  Locate(5, 10);
  Print("#");
  Locate(5, 10);
  // A bare "-" has a count of 1, so this key ends the input without Enter.
  keys().Type("a");
  std::string x;
  LineInput("-", x);
  EXPECT_EQ(x, "a");
  EXPECT_EQ(screen().At(5, 10).ch, '#');
}

TEST_F(LineInputTest, SilentInputLeavesTheScreenAloneOnBackspaceAndExtendedKeys) {
  Locate(5, 9);
  // X stands just left of the cursor and Y under it, the two cells that a backspace or a cursor
  // block would spoil.
  Print("XY");
  Locate(5, 10);
  keys().Type("a");
  keys().Type(kBs);
  keys().Type("bcd");
  std::string x;
  // The count of 3 applies to the text as it stands: the deleted a no longer counts, so b, c and d
  // are all taken.
  LineInput("-3", x);
  EXPECT_EQ(x, "bcd");
  EXPECT_EQ(Row(5), std::string(8, ' ') + "XY");

  Locate(5, 10);
  keys().Press(kUp);
  LineInput("-^x", x);  // silent, extended first
  EXPECT_EQ(x, kUp);
  EXPECT_EQ(Row(5), std::string(8, ' ') + "XY");
}

TEST_F(LineInputTest, ExtendedOnlyDrawsNoCursor) {
  keys().Type("a");
  Locate(5, 10);
  std::string x;
  EXPECT_THROW(LineInput("^", x), KeysExhausted);
  for (int col = 1; col <= 80; ++col)
    EXPECT_NE(keys().Shown().At(5, col).ch, static_cast<std::uint8_t>(Block));
}

TEST_F(LineInputTest, ExtendedKeyErasesTheCursor) {
  keys().Press(kUp);
  Locate(5, 10);
  std::string x;
  LineInput("^  ", x);
  EXPECT_EQ(screen().At(5, 10).ch, ' ');
  // An extended key ends the input without a line end, so the cursor is back at its starting
  // column.
  EXPECT_EQ(Pos(), 10);
}

TEST_F(LineInputTest, HelpModePrintsTheDescriptionAndLeavesTheArgument) {
  // The tests share this flag. The fixture's TearDown clears it, or later tests would print the
  // description instead of reading keys.
  help.GpibHelpMode = 1;
  keys().Type("typed\r");  // the line read between the description's two pages
  std::string x = "keep";
  LineInput("-", x);
  EXPECT_EQ(x, "keep");
  EXPECT_EQ(keys().KeysLeft(), 0u);
  EXPECT_EQ(Row(1), " The markers combine in the order ; - ^ # |, then the count and the keys,");
}

}  // namespace
}  // namespace console

namespace console {
namespace {

TEST_F(LineInputTest, TextReachingColumn80ContinuesOnTheNextRow) {
  keys().Type("abc");
  keys().Type(kEnter);
  // From column 79 the a and b fill the row, so the block after b already belongs to row 6.
  // Stepping back from there must not lead to column 80.
  Locate(5, 79);
  std::string x;
  LineInput("", x);
  EXPECT_EQ(x, "abc");
  EXPECT_EQ(screen().At(5, 79).ch, 'a');
  EXPECT_EQ(screen().At(5, 80).ch, 'b');  // not overwritten by the cursor's step back
  EXPECT_EQ(screen().At(6, 1).ch, 'c');
  EXPECT_EQ(screen().At(6, 2).ch, ' ');  // the cursor erased by ENTER
  // Enter was typed on row 6, where the c went, so the next line is 7 and not 6.
  EXPECT_EQ(CsrLin(), 7);
}

}  // namespace
}  // namespace console
