#pragma once
// A simulated bench behind the software VXI-11 gateway on loopback ports, in this
// process and on real time, with the driver configured for it.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "bus/vxi11.hpp"
#include "console/settings.hpp"
#include "gpib/config.hpp"
#include "gpib/driver.hpp"
#include "gpib/gpib.hpp"
#include "gpib/trace.hpp"
#include "sim/bench.hpp"
#include "support/driver_fixture.hpp"
#include "support/simulated_bench.hpp"
#include "tests/support/deadline.hpp"
#include "vxi11_gateway.hpp"

namespace vxi11_test {

using hfcal_testing::TwoInstruments;

class GatewayFixture : public hfcal_testing::DriverFixture,
                       protected hfcal_testing::SimulatedBench {
 protected:
  void TearDown() override {
    StopDriverAndGateway();
    DriverFixture::TearDown();
  }

  void StartGateway(hfcal_bench::GatewayOptions options = {},
                    const sim::Setup& setup = TwoInstruments()) {
    MakeBench(setup);
    options.log = LogSink();
    gateway_ = std::make_unique<hfcal_bench::Vxi11Gateway>(*bench_, busMutex_, options);
    std::string error;
    ASSERT_TRUE(gateway_->Start(0, 0, error)) << error;
  }

  // For tests that run a table of cases, each on a fresh gateway: the driver closes its
  // connection before the gateway goes.
  void StopDriverAndGateway() {
    gpib::ResetDriver();
    StopGateway();
  }

  void StopGateway() {
    if (gateway_) gateway_->Stop();
    gateway_.reset();
    ClearLog();
  }

  // A fault of the gateway in the text hfcal-bench takes ("slow:400@ID?").
  void AddFault(std::string_view text) {
    hfcal_bench::AdapterFault f;
    std::string error;
    ASSERT_TRUE(hfcal_bench::ParseFault(text, f, error)) << error;
    gateway_->AddFault(f);
  }

  // `interface = vxi11://127.0.0.1/gpib0?portmap=N` plus `options` ("&srq=poll").
  std::string Interface(const std::string& options = "") const {
    return "vxi11://127.0.0.1/gpib0?portmap=" + std::to_string(gateway_->PortmapPort()) + options;
  }

  // The driver on the gateway; VORDEV1 at the mainframe's address with timeout code.
  void UseGateway(const std::string& options = "", int timeoutCode = 11) {
    // The gateway answers on real time.
    gpib::ResetDriver(hfcal_testing::BoardAndMainframe(Interface(options), timeoutCode),
                      &base::SteadyClock());
    board_ = gpib::ibfind("GPIB0");
    dev_ = gpib::ibfind("VORDEV1");
    ASSERT_GT(board_, 0) << gpib::BoardError();
    ASSERT_GT(dev_, 0);
  }

  // The gateway's bus without the driver, its portmapper found by port.
  std::unique_ptr<bus::Vxi11Bus> ConnectBus(bus::Vxi11Options o = {}) {
    o.portmapPort = gateway_->PortmapPort();
    auto bus = std::make_unique<bus::Vxi11Bus>("127.0.0.1", o);
    std::string error;
    EXPECT_TRUE(bus->Connect(hfcal_testing::Within(10.0), error)) << error;
    return bus;
  }

  // The trace lines of one driver call.
  static std::vector<std::string> Traced(std::string_view call) {
    std::vector<std::string> out;
    for (const auto& line : gpib::TraceLines()) {
      if (line.find(" " + std::string(call) + " ") != std::string::npos) out.push_back(line);
    }
    return out;
  }

  std::unique_ptr<hfcal_bench::Vxi11Gateway> gateway_;
  std::int16_t board_ = 0, dev_ = 0;
};

}  // namespace vxi11_test
