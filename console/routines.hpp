#pragma once
// Console routines of the GPIB library: keyboard line input, title box and sounds.
#include <cstdint>
#include <string>

namespace console {

// How LineInput reads keys, built from its mode string before the first key.
struct LineMode {
  enum class Extended { Off, First, Only };
  bool lineEnd = true;  // a line end after ENTER, a full count or a terminating key
  bool echo = true;     // cursor drawn, accepted keys printed
  Extended extended = Extended::Off;
  bool numeric = false;  // only digits, blank, "+", "-", "."
  int count = 0;         // 0: no limit
  std::string keys;      // any of them as the first key ends the input
  friend bool operator==(const LineMode&, const LineMode&) = default;
};

// The markers must come in this order: ";" "-" "^" "#" "|", then the count and the key
// characters.
LineMode ParseLineMode(const std::string& Mode0);

// Reads keys into X until the mode's end condition (see ParseLineMode).
void LineInput(const std::string& Mode0, std::string& X);

// Lets the operator edit X in place: the text from the cursor's position, a caret "^"
// on the line below (a text line below 22 is scrolled up to 22 first). ENTER keeps the
// edit; ESC makes X the single character ESC. A text wider than the rest of the line
// is shown through a window that follows the caret, so nothing passes column 80.
void Edit(std::string& X);

// Title box for Time seconds (0: only colours and clear; negative: until a key).
void Intro(std::int16_t Time, const std::string& ProgramName);
void Alarm();
// The alarm's twelve rising tones, 250 to 3000 Hz, without the help-mode test: the help
// utilities sound it for an unknown name while their library is in help mode.
void RisingSweep();
void Alert();
// The short error tone (1200 Hz for 2 clock ticks, as the menus sound an error): a key
// that a full input line cannot take.
void LineFullTone();

}  // namespace console
