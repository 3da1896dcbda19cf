#pragma once
// A stand-in for the console's interrupt source in bus tests: a pipe that a "signal"
// from another thread writes to, after which every wait ends Interrupted (as after a real
// Ctrl-C, until Clear); and the count of this process's open descriptors, to show a leak.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/interrupt.hpp"

namespace hfcal_testing {

inline std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

class TestInterrupts {
 public:
  TestInterrupts() {
    EXPECT_EQ(::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC), 0);
    base::SetInterruptSource({[this] { return pipe_[0]; },
                              [this](bool woke) {
                                if (woke) Drain();
                                return pending_.load();
                              }});
  }
  ~TestInterrupts() {
    base::SetInterruptSource({});
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  // The "signal", from another thread after a while.
  std::thread After(std::chrono::milliseconds delay) {
    return std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      pending_ = true;
      const char byte = 1;
      [[maybe_unused]] auto n = ::write(pipe_[1], &byte, 1);
    });
  }
  // The signal taken: waits go on again.
  void Clear() {
    pending_ = false;
    Drain();
  }

 private:
  void Drain() {
    char buf[16];
    while (::read(pipe_[0], buf, sizeof buf) > 0) {
    }
  }
  int pipe_[2] = {-1, -1};
  std::atomic<bool> pending_{false};
};

}  // namespace hfcal_testing
