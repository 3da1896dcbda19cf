// Figures of the Prologix path, printed in one run:
//   1. one AskDevice$ ("ID?") through the driver, the Prologix bus and hfcal-bench over
//      loopback TCP, against a raw TCP ping-pong of the query's two lines and its answer
//      on the same machine, the two taken in turn;
//   2. a full bus scan (every instrument address, 2 listeners) over the same link;
//   3. connect to ready: the board's ibfind, from the TCP connect to the adapter being
//      identified and in step;
//   4. the delay from the mainframe's service request (INIT done after init_busy) to
//      WaitSRQ returning, for requests within the first 100 ms of the wait, and how
//      often "++srq" was asked (an in-process bench, whose log has the exact times).
// Usage: prologix_bench [hfcal-bench binary] (default: the one built alongside).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus_facts.hpp"
#include "gpib/console_session.hpp"
#include "gpib/driver.hpp"
#include "gpib/gpib.hpp"
#include "gpib/session.hpp"
#include "sim/bench.hpp"

#include "adapter_emulator.hpp"
#include "bench_server.hpp"
#include "bus_bench.hpp"

namespace {

using bus_bench::Clock;
using bus_bench::Median;
using bus_bench::Micros;
using bus_bench::Millis;

// The same exchange on a bare socket: the query's two lines out, the answer's bytes back,
// served by a thread of this process. Rounds are taken one by one, in turn with the
// driver's, so both see the same load on a busy machine.
class RawPeer {
 public:
  RawPeer(std::string wireWrite, std::string wireRead, std::string answer)
      : write_(std::move(wireWrite)), read_(std::move(wireRead)), answer_(std::move(answer)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listenFd_, 1);
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    server_ = std::thread([this] { Serve(); });
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~RawPeer() {
    ::close(fd_);
    server_.join();
    ::close(listenFd_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  // One round trip, in microseconds.
  double Round() {
    char buf[512];
    const auto t0 = Clock::now();
    (void)!::write(fd_, write_.data(), write_.size());
    (void)!::write(fd_, read_.data(), read_.size());
    std::size_t have = 0;
    while (have < answer_.size()) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    return Micros(Clock::now() - t0);
  }

 private:
  void Serve() {
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::size_t request = write_.size() + read_.size();
    std::string got;
    char buf[512];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      while (got.size() >= request) {
        got.erase(0, request);
        (void)!::write(fd, answer_.data(), answer_.size());
      }
    }
    ::close(fd);
  }

  std::string write_, read_, answer_;
  int listenFd_ = -1, fd_ = -1;
  std::thread server_;
};

gpib::Config AdapterConfig(int port) {
  return bus_bench::BoardConfig("prologix-tcp://127.0.0.1:" + std::to_string(port));
}

// Median time of the board's ibfind on a fresh driver: connect and identify.
double ConnectToReadyMs(int port, int rounds) {
  const gpib::Config config = AdapterConfig(port);
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    gpib::ResetDriver(config, &base::SteadyClock());  // the previous link goes
    const auto t0 = Clock::now();
    if (gpib::ibfind("GPIB0") < 0) return -1;
    times.push_back(Millis(Clock::now() - t0));
  }
  return Median(times);
}

struct SrqFigures {
  double medianMs = 0, worstMs = 0;
  double asksPerMs = 0;  // the highest rate of "++srq" asks over one wait, as received
};

// INIT, then WaitSRQ; the request comes `busy` seconds after the bench got INIT.
SrqFigures SrqDelay(double busy, int rounds) {
  // The bench's log is on the steady clock's seconds: so is the moment the wait returned.
  auto since = [] { return base::SteadyClock().Seconds(); };
  sim::Bench bench(sim::DefaultSetup(), &base::SteadyClock());
  std::mutex busMutex;
  std::mutex askMutex;
  std::vector<Clock::time_point> asks;
  hfcal_bench::EmulatorOptions options;
  options.log = [&](std::string_view line) {
    if (!line.starts_with("cmd ++srq")) return;
    std::lock_guard lock(askMutex);
    asks.push_back(Clock::now());
  };
  hfcal_bench::AdapterEmulator emulator(bench, busMutex, options);
  hfcal_bench::TcpServer server(emulator);
  std::string error;
  SrqFigures f;
  if (!server.Start(0, error)) return f;
  gpib::ResetDriver(AdapterConfig(server.Port()), &base::SteadyClock());
  const std::int16_t dev = gpib::ibfind("VORDEV1");
  std::vector<double> delays;
  for (int i = 0; i < rounds && dev > 0; ++i) {
    {
      std::lock_guard lock(busMutex);
      bench.At(4)->SetInitBusy(busy);
      bench.ClearLog();
    }
    gpib::ibwrt(dev, "INIT");
    {
      std::lock_guard lock(askMutex);
      asks.clear();
    }
    std::int16_t d = dev;
    gpib::WaitSRQ(d);
    const double returned = since();
    double initAt = 0;
    {
      std::lock_guard lock(busMutex);
      for (const auto& r : bench.Log())
        if (r.message == "INIT") initAt = r.time;
    }
    delays.push_back((returned - (initAt + busy)) * 1000);
    std::lock_guard lock(askMutex);
    if (asks.size() > 2)
      f.asksPerMs = std::max(f.asksPerMs, (asks.size() - 1) / Millis(asks.back() - asks.front()));
  }
  gpib::ResetDriver();  // the link goes before the server
  server.Stop();
  f.medianMs = Median(delays);
  f.worstMs = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  gpib::Session session(gpib::ConsoleHooks());
  const std::string binary = bus_bench::BenchBinary(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  bus_bench::Child child;
  int port = 0;
  if (!bus_bench::Launch(binary, {"--port", "0"}, "tcp ", child) ||
      std::sscanf(child.printed.c_str(), "tcp 127.0.0.1:%d", &port) != 1) {
    std::fprintf(stderr, "prologix_bench: cannot start %s\n", binary.c_str());
    return 1;
  }
  bus_bench::Board b;
  if (!bus_bench::OpenBoard("prologix_bench", "prologix-tcp://127.0.0.1:" + std::to_string(port),
                            b)) {
    bus_bench::Stop(child);
    return 1;
  }

  const int rounds = 2000;
  const std::string answer = bus_bench::WarmUpAsk(b.dev);
  std::vector<double> raw;
  double askUs = 0;
  {
    // What the adapter sent back for one query: the answer and its end mark.
    RawPeer peer("ID?\n", "++read eoi\n", answer + '\x04');
    for (int i = 0; i < 50; ++i) peer.Round();
    askUs = bus_bench::TimeAskUs(b.dev, rounds, [&] { raw.push_back(peer.Round()); });
  }
  const double rawUs = Median(raw);
  const bus_bench::ScanFigures scan = bus_bench::TimeScans(b, 5);
  const double connectMs = ConnectToReadyMs(port, 20);
  gpib::ResetDriver();
  bus_bench::Stop(child);

  bus_bench::PrintFigures(
      46,
      {"AskDevice$ round trip over hfcal-bench (TCP):", "raw TCP ping-pong, the query's two lines:",
       askUs, rawUs, rounds, 1.5, ", in turn"},
      scan, 2000);
  std::printf("connect to ready (TCP, board ibfind):         %8.2f ms (median of 20, goal <= 15)\n",
              connectMs);
  for (const double busy : {0.005, 0.02, 0.05, 0.09}) {
    const SrqFigures f = SrqDelay(busy, 20);
    std::printf(
        "SRQ %3.0f ms into the wait -> WaitSRQ returns:  %8.2f ms median, %.2f ms worst "
        "(goal <= 2); ++srq asks per ms %.2f (goal <= 1)\n",
        busy * 1000, f.medianMs, f.worstMs, f.asksPerMs);
  }
  return 0;
}
