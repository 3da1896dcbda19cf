/*
 * Turns changes in the screen model into terminal bytes. Paint first lets the shadow copy collect
 * the changed columns of each row, then walks the rows, choosing by byte count between jumping and
 * resending a gap, and between writing and erasing blanks. Costs are measured on the same
 * formatted strings that are later sent. Pen, cursor position and cursor visibility persist
 * between calls and describe the terminal after the bytes appended so far, so those bytes must
 * reach it complete and in order. If they don't, Invalidate has to come before the next Paint.
 */
#include "console/flush.hpp"

#include <curses.h>
#include <term.h>

#include <algorithm>
#include <utility>

#include "console/cp437.hpp"

// term.h defines macros named like terminfo capabilities; keep them out of our code.
#undef lines
#undef columns

namespace console {

// The shadow is updated before `put` runs, so a cell the callback drops is not offered again until
// it changes or Invalidate is called. While the shadow is invalid the damage is ignored: each row
// runs from 0 to kCols - 1 and no cell is compared.
int ShadowFlush::Flush(Screen& screen, const PutCell& put) {
  const Screen::Damage damage = screen.TakeDamage();
  int sent = 0;
  for (int r = 0; r < kRows; ++r) {
    const int first = valid_ ? damage.first[r] : 0;
    const int last = valid_ ? damage.last[r] : kCols - 1;
    // A negative first column marks a row without damage.
    if (first < 0) continue;
    for (int c = first; c <= last; ++c) {
      const Cell& cell = screen.At(r + 1, c + 1);
      // Damage is only a range, so a cell inside it may equal what is already shown.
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

// A null capability gives an empty string, which the painter reads as "the terminal lacks it". For
// "ab$<5>c" the scan stops at '>', the loop's own increment steps past it, and "abc" remains. A
// "$<" that is never closed is copied as ordinary text.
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

// Appends one to four bytes according to the size of `u`. For example, 0xE9 becomes C3 A9 and
// 0x2588 becomes E2 96 88.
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

}  // namespace

// The result of tiparm may be null or lie in a buffer that the next call reuses;
// TermWithoutPadding handles the first and copies the second.
std::string TermParam(const std::string& cap, int a) {
  if (cap.empty()) return {};
  return TermWithoutPadding(tiparm(cap.c_str(), a));
}

std::string TermParam(const std::string& cap, int a, int b) {
  if (cap.empty()) return {};
  return TermWithoutPadding(tiparm(cap.c_str(), a, b));
}

// The order matters: MakePen reads caps_, mode_ and ansiColours_, so the attributes and the colour
// mode must be settled before the pen table is filled. Foreground 17 on background 2 lands in slot
// 17 * 8 + 2 = 138, the index PenFor computes.
TermPainter::TermPainter(TermCaps caps, ColourMode mode, bool unicode)
    : caps_(std::move(caps)), mode_(mode), unicode_(unicode) {
  // Without a way to switch attributes off, never switch them on.
  if (caps_.sgr0.empty()) caps_.bold = caps_.blink = caps_.rev = {};
  ansiColours_ = !caps_.setaf.empty() && !caps_.setab.empty();
  // Colours need a complete pair, foreground and background, of one kind; half a pair counts as
  // none.
  if (!ansiColours_ && (caps_.setf.empty() || caps_.setb.empty())) mode_ = ColourMode::None;
  for (int fg = 0; fg < 32; ++fg)
    for (int bg = 0; bg < 8; ++bg)
      pens_[fg * 8 + bg] =
          MakePen(Cell{' ', static_cast<std::uint8_t>(fg), static_cast<std::uint8_t>(bg)});
  for (int ch = 0; ch < 256; ++ch) {
    const auto byte = static_cast<std::uint8_t>(ch);
    if (unicode_)
      AppendUtf8(glyphs_[ch], Cp437ToUnicode(byte));
    else
      glyphs_[ch].push_back(Cp437ToAscii(byte));
  }
  // The caches get their full size here and are never resized, so references to their strings stay
  // valid while other slots are filled.
  for (auto& slots : formatted_) slots.resize(kParamLimit);
  cup_.resize(kRows * kCols);
}

void TermPainter::SetSize(int rows, int cols) {
  termRows_ = rows;
  termCols_ = cols;
  Invalidate();
}

// pen_ keeps its old value, but with penKnown_ false PenChange starts from a reset instead of
// trusting it.
void TermPainter::Invalidate() {
  shadow_.Invalidate();
  penKnown_ = false;
  row_ = col_ = -1;
  cursorShown_ = -1;
}

// Formats a string on first use and keeps it. An argument outside the cache goes through
// uncached_, so such a reference holds only until the next uncached call, here or in Cup.
const std::string& TermPainter::Formatted(Param param, int a) const {
  const std::string* cap = nullptr;
  switch (param) {
    case Param::Hpa:
      cap = &caps_.hpa;
      break;
    case Param::Vpa:
      cap = &caps_.vpa;
      break;
    case Param::Cuf:
      cap = &caps_.cuf;
      break;
    case Param::Cub:
      cap = &caps_.cub;
      break;
    case Param::Cud:
      cap = &caps_.cud;
      break;
    case Param::Cuu:
      cap = &caps_.cuu;
      break;
    case Param::Fg:
      cap = ansiColours_ ? &caps_.setaf : &caps_.setf;
      break;
    case Param::Bg:
      cap = ansiColours_ ? &caps_.setab : &caps_.setb;
      break;
    case Param::Ech:
      cap = &caps_.ech;
      break;
    case Param::Ich:
    case Param::Count:
      cap = &caps_.ich;
      break;
  }
  if (a < 0 || a >= kParamLimit) {
    uncached_ = TermParam(*cap, a);
    return uncached_;
  }
  auto& slot = formatted_[static_cast<int>(param)][a];
  if (!slot) slot = TermParam(*cap, a);
  return *slot;
}

// Slots are laid out row by row: with 80 columns, row 2 and column 5 use slot 2 * 80 + 5 = 165.
// Positions outside the model share uncached_ with Formatted.
const std::string& TermPainter::Cup(int row, int col) const {
  if (row < 0 || row >= kRows || col < 0 || col >= kCols) {
    uncached_ = TermParam(caps_.cup, row, col);
    return uncached_;
  }
  auto& slot = cup_[row * kCols + col];
  if (!slot) slot = TermParam(caps_.cup, row, col);
  return *slot;
}

TermPainter::Pen TermPainter::MakePen(const Cell& cell) const {
  const CellStyle style = StyleFor(cell, mode_);
  Pen pen;
  pen.bold = style.bold && !caps_.bold.empty();
  pen.blink = style.blink && !caps_.blink.empty();
  pen.rev = style.reverse && !caps_.rev.empty();
  if (mode_ != ColourMode::None) {
    // Foreground 12 stays 12 with sixteen colours and becomes 4 otherwise. Without colours both
    // numbers keep their -1, and PenChange sends none.
    const int fg = mode_ == ColourMode::Sixteen ? (cell.fg & 15) : (cell.fg & 7);
    const int bg = cell.bg & 7;
    // setf/setb number the colours as DOS does.
    pen.fg = ansiColours_ ? CursesColour(fg) : fg;
    pen.bg = ansiColours_ ? CursesColour(bg) : bg;
  }
  return pen;
}

// Appends the shortest change it knows from one pen to the other. Going from bold on colour 7 to
// plain on colour 7 needs a reset, which also loses the colour, so sgr0 is followed by colour 7
// again. When `fromKnown` is false, `from` is not used.
void TermPainter::PenChange(const Pen& from, bool fromKnown, const Pen& to,
                            std::string& out) const {
  if (fromKnown && from == to) return;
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
      // -2 equals no target colour, so any colour the new pen names is sent.
      cur = Pen{-2, -2};  // state unknown and no reset: set every colour
    }
  }
  if (to.bold && !cur.bold) out += caps_.bold;
  if (to.blink && !cur.blink) out += caps_.blink;
  if (to.rev && !cur.rev) out += caps_.rev;
  if (to.fg >= 0 && to.fg != cur.fg) out += Formatted(Param::Fg, to.fg);
  if (to.bg >= 0 && to.bg != cur.bg) out += Formatted(Param::Bg, to.bg);
}

// Builds the real bytes to measure them. It has a scratch string of its own, apart from the one
// Run measures cells in.
int TermPainter::PenChangeCost(const Pen& from, bool fromKnown, const Pen& to) const {
  if (fromKnown && from == to) return 0;
  scratchPen_.clear();
  PenChange(from, fromKnown, to, scratchPen_);
  return static_cast<int>(scratchPen_.size());
}

namespace {

// Keeps the cheaper of two ways; on a tie the one offered first.
template <typename Way>
void Offer(Way& best, Way candidate) {
  if (best.cost < 0 || candidate.cost < best.cost) best = candidate;
}

int Size(const std::string& s) {
  return static_cast<int>(s.size());
}

}  // namespace

// Collects each way the terminal offers and keeps the shortest. From column 10 to 12, a 3-byte
// cuf1 costs 6 by Repeat while a 4-byte formatted cuf wins with 4. A cost of -1 means there is no
// way, and callers must test for it before adding costs.
TermPainter::Step TermPainter::Horizontal(int from, int to) const {
  if (from == to) return {Step::Stay, 0, from, to};
  Step best;
  best.cost = -1;
  const int n = to > from ? to - from : from - to;
  const bool forward = to > from;
  const std::string& parm = forward ? caps_.cuf : caps_.cub;
  const std::string& one = forward ? caps_.cuf1 : caps_.cub1;
  if (!caps_.hpa.empty()) Offer(best, {Step::Absolute, Size(Formatted(Param::Hpa, to)), from, to});
  if (!parm.empty())
    Offer(best, {Step::Parm, Size(Formatted(forward ? Param::Cuf : Param::Cub, n)), from, to});
  if (!one.empty()) Offer(best, {Step::Repeat, Size(one) * n, from, to});
  // Going back to the left margin and then right can beat moving directly: to column 2, a 1-byte
  // cr and a 3-byte cuf1 cost 1 + 2 * 3 = 7 wherever the cursor starts.
  if (!caps_.cr.empty() && from > 0) {
    if (to == 0) {
      Offer(best, {Step::Cr, Size(caps_.cr), from, to});
    } else {
      if (!caps_.cuf.empty())
        Offer(best, {Step::CrParm, Size(caps_.cr) + Size(Formatted(Param::Cuf, to)), from, to});
      if (!caps_.cuf1.empty())
        Offer(best, {Step::CrRepeat, Size(caps_.cr) + Size(caps_.cuf1) * to, from, to});
    }
  }
  return best;
}

TermPainter::Step TermPainter::Vertical(int from, int to) const {
  if (from == to) return {Step::Stay, 0, from, to};
  Step best;
  best.cost = -1;
  const int n = to > from ? to - from : from - to;
  const bool forward = to > from;
  const std::string& parm = forward ? caps_.cud : caps_.cuu;
  const std::string& one = forward ? caps_.cud1 : caps_.cuu1;
  if (!caps_.vpa.empty()) Offer(best, {Step::Absolute, Size(Formatted(Param::Vpa, to)), from, to});
  if (!parm.empty())
    Offer(best, {Step::Parm, Size(Formatted(forward ? Param::Cud : Param::Cuu, n)), from, to});
  if (!one.empty()) Offer(best, {Step::Repeat, Size(one) * n, from, to});
  return best;
}

// Must send exactly the strings that Horizontal and Vertical measured for the same kind; a change
// in one needs the matching change in the other.
void TermPainter::Append(const Step& step, bool horizontal, std::string& out) const {
  const bool forward = step.to > step.from;
  const int n = forward ? step.to - step.from : step.from - step.to;
  const auto repeat = [&out](const std::string& s, int times) {
    for (int i = 0; i < times; ++i) out += s;
  };
  switch (step.kind) {
    case Step::Stay:
      break;
    case Step::Absolute:
      out += Formatted(horizontal ? Param::Hpa : Param::Vpa, step.to);
      break;
    case Step::Parm:
      out += Formatted(
          horizontal ? (forward ? Param::Cuf : Param::Cub) : (forward ? Param::Cud : Param::Cuu),
          n);
      break;
    case Step::Repeat:
      repeat(horizontal ? (forward ? caps_.cuf1 : caps_.cub1) : (forward ? caps_.cud1 : caps_.cuu1),
             n);
      break;
    case Step::Cr:
      out += caps_.cr;
      break;
    case Step::CrParm:
      out += caps_.cr;
      out += Formatted(Param::Cuf, step.to);
      break;
    case Step::CrRepeat:
      out += caps_.cr;
      repeat(caps_.cuf1, step.to);
      break;
  }
}

// Compares cup, home for the top-left corner, and a vertical plus a horizontal step. Cost 0 with
// kind None is the answer when the cursor is already there.
TermPainter::Move TermPainter::Motion(int row, int col) const {
  Move best;
  if (row_ == row && col_ == col) return best;
  best.cost = -1;
  if (!caps_.cup.empty()) Offer(best, {Move::Cup, Size(Cup(row, col)), {}, {}});
  if (row == 0 && col == 0 && !caps_.home.empty())
    Offer(best, {Move::Home, Size(caps_.home), {}, {}});
  // Relative steps need a known starting point. After a write in the terminal's last column the
  // position is unknown, which leaves only cup and home.
  if (row_ >= 0 && col_ >= 0) {
    const Step v = Vertical(row_, row);
    const Step h = Horizontal(col_, col);
    if (v.cost >= 0 && h.cost >= 0) Offer(best, {Move::Steps, v.cost + h.cost, v, h});
  }
  if (best.cost < 0) best = Move{};  // no way at all: nothing is sent
  return best;
}

void TermPainter::Append(const Move& move, int row, int col, std::string& out) const {
  switch (move.kind) {
    case Move::None:
      break;
    case Move::Cup:
      out += Cup(row, col);
      break;
    case Move::Home:
      out += caps_.home;
      break;
    case Move::Steps:
      Append(move.v, false, out);
      Append(move.h, true, out);
      break;
  }
}

void TermPainter::MoveTo(int row, int col, std::string& out) {
  if (row_ == row && col_ == col) return;
  // Some terminals can't move with attributes set. The reset clears colours too, so the whole pen
  // goes back to the default and the next PenChange sets them again. The constructor drops the
  // attributes when sgr0 is empty, so this branch has a reset to send.
  if (!caps_.msgr && penKnown_ && (pen_.bold || pen_.blink || pen_.rev)) {
    out += caps_.sgr0;
    pen_ = Pen{};
  }
  Append(Motion(row, col), row, col, out);
  row_ = row;
  col_ = col;
}

// Position and pen are passed by reference so that a caller can hand in the members to draw, or
// copies to find out what drawing would cost.
void TermPainter::Cells(const Screen& screen, int row, int from, int to, int& col, Pen& pen,
                        bool& penKnown, std::string& out) const {
  for (int c = from; c <= to; ++c) {
    const Cell& cell = screen.At(row + 1, c + 1);
    const Pen& want = PenFor(cell);
    PenChange(pen, penKnown, want, out);
    pen = want;
    penKnown = true;
    // This is the corner of the terminal, not of the model: 25 x 80 drawn on a larger terminal
    // doesn't reach it.
    const bool lastCell = row == termRows_ - 1 && c == termCols_ - 1;
    if (lastCell && caps_.am && !caps_.xenl) {
      // A glyph here would scroll the whole terminal up: write it with the margins off;
      // or write it one column to the left and push it into place by inserting the cell
      // before it; or leave the cell alone when the terminal can do neither.
      const std::string& insert = !caps_.ich1.empty()  ? caps_.ich1
                                  : !caps_.ich.empty() ? Formatted(Param::Ich, 1)
                                                       : caps_.ich;
      if (!caps_.rmam.empty() && !caps_.smam.empty()) {
        out += caps_.rmam + Glyph(cell) + caps_.smam;
      } else if (c > 0 && (!insert.empty() || (!caps_.smir.empty() && !caps_.rmir.empty()))) {
        // On a 25 x 80 terminal the corner glyph is first written in column 78. The cursor then
        // returns there, and inserting the real cell 78 pushes the glyph to column 79. At takes
        // 1-based columns, so `c` here names the cell to the left.
        const Cell& before = screen.At(row + 1, c);
        const Pen& beforePen = PenFor(before);
        const std::string back = TermParam(caps_.cup, row, c - 1);
        out += back + Glyph(cell) + back;
        PenChange(pen, true, beforePen, out);
        // The neighbour was written last, so its pen is the one now set.
        pen = beforePen;
        out += insert.empty() ? caps_.smir + Glyph(before) + caps_.rmir : insert + Glyph(before);
      }
    } else {
      out += Glyph(cell);
    }
    // In the last column the terminal's idea of the cursor differs between makes.
    col = c + 1 < termCols_ ? c + 1 : -1;
  }
}

// Goes through the run cell by cell, looking at each blank for a stretch worth erasing. pen_, row_
// and col_ are kept up to date along the way, since each cost depends on them.
void TermPainter::Run(const Screen& screen, int row, int from, int to, std::string& out) {
  const bool canErase = caps_.bce && !caps_.ech.empty();
  int c = from;
  while (c <= to) {
    const Cell& cell = screen.At(row + 1, c + 1);
    const Pen& pen = PenFor(cell);
    // A reversed blank has to be written: bce promises the background colour, not reverse video.
    if (canErase && IsBlank(cell) && !pen.rev) {
      // Blanks in one colour can be erased rather than written, where that is shorter.
      int end = c;
      while (end + 1 <= to && IsBlank(screen.At(row + 1, end + 2)) &&
             PenFor(screen.At(row + 1, end + 2)) == pen)
        ++end;
      if (end > c) {
        const int erase =
            PenChangeCost(pen_, penKnown_, pen) + Size(Formatted(Param::Ech, end - c + 1));
        // Erasing doesn't move the cursor, so the way past the erased cells counts too, unless
        // they end the run.
        int onward = 0;
        if (end < to) {
          const Step h = Horizontal(c, end + 1);
          onward = h.cost >= 0 ? h.cost : Motion(row, end + 1).cost;
        }
        int col = col_;
        Pen written = pen_;
        bool known = penKnown_;
        scratch_.clear();
        Cells(screen, row, c, end, col, written, known, scratch_);
        // With the pen already set, a 5-byte ech and a 5-byte move onward, ten one-byte blanks
        // cost 10 either way and are written; eleven cost 11 against 10 and are erased.
        if (erase + onward < Size(scratch_)) {
          PenChange(pen_, penKnown_, pen, out);
          out += Formatted(Param::Ech, end - c + 1);
          pen_ = pen;
          penKnown_ = true;
          col_ = c;  // erasing leaves the cursor where it is
          if (end < to) MoveTo(row, end + 1, out);
          c = end + 1;
          continue;
        }
      }
    }
    Cells(screen, row, c, c, col_, pen_, penKnown_, out);
    // A write in the last column leaves the column unknown; dropping the row as well makes Motion
    // avoid relative steps.
    if (col_ < 0) row_ = -1;
    ++c;
  }
}

void TermPainter::Paint(Screen& screen, std::string& out) {
  cellsSent_ = 0;
  // Must be read before Flush, which marks the shadow valid again.
  const bool full = !shadow_.Valid();
  std::array<std::array<bool, kCols>, kRows> changed;
  std::array<int, kRows> first, last;  // changed columns of each row; first > last: none
  first.fill(kCols);
  last.fill(-1);
  shadow_.Flush(screen, [&](int r, int c, const Cell&) {
    // `changed` starts uninitialised; a row is cleared when its first changed cell arrives, and
    // rows without one are never read.
    if (first[r] > last[r]) std::fill(changed[r].begin(), changed[r].end(), false);
    changed[r][c] = true;
    first[r] = std::min(first[r], c);
    last[r] = std::max(last[r], c);
  });

  // A terminal that can't hide its cursor is treated as showing it, so the cursor is still put in
  // its place at the end.
  const bool showCursor = screen.CursorShown() || caps_.civis.empty();
  if (!showCursor && cursorShown_ != 0) {
    out += caps_.civis;
    cursorShown_ = 0;
  }
  if (full) {
    // Clear everything, the area beyond the 80 x 25 included.
    if (!caps_.sgr0.empty()) {
      // The reset comes before the clear, because a terminal with bce would fill the screen with
      // whatever background was set.
      out += caps_.sgr0;
      pen_ = Pen{};
      penKnown_ = true;
    }
    if (!caps_.clear.empty()) {
      out += caps_.clear;
      // The clear capability also homes the cursor.
      row_ = col_ = 0;
    }
  }

  for (int r = 0; r < kRows; ++r) {
    int c = first[r];
    while (c <= last[r]) {
      if (!changed[r][c]) {
        ++c;
        continue;
      }
      if (row_ == r && col_ >= 0 && col_ < c && c - col_ <= kMaxFill) {
        // Resending the unchanged cells between may be cheaper than a jump.
        const Pen& want = PenFor(screen.At(r + 1, c + 1));
        // Both sides include the pen change for the next changed cell, as the gap may leave a
        // different pen than the jump does.
        const int jump = Motion(r, c).cost + PenChangeCost(pen_, penKnown_, want);
        int col = col_;
        Pen pen = pen_;
        bool known = penKnown_;
        const std::size_t mark = out.size();
        Cells(screen, r, col_, c - 1, col, pen, known, out);
        const int fill = static_cast<int>(out.size() - mark);
        // The gap was written straight into `out` and is cut off again unless it is shorter. With
        // equal pens, three one-byte cells beat a 4-byte jump, while four tie with it and lose.
        if (fill + PenChangeCost(pen, known, want) < jump) {
          // Count before col_ moves on, since the gap's length is taken from its old value. The
          // MoveTo below then has nothing to do.
          cellsSent_ += c - col_;
          col_ = col;
          pen_ = pen;
          penKnown_ = known;
        } else {
          out.resize(mark);
        }
      }
      MoveTo(r, c, out);
      int end = c;
      while (end + 1 <= last[r] && changed[r][end + 1]) ++end;
      Run(screen, r, c, end, out);
      cellsSent_ += end - c + 1;
      c = end + 1;
    }
  }

  if (showCursor) {
    // The model counts rows and columns from 1, the painter from 0.
    MoveTo(screen.Row() - 1, screen.Col() - 1, out);
    if (cursorShown_ != 1 && !caps_.cnorm.empty()) out += caps_.cnorm;
    cursorShown_ = 1;
  }
}

}  // namespace console
