#pragma once
// A headless console and a driver on a simulated bench: board GPIB0 (1), VORDEV1 (2,
// pad 1, timeout 13) and MF (3, pad 4, timeout 12) pointing at the mainframe at 4.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "gpib/config.hpp"
#include "gpib/driver.hpp"
#include "gpib/gpib.hpp"
#include "gpib/sim_board.hpp"
#include "gpib/trace.hpp"
#include "sim/bench.hpp"
#include "support/driver_fixture.hpp"

namespace gpib_testing {

inline constexpr std::int16_t kBoard = 1, kVordev = 2, kMf = 3;

class GpibTest : public hfcal_testing::DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    UseBench(sim::DefaultSetup());
  }
  void TearDown() override { console::help = {}; }

  // A fresh driver on a bench with this setup; the descriptors are opened.
  void UseBench(const sim::Setup& setup) {
    gpib::Config config = gpib::SimConfig(setup);
    AddDevice(config, "MF", 4).timeout = 12;
    gpib::ResetDriver(config);
    ASSERT_EQ(gpib::ibfind("GPIB0"), kBoard);
    ASSERT_EQ(gpib::ibfind("VORDEV1"), kVordev);
    ASSERT_EQ(gpib::ibfind("MF"), kMf);
    gpib::ClearTrace();
  }

  sim::Bench& bench() { return *gpib::SimBench(); }
  sim::Instrument& mainframe() { return *bench().At(4); }

  // Every row with trailing blanks removed, joined by line ends; blank rows at the end
  // are dropped.
  static std::string ScreenText() {
    std::string text = DriverFixture::ScreenText();
    text.erase(text.find_last_not_of('\n') + 1);
    return text;
  }
  static bool Shows(std::string_view text) { return ScreenText().find(text) != std::string::npos; }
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
};

}  // namespace gpib_testing
