/*
 * Turns the text values of a configuration section into checked integers, reals and booleans. The
 * number readers test the spelling first and the range after conversion, and every reader hands a
 * fault to Fail, which throws a ConfigError with the file, line and key. A SectionReader holds
 * only references, so the file name and section must outlive it; a thrown error has its own
 * copies.
 */
#include "bus/config_section.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/text.hpp"

namespace bus {

// The base class is built first, so the message copies f and k before the members move them away.
ConfigError::ConfigError(std::string f, int l, std::string k, const std::string& p)
    : std::runtime_error(f + (l > 0 ? ":" + std::to_string(l) : std::string()) + ": " +
                         (k.empty() ? std::string() : "key \"" + k + "\": ") + p),
      file(std::move(f)),
      line(l),
      key(std::move(k)),
      problem(p) {}

std::string Quote(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

void SectionReader::Fail(const ConfigEntry& e, const std::string& problem) const {
  throw ConfigError(file, e.line, e.key, problem);
}

long SectionReader::Integer(const ConfigEntry& e, long lo, long hi) const {
  std::string_view v = e.value;
  // Nine characters, sign included, fit even a 32-bit long, so strtol cannot overflow. The last
  // test refuses a lone "-", which all_of would pass because nothing follows the sign.
  bool digits = !v.empty() && v.size() <= 9 &&
                std::all_of(v.begin() + (v[0] == '-' || v[0] == '+'), v.end(),
                            [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); }) &&
                v.size() > static_cast<std::size_t>(v[0] == '-' || v[0] == '+');
  if (!digits) Fail(e, Quote(e.value) + " is not a whole number");
  long n = std::strtol(e.value.c_str(), nullptr, 10);
  if (n < lo || n > hi)
    Fail(e, Quote(e.value) + " is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
  return n;
}

namespace {

// [sign] digits [. digits] [e [sign] digits], and nothing else: strtod would also take
// "0x10" (16), "inf" and "nan".
bool IsDecimal(std::string_view v) {
  std::size_t i = !v.empty() && (v[0] == '+' || v[0] == '-') ? 1 : 0;
  std::size_t digits = 0;
  auto run = [&] {
    for (; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i) ++digits;
  };
  run();
  if (i < v.size() && v[i] == '.') {
    ++i;
    run();
  }
  // Digits on both sides of the point are counted together: ".5" and "5." pass, "." does not.
  if (digits == 0) return false;
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    // The exponent needs digits of its own, so "1e" and "1e+" are refused.
    digits = 0;
    run();
    if (digits == 0) return false;
  }
  return i == v.size();
}

}  // namespace

double SectionReader::Real(const ConfigEntry& e, double lo, double hi) const {
  if (!IsDecimal(e.value)) Fail(e, Quote(e.value) + " is not a decimal number");
  errno = 0;
  char* end = nullptr;
  // strtod can still fail after the spelling test: "1e999" overflows with ERANGE, and a locale
  // with another decimal point stops it at the '.'.
  double v = std::strtod(e.value.c_str(), &end);
  if (e.value.empty() || end != e.value.c_str() + e.value.size() || errno == ERANGE ||
      !std::isfinite(v))
    Fail(e, Quote(e.value) + " is not a number");
  if (v < lo || v > hi)
    Fail(e, Quote(e.value) + " is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
  return v;
}

bool SectionReader::Boolean(const ConfigEntry& e) const {
  std::string v = base::Lower(e.value);
  if (v == "yes" || v == "on" || v == "true" || v == "1") return true;
  if (v == "no" || v == "off" || v == "false" || v == "0") return false;
  Fail(e, Quote(e.value) + " is not yes or no");
}

void SectionReader::Unknown(const ConfigEntry& e, std::string_view known) const {
  Fail(e, "unknown key in [" + section.name + "] (known: " + std::string(known) + ")");
}

}  // namespace bus
