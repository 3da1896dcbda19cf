#include "console/flush.hpp"

#include <curses.h>
#include <term.h>

#include <utility>

#include "console/cp437.hpp"

// term.h defines macros named like terminfo capabilities; keep them out of our code.
#undef lines
#undef columns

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

namespace {

// Unchanged cells longer than this are always jumped over.
constexpr int kMaxFill = 12;

}  // namespace

std::string TermWithoutPadding(const char* s) {
  std::string out;
  if (s == nullptr) return out;
  for (; *s; ++s) {
    if (s[0] == '$' && s[1] == '<') {
      const char* end = s + 2;
      while (*end && *end != '>') ++end;
      if (*end == '>') {
        s = end;
        continue;
      }
    }
    out.push_back(*s);
  }
  return out;
}

namespace {

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (u >> 18)));
    out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

bool IsBlank(const Cell& cell) {
  return cell.ch == ' ' || cell.ch == 0;
}

void Shortest(std::optional<std::string>& best, std::string candidate) {
  if (!best || candidate.size() < best->size()) best = std::move(candidate);
}

}  // namespace

std::string TermParam(const std::string& cap, int a) {
  if (cap.empty()) return {};
  return TermWithoutPadding(tiparm(cap.c_str(), a));
}

std::string TermParam(const std::string& cap, int a, int b) {
  if (cap.empty()) return {};
  return TermWithoutPadding(tiparm(cap.c_str(), a, b));
}

TermPainter::TermPainter(TermCaps caps, ColourMode mode, bool unicode)
    : caps_(std::move(caps)), mode_(mode), unicode_(unicode) {
  // Without a way to switch attributes off, never switch them on.
  if (caps_.sgr0.empty()) caps_.bold = caps_.blink = caps_.rev = {};
  ansiColours_ = !caps_.setaf.empty() && !caps_.setab.empty();
  if (!ansiColours_ && (caps_.setf.empty() || caps_.setb.empty())) mode_ = ColourMode::None;
}

void TermPainter::SetSize(int rows, int cols) {
  termRows_ = rows;
  termCols_ = cols;
  Invalidate();
}

void TermPainter::Invalidate() {
  shadow_.Invalidate();
  penKnown_ = false;
  row_ = col_ = -1;
  cursorShown_ = -1;
}

TermPainter::Pen TermPainter::PenFor(const Cell& cell) const {
  const CellStyle style = StyleFor(cell, mode_);
  Pen pen;
  pen.bold = style.bold && !caps_.bold.empty();
  pen.blink = style.blink && !caps_.blink.empty();
  pen.rev = style.reverse && !caps_.rev.empty();
  if (mode_ != ColourMode::None) {
    const int fg = mode_ == ColourMode::Sixteen ? (cell.fg & 15) : (cell.fg & 7);
    const int bg = cell.bg & 7;
    // setf/setb number the colours as DOS does.
    pen.fg = ansiColours_ ? CursesColour(fg) : fg;
    pen.bg = ansiColours_ ? CursesColour(bg) : bg;
  }
  return pen;
}

std::string TermPainter::PenChange(const Pen& from, bool fromKnown, const Pen& to) const {
  if (fromKnown && from == to) return {};
  std::string out;
  Pen cur = from;
  // Attributes can only be switched off all at once, colours included.
  const bool reset = !fromKnown || (cur.bold && !to.bold) || (cur.blink && !to.blink) ||
                     (cur.rev && !to.rev) || (to.fg < 0 && cur.fg >= 0) ||
                     (to.bg < 0 && cur.bg >= 0);
  if (reset) {
    if (!caps_.sgr0.empty()) {
      out += caps_.sgr0;
      cur = Pen{};
    } else {
      cur = Pen{-2, -2};  // state unknown and no reset: set every colour
    }
  }
  if (to.bold && !cur.bold) out += caps_.bold;
  if (to.blink && !cur.blink) out += caps_.blink;
  if (to.rev && !cur.rev) out += caps_.rev;
  if (to.fg >= 0 && to.fg != cur.fg)
    out += TermParam(ansiColours_ ? caps_.setaf : caps_.setf, to.fg);
  if (to.bg >= 0 && to.bg != cur.bg)
    out += TermParam(ansiColours_ ? caps_.setab : caps_.setb, to.bg);
  return out;
}

std::string TermPainter::Glyph(const Cell& cell) const {
  std::string out;
  if (unicode_)
    AppendUtf8(out, Cp437ToUnicode(cell.ch));
  else
    out.push_back(Cp437ToAscii(cell.ch));
  return out;
}

std::optional<std::string> TermPainter::Horizontal(int from, int to) const {
  if (from == to) return std::string{};
  std::optional<std::string> best;
  if (!caps_.hpa.empty()) Shortest(best, TermParam(caps_.hpa, to));
  const int n = to > from ? to - from : from - to;
  const std::string& parm = to > from ? caps_.cuf : caps_.cub;
  const std::string& one = to > from ? caps_.cuf1 : caps_.cub1;
  if (!parm.empty()) Shortest(best, TermParam(parm, n));
  if (!one.empty()) Shortest(best, Repeat(one, n));
  if (!caps_.cr.empty() && from > 0) {
    if (to == 0) {
      Shortest(best, caps_.cr);
    } else {
      if (!caps_.cuf.empty()) Shortest(best, caps_.cr + TermParam(caps_.cuf, to));
      if (!caps_.cuf1.empty()) Shortest(best, caps_.cr + Repeat(caps_.cuf1, to));
    }
  }
  return best;
}

std::optional<std::string> TermPainter::Vertical(int from, int to) const {
  if (from == to) return std::string{};
  std::optional<std::string> best;
  if (!caps_.vpa.empty()) Shortest(best, TermParam(caps_.vpa, to));
  const int n = to > from ? to - from : from - to;
  const std::string& parm = to > from ? caps_.cud : caps_.cuu;
  const std::string& one = to > from ? caps_.cud1 : caps_.cuu1;
  if (!parm.empty()) Shortest(best, TermParam(parm, n));
  if (!one.empty()) Shortest(best, Repeat(one, n));
  return best;
}

std::string TermPainter::Motion(int row, int col) const {
  if (row_ == row && col_ == col) return {};
  std::optional<std::string> best;
  if (!caps_.cup.empty()) best = TermParam(caps_.cup, row, col);
  if (row == 0 && col == 0 && !caps_.home.empty()) Shortest(best, caps_.home);
  if (row_ >= 0 && col_ >= 0) {
    const auto v = Vertical(row_, row);
    const auto h = Horizontal(col_, col);
    if (v && h) Shortest(best, *v + *h);
  }
  return best.value_or(std::string{});
}

void TermPainter::MoveTo(int row, int col, std::string& out) {
  if (row_ == row && col_ == col) return;
  if (!caps_.msgr && penKnown_ && (pen_.bold || pen_.blink || pen_.rev)) {
    out += caps_.sgr0;
    pen_ = Pen{};
  }
  out += Motion(row, col);
  row_ = row;
  col_ = col;
}

std::string TermPainter::Cells(const Screen& screen, int row, int from, int to, int& col, Pen& pen,
                               bool& penKnown) const {
  std::string out;
  for (int c = from; c <= to; ++c) {
    const Cell& cell = screen.At(row + 1, c + 1);
    const Pen want = PenFor(cell);
    out += PenChange(pen, penKnown, want);
    pen = want;
    penKnown = true;
    const bool lastCell = row == termRows_ - 1 && c == termCols_ - 1;
    if (lastCell && caps_.am && !caps_.xenl) {
      // A glyph here would scroll the whole terminal up: write it with the margins off;
      // or write it one column to the left and push it into place by inserting the cell
      // before it; or leave the cell alone when the terminal can do neither.
      std::string insert = !caps_.ich1.empty()  ? caps_.ich1
                           : !caps_.ich.empty() ? TermParam(caps_.ich, 1)
                                                : std::string{};
      if (!caps_.rmam.empty() && !caps_.smam.empty()) {
        out += caps_.rmam + Glyph(cell) + caps_.smam;
      } else if (c > 0 && (!insert.empty() || (!caps_.smir.empty() && !caps_.rmir.empty()))) {
        const Cell& before = screen.At(row + 1, c);
        const Pen beforePen = PenFor(before);
        const std::string back = TermParam(caps_.cup, row, c - 1);
        out += back + Glyph(cell) + back + PenChange(pen, true, beforePen);
        pen = beforePen;
        out += insert.empty() ? caps_.smir + Glyph(before) + caps_.rmir : insert + Glyph(before);
      }
    } else {
      out += Glyph(cell);
    }
    // In the last column the terminal's idea of the cursor differs between makes.
    col = c + 1 < termCols_ ? c + 1 : -1;
  }
  return out;
}

void TermPainter::Run(const Screen& screen, int row, int from, int to, std::string& out) {
  const bool canErase = caps_.bce && !caps_.ech.empty();
  int c = from;
  while (c <= to) {
    const Cell& cell = screen.At(row + 1, c + 1);
    const Pen pen = PenFor(cell);
    if (canErase && IsBlank(cell) && !pen.rev) {
      // Blanks in one colour can be erased rather than written, where that is shorter.
      int end = c;
      while (end + 1 <= to && IsBlank(screen.At(row + 1, end + 2)) &&
             PenFor(screen.At(row + 1, end + 2)) == pen)
        ++end;
      if (end > c) {
        const std::string erase =
            PenChange(pen_, penKnown_, pen) + TermParam(caps_.ech, end - c + 1);
        const std::string onward =
            end < to ? Horizontal(c, end + 1).value_or(Motion(row, end + 1)) : std::string{};
        int col = col_;
        Pen written = pen_;
        bool known = penKnown_;
        const std::string write = Cells(screen, row, c, end, col, written, known);
        if (erase.size() + onward.size() < write.size()) {
          out += erase;
          pen_ = pen;
          penKnown_ = true;
          col_ = c;  // erasing leaves the cursor where it is
          if (end < to) MoveTo(row, end + 1, out);
          c = end + 1;
          continue;
        }
      }
    }
    out += Cells(screen, row, c, c, col_, pen_, penKnown_);
    if (col_ < 0) row_ = -1;
    ++c;
  }
}

void TermPainter::Paint(Screen& screen, std::string& out) {
  cellsSent_ = 0;
  const bool full = !shadow_.Valid();
  std::array<std::array<bool, kCols>, kRows> changed{};
  shadow_.Flush(screen, [&changed](int r, int c, const Cell&) { changed[r][c] = true; });

  const bool showCursor = screen.CursorShown() || caps_.civis.empty();
  if (!showCursor && cursorShown_ != 0) {
    out += caps_.civis;
    cursorShown_ = 0;
  }
  if (full) {
    // Clear everything, the area beyond the 80 x 25 included.
    if (!caps_.sgr0.empty()) {
      out += caps_.sgr0;
      pen_ = Pen{};
      penKnown_ = true;
    }
    if (!caps_.clear.empty()) {
      out += caps_.clear;
      row_ = col_ = 0;
    }
  }

  for (int r = 0; r < kRows; ++r) {
    int c = 0;
    while (c < kCols) {
      if (!changed[r][c]) {
        ++c;
        continue;
      }
      const Pen want = PenFor(screen.At(r + 1, c + 1));
      if (row_ == r && col_ >= 0 && col_ < c && c - col_ <= kMaxFill) {
        // Resending the unchanged cells between may be cheaper than a jump.
        const std::string jump = Motion(r, c) + PenChange(pen_, penKnown_, want);
        int col = col_;
        Pen pen = pen_;
        bool known = penKnown_;
        const std::string fill = Cells(screen, r, col_, c - 1, col, pen, known);
        if (fill.size() + PenChange(pen, known, want).size() < jump.size()) {
          out += fill;
          cellsSent_ += c - col_;
          col_ = col;
          pen_ = pen;
          penKnown_ = known;
        }
      }
      MoveTo(r, c, out);
      int end = c;
      while (end + 1 < kCols && changed[r][end + 1]) ++end;
      Run(screen, r, c, end, out);
      cellsSent_ += end - c + 1;
      c = end + 1;
    }
  }

  if (showCursor) {
    MoveTo(screen.Row() - 1, screen.Col() - 1, out);
    if (cursorShown_ != 1 && !caps_.cnorm.empty()) out += caps_.cnorm;
    cursorShown_ = 1;
  }
}

}  // namespace console
