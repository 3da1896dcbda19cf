#pragma once
// Keeps a copy of what the terminal shows and sends only the cells of the screen model
// that differ from it: the damaged columns of each row are walked, unchanged cells
// skipped. After Invalidate (a resize, a cleared terminal) every cell is sent once.
#include <array>
#include <functional>

#include "console/screen.hpp"

namespace console {

class ShadowFlush {
 public:
  using PutCell = std::function<void(int row0, int col0, const Cell& cell)>;

  // Calls `put` for each cell to send (0-based row and column); returns how many.
  int Flush(Screen& screen, const PutCell& put);
  void Invalidate() { valid_ = false; }
  bool Valid() const { return valid_; }

 private:
  std::array<std::array<Cell, kCols>, kRows> shown_{};
  bool valid_ = false;
};

}  // namespace console
