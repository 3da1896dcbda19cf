#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/routines.hpp"
#include "fixture.hpp"

namespace console {
namespace {

const std::string kEsc(1, 27), kEnter(1, 13), kBs(1, 8), kTab(1, 9);
const Key kLeft = Extended(scan::kLeft), kRight = Extended(scan::kRight),
          kHome = Extended(scan::kHome), kEnd = Extended(scan::kEnd), kIns = Extended(scan::kIns),
          kDel = Extended(scan::kDel), kUp = Extended(scan::kUp), kF1 = Extended(scan::kF1);

class EditTest : public testing::ConsoleTest {
 protected:
  // Edits `text` at row 5, column 10 with the keys; a sentinel after them shows that the
  // edit ended on the last key.
  std::string Run(std::string text, const std::vector<Key>& typed) {
    for (const Key& k : typed) keys().Press(k);
    keys().Press("~");
    Locate(5, 10);
    Edit(text);
    EXPECT_EQ(keys().KeysLeft(), 1u) << "the edit did not end on its last key";
    return text;
  }
  // Starts editing and stops while it waits for the key after `typed`: the screen as
  // the operator saw it then.
  const Screen& ShownWhileEditing(std::string text, const std::vector<Key>& typed, int row = 5,
                                  int col = 10) {
    for (const Key& k : typed) keys().Press(k);
    Locate(row, col);
    EXPECT_THROW(Edit(text), KeysExhausted);
    return keys().Shown();
  }
  // Where the caret "^" is on a row (0: none).
  static int CaretColumn(const Screen& s, int row) {
    for (int col = 1; col <= kCols; ++col)
      if (s.At(row, col).ch == '^') return col;
    return 0;
  }
};

TEST_F(EditTest, Keys) {
  const struct {
    const char* name;
    std::string text;
    std::vector<Key> typed;
    std::string want;
  } cases[] = {
      {"ENTER keeps the text", "ID?", {kEnter}, "ID?"},
      {"typed characters are appended at the end", "ID", {"?", kEnter}, "ID?"},
      {"an empty text takes typed characters", "", {"a", "b", kEnter}, "ab"},
      {"insert inside the text", "ABC", {kLeft, kLeft, "x", kEnter}, "AxBC"},
      {"overwrite inside the text", "ABC", {kIns, kHome, "x", "y", kEnter}, "xyC"},
      {"overwrite at the end appends", "AB", {kIns, "c", kEnter}, "ABc"},
      {"insert toggles back", "AB", {kIns, kIns, kHome, "x", kEnter}, "xAB"},
      {"Home then End", "AB", {kHome, kEnd, "c", kEnter}, "ABc"},
      {"Left stops at the start", "AB", {kLeft, kLeft, kLeft, "x", kEnter}, "xAB"},
      {"Right stops at the end", "AB", {kHome, kRight, kRight, kRight, "x", kEnter}, "ABx"},
      {"Delete at the caret", "ABC", {kHome, kDel, kEnter}, "BC"},
      {"Delete at the end changes nothing", "ABC", {kDel, kEnter}, "ABC"},
      {"Backspace removes the character before the caret", "ABC", {kLeft, kBs, kEnter}, "AC"},
      {"Backspace at the start changes nothing", "ABC", {kHome, kBs, kEnter}, "ABC"},
      {"Backspace can empty the text", "AB", {kBs, kBs, kBs, kEnter}, ""},
      {"bytes above 127 are characters", "V", {"\x8E", "\x99", kEnter}, "V\x8E\x99"},
      {"control characters and other extended keys are ignored",
       "AB",
       {kTab, "\x01", kUp, kF1, kEnter},
       "AB"},
      {"ESC hands back ESC whatever was typed", "ABC", {"x", kBs, kDel, kEsc}, kEsc},
      {"ESC on an empty text", "", {kEsc}, kEsc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(Run(c.text, c.typed), c.want);
  }
}

TEST_F(EditTest, TextAtTheCursorAndTheCaretBelowIt) {
  const Screen& s = ShownWhileEditing("ID?", {kLeft});
  EXPECT_EQ(s.RowText(5).substr(9, 4), "ID? ");
  EXPECT_EQ(CaretColumn(s, 6), 12);  // under "?"
  EXPECT_EQ(s.At(6, 12), (Cell{'^', 15, 1}));

  SetUp();
  const Screen& empty = ShownWhileEditing("", {});
  EXPECT_EQ(CaretColumn(empty, 6), 10);  // an empty text: under the left column
}

TEST_F(EditTest, OverwriteModeBlinksTheCaret) {
  const Screen& s = ShownWhileEditing("AB", {kIns});
  EXPECT_EQ(s.At(6, 12), (Cell{'^', 15 + 16, 1}));
  EXPECT_EQ(s.At(5, 10), (Cell{'A', 15, 1}));  // the text itself does not blink
  EXPECT_EQ(screen().Fg(), 15);                // colours back to normal while waiting
}

TEST_F(EditTest, AShortenedTextLeavesNoCharacterBehind) {
  const Screen& s = ShownWhileEditing("ABCD", {kBs});
  EXPECT_EQ(s.RowText(5).substr(9, 5), "ABC  ");
  EXPECT_EQ(CaretColumn(s, 6), 13);
  EXPECT_EQ(s.At(6, 14).ch, ' ');  // the old caret is gone
}

TEST_F(EditTest, TheEndWipesTheCaretLineAndLeavesTheCursorAtItsStart) {
  for (const Key& last : {kEnter, kEsc}) {
    SetUp();
    Locate(6, 1);
    Print("keep");  // left of the edited text: not the editor's to wipe
    Run("ABCDEFGH", {last});
    EXPECT_EQ(Row(6), "keep");
    EXPECT_EQ(CsrLin(), 6);
    EXPECT_EQ(Pos(), 1);
    EXPECT_EQ(Row(5), std::string(9, ' ') + "ABCDEFGH");
  }
}

TEST_F(EditTest, ATextLineBelow22IsScrolledUpTo22) {
  ViewPrint(3, 24);
  Locate(24, 1);
  Print(" EDIT >>> ");
  keys().Press(kEnter);
  std::string text = "ID?";
  Edit(text);
  EXPECT_EQ(Row(22), " EDIT >>> ID?");  // the prompt went up with the screen
  EXPECT_EQ(CsrLin(), 23);
  EXPECT_EQ(Row(24), "");

  // Line 22 itself stays where it is.
  SetUp();
  ViewPrint(3, 24);
  Locate(22, 1);
  Print(" EDIT >>> ");
  const Screen& s = ShownWhileEditing("ID?", {}, 22, 11);
  EXPECT_EQ(s.RowText(22).substr(0, 14), " EDIT >>> ID? ");
  EXPECT_EQ(CaretColumn(s, 23), 14);
}

TEST_F(EditTest, ALongTextIsShownThroughAWindowThatFollowsTheCaret) {
  // 100 characters behind a 10-column prompt: 70 columns are left for the text.
  std::string text;
  for (int i = 0; i < 100; ++i) text += static_cast<char>('A' + i % 26);
  auto check = [&](const Screen& s, std::size_t first, int caretPos) {
    const std::string row = s.RowText(22);
    std::string want = text.substr(first, 70);
    want.resize(70, ' ');
    EXPECT_EQ(row.substr(10), want);
    EXPECT_EQ(CaretColumn(s, 23), 11 + caretPos - static_cast<int>(first));
    for (int r : {24, 25}) EXPECT_EQ(s.RowText(r), std::string(80, ' ')) << "row " << r;
    EXPECT_EQ(s.RowText(1).substr(0, 6), "header");  // nothing scrolled
  };
  auto start = [&] {
    SetUp();
    Locate(1, 1);
    Print("header");
    Locate(22, 1);
    Print(" EDIT >>> ");
  };
  start();
  // At the end: the window shows the last 69 characters and the caret after them.
  const Screen& atEnd = ShownWhileEditing(text, {}, 22, 11);
  EXPECT_EQ(atEnd.RowText(22).substr(10), text.substr(31) + " ");
  EXPECT_EQ(CaretColumn(atEnd, 23), 80);

  start();
  check(ShownWhileEditing(text, {kHome}, 22, 11), 0, 0);
  start();
  check(ShownWhileEditing(text, {kHome, kRight, kRight}, 22, 11), 0, 2);
  start();
  // Right from the start: the window moves once the caret passes column 80.
  std::vector<Key> right(75, kRight);
  right.insert(right.begin(), kHome);
  check(ShownWhileEditing(text, right, 22, 11), 6, 75);
  start();
  // Left from the end: the window stays until the caret passes its left edge.
  check(ShownWhileEditing(text, std::vector<Key>(40, kLeft), 22, 11), 31, 60);
  start();
  check(ShownWhileEditing(text, std::vector<Key>(80, kLeft), 22, 11), 20, 20);

  // The edit itself is on the whole text, not on what is shown.
  start();
  std::vector<Key> keysTyped = {kHome, kDel, "*", kEnd, "!", kEnter};
  for (const Key& k : keysTyped) keys().Press(k);
  Locate(22, 11);
  std::string edited = text;
  Edit(edited);
  EXPECT_EQ(edited, "*" + text.substr(1) + "!");
}

TEST_F(EditTest, ATextThatFillsTheLineExactlyDoesNotWrap) {
  // 69 characters from column 11 and the trailing blank end in column 80.
  const std::string text(69, 'x');
  const Screen& s = ShownWhileEditing(text, {}, 10, 11);
  EXPECT_EQ(s.RowText(10).substr(10), text + " ");
  EXPECT_EQ(CaretColumn(s, 11), 80);
  EXPECT_EQ(s.RowText(12), std::string(80, ' '));
}

TEST_F(EditTest, CursorMovingBytesInTheTextAreShownAsDots) {
  const std::string text = std::string("A") + '\r' + "B" + '\x1e';
  const Screen& s = ShownWhileEditing(text, {});
  EXPECT_EQ(s.RowText(5).substr(9, 5), "A.B. ");
  EXPECT_EQ(CaretColumn(s, 6), 14);
  std::string edited = text;
  SetUp();
  keys().Press(kEnter);
  Locate(5, 10);
  Edit(edited);
  EXPECT_EQ(edited, text);  // shown as dots, kept as they are
}

TEST_F(EditTest, HelpModeOnlyDescribes) {
  help.GpibHelpMode = 1;
  std::string text = "ID?";
  Locate(5, 10);
  Edit(text);  // no key is read: the script is empty and nothing throws
  EXPECT_EQ(text, "ID?");
  EXPECT_EQ(Row(5), std::string(9, ' ') + " X$ - version 3.4");  // the description, no text
  EXPECT_EQ(Row(6), "");
}

}  // namespace
}  // namespace console
