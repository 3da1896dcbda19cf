#pragma once
// The 80x25 text screen as the program sees it: code-page-437 bytes with a text
// attribute each, a cursor and DOS print rules. Tests assert on this model, never on
// escape sequences; the terminal backend only mirrors it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace console {

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;

// Foreground 0..15, +16 blinks (16..31); background 0..7.
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t fg = 7;
  std::uint8_t bg = 0;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// Printing CR (13) or one of the cursor codes 28 to 31 moves the cursor instead of
// showing a character.
constexpr bool MovesCursor(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b == 13 || (b >= 28 && b <= 31);
}
// A text as it can be shown in place: each byte that would move the cursor becomes ".",
// so that a received or typed text cannot tear the layout around it apart.
std::string InPlace(std::string_view text);

class Screen {
 public:
  Screen();

  // Current colours for later output. Out-of-range values are
  // reduced into range (fg mod 32, bg mod 8) rather than rejected.
  void SetColor(int fg, int bg);
  int Fg() const { return fg_; }
  int Bg() const { return bg_; }

  // Cursor position, 1-based. Locate clamps to the screen (rows 1..25, cols 1..80) and
  // cancels a pending wrap.
  void Locate(int row, int col);
  int Row() const;
  int Col() const;  // 80 while a wrap is pending

  // Prints bytes at the cursor with DOS rules:
  // - a glyph written in column 80 leaves the wrap pending: the line end happens only when
  //   the next glyph comes, so the last cell of row 25 can be written without scrolling;
  // - a line end on the bottom row of the view window scrolls that window up by one row;
  //   a line end on row 25 below the window scrolls the window and continues on its
  //   bottom row;
  // - 13 (CR) ends the line; 29 steps one column left, 28 right, 30 up, 31 down, each
  //   stopping at the screen edge (a pending wrap counts as column 80);
  // - every other byte, 0..31 included, is shown as its CP437 glyph.
  // PrintLine adds a line end.
  void Print(std::string_view text);
  void PrintLine(std::string_view text = {});
  void NewLine();

  // Fills the whole screen with blanks in the current colours; cursor to the top of the
  // view window, column 1.
  void Clear();
  // Fills the rows of the view window only; cursor to its top row, column 1.
  void ClearView();

  // Text view window: line ends and wraps scroll only these rows.
  // Rows are clamped to 1..25; top > bottom is ignored. The cursor goes to (top, 1).
  void SetView(int top, int bottom);
  void ResetView();

  // Whether the terminal shows its own cursor (the DOS line read); off otherwise, since the
  // routines draw their own.
  void ShowCursor(bool on) { cursorShown_ = on; }
  bool CursorShown() const { return cursorShown_; }
  int ViewTop() const { return viewTop_; }
  int ViewBottom() const { return viewBottom_; }

  // 1-based; clamped. Inline: the painter reads every damaged cell through it.
  const Cell& At(int row, int col) const {
    return cells_[std::clamp(row, 1, kRows) - 1][std::clamp(col, 1, kCols) - 1];
  }
  std::string RowText(int row) const;  // the 80 bytes of a row

  // Damage tracking for backends: rows/columns changed since the last TakeDamage().
  struct Damage {
    std::array<std::int8_t, kRows> first;  // 0-based first damaged column, -1 = clean row
    std::array<std::int8_t, kRows> last;
  };
  Damage TakeDamage();
  void DamageAll();

 private:
  void PutGlyph(std::uint8_t ch);
  void ScrollUp();
  void Touch(int row0, int col0);

  std::array<std::array<Cell, kCols>, kRows> cells_{};
  int row_ = 0;  // 0-based
  int col_ = 0;  // 0-based; kCols means "wrap pending" (a glyph was written in column 80)
  int fg_ = 7;
  int bg_ = 0;
  int viewTop_ = 1;
  int viewBottom_ = kRows;
  bool cursorShown_ = false;
  Damage damage_{};
};

}  // namespace console
