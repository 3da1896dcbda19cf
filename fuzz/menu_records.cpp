// Menu definition records of any shape: MenuStart either builds menus that lie on the
// screen and can be drawn, or ends the program with a table fault.
#include <deque>
#include <vector>

#include "console/console.hpp"
#include "console/headless.hpp"
#include "console/program_end.hpp"
#include "console/settings.hpp"
#include "fuzz.hpp"
#include "menu/menu.hpp"

HFCAL_FUZZ_TARGET {
  console::Reset();
  console::settings = {};
  menu::state = {};
  fuzz::Bytes in(data, size);
  std::deque<std::string> texts;  // the records point into these
  std::vector<menu::Record> records;
  // Each record: a kind byte, then a 16-bit number (small ones more often) or a text.
  while (!in.Empty() && records.size() < 4096) {
    const std::uint8_t kind = in.Byte();
    if (kind & 1) {
      const int lo = in.Byte(), hi = in.Byte();
      records.emplace_back(kind & 2 ? static_cast<int>(static_cast<std::int16_t>(lo | hi << 8))
                                    : lo % 32);
    } else {
      texts.push_back(in.Text(in.Byte() % 40));
      records.emplace_back(std::string_view(texts.back()));
    }
  }
  menu::SetRecords(records);
  try {
    menu::MenuStart();
    const int menus = menu::state.MenuMax;
    std::string active;
    for (int m = 1; m <= menus && m <= 12; ++m) active += std::to_string(m) + ",";
    menu::state.MenuActive = active;
    menu::MenuPrintAll();
  } catch (const console::ProgramEnd& end) {
    if (end.status != console::ExitStatus::ProgramError)
      fuzz::Fail("not a table fault: " + end.reason);
  }
  return 0;
}
