#pragma once
// A headless console and a driver whose board GPIB0 drives a FakeBus; the device names
// VORDEV1 (the default device) and DMM are configured.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "console/console.hpp"
#include "fake_bus.hpp"
#include "gpib/config.hpp"
#include "gpib/driver.hpp"
#include "gpib/gpib.hpp"
#include "gpib/trace.hpp"
#include "support/driver_fixture.hpp"

namespace bus_testing {

class BusTest : public hfcal_testing::DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    gpib::Config config = gpib::BuiltinConfig();
    AddDevice(config, "DMM", 1);
    gpib::ResetDriver(config);
    bus = static_cast<FakeBus*>(gpib::UseBus(std::make_unique<FakeBus>()));
  }

  static bool ScreenBlank() { return ScreenText().find_first_not_of('\n') == std::string::npos; }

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
