#pragma once
// A simulated bench behind the software VXI-11 gateway on loopback ports, in this
// process and on real time, with the driver configured for it.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console/settings.hpp"
#include "gpib/config.hpp"
#include "gpib/driver.hpp"
#include "gpib/gpib.hpp"
#include "gpib/trace.hpp"
#include "sim/bench.hpp"
#include "support/driver_fixture.hpp"
#include "support/real_clock.hpp"
#include "vxi11_gateway.hpp"

namespace vxi11_test {

using hfcal_testing::RealClock;

// The mainframe at 4 and another instrument at 9.
inline sim::Setup TwoInstruments() {
  sim::Setup setup;
  setup.instruments = {sim::Mainframe(4), sim::OtherInstrument(9, "ID COUNTER")};
  return setup;
}

class GatewayFixture : public hfcal_testing::DriverFixture {
 protected:
  void TearDown() override {
    gpib::ResetDriver();  // closes the gateway connection before the gateway goes
    StopGateway();
    DriverFixture::TearDown();
  }

  void StartGateway(hfcal_bench::GatewayOptions options = {},
                    const sim::Setup& setup = TwoInstruments()) {
    bench_ = std::make_unique<sim::Bench>(setup, RealClock());
    options.log = [this](std::string_view line) {
      std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    };
    gateway_ = std::make_unique<hfcal_bench::Vxi11Gateway>(*bench_, busMutex_, options);
    std::string error;
    ASSERT_TRUE(gateway_->Start(0, 0, error)) << error;
  }

  void StopGateway() {
    if (gateway_) gateway_->Stop();
    gateway_.reset();
    std::lock_guard lock(logMutex_);
    log_.clear();
  }

  // `interface = vxi11://127.0.0.1/gpib0?portmap=N` plus `options` ("&srq=poll").
  std::string Interface(const std::string& options = "") const {
    return "vxi11://127.0.0.1/gpib0?portmap=" + std::to_string(gateway_->PortmapPort()) + options;
  }

  // The driver on the gateway; VORDEV1 at the mainframe's address with timeout code.
  void UseGateway(const std::string& options = "", int timeoutCode = 11) {
    const std::string conf = "[GPIB0]\ninterface = " + Interface(options) +
                             "\n[VORDEV1]\npad = 4\ntimeout = " + std::to_string(timeoutCode) +
                             "\n";
    gpib::ResetDriver(gpib::ParseConfig(conf, "test.conf"));
    board_ = gpib::ibfind("GPIB0");
    dev_ = gpib::ibfind("VORDEV1");
    ASSERT_GT(board_, 0) << gpib::BoardError();
    ASSERT_GT(dev_, 0);
  }

  std::vector<std::string> Logged(std::string_view prefix) {
    std::lock_guard lock(logMutex_);
    std::vector<std::string> out;
    for (const auto& l : log_) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }
  std::vector<std::string> Received(int pad) {
    std::lock_guard lock(busMutex_);
    auto* inst = bench_->At(pad);
    return inst ? inst->received() : std::vector<std::string>{};
  }
  template <class F>
  void WithBench(F&& f) {
    std::lock_guard lock(busMutex_);
    f(*bench_);
  }
  // The trace lines of one driver call.
  static std::vector<std::string> Traced(std::string_view call) {
    std::vector<std::string> out;
    for (const auto& line : gpib::TraceLines()) {
      if (line.find(" " + std::string(call) + " ") != std::string::npos) out.push_back(line);
    }
    return out;
  }

  std::unique_ptr<sim::Bench> bench_;
  std::mutex busMutex_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
  std::unique_ptr<hfcal_bench::Vxi11Gateway> gateway_;
  std::int16_t board_ = 0, dev_ = 0;
};

}  // namespace vxi11_test
