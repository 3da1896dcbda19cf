#pragma once
// A simulated bench behind the adapter emulator on a loopback port, in this process, on
// real time (these tests go through real sockets).
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "adapter_emulator.hpp"
#include "bench_server.hpp"
#include "bus/prologix.hpp"
#include "sim/bench.hpp"
#include "support/deadline.hpp"
#include "support/real_clock.hpp"
#include "support/simulated_bench.hpp"

namespace prologix_test {

using hfcal_testing::RealClock;
using hfcal_testing::Within;

class BenchFixture : public ::testing::Test, protected hfcal_testing::SimulatedBench {
 protected:
  // The default bench: mainframe at 4, another instrument at 9.
  void StartBench(const sim::Setup& setup = sim::DefaultSetup(),
                  hfcal_bench::EmulatorOptions options = {}) {
    MakeBench(setup);
    options.log = LogSink();
    emulator_ = std::make_unique<hfcal_bench::AdapterEmulator>(*bench_, busMutex_, options);
    server_ = std::make_unique<hfcal_bench::TcpServer>(*emulator_);
    std::string error;
    ASSERT_TRUE(server_->Start(0, error)) << error;
  }

  std::unique_ptr<bus::PrologixBus> Connect(bus::PrologixOptions o = {}) {
    auto bus =
        std::make_unique<bus::PrologixBus>(bus::MakeTcpLink("127.0.0.1", server_->Port()), o);
    std::string error;
    EXPECT_TRUE(bus->Connect(Within(10.0), error)) << error;
    return bus;
  }

  void TearDown() override { StopBench(); }

  // For tests that run a table of cases, each on a fresh bench.
  void StopBench() {
    if (server_) server_->Stop();
    server_.reset();
    emulator_.reset();
    ClearLog();
  }

  std::unique_ptr<hfcal_bench::AdapterEmulator> emulator_;
  std::unique_ptr<hfcal_bench::TcpServer> server_;
};

}  // namespace prologix_test
