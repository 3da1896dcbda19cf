#pragma once
// The start of a driver test: a fresh headless console with VORDEV1 as the default
// device, timeout code 12 and the screen colours, and the library state cleared. The
// suite then starts the driver on its own bus.
#include <string>
#include <utility>

#include "console/settings.hpp"
#include "gpib/config.hpp"
#include "gpib/gpib.hpp"
#include "gpib/state.hpp"
#include "support/console_fixture.hpp"

namespace hfcal_testing {

class DriverFixture : public ConsoleFixture {
 protected:
  void SetUp() override {
    ConsoleFixture::SetUp();
    gpib::Reset();
    gpib::settings.DefaultDevice = "VORDEV1";
    gpib::settings.Timeout = 12;
    UseScreenColors();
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
