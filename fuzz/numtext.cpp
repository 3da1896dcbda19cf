// Number text both ways: any text reads as a number without fault, the reading knows
// where the number stood, and a finite value's own text reads back as about that value.
#include <cmath>
#include <cstring>
#include <limits>

#include "console/numtext.hpp"
#include "fuzz.hpp"

HFCAL_FUZZ_TARGET {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const console::NumberRead n = console::ReadNumber(text);
  const double v = console::Val(text);
  if (!(v == n.value || (std::isnan(v) && std::isnan(n.value))))
    fuzz::Fail("Val and ReadNumber differ");
  if (n.found && (n.start >= n.end || n.end > size)) fuzz::Fail("number place outside the text");
  if (!n.found && n.value != 0) fuzz::Fail("no number but a value");
  if (console::IsCleanNumber(text) && !n.found) fuzz::Fail("a clean number that is not found");
  (void)console::ToInt16(v);

  if (size >= sizeof(double)) {
    double d;
    std::memcpy(&d, data, sizeof d);
    if (std::isfinite(d)) {
      const std::string t = console::NumText(d);
      const double back = console::Val(t);
      if (!std::isfinite(back)) fuzz::Fail("NumText(" + t + ") reads back as infinite");
      if (std::fabs(d) >= std::numeric_limits<double>::min() && std::fabs(back / d - 1) > 1e-15)
        fuzz::Fail("NumText(" + t + ") reads back as another value");
      if (!console::IsCleanNumber(t)) fuzz::Fail("NumText(" + t + ") is not a clean number");
    }
  }
  if (size >= sizeof(float)) {
    float f;
    std::memcpy(&f, data, sizeof f);
    if (std::isfinite(f)) {
      const std::string t = console::NumText(f);
      const double back = console::Val(t);
      if (std::fabs(f) >= std::numeric_limits<float>::min() &&
          std::fabs(back / static_cast<double>(f) - 1) > 1e-6)
        fuzz::Fail("NumText(float " + t + ") reads back as another value");
    }
  }
  return 0;
}
