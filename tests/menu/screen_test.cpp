// Whole-screen checks: a scripted walk through the calibration menus, compared cell by
// cell (characters and colours) with the expected screens in fixtures/. Each fixture is
// 25 rows of characters, 25 rows of attribute letters and the legend of those letters.
// HFCAL_UPDATE_FIXTURES=1 rewrites the fixtures from the current output; review them by eye.
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "menu_fixture.hpp"

namespace menutest {
namespace {

using console::Key;
using menu::state;

// Keeps a copy of the screen at every key read, i.e. what the operator sees while the
// program waits.
class RecordingBackend : public console::HeadlessBackend {
 public:
  void Present(console::Screen& screen) override {
    HeadlessBackend::Present(screen);
    frames.push_back(screen);
  }
  std::vector<console::Screen> frames;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Legend "A 15/1" lines of an existing fixture, so letters stay stable across updates.
std::map<std::pair<int, int>, char> LegendOf(const std::string& text) {
  std::map<std::pair<int, int>, char> legend;
  std::istringstream in(text);
  std::string line;
  bool inLegend = false;
  while (std::getline(in, line)) {
    if (line.starts_with("# legend")) {
      inLegend = true;
      continue;
    }
    int fg = 0, bg = 0;
    char letter = 0;
    if (inLegend && std::sscanf(line.c_str(), "%c %d/%d", &letter, &fg, &bg) == 3)
      legend[{fg, bg}] = letter;
  }
  return legend;
}

std::string Render(const console::Screen& screen, const std::string& title,
                   std::map<std::pair<int, int>, char> legend) {
  std::string out = "# " + title + "\n# characters\n";
  for (int r = 1; r <= 25; ++r) {
    std::string bytes;
    for (int c = 1; c <= 80; ++c) bytes += static_cast<char>(screen.At(r, c).ch);
    out += Utf8(bytes) + "|\n";
  }
  out += "# attributes (foreground/background, see legend)\n";
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      const console::Cell& cell = screen.At(r, c);
      auto [it, added] = legend.try_emplace({cell.fg, cell.bg}, '?');
      if (added) {
        for (char l : letters) {
          bool used = false;
          for (const auto& [k, v] : legend) used = used || v == l;
          if (!used) {
            it->second = l;
            break;
          }
        }
      }
      out += it->second;
    }
    out += "|\n";
  }
  out += "# legend\n";
  std::map<char, std::pair<int, int>> byLetter;
  for (const auto& [attr, letter] : legend) byLetter[letter] = attr;
  for (const auto& [letter, attr] : byLetter)
    out += std::string(1, letter) + " " + std::to_string(attr.first) + "/" +
           std::to_string(attr.second) + "\n";
  return out;
}

// Compares with fixtures/<name>.txt, or rewrites it when asked to.
void ExpectScreen(const console::Screen& screen, const std::string& name,
                  const std::string& title) {
  const std::string path = std::string(HFCAL_MENU_FIXTURES) + "/" + name + ".txt";
  const std::string expected = ReadFile(path);
  std::map<std::pair<int, int>, char> legend = LegendOf(expected);
  // Only letters the screen uses are kept, so an update drops stale legend lines.
  const std::string actual = Render(screen, title, legend);
  const char* update = std::getenv("HFCAL_UPDATE_FIXTURES");
  if (update && *update == '1') {
    std::map<std::pair<int, int>, char> used;
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c) {
        const auto key = std::make_pair(int{screen.At(r, c).fg}, int{screen.At(r, c).bg});
        if (legend.contains(key)) used[key] = legend[key];
      }
    std::ofstream(path, std::ios::binary) << Render(screen, title, used);
    return;
  }
  ASSERT_FALSE(expected.empty()) << "missing fixture " << path
                                 << " (run with HFCAL_UPDATE_FIXTURES=1 to create it)";
  if (actual == expected) return;
  std::istringstream a(actual), e(expected);
  std::string la, le;
  int line = 1;
  while (std::getline(a, la) && std::getline(e, le) && la == le) ++line;
  ADD_FAILURE() << name << ": first difference at line " << line << " of " << path
                << "\n expected: " << le << "\n actual:   " << la << "\nwhole screen:\n"
                << actual;
}

class ScreenTest : public MenuTest {
 protected:
  struct Result {
    std::int16_t mnu, rtn;
  };
  void SetUp() override {
    MenuTest::SetUp();
    auto backend = std::make_unique<RecordingBackend>();
    recorder_ = backend.get();
    console::Reset(std::move(backend));
    console::Color(15, 1);
    console::Cls();
  }
  Result Call(int mnu, int mode, const std::vector<Key>& keys, int rtn = 0) {
    for (const Key& k : keys) Keys().Press(k);
    std::int16_t m = static_cast<std::int16_t>(mnu), r = static_cast<std::int16_t>(rtn),
                 mo = static_cast<std::int16_t>(mode);
    recorder_->frames.clear();
    menu::MenuMain(m, r, mo);
    return {m, r};
  }
  // The screen while the program waited for the i-th key of the last call.
  const console::Screen& Frame(std::size_t i) {
    EXPECT_LT(i, recorder_->frames.size());
    return recorder_->frames.at(i);
  }
  RecordingBackend* recorder_ = nullptr;
};

const Key kUp = console::Extended(72), kDown = console::Extended(80), kLeft = console::Extended(75),
          kRight = console::Extended(77), kEnter = "\r";

TEST_F(ScreenTest, WalkThroughTheCalibrationMenus) {
  LoadApp();
  state.MenuActive = "1, 2, 3,";

  // Slot: Center; Channel: 2; Setting: 5 mV/div, confirmed.
  Result r = Call(1, 1, {kDown, kRight, kDown, kRight, kDown, kDown, kEnter});
  EXPECT_EQ(r.mnu, 3);
  EXPECT_EQ(r.rtn, 3);
  ExpectScreen(Frame(0), "walk_1_start", "start: Slot menu active, Left highlighted");
  ExpectScreen(Frame(6), "walk_2_setting", "Setting menu on 5 mV/div, hint box shown");

  // The program read -.35: sign "-", Hi "0.3", Lo "0.05"; the operator raises Hi.
  state.CursorLine[4] = 2;
  state.CursorLine[5] = 4;
  state.CursorLine[6] = 2;
  state.MenuActive = " 5, 4, 6, 3, 2, 1,";
  r = Call(5, 1, {kDown, kEnter});
  EXPECT_EQ(r.mnu, 5);
  EXPECT_EQ(r.rtn, 5);
  ExpectScreen(Frame(0), "walk_3_hi", "Hi menu active after reading -.35");

  // Over Lo to Quit.
  r = Call(5, 1, {kRight, kRight, kEnter});
  EXPECT_EQ(r.mnu, 7);
  ExpectScreen(Frame(1), "walk_4_lo", "Lo menu active, hint box gone");
  ExpectScreen(Frame(2), "walk_5_quit", "Quit menu active, Back to DOS blinking");
  // "Back to DOS" confirmed: its box is wiped, the rest drawn again.
  ExpectScreen(console::State().screen, "walk_6_quit_confirmed", "after Back to DOS");
}

TEST_F(ScreenTest, NotFoundBoxOverTheSlotMenus) {
  LoadApp();
  state.MenuActive = " 1, 2, 3,";
  const Result r = Call(9, 1, {kUp, kEnter});
  EXPECT_EQ(r.mnu, 9);
  ExpectScreen(Frame(1), "notfound", "not-found box active, its line not highlighted");
}

TEST_F(ScreenTest, MonochromeHiMenu) {
  console::settings.Monochrome = 1;
  console::settings.ForeColor = 7;
  console::settings.BackColor = 0;
  console::Color(7, 0);
  console::Cls();
  LoadApp();
  state.CursorLine[5] = 4;
  state.MenuActive = " 5, 4, 6, 3, 2, 1,";
  Call(5, 1, {kLeft, kEnter});
  ExpectScreen(Frame(0), "mono_hi", "monochrome: Hi menu active");
  ExpectScreen(Frame(1), "mono_sign", "monochrome: sign menu active");
}

}  // namespace
}  // namespace menutest
