/*
 * Reads a line of keys under a compact mode string, draws a title box and plays tone sequences.
 * The mode string is parsed once, before the first key, and the input loop works from the result,
 * except that the Tab test looks at the raw string. The caller's text is itself the loop's state:
 * while it is empty certain keys may end the input, and its length is compared with the count.
 * Routines that ask GpibHelp first do nothing more when it returns true.
 */
#include "console/routines.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "console/console.hpp"
#include "console/help.hpp"
#include "console/numtext.hpp"

namespace console {

namespace {

constexpr char kLeft = 29;  // steps the cursor one column left
constexpr char kTab = 9;
constexpr char kBackspace = 8;

bool StartsWith(const std::string& s, char c) {
  return !s.empty() && s.front() == c;
}

int DecimalDigits(int n) {
  int digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

void StepBack() {
  Print(std::string(1, kLeft));
}

}  // namespace

LineMode ParseLineMode(const std::string& Mode0) {
  LineMode mode;
  std::string rest = Mode0;
  bool counting = false;
  if (StartsWith(rest, ';')) {
    mode.lineEnd = false;
    rest.erase(0, 1);
  }
  if (StartsWith(rest, '-')) {
    rest.erase(0, 1);
    counting = true;
    mode.echo = false;
    if (rest.empty()) rest = "1";
  }
  if (StartsWith(rest, '^')) {
    rest.erase(0, 1);
    mode.extended = LineMode::Extended::First;
    if (rest.empty()) {
      mode.extended = LineMode::Extended::Only;
      mode.echo = false;
    }
  }
  if (StartsWith(rest, '#')) {
    rest.erase(0, 1);
    mode.numeric = true;
    counting = true;
  }
  if (!counting && StartsWith(rest, '|')) {
    rest.erase(0, 1);
    counting = true;
    if (rest.empty()) rest = "1";
  }
  // A blank right after the markers means no count: "| 5" sets no limit and makes 5 a key.
  if (counting && !StartsWith(rest, ' ')) {
    // A count too large for an integer is no limit worth keeping apart from the largest
    // one; a negative count means no limit.
    const double value = Val(rest);
    int count = ToInt16(value).value_or(value > 0 ? INT16_MAX : 0);
    count = std::max(count, 0);
    if (count != 0) {
      rest.erase(0, std::min<std::size_t>(DecimalDigits(count), rest.size()));
      // Val skips blanks, so a digit key after the count is read into it: "|12 3" gives 123, the
      // three characters "12 " are cut, and the 3 left over brings the count back to 12.
      if (Val(rest) != 0) count /= 10;
    }
    mode.count = count;
  }
  // A single blank is itself a key; otherwise leading blanks only separate.
  if (rest != " ") rest.erase(0, std::min(rest.find_first_not_of(' '), rest.size()));
  mode.keys = rest;
  return mode;
}

void LineInput(const std::string& Mode0, std::string& X) {
  if (GpibHelp("LineInput")) return;
  X.clear();
  const LineMode mode = ParseLineMode(Mode0);
  int count = mode.count;
  const int fore = settings.ForeColor;
  const int back = settings.BackColor;
  auto end = [&] {
    if (mode.lineEnd) PrintLine();
  };

  for (;;) {
    if (mode.echo) {
      Color(fore + 16, back);
      Print(std::string(1, Block));
      Color(fore, back);
      StepBack();
    }
    const Key key = ReadKey();
    if (key.size() == 2 && key[0] == '\0') {
      // An extended key counts only as the first key, and ends the input without a line end.
      if (X.empty() && mode.extended != LineMode::Extended::Off) {
        if (mode.echo) {
          Print(" ");
          StepBack();
        }
        X = key;
        return;
      }
      continue;
    }
    // With Only, even ENTER is ignored here.
    if (key.size() != 1 || mode.extended == LineMode::Extended::Only) continue;

    char c = key[0];
    bool terminating = false;
    if (c == CR) {
      Print(" ");
      StepBack();
      end();
      return;
    }
    if (c == kTab) {
      if (!X.empty() || Mode0.find(kTab) == std::string::npos) continue;
      terminating = true;
    } else if (c == kBackspace) {
      if (!X.empty()) {
        const char last = X.back();
        // Undoes the room made below for a sign or point: with a count of 3, "-1.5" has raised it
        // to 5, and deleting back over the point makes it 4.
        if (mode.numeric && count > 0 && (last == '.' || last == '-' || last == '+')) --count;
        if (mode.echo) {
          // Blanks the cursor block, then steps onto the deleted character, where the next block
          // is drawn.
          Print(" ");
          StepBack();
          StepBack();
        }
        X.pop_back();
      }
      // Tested before the numeric filter, so a letter among the keys can end a numeric input.
      continue;
    } else if (X.empty() && mode.keys.find(c) != std::string::npos) {
      terminating = true;
    } else if (mode.numeric) {
      if (c == ',') c = '.';
      if (std::string_view("1234567890 .+-").find(c) == std::string_view::npos) continue;
      if (c == '.' || c == '+' || c == '-') {
        if (X.find(c) != std::string::npos) continue;
        if (count != 0) ++count;
      }
    }
    if (mode.echo) Print(std::string(1, c));
    X.push_back(c);
    if (terminating || (count != 0 && static_cast<int>(X.size()) == count)) {
      end();
      return;
    }
  }
}

void Intro(std::int16_t Time, const std::string& ProgramName) {
  if (GpibHelp("Intro")) return;
  std::string name = ProgramName;
  // The box is four columns wider than the name: 10 characters start at column 34 and end at 47,
  // while 76 fill columns 1 to 80.
  int col = static_cast<int>(std::nearbyint((78.0 - static_cast<double>(name.size())) / 2));
  Color(settings.ForeColor, settings.BackColor);
  Cls();
  if (Time == 0) return;
  if (col < 1) {
    // A title wider than the screen allows is cut so that the box still fits.
    name.resize(76);
    col = 1;
  }
  const std::string edge(name.size() + 2, static_cast<char>(205));
  Locate(11, col);
  PrintLine("\xC9" + edge + "\xBB");
  Locate(12, col);
  PrintLine("\xBA " + name + " \xBA");
  Locate(13, col);
  PrintLine("\xC8" + edge + "\xBC");
  Sleep(Time < 0 ? -1.0 : static_cast<double>(Time));
  Cls();
}

void Alarm() {
  if (GpibHelp("Alarm")) return;
  RisingSweep();
}

void RisingSweep() {
  std::vector<Tone> sweep;
  // Each tone also lasts longer than the one before, from 0.025 to 0.3 ticks.
  for (int f = 250; f <= 3000; f += 250)
    sweep.push_back(TicksTone(f, static_cast<float>(f) / 10000.0f));
  Sounds(sweep);
}

void LineFullTone() {
  Sound(1200, 2);
}

void Alert() {
  if (GpibHelp("Alert")) return;
  std::vector<Tone> signal;
  for (int twice = 0; twice < 2; ++twice) {
    for (int pair = 0; pair < 3; ++pair) {
      signal.push_back(TicksTone(1000, 0.75));
      signal.push_back(TicksTone(1500, 0.75));
    }
    // Too high to hear, so it acts as a pause of 5 ticks after each three pairs.
    signal.push_back(TicksTone(32000, 5));
  }
  Sounds(signal);
}

}  // namespace console
