#pragma once
// Code page 437 and Unicode: the glyph each screen byte shows, and the byte a typed
// character stands for.
#include <cstdint>
#include <optional>

namespace console {

// The Unicode character that shows the CP437 byte (0..31 and 127 as their glyphs, 0 as a
// blank).
char32_t Cp437ToUnicode(std::uint8_t byte);

// The CP437 byte of a Unicode character, or nullopt when code page 437 has none.
// Control characters (below 32) map to themselves.
std::optional<std::uint8_t> UnicodeToCp437(char32_t ch);

// A plain-ASCII stand-in for terminals that cannot show Unicode (frames as "+", "-", "|",
// shades as "#").
char Cp437ToAscii(std::uint8_t byte);

}  // namespace console
