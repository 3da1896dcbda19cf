#include "console/numtext.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace console {

namespace {

// Digits of |value| rounded to `digits` significant digits, written the way the program
// shows numbers: fixed notation while it fits the precision, otherwise mantissa and
// exponent ("1E+07", "-1.5E-09"); no leading zero before the point, no trailing zeros.
std::string Format(double value, int digits) {
  if (std::isnan(value)) return " NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : " Inf";
  if (value == 0) return " 0";

  // "%.*e" rounds correctly to the wanted number of significant digits.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", digits - 1, std::fabs(value));
  // buf: d.ddddde[+-]xx
  std::string mantissa;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p != '.') mantissa.push_back(*p);
  const int exponent = std::atoi(p + 1);
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();

  std::string text(1, value < 0 ? '-' : ' ');
  const int n = static_cast<int>(mantissa.size());
  // Fixed notation needs exponent + 1 digits before the point, or the leading zeros
  // and the mantissa after it; more than the precision holds goes to mantissa and exponent.
  const bool scaled = exponent >= 0 ? exponent >= digits : -exponent - 1 + n > digits;
  if (scaled) {
    text += mantissa[0];
    if (n > 1) text += '.' + mantissa.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return text + exp;
  }
  if (exponent < 0) return text + '.' + std::string(-exponent - 1, '0') + mantissa;
  if (n <= exponent + 1) return text + mantissa + std::string(exponent + 1 - n, '0');
  return text + mantissa.substr(0, exponent + 1) + '.' + mantissa.substr(exponent + 1);
}

bool Skipped(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

}  // namespace

std::string NumText(std::int16_t value) {
  return NumText(static_cast<int>(value));
}

std::string NumText(int value) {
  const long long v = value;
  return (v < 0 ? "-" : " ") + std::to_string(v < 0 ? -v : v);
}

std::string NumText(float value) {
  return Format(value, 7);
}
std::string NumText(double value) {
  return Format(value, 16);
}

double Val(std::string_view text) {
  // Gather the number's characters with the skipped blanks taken out, then convert the
  // clean text. The grammar: [sign] digits [. digits] [E|D [sign] digits].
  std::string clean;
  std::size_t i = 0;
  auto next = [&]() -> int {
    while (i < text.size() && Skipped(text[i])) ++i;
    return i < text.size() ? static_cast<unsigned char>(text[i]) : -1;
  };
  bool negative = false;
  int c = next();
  if (c == '+' || c == '-') {
    negative = c == '-';
    ++i;
    c = next();
  }
  bool digits = false;
  while (c >= '0' && c <= '9') {
    clean.push_back(static_cast<char>(c));
    digits = true;
    ++i;
    c = next();
  }
  if (c == '.') {
    clean.push_back('.');
    ++i;
    c = next();
    while (c >= '0' && c <= '9') {
      clean.push_back(static_cast<char>(c));
      digits = true;
      ++i;
      c = next();
    }
  }
  if (!digits) return 0;
  if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
    std::string exp = "e";
    ++i;
    c = next();
    if (c == '+' || c == '-') {
      exp.push_back(static_cast<char>(c));
      ++i;
      c = next();
    }
    bool expDigits = false;
    while (c >= '0' && c <= '9') {
      exp.push_back(static_cast<char>(c));
      expDigits = true;
      ++i;
      c = next();
    }
    if (expDigits) clean += exp;  // "1E" alone reads as 1
  }
  if (clean.front() == '.') clean.insert(clean.begin(), '0');
  if (const auto dot = clean.find('.');
      dot != std::string::npos && (dot + 1 == clean.size() || clean[dot + 1] == 'e'))
    clean.erase(dot, 1);  // "5." and "5.E3"
  double value = 0;
  const auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // Too large: infinity, so that a later range check refuses it; too small: zero.
    const bool huge = clean.find("e-") == std::string::npos;
    value = huge ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -value : value;
}

std::optional<std::int16_t> ToInt16(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double rounded = std::nearbyint(value);  // default rounding: half to even
  if (rounded < std::numeric_limits<std::int16_t>::min() ||
      rounded > std::numeric_limits<std::int16_t>::max())
    return std::nullopt;
  return static_cast<std::int16_t>(rounded);
}

}  // namespace console
