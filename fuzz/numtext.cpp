// Number text both ways: any text reads as a number without fault, the reading knows
// where the number stood, and a finite value's own text reads back as about that value.
#include <cmath>
#include <cstring>
#include <limits>

#include "console/numtext.hpp"
#include "fuzz.hpp"

namespace {

// A finite value taken from the input's first bytes: its own text is a clean number that
// reads back as that value, to the precision the text keeps.
template <typename T>
void RoundTrip(const std::uint8_t* data, std::size_t size, double tolerance) {
  if (size < sizeof(T)) return;
  T v;
  std::memcpy(&v, data, sizeof v);
  if (!std::isfinite(v)) return;
  const std::string t = console::NumText(v);
  const double back = console::Val(t);
  if (!std::isfinite(back)) fuzz::Fail("NumText(" + t + ") reads back as infinite");
  if (std::fabs(v) >= std::numeric_limits<T>::min() &&
      std::fabs(back / static_cast<double>(v) - 1) > tolerance)
    fuzz::Fail("NumText(" + t + ") reads back as another value");
  if (!console::IsCleanNumber(t)) fuzz::Fail("NumText(" + t + ") is not a clean number");
}

}  // namespace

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

  RoundTrip<double>(data, size, 1e-15);
  RoundTrip<float>(data, size, 1e-6);
  return 0;
}
