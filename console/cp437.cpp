/*
 * Translates between code page 437 bytes and Unicode through one table indexed by byte. Going to
 * Unicode is a plain lookup; going back scans the upper half of the same table, so there is no
 * second table to keep in step. UTF-8 text is decoded one character at a time, and each multi-byte
 * one goes through that scan, with a question mark where no byte is found. The ASCII fallback
 * tests byte ranges and does not use the table.
 */
#include "console/cp437.hpp"

#include <array>

namespace console {

namespace {

// The position is the byte, so an entry left out would shift every later glyph by one and leave a
// zero at the end without a compile error.
constexpr std::array<char32_t, 256> kGlyphs = {
    // 0x00
    U' ',
    U'☺',
    U'☻',
    U'♥',
    U'♦',
    U'♣',
    U'♠',
    U'•',
    U'◘',
    U'○',
    U'◙',
    U'♂',
    U'♀',
    U'♪',
    U'♫',
    U'☼',
    // 0x10
    U'►',
    U'◄',
    U'↕',
    U'‼',
    U'¶',
    U'§',
    U'▬',
    U'↨',
    U'↑',
    U'↓',
    U'→',
    U'←',
    U'∟',
    U'↔',
    U'▲',
    U'▼',
    // 0x20
    U' ',
    U'!',
    U'"',
    U'#',
    U'$',
    U'%',
    U'&',
    U'\'',
    U'(',
    U')',
    U'*',
    U'+',
    U',',
    U'-',
    U'.',
    U'/',
    U'0',
    U'1',
    U'2',
    U'3',
    U'4',
    U'5',
    U'6',
    U'7',
    U'8',
    U'9',
    U':',
    U';',
    U'<',
    U'=',
    U'>',
    U'?',
    U'@',
    U'A',
    U'B',
    U'C',
    U'D',
    U'E',
    U'F',
    U'G',
    U'H',
    U'I',
    U'J',
    U'K',
    U'L',
    U'M',
    U'N',
    U'O',
    U'P',
    U'Q',
    U'R',
    U'S',
    U'T',
    U'U',
    U'V',
    U'W',
    U'X',
    U'Y',
    U'Z',
    U'[',
    U'\\',
    U']',
    U'^',
    U'_',
    U'`',
    U'a',
    U'b',
    U'c',
    U'd',
    U'e',
    U'f',
    U'g',
    U'h',
    U'i',
    U'j',
    U'k',
    U'l',
    U'm',
    U'n',
    U'o',
    U'p',
    U'q',
    U'r',
    U's',
    U't',
    U'u',
    U'v',
    U'w',
    U'x',
    U'y',
    U'z',
    U'{',
    U'|',
    U'}',
    U'~',
    U'⌂',
    // 0x80
    U'Ç',
    U'ü',
    U'é',
    U'â',
    U'ä',
    U'à',
    U'å',
    U'ç',
    U'ê',
    U'ë',
    U'è',
    U'ï',
    U'î',
    U'ì',
    U'Ä',
    U'Å',
    U'É',
    U'æ',
    U'Æ',
    U'ô',
    U'ö',
    U'ò',
    U'û',
    U'ù',
    U'ÿ',
    U'Ö',
    U'Ü',
    U'¢',
    U'£',
    U'¥',
    U'₧',
    U'ƒ',
    U'á',
    U'í',
    U'ó',
    U'ú',
    U'ñ',
    U'Ñ',
    U'ª',
    U'º',
    U'¿',
    U'⌐',
    U'¬',
    U'½',
    U'¼',
    U'¡',
    U'«',
    U'»',
    // 0xB0
    U'░',
    U'▒',
    U'▓',
    U'│',
    U'┤',
    U'╡',
    U'╢',
    U'╖',
    U'╕',
    U'╣',
    U'║',
    U'╗',
    U'╝',
    U'╜',
    U'╛',
    U'┐',
    U'└',
    U'┴',
    U'┬',
    U'├',
    U'─',
    U'┼',
    U'╞',
    U'╟',
    U'╚',
    U'╔',
    U'╩',
    U'╦',
    U'╠',
    U'═',
    U'╬',
    U'╧',
    U'╨',
    U'╤',
    U'╥',
    U'╙',
    U'╘',
    U'╒',
    U'╓',
    U'╫',
    U'╪',
    U'┘',
    U'┌',
    U'█',
    U'▄',
    U'▌',
    U'▐',
    U'▀',
    // 0xE0
    U'α',
    U'ß',
    U'Γ',
    U'π',
    U'Σ',
    U'σ',
    U'µ',
    U'τ',
    U'Φ',
    U'Θ',
    U'Ω',
    U'δ',
    U'∞',
    U'φ',
    U'ε',
    U'∩',
    U'≡',
    U'±',
    U'≥',
    U'≤',
    U'⌠',
    U'⌡',
    U'÷',
    U'≈',
    U'°',
    U'∙',
    U'·',
    U'√',
    U'ⁿ',
    U'²',
    U'■',
    U'\u00A0',
};

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t byte) {
  return kGlyphs[byte];
}

std::optional<std::uint8_t> UnicodeToCp437(char32_t ch) {
  // Returned before the table is consulted, because its first 32 entries hold glyphs rather than
  // control characters: 13 stays 13.
  if (ch < 0x80) return static_cast<std::uint8_t>(ch);
  for (int b = 0x80; b < 0x100; ++b)
    if (kGlyphs[b] == ch) return static_cast<std::uint8_t>(b);
  return std::nullopt;
}

std::string Utf8ToCp437(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += text[i++];
      continue;
    }
    std::size_t length = 0;
    char32_t ch = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      ch = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      ch = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      ch = lead & 0x07;
    }
    // Length 0 marks a byte that cannot start a character. A sequence cut off by the end of the
    // text is refused here too, before its missing bytes are read.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits: C3 A9 starts with 3, then 3 * 64 + 0x29 gives 0xE9,
      // é, which becomes byte 0x82.
      ch = (ch << 6) | (next & 0x3F);
    }
    if (!valid) {
      out += '?';  // one byte at a time, so that what follows is still read
      ++i;
      continue;
    }
    const auto byte = UnicodeToCp437(ch);
    // A well-formed character without a byte costs one question mark for its whole sequence, where
    // a malformed one costs one for each byte skipped.
    out += byte ? static_cast<char>(*byte) : '?';
    i += length;
  }
  return out;
}

char Cp437ToAscii(std::uint8_t byte) {
  if (byte >= 0x20 && byte < 0x7F) return static_cast<char>(byte);
  if (byte >= 0xB0 && byte <= 0xB2) return '#';
  if (byte >= 0xDB && byte <= 0xDF) return '#';
  if (byte == 0xB3 || byte == 0xBA) return '|';
  if (byte == 0xC4 || byte == 0xCD) return '-';
  // The range includes 0xBA, 0xC4 and 0xCD, so the tests for straight lines above must come first
  // or those bytes would turn into plus signs.
  if (byte >= 0xB4 && byte <= 0xDA) return '+';
  if (byte == 0x1B) return '<';
  return byte == 0 ? ' ' : '?';
}

}  // namespace console
