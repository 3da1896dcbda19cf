#include "console/numtext.hpp"

#include <algorithm>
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
  if (std::isinf(std::strtod(buf, nullptr))) {
    // Rounded up past the largest double: the digits are cut instead, so that the text
    // reads back as a number.
    char wide[64];
    std::snprintf(wide, sizeof wide, "%.*e", digits + 4, std::fabs(value));
    const std::string w = wide;
    const std::string cut =
        w.substr(0, static_cast<std::size_t>(digits) + 1) + w.substr(w.find('e'));
    std::snprintf(buf, sizeof buf, "%s", cut.c_str());
  }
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

NumberRead ReadNumber(std::string_view text) {
  // Gather the number's characters with the skipped blanks taken out, then convert the
  // clean text. The grammar: [sign] digits [. digits] [E|D [sign] digits].
  NumberRead out;
  std::string clean;
  std::size_t i = 0;
  std::size_t last = 0;  // one past the last character taken into the number
  auto next = [&]() -> int {
    while (i < text.size() && Skipped(text[i])) ++i;
    return i < text.size() ? static_cast<unsigned char>(text[i]) : -1;
  };
  auto take = [&](std::string& into, int c) {
    into.push_back(static_cast<char>(c));
    last = ++i;
  };
  bool negative = false;
  int c = next();
  out.start = i;
  if (c == '+' || c == '-') {
    negative = c == '-';
    last = ++i;
    c = next();
  }
  bool digits = false;
  while (c >= '0' && c <= '9') {
    take(clean, c);
    digits = true;
    c = next();
  }
  if (c == '.') {
    take(clean, c);
    c = next();
    while (c >= '0' && c <= '9') {
      take(clean, c);
      digits = true;
      c = next();
    }
  }
  if (!digits) return {};
  out.found = true;
  out.end = last;
  long long exponent = 0;
  if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
    std::string exp;
    ++i;
    c = next();
    bool expNegative = false;
    if (c == '+' || c == '-') {
      expNegative = c == '-';
      ++i;
      c = next();
    }
    bool expDigits = false;
    while (c >= '0' && c <= '9') {
      // Saturated: only its sign and size matter once it is beyond any double.
      exponent = std::min(exponent * 10 + (c - '0'), 1000000000LL);
      exp.push_back(static_cast<char>(c));
      expDigits = true;
      last = ++i;
      c = next();
    }
    if (expDigits) {  // "1E" alone reads as 1
      if (expNegative) exponent = -exponent;
      clean += std::string("e") + (expNegative ? "-" : "") + exp;
      out.end = last;
    }
  }
  if (clean.front() == '.') clean.insert(clean.begin(), '0');
  if (const auto dot = clean.find('.');
      dot != std::string::npos && (dot + 1 == clean.size() || clean[dot + 1] == 'e'))
    clean.erase(dot, 1);  // "5." and "5.E3"
  double value = 0;
  const auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // Too large: infinity, so that a later range check refuses it; too small: zero. Which
    // one is the power of ten of the first significant digit: the exponent written plus
    // the place of that digit.
    const std::string mantissa = clean.substr(0, clean.find('e'));
    const auto point = std::min(mantissa.find('.'), mantissa.size());
    const auto first = mantissa.find_first_of("123456789");
    const long long place = first < point ? static_cast<long long>(point - first) - 1
                                          : -static_cast<long long>(first - point);
    value = exponent + place >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  out.value = negative ? -value : value;
  return out;
}

double Val(std::string_view text) {
  return ReadNumber(text).value;
}

bool IsCleanNumber(std::string_view text) {
  const NumberRead n = ReadNumber(text);
  if (!n.found) return false;
  for (std::size_t k = n.start; k < n.end; ++k) {
    if (Skipped(text[k])) return false;
  }
  for (std::size_t k = n.end; k < text.size(); ++k) {
    if (!Skipped(text[k]) && text[k] != '\r') return false;
  }
  return true;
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
