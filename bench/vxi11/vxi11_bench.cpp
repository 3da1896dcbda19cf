// Figures of the VXI-11 path, printed in one run:
//   1. one AskDevice$ ("ID?") through the driver, the gateway bus and hfcal-bench --vxi11
//      over loopback, against the same two calls (device_write with END, device_read)
//      sent as ready-made records on a bare socket to the same gateway;
//   2. a full bus scan (every instrument address, 2 listeners) through the gateway.
// Usage: vxi11_bench [hfcal-bench binary] (default: the one built alongside).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "gpib/backend/bus_facts.hpp"
#include "gpib/backend/vxi11_rpc.hpp"
#include "gpib/config.hpp"
#include "gpib/driver.hpp"
#include "gpib/gpib.hpp"
#include "gpib/state.hpp"

namespace {

namespace v = gpib::backend::vxi11;
using Clock = std::chrono::steady_clock;

double MedianMicros(std::vector<Clock::duration> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty()
             ? 0
             : std::chrono::duration<double, std::micro>(samples[samples.size() / 2]).count();
}

// Starts hfcal-bench --vxi11; its pid and the core and portmapper ports it printed.
bool StartGateway(const std::string& binary, pid_t& pid, int& core, int& portmap) {
  int out[2];
  if (::pipe(out) != 0) return false;
  pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(binary.c_str(), binary.c_str(), "--vxi11", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char c;
  while (text.find("portmap ") == std::string::npos || text.back() != '\n') {
    if (::read(out[0], &c, 1) != 1) break;
    text += c;
  }
  ::close(out[0]);
  return std::sscanf(text.c_str(), "vxi11 127.0.0.1:%d\nportmap 127.0.0.1:%d", &core, &portmap) ==
         2;
}

// A blocking connection that sends one record and waits for one record back.
class RawChannel {
 public:
  explicit RawChannel(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawChannel() { ::close(fd_); }
  bool Ok() const { return ok_; }
  std::optional<std::string> Exchange(const std::string& record) {
    if (::write(fd_, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
      return std::nullopt;
    }
    for (;;) {
      if (auto r = reader_.Next()) return r;
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      reader_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  v::RecordReader reader_;
};

std::string Record(std::uint32_t procedure, const std::string& args) {
  return v::FrameRecord(v::EncodeCall(1, v::kCoreProgram, v::kVersion, procedure, args));
}

// The same two calls AskDevice$ makes, as records prepared once.
double RawPair(int port, int rounds) {
  RawChannel channel(port);
  if (!channel.Ok()) return 0;
  v::CreateLinkParms link;
  link.device = "gpib0,4";
  v::CreateLinkResp linked;
  const auto made = channel.Exchange(Record(v::kCreateLink, v::Encode(link)));
  if (!made || !v::Decode(v::DecodeReply(*made).results, linked)) return 0;
  v::WriteParms w;
  w.lid = linked.lid;
  w.ioTimeout = w.lockTimeout = 3000;
  w.flags = v::kFlagEnd | v::kFlagWaitLock;
  w.data = "ID?";
  v::ReadParms r;
  r.lid = linked.lid;
  r.requestSize = 255;
  r.ioTimeout = r.lockTimeout = 3000;
  r.flags = v::kFlagWaitLock;
  const std::string write = Record(v::kDeviceWrite, v::Encode(w));
  const std::string read = Record(v::kDeviceRead, v::Encode(r));
  std::vector<Clock::duration> times;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    if (!channel.Exchange(write) || !channel.Exchange(read)) return 0;
    times.push_back(Clock::now() - t0);
  }
  return MedianMicros(times);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef HFCAL_BENCH_BINARY
  std::string binary = HFCAL_BENCH_BINARY;
#else
  std::string binary = "hfcal-bench";
#endif
  if (argc > 1) binary = argv[1];
  ::signal(SIGPIPE, SIG_IGN);
  pid_t pid = 0;
  int core = 0, portmap = 0;
  if (!StartGateway(binary, pid, core, portmap)) {
    std::fprintf(stderr, "vxi11_bench: cannot start %s --vxi11\n", binary.c_str());
    return 1;
  }
  console::Reset();  // headless: the library's prompts go nowhere
  gpib::Reset();
  gpib::settings.DefaultDevice = "VORDEV1";
  gpib::ResetDriver(gpib::ParseConfig(
      "[GPIB0]\ninterface = vxi11://127.0.0.1/gpib0?portmap=" + std::to_string(portmap) +
          "\n[VORDEV1]\npad = 4\ntimeout = 12\n",
      "vxi11_bench.conf"));
  const std::int16_t board = gpib::ibfind("GPIB0");
  const std::int16_t dev = gpib::ibfind("VORDEV1");
  if (board < 0 || dev < 0) {
    std::fprintf(stderr, "vxi11_bench: %s\n", gpib::BoardError().c_str());
    ::kill(pid, SIGTERM);
    return 1;
  }
  gpib::ibsic(board);

  const int rounds = 2000;
  for (int i = 0; i < 50; ++i) gpib::AskDevice(dev, "ID?");  // warm up
  std::vector<Clock::duration> ask;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    gpib::AskDevice(dev, "ID?");
    ask.push_back(Clock::now() - t0);
  }
  const double askUs = MedianMicros(ask);
  const double rawUs = RawPair(core, rounds);

  // Full scans: interface clear, a probe write to every address and a serial poll of
  // each listener, as the scan of the bus does.
  std::vector<double> scans;
  int listeners = 0;
  for (int k = 0; k < 5; ++k) {
    const auto t0 = Clock::now();
    gpib::ibsic(board);
    listeners = 0;
    for (int pad = gpib::bus::kFirstInstrumentPad; pad <= gpib::bus::kLastPad; ++pad) {
      gpib::ibpad(dev, pad);
      gpib::ibwrt(dev, " ");
      if (gpib::drv.ibsta >= 0 && (gpib::drv.ibsta & gpib::CMPL)) {
        std::uint8_t status = 0;
        gpib::ibrsp(dev, status);
        ++listeners;
      }
    }
    scans.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(scans.begin(), scans.end());
  gpib::ResetDriver();
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);

  std::printf("AskDevice$ round trip through hfcal-bench --vxi11: %8.1f us (median of %d)\n", askUs,
              rounds);
  std::printf("raw device_write + device_read, same bytes:      %8.1f us (median of %d)\n", rawUs,
              rounds);
  std::printf("ratio:                                           %8.2f x  (goal <= 1.3)\n",
              rawUs > 0 ? askUs / rawUs : 0.0);
  std::printf(
      "bus scan, %d addresses, %d listeners:             %8.1f ms (median of %zu, goal <= 500)\n",
      gpib::bus::kLastPad, listeners, scans[scans.size() / 2], scans.size());
  return 0;
}
