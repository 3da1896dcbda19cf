#pragma once
// A simulated bench behind the adapter emulator on a loopback port, in this process, on
// real time (these tests go through real sockets).
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapter_emulator.hpp"
#include "bench_server.hpp"
#include "gpib/backend/prologix.hpp"
#include "sim/bench.hpp"
#include "support/real_clock.hpp"

namespace prologix_test {

using hfcal_testing::RealClock;

class BenchFixture : public ::testing::Test {
 protected:
  // The default bench: mainframe at 4, another instrument at 9.
  void StartBench(const sim::Setup& setup = sim::DefaultSetup(),
                  hfcal_bench::EmulatorOptions options = {}) {
    bench_ = std::make_unique<sim::Bench>(setup, RealClock());
    options.log = [this](std::string_view line) {
      std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    };
    emulator_ = std::make_unique<hfcal_bench::AdapterEmulator>(*bench_, busMutex_, options);
    server_ = std::make_unique<hfcal_bench::TcpServer>(*emulator_);
    std::string error;
    ASSERT_TRUE(server_->Start(0, error)) << error;
  }

  std::unique_ptr<gpib::backend::PrologixBus> Connect(gpib::backend::PrologixOptions o = {}) {
    auto bus = std::make_unique<gpib::backend::PrologixBus>(
        gpib::backend::MakeTcpLink("127.0.0.1", server_->Port()), o);
    std::string error;
    EXPECT_TRUE(bus->Connect(error)) << error;
    return bus;
  }

  void TearDown() override { StopBench(); }

  // For tests that run a table of cases, each on a fresh bench.
  void StopBench() {
    if (server_) server_->Stop();
    server_.reset();
    emulator_.reset();
    std::lock_guard lock(logMutex_);
    log_.clear();
  }

  // Lines the emulator received (or events it logged) that start with prefix.
  std::vector<std::string> Logged(std::string_view prefix) {
    std::lock_guard lock(logMutex_);
    std::vector<std::string> out;
    for (const auto& l : log_) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }
  void ClearLog() {
    std::lock_guard lock(logMutex_);
    log_.clear();
  }
  // Messages the instrument at pad received, under the bus lock.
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

  std::unique_ptr<sim::Bench> bench_;
  std::mutex busMutex_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
  std::unique_ptr<hfcal_bench::AdapterEmulator> emulator_;
  std::unique_ptr<hfcal_bench::TcpServer> server_;
};

}  // namespace prologix_test
