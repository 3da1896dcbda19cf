#include "console/keys.hpp"

#include <array>
#include <utility>

#include "console/cp437.hpp"
#include "console/settings.hpp"

namespace console {

namespace {

// "ESC [ n ~" sequences (vt220, xterm, rxvt, linux console).
constexpr std::array<std::pair<int, int>, 20> kTilde = {{
    {1, scan::kHome},    {2, scan::kIns},     {3, scan::kDel},     {4, scan::kEnd},
    {5, scan::kPgUp},    {6, scan::kPgDn},    {7, scan::kHome},    {8, scan::kEnd},
    {11, scan::kF1},     {12, scan::kF1 + 1}, {13, scan::kF1 + 2}, {14, scan::kF1 + 3},
    {15, scan::kF1 + 4}, {17, scan::kF1 + 5}, {18, scan::kF1 + 6}, {19, scan::kF1 + 7},
    {20, scan::kF1 + 8}, {21, scan::kF10},    {23, scan::kF11},    {24, scan::kF12},
}};

// Final letters of "ESC [ ... X" and "ESC O X".
constexpr std::array<std::pair<char, int>, 10> kLetter = {{
    {'A', scan::kUp},
    {'B', scan::kDown},
    {'C', scan::kRight},
    {'D', scan::kLeft},
    {'H', scan::kHome},
    {'F', scan::kEnd},
    {'P', scan::kF1},
    {'Q', scan::kF1 + 1},
    {'R', scan::kF1 + 2},
    {'S', scan::kF1 + 3},
}};

// The keypad in application mode ("ESC O p" is 0 ... "ESC O y" is 9).
constexpr std::string_view kKeypadFinals = "pqrstuvwxyMjkmno";
constexpr std::string_view kKeypadChars = "0123456789\r*+-./";

constexpr std::size_t kMaxSequence = 32;

DecodedKey Ok(std::size_t used, Key key) {
  return {DecodedKey::Kind::Key, used, std::move(key)};
}
DecodedKey Drop(std::size_t used) {
  return {DecodedKey::Kind::Drop, used, {}};
}
DecodedKey Overlong(std::size_t used) {
  DecodedKey d = Drop(used);
  d.overlong = true;
  return d;
}
DecodedKey More() {
  return {DecodedKey::Kind::NeedMore, 0, {}};
}
DecodedKey Unfinished(std::size_t have, bool final) {
  return final ? Drop(have) : More();
}

int FromLetter(char c) {
  for (const auto& [letter, code] : kLetter)
    if (letter == c) return code;
  return 0;
}

DecodedKey Csi(std::string_view b, bool final) {
  // b starts with ESC [
  if (b.size() >= 3 && b[2] == '[') {  // linux console F1..F5: ESC [ [ A..E
    if (b.size() < 4) return Unfinished(b.size(), final);
    if (b[3] >= 'A' && b[3] <= 'E') return Ok(4, Extended(scan::kF1 + (b[3] - 'A')));
    return Drop(4);
  }
  std::size_t i = 2;
  int first = -1;  // first numeric parameter
  int value = -1;
  bool firstDone = false;
  // Cut off at the same byte however the sequence arrives: how the terminal split it
  // across reads must not change what is typed.
  while (i < b.size() && i < kMaxSequence && b[i] >= 0x30 && b[i] <= 0x3F) {
    const char c = b[i];
    if (!firstDone && c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (c - '0');
      if (value > 9999) value = 9999;
    } else {
      firstDone = true;
    }
    ++i;
  }
  first = value;
  while (i < b.size() && i < kMaxSequence && b[i] >= 0x20 && b[i] <= 0x2F) ++i;
  if (i >= kMaxSequence) return Overlong(i);
  if (i >= b.size()) return Unfinished(b.size(), final);
  const char fin = b[i];
  if (fin < 0x40 || fin > 0x7E) return Drop(i);  // broken sequence: drop up to the stray byte
  const std::size_t used = i + 1;
  if (fin == '~') {
    for (const auto& [number, code] : kTilde)
      if (number == first) return Ok(used, Extended(code));
    return Drop(used);
  }
  // Modified keys ("ESC [ 1 ; 5 A") give the plain key.
  if (first <= 1) {
    if (const int code = FromLetter(fin)) return Ok(used, Extended(code));
  }
  return Drop(used);
}

DecodedKey Utf8(std::string_view b, bool final) {
  const auto lead = static_cast<unsigned char>(b[0]);
  std::size_t len = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    len = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4;
    cp = lead & 0x07;
  } else {
    return Drop(1);
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (k >= b.size()) return Unfinished(b.size(), final);
    const auto c = static_cast<unsigned char>(b[k]);
    if ((c & 0xC0) != 0x80) return Drop(k);
    cp = (cp << 6) | (c & 0x3F);
  }
  if (const auto byte = UnicodeToCp437(cp); byte && *byte >= 0x80)
    return Ok(len, Key(1, static_cast<char>(*byte)));
  return Drop(len);
}

}  // namespace

DecodedKey DecodeKey(std::string_view b, bool final) {
  if (b.empty()) return More();
  const auto c = static_cast<unsigned char>(b[0]);
  if (c == 0x1B) {
    if (b.size() == 1) return final ? Ok(1, Key(1, ESC)) : More();
    if (b[1] == '[') return Csi(b, final);
    if (b[1] == 'O') {
      if (b.size() < 3) return Unfinished(b.size(), final);
      if (const int code = FromLetter(b[2])) return Ok(3, Extended(code));
      if (const auto at = kKeypadFinals.find(b[2]); at != std::string_view::npos)
        return Ok(3, Key(1, kKeypadChars[at]));
      return Drop(3);
    }
    if (b[1] == 0x1B) return Ok(1, Key(1, ESC));  // Esc twice: the first is a key
    return Drop(2);                               // Alt + key: no PC meaning here
  }
  if (c == 0x7F || c == 0x08) return Ok(1, Key(1, 8));
  if (c == 0x0A || c == 0x0D) return Ok(1, Key(1, CR));
  if (c == 0x00) return Drop(1);  // would look like the start of an extended key
  if (c < 0x80) return Ok(1, Key(1, static_cast<char>(c)));
  return Utf8(b, final);
}

DecodedKey KeyDecoder::Next(std::string_view bytes, bool final) {
  if (skipping_) {
    // The rest of a sequence cut off as too long: its parameter bytes and its final byte.
    std::size_t n = 0;
    while (n < bytes.size() && static_cast<unsigned char>(bytes[n]) >= 0x20 &&
           static_cast<unsigned char>(bytes[n]) <= 0x3F)
      ++n;
    if (n > 0) return Drop(n);
    if (bytes.empty()) return More();
    skipping_ = false;
    const auto c = static_cast<unsigned char>(bytes[0]);
    if (c >= 0x40 && c <= 0x7E) return Drop(1);
  }
  DecodedKey d = DecodeKey(bytes, final);
  if (d.overlong) skipping_ = true;
  return d;
}

}  // namespace console
