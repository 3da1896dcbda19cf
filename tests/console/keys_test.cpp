/*
 * Fixes how terminal bytes become keys and how code page 437 converts to Unicode and ASCII and
 * back. Decoding looks at the front of a buffer and answers with a key, with bytes to drop, or
 * with a request for more; the caller then removes the number of bytes reported as used. A final
 * flag says that the wait for more bytes is over, which settles an unfinished sequence. The
 * KeyDecoder tests feed the same stream cut up in different ways and demand the same keys each
 * time.
 */
#include "console/keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/cp437.hpp"

namespace console {
namespace {

using Kind = DecodedKey::Kind;
const Key kEscKey(1, 27);

TEST(DecodeKeyTest, SequencesGiveTheirKeys) {
  // Terminals spell one key in several ways, so Home appears as ESC [ H, ESC O H, ESC [1~ and ESC
  // [7~. Modifiers are ignored: ESC [1;5A is plain Up.
  const struct {
    std::string bytes;
    Key key;
  } cases[] = {
      {"\x1b[A", Extended(scan::kUp)},
      {"\x1b[B", Extended(scan::kDown)},
      {"\x1b[C", Extended(scan::kRight)},
      {"\x1b[D", Extended(scan::kLeft)},
      {"\x1bOA", Extended(scan::kUp)},
      {"\x1bOD", Extended(scan::kLeft)},
      {"\x1b[H", Extended(scan::kHome)},
      {"\x1b[F", Extended(scan::kEnd)},
      {"\x1bOH", Extended(scan::kHome)},
      {"\x1bOF", Extended(scan::kEnd)},
      {"\x1b[1~", Extended(scan::kHome)},
      {"\x1b[4~", Extended(scan::kEnd)},
      {"\x1b[7~", Extended(scan::kHome)},
      {"\x1b[8~", Extended(scan::kEnd)},
      {"\x1b[2~", Extended(scan::kIns)},
      {"\x1b[3~", Extended(scan::kDel)},
      {"\x1b[5~", Extended(scan::kPgUp)},
      {"\x1b[6~", Extended(scan::kPgDn)},
      {"\x1bOP", Extended(59)},
      {"\x1bOQ", Extended(60)},
      {"\x1bOR", Extended(61)},
      {"\x1bOS", Extended(62)},
      {"\x1b[11~", Extended(59)},
      {"\x1b[15~", Extended(63)},
      {"\x1b[17~", Extended(64)},
      {"\x1b[18~", Extended(65)},
      {"\x1b[19~", Extended(66)},
      {"\x1b[20~", Extended(67)},
      {"\x1b[21~", Extended(scan::kF10)},
      {"\x1b[23~", Extended(scan::kF11)},
      {"\x1b[24~", Extended(scan::kF12)},
      {"\x1b[[A", Extended(59)},
      {"\x1b[[E", Extended(63)},
      {"\x1b[1;5A", Extended(scan::kUp)},
      {"\x1b[1;2P", Extended(59)},
      {"\x1b[5;5~", Extended(scan::kPgUp)},
      {"\x1bOM", "\r"},
      {"\x1bOp", "0"},
      {"\r", "\r"},
      {"\n", "\r"},
      {"\x7f", "\b"},
      {"\b", "\b"},
      {"\t", "\t"},
      {"\x0c", "\x0c"},
      {"a", "a"},
      {"\x1b\x1b[A", kEscKey},
      {"\xc3\xa5", "\x86"},
      {"\xc3\x85", "\x8f"},
      {"\xc3\xb6", "\x94"},
      {"\xe2\x95\x90", "\xcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const DecodedKey d = DecodeKey(c.bytes, false);
    ASSERT_EQ(d.kind, Kind::Key);
    EXPECT_EQ(d.key, c.key);
    // Of two escapes in a row only the first is used, as the Esc key; the second stays in the
    // buffer to start the arrow sequence. The other cases use up their whole input.
    EXPECT_EQ(d.used, c.key == kEscKey ? 1 : c.bytes.size());
  }
}

TEST(DecodeKeyTest, UnknownSequencesAreDroppedWhole) {
  const struct {
    std::string bytes;
    // The count matters as much as the kind: too small, and the tail of the sequence would be
    // typed as text; too large, and the next key would be lost. In the first case 5 of the 6 bytes
    // go and the x stays.
    std::size_t used;
  } cases[] = {
      {"\x1b[99~x", 5},  // unknown number
      {"\x1b[2J", 4},    // not a key at all
      {"\x1b[I", 3},     // focus report
      {"\x1b[200~", 6},  // paste start
      {"\x1b[E", 3},     // keypad centre
      {"\x1bOZ", 3},
      {"\x1bx", 2},  // Alt + x
      {"\x1b[[Z", 4},
      {"\x1b[1\x01", 3},  // broken: up to the stray byte
      {std::string(1, '\0'), 1},
      {"\xff", 1},          // not UTF-8
      {"\xe2\x82\xac", 3},  // a character code page 437 lacks
      {"\xc3x", 1},         // broken UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const DecodedKey d = DecodeKey(c.bytes, false);
    EXPECT_EQ(d.kind, Kind::Drop);
    EXPECT_EQ(d.used, c.used);
  }
}

TEST(DecodeKeyTest, UnfinishedSequencesWaitThenGoAway) {
  for (const std::string bytes : {"\x1b[", "\x1b[1", "\x1b[1;", "\x1bO", "\x1b[[", "\xe2\x95"}) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    // While more bytes may come, nothing may be removed. Once the wait is over the whole piece is
    // dropped, so that no "[" or digit is typed.
    EXPECT_EQ(DecodeKey(bytes, false).kind, Kind::NeedMore);
    const DecodedKey late = DecodeKey(bytes, true);
    EXPECT_EQ(late.kind, Kind::Drop);
    EXPECT_EQ(late.used, bytes.size());
  }
}

TEST(DecodeKeyTest, LoneEscapeIsTheEscKeyOnceTheWaitIsOver) {
  // ESC alone may be the key or the start of a sequence, and only the end of the wait can tell
  // which.
  EXPECT_EQ(DecodeKey("\x1b", false).kind, Kind::NeedMore);
  const DecodedKey d = DecodeKey("\x1b", true);
  EXPECT_EQ(d.kind, Kind::Key);
  EXPECT_EQ(d.key, kEscKey);
}

TEST(DecodeKeyTest, EndlessSequenceIsCutOff) {
  // A sequence of 42 bytes without a closing letter. If the decoder kept asking for more, the keys
  // behind it would never get through.
  const std::string bytes = "\x1b[" + std::string(40, '1');
  const DecodedKey d = DecodeKey(bytes, false);
  EXPECT_EQ(d.kind, Kind::Drop);
  EXPECT_GE(d.used, 32u);
}

// The keys a stream of bytes gives when it arrives in the given pieces (each piece one
// read; the escape wait passes only after the last).
std::vector<Key> KeysOf(const std::vector<std::string>& pieces) {
  // One decoder serves the whole stream, so what it remembers from one piece is still there for
  // the next.
  KeyDecoder decoder;
  std::string input;
  std::vector<Key> keys;
  auto drain = [&](bool final) {
    // Ends when the input is empty or the decoder asks for more. A key or a drop must therefore
    // use at least one byte, or the loop would run for ever.
    while (!input.empty()) {
      const DecodedKey d = decoder.Next(input, final);
      if (d.kind == Kind::NeedMore) return;
      if (d.kind == Kind::Key) keys.push_back(d.key);
      input.erase(0, d.used);
    }
  };
  for (const auto& p : pieces) {
    input += p;
    drain(false);
  }
  drain(true);
  return keys;
}

TEST(KeyDecoderTest, KeysDoNotDependOnHowTheBytesAreSplitAcrossReads) {
  // Several of these streams are longer than 32 bytes, so the cuts also fall around the place
  // where an endless sequence is given up.
  const std::string streams[] = {
      "\x1b[" + std::string(40, '1') + "Ax",
      "\x1b[" + std::string(30, '0') + ";" + std::string(30, '5') + "~y",
      "\x1b[" + std::string(31, '1') + "A",
      "\x1b[1;5A\x1bOP\x1b[[B\xc3\xa9z",
      "\x1b[" + std::string(29, ' ') + "!q",
  };
  for (const auto& stream : streams) {
    SCOPED_TRACE(stream.size());
    const std::vector<Key> whole = KeysOf({stream});
    // Starts at 1 and stops before the size, so that neither piece is empty.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
      EXPECT_EQ(KeysOf({stream.substr(0, cut), stream.substr(cut)}), whole) << "cut at " << cut;
    }
    std::vector<std::string> bytes;
    for (char c : stream) bytes.emplace_back(1, c);
    EXPECT_EQ(KeysOf(bytes), whole) << "one byte per read";
  }
  // A sequence too long to be a key types nothing of itself; what follows it is typed.
  EXPECT_EQ(KeysOf({"\x1b[" + std::string(40, '1') + "Ax"}), std::vector<Key>{"x"});
}

TEST(Cp437Test, GlyphsOfTheBytesTheProgramDraws) {
  const struct {
    std::uint8_t byte;
    char32_t glyph;
  } cases[] = {
      {0, U' '},        {1, U'☺'},   {27, U'←'},  {29, U'↔'},  {65, U'A'},  {127, U'⌂'},
      {128, U'Ç'},      {134, U'å'}, {142, U'Ä'}, {143, U'Å'}, {148, U'ö'}, {153, U'Ö'},
      {176, U'░'},      {177, U'▒'}, {178, U'▓'}, {179, U'│'}, {186, U'║'}, {187, U'╗'},
      {188, U'╝'},      {196, U'─'}, {200, U'╚'}, {201, U'╔'}, {205, U'═'}, {218, U'┌'},
      {219, U'█'},      {224, U'α'}, {227, U'π'}, {241, U'±'}, {248, U'°'}, {254, U'■'},
      {255, U'\u00A0'},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUnicode(c.byte), c.glyph) << int(c.byte);
}

TEST(Cp437Test, EveryHighByteHasItsOwnGlyphAndMapsBack) {
  for (int b = 128; b < 256; ++b) {
    const char32_t glyph = Cp437ToUnicode(static_cast<std::uint8_t>(b));
    // A high byte that mapped into ASCII, or shared its glyph with another byte, could not be
    // found again on the way back.
    EXPECT_GT(glyph, 0x7Fu) << b;
    EXPECT_EQ(UnicodeToCp437(glyph), b) << b;
  }
  EXPECT_EQ(UnicodeToCp437(U'€'), std::nullopt);
}

// Command-line words arrive in UTF-8; broken or foreign sequences never swallow the
// bytes after them.
TEST(Cp437Test, Utf8WordsBecomeTheBytesTypingWouldGive) {
  struct Case {
    std::string utf8;
    std::string cp437;
  };
  // Some literals are split before the b because a hex escape takes in every hex digit that
  // follows, and b is one. The explicit length 4 keeps the zero byte inside the string. A broken
  // or foreign sequence gives one "?": C3 before "(" becomes "?" and the bracket survives.
  const Case cases[] = {
      {"FindBoard", "FindBoard"},
      {"M\xC3\xA4tare", "M\x84tare"},    // a-umlaut
      {"\xC3\x85\xC3\x96", "\x8F\x99"},  // A-ring, O-umlaut
      {"x\xE2\x82\xACy", "x?y"},         // euro sign: not in the code page
      {"a\xFF"
       "b",
       "a?b"},                      // not UTF-8
      {"a\xC3", "a?"},              // cut short
      {"\xC3(", "?("},              // continuation missing
      {"\xF0\x9F\x98\x80!", "?!"},  // outside the code page
      {std::string("a\x1d\x00"
                   "b",
                   4),
       std::string("a\x1d\x00"
                   "b",
                   4)},  // controls kept
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToCp437(c.utf8), c.cp437) << c.utf8;
}

TEST(Cp437Test, AsciiStandInsKeepFramesReadable) {
  // The corner, the horizontal and the vertical line of a double frame each get a character of
  // similar shape.
  EXPECT_EQ(Cp437ToAscii(201), '+');
  EXPECT_EQ(Cp437ToAscii(205), '-');
  EXPECT_EQ(Cp437ToAscii(186), '|');
  EXPECT_EQ(Cp437ToAscii(177), '#');
  EXPECT_EQ(Cp437ToAscii('x'), 'x');
}

}  // namespace
}  // namespace console
