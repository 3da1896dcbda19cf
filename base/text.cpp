#include "base/text.hpp"

#include <algorithm>

namespace base {

namespace {

// Length of the valid UTF-8 sequence at the start of `s` that is not a control
// character; 0 when the first byte does not start one.
std::size_t PrintableSequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  const unsigned c = b(0);
  if (c >= 0x20 && c < 0x7F) return 1;
  if (c == 0xC2) return cont(1, 0xA0) ? 2 : 0;  // C2 80..9F are the C1 controls
  // U+061C, the Arabic letter mark: a bidirectional control.
  if (c == 0xD8 && cont(1, 0x9C, 0x9C)) return 0;
  if (c >= 0xC3 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // The bidirectional controls reorder what is shown around them (a serial that reads
    // backwards, a value that seems another): U+200E, U+200F, U+202A..U+202E and
    // U+2066..U+2069.
    if (c == 0xE2 && (cont(1, 0x80, 0x80) && (cont(2, 0x8E, 0x8F) || cont(2, 0xAA, 0xAE))))
      return 0;
    if (c == 0xE2 && cont(1, 0x81, 0x81) && cont(2, 0xA6, 0xA9)) return 0;
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    const unsigned hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
    // U+FFFE and U+FFFF are no characters (and no text an XML reader takes).
    if (c == 0xEF && cont(1, 0xBF, 0xBF) && cont(2, 0xBE, 0xBF)) return 0;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing beyond U+10FFFF
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string Escaped(std::string_view text, std::size_t limit, Printable printable) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(std::min(text.size(), limit));
  std::size_t shown = 0;  // characters of the result so far
  while (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    std::size_t n = first == '\\' || (printable == Printable::Ascii && first > 0x7E)
                        ? 0
                        : PrintableSequence(text);
    const std::size_t width = n == 0 ? 4 : 1;
    if (shown + width > limit) {
      out += "...";
      break;
    }
    if (n == 0) {
      out += {'\\', 'x', kHex[first >> 4], kHex[first & 0xF]};
      n = 1;
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
    shown += width;
  }
  return out;
}

std::string LogText(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 32 || c >= 127) {
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace base
