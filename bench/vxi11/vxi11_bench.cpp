// Figures of the VXI-11 path, printed in one run:
//   1. one AskDevice$ ("ID?") through the driver, the gateway bus and hfcal-bench --vxi11
//      over loopback, against the same two calls (device_write with END, device_read)
//      sent as ready-made records on a bare socket to the same gateway, the two taken
//      in turn;
//   2. a full bus scan (every instrument address, 2 listeners) through the gateway.
// Usage: vxi11_bench [hfcal-bench binary] (default: the one built alongside).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus_facts.hpp"
#include "bus/vxi11_rpc.hpp"
#include "gpib/console_session.hpp"
#include "gpib/driver.hpp"
#include "gpib/session.hpp"

#include "bus_bench.hpp"

namespace {

namespace v = bus::vxi11;
using bus_bench::Clock;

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

// The same two calls AskDevice$ makes, as records prepared once. Rounds are taken one
// by one, in turn with the driver's, so both see the same load on a busy machine.
class RawPair {
 public:
  explicit RawPair(int port) : channel_(port) {
    if (!channel_.Ok()) return;
    v::CreateLinkParms link;
    link.device = "gpib0,4";
    v::CreateLinkResp linked;
    const auto made = channel_.Exchange(Record(v::kCreateLink, v::Encode(link)));
    if (!made || !v::Decode(v::DecodeReply(*made).results, linked)) return;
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
    write_ = Record(v::kDeviceWrite, v::Encode(w));
    read_ = Record(v::kDeviceRead, v::Encode(r));
    ok_ = true;
  }
  bool Ok() const { return ok_; }
  // One write and read, in microseconds; false when the gateway failed.
  bool Round(std::vector<double>& times) {
    const auto t0 = Clock::now();
    if (!channel_.Exchange(write_) || !channel_.Exchange(read_)) return ok_ = false;
    times.push_back(bus_bench::Micros(Clock::now() - t0));
    return true;
  }

 private:
  RawChannel channel_;
  std::string write_, read_;
  bool ok_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  gpib::Session session(gpib::ConsoleHooks());
  const std::string binary = bus_bench::BenchBinary(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  bus_bench::Child child;
  int core = 0, portmap = 0;
  if (!bus_bench::Launch(binary, {"--vxi11"}, "portmap ", child) ||
      std::sscanf(child.printed.c_str(), "vxi11 127.0.0.1:%d\nportmap 127.0.0.1:%d", &core,
                  &portmap) != 2) {
    std::fprintf(stderr, "vxi11_bench: cannot start %s --vxi11\n", binary.c_str());
    return 1;
  }
  bus_bench::Board b;
  if (!bus_bench::OpenBoard("vxi11_bench",
                            "vxi11://127.0.0.1/gpib0?portmap=" + std::to_string(portmap), b)) {
    bus_bench::Stop(child);
    return 1;
  }

  const int rounds = 2000;
  bus_bench::WarmUpAsk(b.dev);
  RawPair raw(core);
  std::vector<double> rawTimes;
  for (int i = 0; i < 50 && raw.Round(rawTimes); ++i) {
  }
  rawTimes.clear();
  const double askUs = bus_bench::TimeAskUs(b.dev, rounds, [&] { raw.Round(rawTimes); });
  const double rawUs = raw.Ok() ? bus_bench::Median(rawTimes) : 0;
  const bus_bench::ScanFigures scan = bus_bench::TimeScans(b, 5);
  gpib::ResetDriver();
  bus_bench::Stop(child);

  bus_bench::PrintFigures(
      51,
      {"AskDevice$ round trip through hfcal-bench --vxi11:",
       "raw device_write + device_read, same bytes:", askUs, rawUs, rounds, 1.3, ", in turn"},
      scan, 500);
  return 0;
}
