#pragma once
// Both libraries in a state worth protecting: the application's menus built and shown,
// the simulated bench scanned with one instrument bound, the library's settings and
// status words away from their defaults, the bus trace empty.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/menu_table.hpp"
#include "console/help.hpp"
#include "gpib/config.hpp"
#include "gpib/driver.hpp"
#include "gpib/gpib.hpp"
#include "gpib/trace.hpp"
#include "menu/menu.hpp"
#include "sim/bench.hpp"
#include "support/driver_fixture.hpp"

namespace help_testing {

class HelpFixture : public hfcal_testing::DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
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

  // The visible lines after the call, for the tests that read them whole.
  static std::string Lines(int first, int last) {
    std::string text;
    for (int row = first; row <= last; ++row) text += Row(row) + '\n';
    return text;
  }
};

}  // namespace help_testing
