#include "console/flush.hpp"

namespace console {

int ShadowFlush::Flush(Screen& screen, const PutCell& put) {
  const Screen::Damage damage = screen.TakeDamage();
  int sent = 0;
  for (int r = 0; r < kRows; ++r) {
    const int first = valid_ ? damage.first[r] : 0;
    const int last = valid_ ? damage.last[r] : kCols - 1;
    if (first < 0) continue;
    for (int c = first; c <= last; ++c) {
      const Cell& cell = screen.At(r + 1, c + 1);
      if (valid_ && cell == shown_[r][c]) continue;
      shown_[r][c] = cell;
      put(r, c, cell);
      ++sent;
    }
  }
  valid_ = true;
  return sent;
}

}  // namespace console
