#pragma once
// Code page 437 and Unicode: the glyph each screen byte shows, and the byte a typed
// character stands for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace console {

// The Unicode character that shows the CP437 byte (0..31 and 127 as their glyphs, 0 as a
// blank).
char32_t Cp437ToUnicode(std::uint8_t byte);

// The CP437 byte of a Unicode character, or nullopt when code page 437 has none.
// Control characters (below 32) map to themselves.
std::optional<std::uint8_t> UnicodeToCp437(char32_t ch);

// UTF-8 text (a command-line word) in code page 437, as if its characters had been
// typed: each character CP437 has becomes its byte; a character it lacks, or a byte that
// is not UTF-8, becomes "?".
std::string Utf8ToCp437(std::string_view text);

// A plain-ASCII stand-in for terminals that cannot show Unicode (frames as "+", "-", "|",
// shades as "#").
char Cp437ToAscii(std::uint8_t byte);

}  // namespace console
