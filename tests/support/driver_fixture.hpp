#pragma once
// The start of a driver test: a fresh headless console with VORDEV1 as the default
// device, timeout code 12 and the screen colours, and the library state cleared. The
// suite then starts the driver on its own bus.
#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "console/settings.hpp"
#include "gpib/config.hpp"
#include "gpib/gpib.hpp"
#include "gpib/state.hpp"
#include "support/console_fixture.hpp"

namespace hfcal_testing {

// The library state a driver test starts from, on a console already reset.
inline void ResetLibrary() {
  gpib::Reset();
  gpib::settings.DefaultDevice = "VORDEV1";
  gpib::settings.Timeout = 12;
  UseScreenColors();
}

// Board GPIB0 on `interface` and VORDEV1 at the mainframe's address 4 with timeout code
// `timeoutCode`.
inline gpib::Config BoardAndMainframe(const std::string& interface, int timeoutCode) {
  return gpib::ParseConfig("[GPIB0]\ninterface = " + interface +
                               "\n[VORDEV1]\npad = 4\ntimeout = " + std::to_string(timeoutCode) +
                               "\n",
                           "test.conf");
}

class DriverFixture : public ConsoleFixture {
 protected:
  void SetUp() override {
    ConsoleFixture::SetUp();
    ResetLibrary();
  }

  // Adds a device `name` at `pad` to the configuration; its other settings stay at
  // their defaults until the caller changes them.
  static gpib::DeviceConfig& AddDevice(gpib::Config& config, std::string name, int pad) {
    gpib::DeviceConfig device;
    device.name = std::move(name);
    device.pad = pad;
    return config.devices.emplace_back(std::move(device));
  }
};

}  // namespace hfcal_testing
