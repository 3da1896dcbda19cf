#pragma once
// A headless console and a driver on a simulated bench: board GPIB0 (1), VORDEV1 (2,
// pad 1, timeout 13) and MF (3, pad 4, timeout 12) pointing at the mainframe at 4.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/headless.hpp"
#include "console/help.hpp"
#include "console/program_end.hpp"
#include "console/settings.hpp"
#include "gpib/backend/sim.hpp"
#include "gpib/config.hpp"
#include "gpib/driver.hpp"
#include "gpib/gpib.hpp"
#include "gpib/trace.hpp"
#include "sim/bench.hpp"

namespace gpib_testing {

inline constexpr std::int16_t kBoard = 1, kVordev = 2, kMf = 3;

class GpibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console::Reset();
    console::settings = {};
    console::settings.DefaultDevice = "VORDEV1";
    console::settings.Timeout = 12;
    console::settings.ForeColor = 15;
    console::settings.BackColor = 1;
    console::help = {};
    gpib::lib = {};
    UseBench(sim::DefaultSetup());
  }
  void TearDown() override { console::help = {}; }

  // A fresh driver on a bench with this setup; the descriptors are opened.
  void UseBench(const sim::Setup& setup) {
    gpib::Config config = gpib::SimConfig(setup);
    gpib::DeviceConfig mf;
    mf.name = "MF";
    mf.pad = 4;
    mf.timeout = 12;
    config.devices.push_back(mf);
    gpib::ResetDriver(config);
    ASSERT_EQ(gpib::ibfind("GPIB0"), kBoard);
    ASSERT_EQ(gpib::ibfind("VORDEV1"), kVordev);
    ASSERT_EQ(gpib::ibfind("MF"), kMf);
    gpib::ClearTrace();
  }

  sim::Bench& bench() { return *gpib::backend::SimBench(); }
  sim::Instrument& mainframe() { return *bench().At(4); }
  console::HeadlessBackend& keys() { return console::Headless(); }

  static std::string Row(int row) {
    std::string text = console::State().screen.RowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // Every row with trailing blanks removed, joined by line ends; blank rows at the end
  // are dropped.
  static std::string ScreenText() {
    std::string text;
    for (int row = 1; row <= console::kRows; ++row) text += Row(row) + '\n';
    text.erase(text.find_last_not_of('\n') + 1);
    return text;
  }
  static bool Shows(const std::string& text) {
    return ScreenText().find(text) != std::string::npos;
  }
  static int Col() { return console::Pos(); }

  // The calls made since the last ClearTrace, as "call" names.
  static std::vector<std::string> Calls() {
    std::vector<std::string> out;
    for (const auto& e : gpib::TraceEntries()) out.push_back(e.call);
    return out;
  }
  static int CountCalls(const std::string& call) {
    int n = 0;
    for (const auto& e : gpib::TraceEntries()) n += e.call == call;
    return n;
  }
  // The alarm is a sweep of twelve tones.
  std::size_t Alarms() { return keys().Tones().size() / 12; }

  template <typename Body>
  static std::optional<console::ExitStatus> Ends(Body body) {
    try {
      body();
    } catch (const console::ProgramEnd& end) {
      return end.status;
    }
    return std::nullopt;
  }
};

}  // namespace gpib_testing
