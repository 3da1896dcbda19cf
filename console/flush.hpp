#pragma once
// Keeps a copy of what the terminal shows and sends only the cells of the screen model
// that differ from it: the damaged columns of each row are walked, unchanged cells
// skipped. After Invalidate (a resize, a cleared terminal) every cell is sent once.
//
// TermPainter turns those cells into the bytes for one terminal: the cheapest cursor
// motion the terminal offers between runs, only the attributes that differ from the
// ones already set, short gaps of unchanged cells resent where that costs less than a
// jump, and no reset or cursor move at the end while the cursor is hidden.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/screen.hpp"
#include "console/style.hpp"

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

// A terminal's capabilities as its terminfo entry gives them (terminfo names; an empty
// string: the terminal lacks it). Parameterised ones are terminfo format strings.
struct TermCaps {
  std::string cup, home, cr;
  std::string cuf, cuf1, cub, cub1, cud, cud1, cuu, cuu1, hpa, vpa;
  std::string clear, sgr0, bold, blink, rev;
  std::string setaf, setab;  // ANSI colour order
  std::string setf, setb;    // the older PC colour order, used only without setaf/setab
  std::string civis, cnorm;
  std::string smam, rmam;
  std::string ich, ich1, smir, rmir;  // insert characters, insert mode
  std::string ech;                    // erase characters
  bool bce = false;                   // erasing fills with the current background colour
  bool am = false;                    // auto margins: a glyph in the last column wraps
  bool xenl = false;                  // ... but only when the next glyph comes
  bool msgr = true;                   // safe to move with attributes set
};

// A capability without its padding marks ("$<5>"): the terminals in use need none.
std::string TermWithoutPadding(const char* cap);

// A parameterised capability with its arguments; padding marks ("$<5>") are dropped,
// since the terminals in use need none. Empty when the capability is.
std::string TermParam(const std::string& cap, int a);
std::string TermParam(const std::string& cap, int a, int b);

class TermPainter {
 public:
  TermPainter(TermCaps caps, ColourMode mode, bool unicode);

  // The terminal's size; the screen model is drawn in its top-left corner. Sets the
  // contents unknown.
  void SetSize(int rows, int cols);
  // The terminal's contents, attributes and cursor are unknown (resized, cleared, written
  // by someone else): the next Paint clears it and sends every cell.
  void Invalidate();

  // Appends the bytes that make the terminal show `screen` and its cursor; appends
  // nothing when it already does. Takes the screen's damage.
  void Paint(Screen& screen, std::string& out);

  // Cells sent by the last Paint (resent gap cells included).
  int CellsSent() const { return cellsSent_; }

 private:
  struct Pen {
    int fg = -1, bg = -1;  // terminal colour numbers; -1: the terminal's default
    bool bold = false, blink = false, rev = false;
    friend bool operator==(const Pen&, const Pen&) = default;
  };
  // The parameterised capabilities the painter formats, each kept per argument once
  // formatted: the same few hundred strings come up again on every key.
  enum class Param { Hpa, Vpa, Cuf, Cub, Cud, Cuu, Fg, Bg, Ech, Ich, Count };
  static constexpr int kParamLimit = 256;  // arguments kept; larger ones are formatted each time
  const std::string& Formatted(Param param, int a) const;
  const std::string& Cup(int row, int col) const;
  // A way along a row or a column: what it costs in bytes (-1: the terminal has none) and
  // which capability it uses; its bytes are made only for the way taken.
  struct Step {
    enum Kind : std::uint8_t { Stay, Absolute, Parm, Repeat, Cr, CrParm, CrRepeat } kind = Stay;
    int cost = -1;
    int from = 0, to = 0;
  };
  Step Horizontal(int from, int to) const;
  Step Vertical(int from, int to) const;
  void Append(const Step& step, bool horizontal, std::string& out) const;
  // The cheapest move from the current position: its cost, and its bytes appended.
  struct Move {
    enum Kind : std::uint8_t { None, Cup, Home, Steps } kind = None;
    int cost = 0;
    Step v, h;
  };
  Move Motion(int row, int col) const;
  void Append(const Move& move, int row, int col, std::string& out) const;

  const Pen& PenFor(const Cell& cell) const { return pens_[(cell.fg & 31) * 8 + (cell.bg & 7)]; }
  Pen MakePen(const Cell& cell) const;
  void PenChange(const Pen& from, bool fromKnown, const Pen& to, std::string& out) const;
  int PenChangeCost(const Pen& from, bool fromKnown, const Pen& to) const;
  const std::string& Glyph(const Cell& cell) const { return glyphs_[cell.ch]; }
  // Appends the bytes for the cells [from, to] of a row starting at the current position
  // and pen; advances both.
  void Cells(const Screen& screen, int row, int from, int to, int& col, Pen& pen, bool& penKnown,
             std::string& out) const;
  // The cells [from, to] of a row, the cursor already at `from`.
  void Run(const Screen& screen, int row, int from, int to, std::string& out);
  void MoveTo(int row, int col, std::string& out);

  TermCaps caps_;
  ColourMode mode_;
  bool unicode_;
  bool ansiColours_;
  int termRows_ = kRows, termCols_ = kCols;
  ShadowFlush shadow_;
  Pen pen_;
  bool penKnown_ = false;
  int row_ = -1, col_ = -1;  // cursor position; -1: unknown
  int cursorShown_ = -1;     // -1: unknown
  int cellsSent_ = 0;
  std::array<Pen, 32 * 8> pens_;         // by foreground (blink included) and background
  std::array<std::string, 256> glyphs_;  // the bytes of each character
  mutable std::array<std::vector<std::optional<std::string>>, static_cast<int>(Param::Count)>
      formatted_;
  mutable std::vector<std::optional<std::string>> cup_;
  mutable std::string scratch_, scratchPen_;  // bytes made only to be measured
  mutable std::string uncached_;              // a formatted string beyond the kept ones
};

}  // namespace console
