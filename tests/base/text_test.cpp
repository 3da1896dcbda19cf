#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// What reaches a terminal from a file or an instrument: nothing that moves the cursor,
// starts a sequence or breaks the line, and valid UTF-8 as it stands.
TEST(Escaped, ControlBytesAndInvalidUtf8BecomeHexAndTheRestStays) {
  struct Case {
    std::string text, shown;
  } const cases[] = {
      {"ID QRT80,V1.01", "ID QRT80,V1.01"},
      {"", ""},
      {"\x1b]0;owned\x07\x1b[2J", "\\x1B]0;owned\\x07\\x1B[2J"},
      {"a\tb\r\nc\\d\x7f", "a\\x09b\\x0D\\x0Ac\\x5Cd\\x7F"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"G\xc3\xb6teborg \xe2\x82\xac \xf0\x9f\x94\xa7",
       "G\xc3\xb6teborg \xe2\x82\xac \xf0\x9f\x94\xa7"},
      {"\xc2\x9b"
       "2J",
       "\\xC2\\x9B2J"},                              // C1 control CSI in UTF-8
      {"\xc2\xa0", "\xc2\xa0"},                      // no-break space is no control
      {"\x8e\xff\xfe", "\\x8E\\xFF\\xFE"},           // lone bytes (code page 437 letters)
      {"\xc3", "\\xC3"},                             // cut sequence at the end
      {"\xc3(", "\\xC3("},                           // bad continuation
      {"\xc0\xaf", "\\xC0\\xAF"},                    // overlong "/"
      {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},           // overlong, three bytes
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
      {"\xef\xbf\xbe\xef\xbf\xbd", "\\xEF\\xBF\\xBE\xef\xbf\xbd"},  // U+FFFE is none, U+FFFD is one
      // The bidirectional controls, which turn the text around them: every one of them,
      // and their neighbours, which stay.
      {"SN \xe2\x80\xae"
       "91K37",
       "SN \\xE2\\x80\\xAE91K37"},  // U+202E
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
       "\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
       "\\xE2\\x81\\xA6\\xE2\\x81\\xA7\\xE2\\x81\\xA8\\xE2\\x81\\xA9"},
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\xE2\\x80\\x8E\\xE2\\x80\\x8F\\xD8\\x9C"},
      {"\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",   // U+200D, U+202F, U+2065,
       "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b"},  // U+206A, U+061B stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(base::Escaped(c.text), c.shown);
  }
}

TEST(Escaped, AsciiOnlyEscapesEveryByteAboveTilde) {
  EXPECT_EQ(base::Escaped("G\xc3\xb6teborg~\x1b\\", std::string::npos, base::Printable::Ascii),
            "G\\xC3\\xB6teborg~\\x1B\\x5C");
  EXPECT_EQ(base::Escaped("\xc3\xb6\xc3\xb6", 5, base::Printable::Ascii), "\\xC3...");
}

TEST(Escaped, ALimitCutsBetweenCharactersAndSaysSo) {
  EXPECT_EQ(base::Escaped("abcdef", 6), "abcdef");
  EXPECT_EQ(base::Escaped("abcdefg", 6), "abcdef...");
  EXPECT_EQ(base::Escaped("abcde\x1b", 6), "abcde...") << "an escape is never cut";
  EXPECT_EQ(base::Escaped("ab\x1b", 6), "ab\\x1B");
  EXPECT_EQ(base::Escaped("\xc3\xb6\xc3\xb6", 1), "\xc3\xb6...") << "nor a character";
  EXPECT_EQ(base::Escaped(std::string(100000, '\x1b'), 24).size(), 24u + 3);
}

}  // namespace
