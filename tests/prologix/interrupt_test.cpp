// Ctrl-C in the middle of a bus wait: the wait wakes at once through the interrupt
// source and ends Interrupted, and whatever the wait had opened (the socket, the name
// lookup's list) is released. Counted over many interrupted
// connections, so a single leaked descriptor shows.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "base/interrupt.hpp"
#include "bench_fixture.hpp"
#include "bus/link_stream.hpp"
#include "bus/prologix.hpp"
#include "support/loopback.hpp"
#include "support/test_interrupts.hpp"

namespace prologix_test {
namespace {

using bus::Outcome;
using bus::PrologixBus;

using hfcal_testing::OpenDescriptors;
using hfcal_testing::TestInterrupts;

// Runs `wait` 100 times, each interrupted after a few milliseconds; every one must end
// Interrupted (true from `wait`), and no descriptor may stay behind.
void InterruptRepeatedly(const std::function<bool(TestInterrupts&)>& wait) {
  TestInterrupts interrupts;
  const std::size_t before = OpenDescriptors();
  for (int i = 0; i < 100; ++i) {
    std::thread signal = interrupts.After(std::chrono::milliseconds(2));
    const bool interrupted = wait(interrupts);
    signal.join();
    interrupts.Clear();
    ASSERT_TRUE(interrupted) << "round " << i;
  }
  // The emulator runs in this process too: its end of the last connections closes once
  // it has finished with them. A leak of ours stays.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (OpenDescriptors() > before && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(OpenDescriptors(), before);
}

// A listener whose queue is full: a further connect stays in progress (its SYN goes
// unanswered), so the link waits inside Open.
class FullListener {
 public:
  FullListener() {
    sockaddr_in a{};
    listen_ = hfcal_testing::ListenOnLoopback(0, 0, a, port_);
    // Fill the queue (a backlog of 0 holds one connection).
    for (int& fd : fillers_) {
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~FullListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(listen_);
  }
  int Port() const { return port_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  int fillers_[2] = {-1, -1};
};

TEST(InterruptedWait, ConnectInProgressLeavesNoDescriptor) {
  FullListener listener;
  auto link = bus::MakeTcpLink("127.0.0.1", listener.Port());
  InterruptRepeatedly([&](TestInterrupts&) {
    std::string error;
    int osError = 0;
    EXPECT_FALSE(link->Open(Within(5), error, osError));
    EXPECT_EQ(osError, EINTR) << error;
    return osError == EINTR;
  });
}

class InterruptedBus : public BenchFixture {
 protected:
  // What these tests look at is the interrupt: a connection slowed by a busy machine
  // (many tests at once) must not pass for one.
  static bus::PrologixOptions Patient() {
    bus::PrologixOptions o;
    o.connectSeconds = 10;
    return o;
  }
};

TEST_F(InterruptedBus, AnAdapterThatDoesNotAnswerIsLeftWithoutALeak) {
  StartBench();
  InterruptRepeatedly([&](TestInterrupts&) {
    hfcal_bench::AdapterFault silence;
    silence.kind = hfcal_bench::FaultKind::Silence;
    silence.match = "++ver";
    emulator_->AddFault(silence);
    PrologixBus bus(bus::MakeTcpLink("127.0.0.1", server_->Port()), Patient());
    std::string error;
    EXPECT_FALSE(bus.Connect(Within(10.0), error));
    return error.find("interrupted") != std::string::npos;
  });
}

TEST_F(InterruptedBus, ALongReadEndsAtTheInterrupt) {
  StartBench();
  WithBench([](sim::Bench& b) { b.At(4)->faults().silent = true; });
  InterruptRepeatedly([&](TestInterrupts& interrupts) {
    PrologixBus bus(bus::MakeTcpLink("127.0.0.1", server_->Port()), Patient());
    std::string error;
    // The "signal" may come before the read: connect and write are then interrupted.
    if (!bus.Connect(Within(10.0), error)) {
      EXPECT_NE(error.find("interrupted"), std::string::npos) << error;
      return error.find("interrupted") != std::string::npos;
    }
    const auto w = bus.Write(4, "ID?", Within(1.0));
    if (w.outcome != Outcome::Ok) {
      EXPECT_EQ(w.outcome, Outcome::Interrupted) << w.detail;
      return w.outcome == Outcome::Interrupted;
    }
    const bool interrupted = bus.Read(4, 255, Within(30.0)).outcome == Outcome::Interrupted;
    interrupts.Clear();  // the bus closes without it
    return interrupted;
  });
}

}  // namespace
}  // namespace prologix_test
