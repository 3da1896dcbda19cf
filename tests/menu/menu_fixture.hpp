#pragma once
// Shared set-up of the menu tests: a fresh headless console, the program's normal colours
// and an empty menu state, plus helpers to read the screen back as UTF-8.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "app/menu_table.hpp"
#include "console/console.hpp"
#include "console/headless.hpp"
#include "console/help.hpp"
#include "console/settings.hpp"
#include "menu/menu.hpp"
#include "support/console_fixture.hpp"

namespace menutest {

// CP437 bytes to UTF-8 (control codes are not used by the menus).
inline std::string Utf8(const std::string& cp437) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return cp437;
  std::string in = cp437;
  std::string out(in.size() * 4 + 4, '\0');
  char* src = in.data();
  char* dst = out.data();
  std::size_t inLeft = in.size(), outLeft = out.size();
  iconv(cd, &src, &inLeft, &dst, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

inline const console::Screen& Scr() {
  return console::State().screen;
}

// Characters of a row (1-based), columns col..col+len-1, as UTF-8.
inline std::string Text(int row, int col = 1, int len = console::kCols) {
  std::string bytes;
  for (int c = col; c < col + len && c <= console::kCols; ++c)
    bytes += static_cast<char>(Scr().At(row, c).ch);
  return Utf8(bytes);
}

struct Attr {
  int fg, bg;
  friend bool operator==(const Attr&, const Attr&) = default;
};
inline Attr AttrAt(int row, int col) {
  const console::Cell& c = Scr().At(row, col);
  return {c.fg, c.bg};
}
inline void PrintTo(const Attr& a, std::ostream* os) {
  *os << a.fg << "/" << a.bg;
}

// True when every cell of the row range carries the attribute.
inline bool AllAttr(int row, int col, int len, Attr a) {
  for (int c = col; c < col + len; ++c)
    if (!(AttrAt(row, c) == a)) return false;
  return true;
}

using Records = std::vector<menu::Record>;

// One menu block with the lines and the end mark appended.
inline Records Block(std::string_view head, int x, int y,
                     const std::vector<std::string_view>& lines, std::string_view keys = "",
                     std::string_view wipe = "-", int left = 1, int right = 1) {
  Records r{head, 0, 3, 15, 4, x, y, keys, wipe, left, right};
  for (std::string_view l : lines) r.emplace_back(l);
  r.emplace_back("  ");
  return r;
}

// The two counts (no top line) followed by the blocks.
inline Records Menus(const std::vector<Records>& blocks) {
  Records r{static_cast<int>(blocks.size()), 0};
  for (const Records& b : blocks) r.insert(r.end(), b.begin(), b.end());
  return r;
}

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hfcal_testing::ResetConsole();
    hfcal_testing::UseScreenColors();
    menu::state = {};
    console::Color(15, 1);
    console::Cls();
  }
  console::HeadlessBackend& Keys() { return console::Headless(); }

  // Installs records (kept alive by the fixture) without drawing rules.
  void Load(std::vector<menu::Record> records) {
    records_ = std::move(records);
    menu::SetRecords(records_);
    menu::MenuStart();
  }
  void LoadApp() {
    app::InstallMenuTable();
    menu::MenuStart();
  }

  std::vector<menu::Record> records_;
};

}  // namespace menutest
