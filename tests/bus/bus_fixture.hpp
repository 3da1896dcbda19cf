#pragma once
// A headless console and a driver whose board GPIB0 drives a FakeBus; the device names
// VORDEV1 (the default device) and DMM are configured.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "console/console.hpp"
#include "console/headless.hpp"
#include "console/help.hpp"
#include "console/program_end.hpp"
#include "console/settings.hpp"
#include "fake_bus.hpp"
#include "gpib/config.hpp"
#include "gpib/driver.hpp"
#include "gpib/gpib.hpp"
#include "gpib/trace.hpp"

namespace bus_testing {

class BusTest : public ::testing::Test {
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
    gpib::Config config = gpib::BuiltinConfig();
    gpib::DeviceConfig dmm;
    dmm.name = "DMM";
    dmm.pad = 1;
    config.devices.push_back(dmm);
    gpib::ResetDriver(config);
    bus = static_cast<FakeBus*>(gpib::UseBus(std::make_unique<FakeBus>()));
  }

  console::HeadlessBackend& keys() { return console::Headless(); }

  // Every row of the screen with trailing blanks removed, joined by line ends.
  static std::string ScreenText() {
    std::string text;
    for (int row = 1; row <= console::kRows; ++row) {
      std::string line = console::State().screen.RowText(row);
      line.erase(line.find_last_not_of(' ') + 1);
      text += line + '\n';
    }
    return text;
  }
  static bool Shows(const std::string& text) {
    return ScreenText().find(text) != std::string::npos;
  }
  static bool ScreenBlank() { return ScreenText().find_first_not_of('\n') == std::string::npos; }

  // Runs `body`; the status with which it ended the program, or nullopt when it returned.
  template <typename Body>
  static std::optional<console::ExitStatus> Ends(Body body) {
    try {
      body();
    } catch (const console::ProgramEnd& end) {
      return end.status;
    }
    return std::nullopt;
  }

  // Table element i.
  static int A(int i) { return gpib::lib.Address[i]; }
  // Puts instruments on the table as a scan would have found them (unbound).
  static void Table(std::initializer_list<int> pads) {
    int n = 0;
    for (int pad : pads) {
      ++n;
      gpib::lib.Address[-n] = static_cast<std::int16_t>(pad);
      gpib::lib.Address[n] = static_cast<std::int16_t>(pad);
    }
    gpib::lib.Address[0] = static_cast<std::int16_t>(n);
  }

  FakeBus* bus = nullptr;
};

}  // namespace bus_testing
