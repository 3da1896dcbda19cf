#pragma once
// A simulated bench on real time for a server in this process (the adapter emulator or
// the VXI-11 gateway) to serve: the bus lock the server and the test share, the lines
// the server logged, and the instruments read back under that lock.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/bench.hpp"
#include "support/real_clock.hpp"

namespace hfcal_testing {

// The mainframe at 4 and another instrument at 9.
inline sim::Setup TwoInstruments() {
  sim::Setup setup;
  setup.instruments = {sim::Mainframe(4), sim::OtherInstrument(9, "ID COUNTER")};
  return setup;
}

// Mixed into a fixture next to the server it starts.
class SimulatedBench {
 protected:
  // A fresh bench; the server's log goes to LogSink().
  void MakeBench(const sim::Setup& setup) {
    bench_ = std::make_unique<sim::Bench>(setup, RealClock());
  }
  std::function<void(std::string_view)> LogSink() {
    return [this](std::string_view line) {
      std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    };
  }

  // Lines the server received (or events it logged) that start with prefix.
  std::vector<std::string> Logged(std::string_view prefix) {
    std::lock_guard lock(logMutex_);
    std::vector<std::string> out;
    for (const auto& l : log_) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }
  // The same once at least `count` such lines came, waiting up to `seconds` for a server
  // thread that logs after the client's call has returned.
  std::vector<std::string> LoggedSoon(std::string_view prefix, std::size_t count = 1,
                                      double seconds = 5) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    for (;;) {
      auto lines = Logged(prefix);
      if (lines.size() >= count || std::chrono::steady_clock::now() >= until) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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
};

}  // namespace hfcal_testing
