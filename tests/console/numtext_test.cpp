/*
 * Checks the way from numbers to text and back. NumText writes a minus or a leading blank and then
 * at most seven digits for a single and sixteen for a double, changing to an exponent when plain
 * digits do not fit; Val and ReadNumber take the number at the start of a text, and ToInt16 rounds
 * it or gives no value. Some tests join both directions by reading back what was written.
 */
#include "console/numtext.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace console {
namespace {

TEST(NumTextTest, Integers) {
  const struct {
    int value;
    const char* text;
  } cases[] = {{53, " 53"}, {0, " 0"}, {-7, "-7"}, {32767, " 32767"}, {-32768, "-32768"}};
  for (const auto& c : cases) {
    EXPECT_EQ(NumText(c.value), c.text);
    // Both integer types must give the same text; the values in the table fit 16 bits, so the cast
    // loses nothing.
    EXPECT_EQ(NumText(static_cast<std::int16_t>(c.value)), c.text);
  }
  EXPECT_EQ(ScreenNum(53), " 53 ");
}

TEST(NumTextTest, Singles) {
  // The plain form is kept while the digits behind the point, leading zeros included, number at
  // most seven: 1.5e-6 is .0000015 with seven, but 1.25e-6 would need .00000125 with eight and
  // gets an exponent.
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.35f, " .35"},
      {-1.05f, "-1.05"},
      {1.0f, " 1"},
      {-0.05f, "-.05"},
      {0.0f, " 0"},
      {-0.0f, " 0"},
      {100.0f, " 100"},
      {1.0f / 3, " .3333333"},
      {2.0f / 3, " .6666667"},
      {1234567.0f, " 1234567"},
      {12345678.0f, " 1.234568E+07"},
      {0.001f, " .001"},
      {1.5e-9f, " 1.5E-09"},
      {1.05f + 0.0f, " 1.05"},
      // Below 1: leading zeros after the point count against the precision too.
      {1e-7f, " .0000001"},
      {1e-8f, " 1E-08"},
      {1.234567e-7f, " 1.234567E-07"},
      {1.5e-6f, " .0000015"},
      {1.5e-7f, " 1.5E-07"},
      {2.5e-5f, " .000025"},
      {-1.25e-6f, "-1.25E-06"},
      {10000000.0f, " 1E+07"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumText(c.value), c.text) << c.value;
}

TEST(NumTextTest, Doubles) {
  const struct {
    // The same rule with sixteen places: 1e-16 just fits, while 1.5e-16 would need seventeen.
    double value;
    const char* text;
  } cases[] = {
      {0.35, " .35"},
      {-1.05, "-1.05"},
      {0.1 + 0.2, " .3"},  // 16 digits hide the binary error
      {1.0 / 3, " .3333333333333333"},
      {1e16, " 1E+16"},
      {123.0, " 123"},
      {1e-16, " .0000000000000001"},
      {1e-17, " 1E-17"},
      {1.5e-15, " .0000000000000015"},
      {1.5e-16, " 1.5E-16"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumText(c.value), c.text) << c.value;
}

TEST(NumTextTest, NonNumbersAreShownNotHidden) {
  EXPECT_EQ(NumText(std::numeric_limits<float>::quiet_NaN()), " NaN");
  EXPECT_EQ(NumText(std::numeric_limits<double>::infinity()), " Inf");
  EXPECT_EQ(NumText(-std::numeric_limits<double>::infinity()), "-Inf");
}

TEST(NumTextTest, SingleTextReadsBackToTheSameSingle) {
  // Seven digits cannot tell every two neighbouring singles apart, so these are values with a
  // short decimal form. Val returns a double, and only the cast back to single makes the
  // comparison exact.
  for (const float v : {0.35f, -1.05f, 0.05f, 0.95f, 0.1f, 12345.67f, 3.0e-5f}) {
    EXPECT_EQ(static_cast<float>(Val(NumText(v))), v) << NumText(v);
  }
}

TEST(ValTest, ReadsTheNumberAtTheStart) {
  // Blanks, tabs and line feeds are skipped even inside a number, so "4 3" is 43, but a carriage
  // return stops the reading. D serves as an exponent letter like E, and an exponent letter
  // without digits is left out: "1E" is 1.
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"53", 53},     {" 53", 53},      {"4 3", 43},
      {"\t4\n3", 43}, {"-1.05", -1.05}, {"- 1 . 0 5", -1.05},
      {"+.5", 0.5},   {".35xyz", 0.35}, {"12abc", 12},
      {"abc", 0},     {"", 0},          {"-", 0},
      {".", 0},       {"5.", 5},        {"1E3", 1000},
      {"1e-2", 0.01}, {"2D2", 200},     {"1E", 1},
      {"1E+", 1},     {"3 E 2", 300},   {"1,5", 1},
      {"\r5", 0},     {"1e-400", 0},    {"--5", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Val(c.text), c.value) << '"' << c.text << '"';
}

TEST(ValTest, HugeExponentIsInfiniteNotWrapped) {
  EXPECT_TRUE(std::isinf(Val("1E999")));
  EXPECT_LT(Val("-1E999"), 0);
  EXPECT_FALSE(ToInt16(Val("1E999")).has_value());
}

// Beyond the range of a double, the power of ten of the number decides, not the way its
// exponent is written: many zeros before a digit, or many digits before the point.
TEST(ValTest, OverflowAndUnderflowFollowTheValueNotTheSpelling) {
  // Doubles end near 1E308, so 400 zeros overflow or underflow unless the written exponent is
  // counted in first: 1 with 400 zeros and e-399 is 10.
  const std::string zeros(400, '0');
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::string text;
    double value;
  } cases[] = {
      {"0." + zeros + "1", 0},
      {"1" + zeros + "e-50", inf},
      {"1" + zeros, inf},
      {"-1" + zeros, -inf},
      {"0." + zeros + "1e50", 0},
      {"." + zeros + "5E+100", 5e-301},
      {"1" + zeros + "e-399", 10},
      {"1" + zeros + "e-380", 1e20},
      {"1E-999999999999999999", 0},
      {"1E999999999999999999", inf},
      {"000" + zeros + "1E-200", 1e-200},
      {"000" + zeros + "1E-400", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Val(c.text), c.value) << c.text.size() << " characters";
  }
}

TEST(NumTextTest, TheLargestDoublesReadBackAsNumbers) {
  // The largest double is about 1.7976931348623157E+308. Rounded up to sixteen digits it would
  // pass the limit and read back as infinity, so NumText has to stay below it.
  for (const double v : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                         std::nextafter(std::numeric_limits<double>::max(), 0.0),
                         std::numeric_limits<double>::denorm_min(), 1e308}) {
    const std::string text = NumText(v);
    EXPECT_TRUE(std::isfinite(Val(text))) << text;
    // Compares the ratio, because no fixed difference would suit both the smallest and the largest
    // double.
    EXPECT_NEAR(Val(text) / v, 1.0, 1e-15) << text;
  }
  EXPECT_EQ(NumText(1e308), " 1E+308");
}

// Where the number at the start stood, and whether the text is that number alone.
TEST(ReadNumberTest, NumberPlaceAndCleanness) {
  const struct {
    const char* text;
    bool found;
    // The end is one past the last character used: " .35" gives 1 and 4, and "1E" ends at 1
    // because the bare letter is not part of the number. White space around the number keeps the
    // text clean, but the line feed inside ".3\n5" does not, although the digits are joined across
    // it.
    std::size_t start, end;
    bool clean;
  } cases[] = {
      {" .35", true, 1, 4, true},           {".35;", true, 0, 3, false},
      {"-.35 V", true, 0, 4, false},        {".3\n5", true, 0, 4, false},
      {"1E3\r\n", true, 0, 3, true},        {"1E", true, 0, 1, false},
      {"LCAL 53: .35", false, 0, 0, false}, {"\t-2\t", true, 1, 3, true},
  };
  for (const auto& c : cases) {
    const auto n = console::ReadNumber(c.text);
    EXPECT_EQ(n.found, c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(n.start, c.start) << c.text;
      EXPECT_EQ(n.end, c.end) << c.text;
    }
    EXPECT_EQ(console::IsCleanNumber(c.text), c.clean) << c.text;
  }
}

TEST(ToInt16Test, RoundsHalfToEvenAndRefusesWhatDoesNotFit) {
  const struct {
    double value;
    // What counts is whether the rounded value fits: 32767.5 goes to the even 32768 and is
    // refused, while -32768.5 goes to the even -32768 and is accepted.
    std::optional<std::int16_t> want;
  } cases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {2.4999, 2},
      {32767.4, 32767},
      {32767.5, std::nullopt},
      {-32768.5, -32768},
      {-32768.6, std::nullopt},
      {40000, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ToInt16(c.value), c.want) << c.value;
}

}  // namespace
}  // namespace console
