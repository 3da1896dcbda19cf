#pragma once
// Byte-text helpers every library shares: case in the ASCII range only (code-page-437
// letters above 127 stay as they are), trimming of ASCII white space, the one form in
// which a text from a file or an instrument is printed, and the form bytes of a peer take
// in a log.
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

constexpr char UpperChar(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char LowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperChar(c);
  return out;
}

inline std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerChar(c);
  return out;
}

// Without the white space at both ends.
constexpr std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A text from a file or an instrument as it may be printed on a terminal, in a message or
// on the screen: control bytes (below 0x20, 0x7F, and the C1 controls U+0080..U+009F),
// the bidirectional controls (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069:
// each byte of their UTF-8), bytes that are not part of valid UTF-8, and the backslash itself are written as \xHH,
// so that no byte can move the cursor, start a terminal sequence, end a line or turn the
// order of the text shown around it, and the
// form reads back unambiguously. Everything else, valid UTF-8 included, stays as it is.
// With Printable::Ascii every byte above 0x7E is escaped too, for output that other
// programs read (a script's listing). The result holds at most `limit` characters (an
// escape counts four, a UTF-8 character one); a text cut there ends in "...", never inside
// an escape or a character.
enum class Printable { Utf8, Ascii };
std::string Escaped(std::string_view text, std::size_t limit = std::string::npos,
                    Printable printable = Printable::Utf8);

// Bytes of a peer as one line of printable ASCII, for logs and reports whose readers know
// this form (hfcal-bench's log, hfcal-probe's report): printable characters as they are,
// a backslash as "\\", anything else as "\xhh".
std::string LogText(std::string_view bytes);

}  // namespace base
