#pragma once
// Both libraries in a state worth protecting: the application's menus built and shown,
// the simulated bench scanned with one instrument bound, the library's settings and
// status words away from their defaults, the bus trace empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/menu_table.hpp"
#include "console/console.hpp"
#include "console/headless.hpp"
#include "console/help.hpp"
#include "console/program_end.hpp"
#include "console/screen.hpp"
#include "console/settings.hpp"
#include "gpib/config.hpp"
#include "gpib/driver.hpp"
#include "gpib/gpib.hpp"
#include "gpib/sim_board.hpp"
#include "gpib/trace.hpp"
#include "menu/menu.hpp"
#include "sim/bench.hpp"
#include "support/driver_fixture.hpp"

namespace help_testing {

// A headless console that keeps every screen it shows, so that a test can read each
// page of a dialogue that goes on past it.
class RecordingBackend : public console::HeadlessBackend {
 public:
  void Present(console::Screen& screen) override {
    HeadlessBackend::Present(screen);
    std::string text;
    for (int row = 1; row <= console::kRows; ++row) {
      std::string line = screen.RowText(row);
      line.erase(line.find_last_not_of(' ') + 1);
      text += line + '\n';
    }
    if (screens.empty() || screens.back() != text) screens.push_back(text);
  }
  std::vector<std::string> screens;  // each distinct screen once, in order
};

// Everything a routine could change, one "name = value" line each, so that a difference
// names the variable.
inline std::vector<std::string> Snapshot() {
  std::vector<std::string> out;
  auto add = [&](const std::string& name, const auto& value) {
    std::ostringstream line;
    line << name << " = " << value;
    out.push_back(line.str());
  };
  auto addAll = [&](const std::string& name, const auto& values) {
    for (std::size_t i = 0; i < values.size(); ++i)
      add(name + "(" + std::to_string(i) + ")", values[i]);
  };
  auto addRows = [&](const std::string& name, const auto& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i)
      addAll(name + "(" + std::to_string(i) + ")", rows[i]);
  };
  const menu::MenuState& m = menu::state;
  add("MenuMax", m.MenuMax);
  add("TopLine", m.TopLine);
  add("TopLineText", m.TopLineText);
  add("MenuActive", m.MenuActive);
  add("ActiveMenu", m.ActiveMenu);
  addAll("HeadLine0", m.HeadLine0);
  addAll("HeadLine", m.HeadLine);
  addAll("KeyChrs", m.KeyChrs);
  addAll("MenuWipe", m.MenuWipe);
  addAll("JumpLeft", m.JumpLeft);
  addAll("JumpRight", m.JumpRight);
  addAll("CursorLine", m.CursorLine);
  addRows("MenuPos", m.MenuPos);
  addRows("MenuColor", m.MenuColor);
  addRows("MenuLine", m.MenuLine);
  addRows("MenuLine0", m.MenuLine0);
  addRows("MenuLineText", m.MenuLineText);
  addAll("TopLineColumn", m.TopLineColumn);
  addAll("TopLineSegment", m.TopLineSegment);
  add("records", m.records.size());
  add("readPos", m.readPos);

  const gpib::LibraryState& g = gpib::lib;
  add("Debug", g.Debug);
  add("SyntaxFlag", g.SyntaxFlag);
  add("LastMessage", g.LastMessage);
  addAll("IDResponse", g.IDResponse);
  add("ExpectMode", g.ExpectMode);
  add("ExpectCount", g.ExpectCount);
  for (int i = gpib::AddressTable::kFirst; i <= gpib::AddressTable::kLast; ++i)
    add("Address(" + std::to_string(i) + ")", g.Address[i]);
  add("ibsta", gpib::drv.ibsta);
  add("iberr", gpib::drv.iberr);
  add("ibcnt", gpib::drv.ibcnt);
  add("bus log", gpib::TraceEntries().size());

  add("DefaultDevice", gpib::settings.DefaultDevice);
  add("Timeout", gpib::settings.Timeout);
  add("Swedish", gpib::settings.Swedish);
  add("Monochrome", console::settings.Monochrome);
  add("ForeColor", console::settings.ForeColor);
  add("BackColor", console::settings.BackColor);
  add("colours", std::to_string(console::State().screen.Fg()) + " on " +
                     std::to_string(console::State().screen.Bg()));
  add("MenuHelpMode", console::help.MenuHelpMode);
  add("GpibHelpMode", console::help.GpibHelpMode);
  add("tones", console::Headless().Tones().size());
  add("clock", console::Now());
  return out;
}

// The lines of `after` that differ from `before`, as "was -> now".
inline std::vector<std::string> Changes(const std::vector<std::string>& before,
                                        const std::vector<std::string>& after) {
  std::vector<std::string> changes;
  for (std::size_t i = 0; i < std::max(before.size(), after.size()); ++i) {
    const std::string was = i < before.size() ? before[i] : "(none)";
    const std::string now = i < after.size() ? after[i] : "(none)";
    if (was != now) changes.push_back(was + "  ->  " + now);
  }
  return changes;
}

class HelpFixture : public hfcal_testing::DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    auto recorder = std::make_unique<RecordingBackend>();
    recording = recorder.get();
    console::Reset(std::move(recorder));
    menu::state = {};
    gpib::ResetDriver(gpib::SimConfig(sim::DefaultSetup()));
  }
  void TearDown() override { console::help = {}; }

  // Builds and shows the menus, scans the bench and binds its first instrument.
  void Populate() {
    app::InstallMenuTable();
    menu::MenuStart();
    menu::state.MenuActive = " 2, 1,";
    menu::state.CursorLine[1] = 2;
    menu::MenuPrintAll();
    std::int16_t board = 0;
    gpib::FindBoard("GPIB0", board);
    gpib::ibsic(board);
    gpib::FindAddress(0);
    std::string device, expected;
    std::int16_t dev = 0;
    gpib::ConfigDevice(device, "ID?", expected, dev);
    ASSERT_GT(dev, 0);
    gpib::lib.Debug = 2;
    gpib::lib.SyntaxFlag = 1;
    gpib::lib.LastMessage = "CONFIG?";
    gpib::lib.IDResponse[3] = "an earlier answer";
    gpib::drv = {0x2100, 3, 17};
    gpib::ClearTrace();
    console::Cls();
  }

  // The screens shown so far, each as rows with trailing blanks removed.
  const std::vector<std::string>& Screens() const { return recording->screens; }
  // The rows of the last screen shown that contains `text`; empty when none did.
  std::string ScreenWith(std::string_view text) const {
    for (auto it = Screens().rbegin(); it != Screens().rend(); ++it)
      if (it->find(text) != std::string::npos) return *it;
    return {};
  }
  // Row `row` (1-based) of a recorded screen.
  static std::string RowOf(const std::string& screen, int row) {
    std::size_t at = 0;
    for (int r = 1; r < row && at != std::string::npos; ++r) at = screen.find('\n', at) + 1;
    if (at == std::string::npos || at >= screen.size()) return {};
    return screen.substr(at, screen.find('\n', at) - at);
  }

  // The frequencies of the tones sounded so far.
  static std::vector<double> Hertz() {
    std::vector<double> hertz;
    for (const auto& tone : console::Headless().Tones()) hertz.push_back(tone.hertz);
    return hertz;
  }
  // The rising sweep of an unknown name.
  static std::vector<double> Sweep() {
    std::vector<double> hertz;
    for (int f = 250; f <= 3000; f += 250) hertz.push_back(f);
    return hertz;
  }

  RecordingBackend* recording = nullptr;
};

inline constexpr char kEsc[] = "\x1b";

// A help utility of either library (GPIB, VEVO): it browses until Esc ends the program.
using Utility = void (*)(std::string& Source);

template <Utility Browse>
class UtilityFixture : public HelpFixture {
 protected:
  // Runs the utility on `source` with the keys typed; it must end the program with
  // status 0.
  void Run(std::string source) {
    ASSERT_EQ(Ends([&] { Browse(source); }), console::ExitStatus::Ok);
    EXPECT_EQ(source, kEsc);  // the key that ended it
  }
  // The screen shown when the utility waited for its last key (the Esc).
  std::string LastPage() const { return Screens().empty() ? "" : Screens().back(); }

  // On a fresh start, a name the utility has no help for: the no-help line `line2` as
  // the second row, a blank, the utility's `entryPrompt`, and the rising sweep.
  void ExpectNoHelp(const std::string& source, const std::string& line2,
                    const std::string& entryPrompt) {
    SetUp();
    keys().Type(kEsc);
    Run(source);
    EXPECT_EQ(RowOf(LastPage(), 2), line2);
    EXPECT_EQ(RowOf(LastPage(), 3), "");
    EXPECT_EQ(RowOf(LastPage(), 4), entryPrompt);
    EXPECT_EQ(Hertz(), Sweep());
  }

  // From the populated state in the utility's own colours, browses with the keys that
  // `type` types, then Esc: the lines of the snapshot that changed.
  template <class TypeKeys>
  std::vector<std::string> ChangesOfBrowsing(TypeKeys type) {
    Populate();
    console::Color(15, 1);
    const std::vector<std::string> before = Snapshot();
    type();
    keys().Type(kEsc);
    std::string source;
    EXPECT_EQ(Ends([&] { Browse(source); }), console::ExitStatus::Ok);
    return Changes(before, Snapshot());
  }
};

}  // namespace help_testing
