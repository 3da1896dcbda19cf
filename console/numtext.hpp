#pragma once
// Numbers as text the way the program shows and sends them: a blank (or "-"), the digits,
// no leading zero before the point, no trailing zeros, no point for a whole number.
// 53 -> " 53", 0.35f -> " .35", -1.05f -> "-1.05". Singles keep at most 7 significant
// digits, doubles 16. On the screen a number is followed by one blank (ScreenNum).
// A value that needs more digits than its precision before or after the point is written
// as mantissa and exponent: 12345678f -> " 1.234568E+07", 1.5e-9f -> " 1.5E-09".
// Not-a-number and infinities are written " NaN", " Inf", "-Inf", never as a number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace console {

std::string NumText(std::int16_t value);
std::string NumText(int value);  // for 16-bit values held in int; any int prints whole
std::string NumText(float value);
std::string NumText(double value);

template <typename T>
std::string ScreenNum(T value) {
  return NumText(value) + ' ';
}

// The decimal number at the start of the text (sign, digits, point, exponent "E" or "D"),
// with blanks, tabs and line feeds skipped wherever they stand; no number reads 0. A value
// beyond the range of a double reads as an infinity (which ToInt16 refuses), one too
// small as 0; an exponent without digits is ignored ("1E" reads 1).
double Val(std::string_view text);

// The same reading, with where the number stood: from `start` (its sign or first digit)
// to one past its last character at `end`; found is false when the text does not start
// with a number (value 0).
struct NumberRead {
  double value = 0;
  bool found = false;
  std::size_t start = 0, end = 0;
};
NumberRead ReadNumber(std::string_view text);

// A clean number text: one number with blanks, tabs and line ends (CR, LF) only before
// and after it, none inside it.
bool IsCleanNumber(std::string_view text);

// A number rounded to the nearest 16-bit integer (half to even), or nullopt when it
// does not fit (or is not a number): no silent wrap.
std::optional<std::int16_t> ToInt16(double value);

}  // namespace console
