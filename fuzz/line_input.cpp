// Keyboard line input on any keys and any mode string: it ends, or runs out of the
// scripted keys; the text it gives never holds more than the mode's count.
#include "console/console.hpp"
#include "console/headless.hpp"
#include "console/program_end.hpp"
#include "console/routines.hpp"
#include "console/settings.hpp"
#include "fuzz.hpp"

HFCAL_FUZZ_TARGET {
  console::Reset();
  console::settings = {};
  fuzz::Bytes in(data, size);
  const std::string mode = in.Text(in.Byte() % 12);
  // Keys: a byte, or NUL and the next byte as a scan code.
  int keys = 0;
  while (!in.Empty() && keys < 512) {
    const std::uint8_t b = in.Byte();
    if (b == 0) {
      console::Headless().PressExtended(in.Byte());
    } else {
      console::Headless().Press(console::Key(1, static_cast<char>(b)));
    }
    ++keys;
  }
  console::Locate(1 + keys % 25, 1 + keys % 80);
  std::string x = "old";
  try {
    const console::LineMode m = console::ParseLineMode(mode);
    console::LineInput(mode, x);
    // Numeric input does not count its point and signs (one of each at most); an
    // extended key comes back as its two bytes, whatever the count.
    const std::size_t allowed = static_cast<std::size_t>(m.count) + (m.numeric ? 3 : 0);
    const bool extended = x.size() == 2 && x[0] == '\0';
    if (m.count > 0 && !extended && x.size() > allowed)
      fuzz::Fail("more characters than the count " + std::to_string(m.count));
  } catch (const console::KeysExhausted&) {
  } catch (const console::ProgramEnd&) {
  }
  return 0;
}
