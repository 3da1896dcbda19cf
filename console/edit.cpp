// The text string editor: one line edited in place, with a caret on the line below.
#include <algorithm>
#include <string>

#include "console/console.hpp"
#include "console/help.hpp"
#include "console/routines.hpp"
#include "console/settings.hpp"

namespace console {

namespace {

constexpr int kLowestTextLine = 22;  // the caret line below it must stay on the screen
constexpr char kBackspace = 8;

// What the editor shows: the part of the text that fits between the left column and
// column 80, chosen so that the caret is always inside it.
class EditView {
 public:
  EditView(int line, int left) : line_(line), left_(left), width_(kCols + 1 - left) {}

  void Draw(const std::string& X, int caret, bool insert) {
    const int length = static_cast<int>(X.size());
    if (length + 1 <= width_) {
      first_ = 0;  // text and its trailing blank fit
    } else {
      first_ = std::clamp(first_, caret - width_ + 1, caret);
      first_ = std::min(first_, length + 1 - width_);
    }
    // The text and one blank, which wipes a character left over from a longer text.
    std::string shown = InPlace(std::string_view(X).substr(static_cast<std::size_t>(first_)));
    shown.resize(static_cast<std::size_t>(std::min(width_, length - first_ + 1)), ' ');
    Locate(line_, left_);
    Print(shown);
    if (!insert) Color(settings.ForeColor + 16, settings.BackColor);
    ClearCaretLine(length);
    Locate(line_ + 1, left_ + caret - first_);
    Print("^");
    Color(settings.ForeColor, settings.BackColor);
  }

  // Blanks over the text's length plus two, as far as the line reaches.
  void ClearCaretLine(int length) const {
    Locate(line_ + 1, left_);
    Print(std::string(static_cast<std::size_t>(std::min(length + 2, width_)), ' '));
  }

  int CaretLine() const { return line_ + 1; }

 private:
  int line_;
  int left_;
  int width_;      // columns from the left column to 80
  int first_ = 0;  // position of the text shown at the left column
};

}  // namespace

void Edit(std::string& X) {
  if (GpibHelp("Edit")) return;
  int line = CsrLin();
  const int left = Pos();
  if (line > kLowestTextLine) {
    PrintLine();
    PrintLine();
    line = kLowestTextLine;
  }
  EditView view(line, left);
  int caret = static_cast<int>(X.size());
  bool insert = true;
  // The caret line as last drawn covers the text's length plus two; after ESC the text
  // is one character, but the whole line is wiped.
  int drawn = caret;

  for (;;) {
    view.Draw(X, caret, insert);
    drawn = static_cast<int>(X.size());
    const Key key = ReadKey();
    const int length = static_cast<int>(X.size());
    if (key.size() == 2 && key[0] == '\0') {
      switch (key[1]) {
        case scan::kLeft:
          caret = std::max(caret - 1, 0);
          break;
        case scan::kRight:
          caret = std::min(caret + 1, length);
          break;
        case scan::kHome:
          caret = 0;
          break;
        case scan::kEnd:
          caret = length;
          break;
        case scan::kIns:
          insert = !insert;
          break;
        case scan::kDel:
          if (caret < length) X.erase(static_cast<std::size_t>(caret), 1);
          break;
        default:
          break;
      }
      continue;
    }
    if (key.size() != 1) continue;
    const char c = key[0];
    if (c == CR) break;
    if (c == ESC) {
      X = std::string(1, ESC);
      break;
    }
    if (c == kBackspace) {
      if (caret > 0) X.erase(static_cast<std::size_t>(--caret), 1);
      continue;
    }
    if (static_cast<unsigned char>(c) < 32) continue;
    if (caret < length && !insert)
      X[static_cast<std::size_t>(caret)] = c;
    else
      X.insert(static_cast<std::size_t>(caret), 1, c);
    ++caret;
  }
  view.ClearCaretLine(drawn);
  Locate(view.CaretLine(), 1);
}

}  // namespace console
