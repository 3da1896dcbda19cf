#include "console/note.hpp"

#include <algorithm>
#include <utility>

#include "console/console.hpp"

namespace console {

void TransientNote::Show(std::vector<std::string> lines) {
  lines_ = std::move(lines);
  for (const auto& line : lines_) PrintLine(line);
  // Where the first line ended up, after any scrolling the lines caused.
  row_ = CsrLin() - static_cast<int>(lines_.size());
  endRow_ = CsrLin();
  endCol_ = Pos();
  Flush();
}

void TransientNote::Update(std::size_t k, std::string line) {
  if (k >= lines_.size() || !Intact()) return;
  const int row = CsrLin(), col = Pos();
  Locate(row_ + static_cast<int>(k), 1);
  // What the old text had beyond the new one is blanked as well.
  const std::size_t width = std::max(line.size(), lines_[k].size());
  line.resize(width, ' ');
  Print(line);
  lines_[k] = line;
  Locate(row, col);
  Flush();
}

bool TransientNote::Intact() const {
  if (row_ < 1) return false;
  const auto& screen = State().screen;
  for (std::size_t k = 0; k < lines_.size(); ++k) {
    const int row = row_ + static_cast<int>(k);
    if (row > kRows || screen.RowText(row).rfind(lines_[k], 0) != 0) return false;
  }
  return true;
}

TransientNote::~TransientNote() {
  if (lines_.empty() || !Intact()) return;
  const int row = CsrLin(), col = Pos();
  for (std::size_t k = 0; k < lines_.size(); ++k) {
    Locate(row_ + static_cast<int>(k), 1);
    Print(std::string(lines_[k].size(), ' '));
  }
  // Back to where the lines began, unless something was printed after them.
  if (row == endRow_ && col == endCol_) {
    Locate(row_, 1);
  } else {
    Locate(row, col);
  }
}

}  // namespace console
