/*
 * Keeps the character cells, the cursor and the view window, and notes for each row the span of
 * columns that changed. Print sends glyphs through PutGlyph, which stores a cell and widens the
 * span by Touch; line ends go through NewLine, which moves the cursor down or calls ScrollUp.
 * Cursor and cell indexes are 0-based inside and 1-based at the public calls, while the view
 * bounds are stored 1-based. TakeDamage hands the spans over and empties them, so a change is
 * reported once.
 */
#include "console/screen.hpp"

#include <algorithm>

namespace console {

std::string InPlace(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (MovesCursor(c)) c = '.';
  }
  return shown;
}

namespace {
// C++'s % keeps the dividend's sign, so the modulus is added before a second %: with modulus 8, -1
// becomes 7 and 9 becomes 1.
int Wrap(int value, int modulus) {
  return ((value % modulus) + modulus) % modulus;
}
}  // namespace

Screen::Screen() {
  // Zero-initialised spans would mark column 0 alone; the first TakeDamage has to cover whole
  // rows.
  DamageAll();
}

void Screen::SetColor(int fg, int bg) {
  fg_ = Wrap(fg, 32);
  bg_ = Wrap(bg, 8);
}

void Screen::Locate(int row, int col) {
  row_ = std::clamp(row, 1, kRows) - 1;
  col_ = std::clamp(col, 1, kCols) - 1;
}

int Screen::Row() const {
  return row_ + 1;
}
int Screen::Col() const {
  return std::min(col_, kCols - 1) + 1;
}

void Screen::Touch(int row0, int col0) {
  auto& first = damage_.first[row0];
  auto& last = damage_.last[row0];
  // One span per row: on a clean row, writes at columns 10 and 5 leave 5 to 10, unchanged columns
  // between them included.
  if (first < 0 || col0 < first) first = static_cast<std::int8_t>(col0);
  if (last < 0 || col0 > last) last = static_cast<std::int8_t>(col0);
}

void Screen::ScrollUp() {
  const int top = viewTop_ - 1;
  const int bottom = viewBottom_ - 1;
  for (int r = top; r < bottom; ++r) cells_[r] = cells_[r + 1];
  // The row that comes in takes the current colours, not those of the row above it.
  const Cell blank{' ', static_cast<std::uint8_t>(fg_), static_cast<std::uint8_t>(bg_)};
  cells_[bottom].fill(blank);
  for (int r = top; r <= bottom; ++r) {
    damage_.first[r] = 0;
    damage_.last[r] = kCols - 1;
  }
}

void Screen::NewLine() {
  col_ = 0;
  const int bottom = viewBottom_ - 1;
  if (row_ == bottom) {
    ScrollUp();
  } else if (row_ < kRows - 1) {
    ++row_;
  } else {
    // Row 25 below the window: keep the output inside the window.
    row_ = bottom;
    ScrollUp();
  }
}

void Screen::PutGlyph(std::uint8_t ch) {
  // The pending wrap is resolved before the cell is touched, since col_ equal to kCols would index
  // past the row.
  if (col_ >= kCols) NewLine();
  const Cell cell{ch, static_cast<std::uint8_t>(fg_), static_cast<std::uint8_t>(bg_)};
  // The same cell again is no change: menus redraw much text as it stands.
  if (!(cells_[row_][col_] == cell)) {
    cells_[row_][col_] = cell;
    Touch(row_, col_);
  }
  ++col_;  // may become kCols: wrap pending
}

void Screen::Print(std::string_view text) {
  for (const char c : text) {
    const auto ch = static_cast<std::uint8_t>(c);
    switch (ch) {
      case 13:
        NewLine();
        break;
      case 29:  // left; after a pending wrap, back onto column 80
        // From a pending wrap this lands on index 79, the glyph just written; from column 1 it
        // stays there.
        col_ = col_ >= kCols ? kCols - 1 : std::max(col_ - 1, 0);
        break;
      case 28:  // right
        col_ = std::min(col_ + 1, kCols - 1);
        break;
      case 30:  // up
        col_ = std::min(col_, kCols - 1);
        row_ = std::max(row_ - 1, 0);
        break;
      case 31:  // down
        col_ = std::min(col_, kCols - 1);
        row_ = std::min(row_ + 1, kRows - 1);
        break;
      default:
        PutGlyph(ch);
    }
  }
}

void Screen::PrintLine(std::string_view text) {
  Print(text);
  NewLine();
}

void Screen::Clear() {
  const Cell blank{' ', static_cast<std::uint8_t>(fg_), static_cast<std::uint8_t>(bg_)};
  for (auto& row : cells_) row.fill(blank);
  DamageAll();
  row_ = viewTop_ - 1;
  col_ = 0;
}

void Screen::ClearView() {
  const Cell blank{' ', static_cast<std::uint8_t>(fg_), static_cast<std::uint8_t>(bg_)};
  for (int r = viewTop_ - 1; r < viewBottom_; ++r) {
    cells_[r].fill(blank);
    damage_.first[r] = 0;
    damage_.last[r] = kCols - 1;
  }
  row_ = viewTop_ - 1;
  col_ = 0;
}

void Screen::SetView(int top, int bottom) {
  top = std::clamp(top, 1, kRows);
  bottom = std::clamp(bottom, 1, kRows);
  if (top > bottom) return;
  viewTop_ = top;
  viewBottom_ = bottom;
  row_ = top - 1;
  col_ = 0;
}

void Screen::ResetView() {
  SetView(1, kRows);
}

std::string Screen::RowText(int row) const {
  std::string text;
  text.reserve(kCols);
  for (const Cell& cell : cells_[std::clamp(row, 1, kRows) - 1])
    text.push_back(static_cast<char>(cell.ch));
  return text;
}

Screen::Damage Screen::TakeDamage() {
  // Copied before the reset to -1, which marks each row clean for the next round.
  Damage taken = damage_;
  damage_.first.fill(-1);
  damage_.last.fill(-1);
  return taken;
}

void Screen::DamageAll() {
  damage_.first.fill(0);
  damage_.last.fill(kCols - 1);
}

}  // namespace console
