// The software gateway: portmapper, core channel calls on the bench, the interrupt
// channel and the gateway faults.
#include "vxi11_gateway.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "bus/bus_facts.hpp"
#include "bus/vxi11_rpc.hpp"

namespace hfcal_bench {
namespace {

namespace v = bus::vxi11;
using Clock = std::chrono::steady_clock;
using bus::Outcome;

int Listen(int port, int& bound, std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    error = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  bound = ntohs(a.sin_port);
  return fd;
}

// The address in a link's name: "gpib0,4" -> 4; "gpib0" -> -1; anything else -> -2.
int PadOf(std::string_view device, std::string_view interfaceName) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
  };
  const auto comma = device.find(',');
  if (lower(device.substr(0, comma)) != lower(interfaceName)) return -2;
  if (comma == std::string_view::npos) return -1;
  const std::string_view n = device.substr(comma + 1);
  int pad = 0;
  const auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), pad);
  if (ec != std::errc() || p != n.data() + n.size() || !bus::ValidPad(pad)) return -2;
  return pad;
}

}  // namespace

Vxi11Gateway::Vxi11Gateway(bus::Bus& bus, std::mutex& busMutex, GatewayOptions options)
    : bus_(bus), busMutex_(busMutex), options_(std::move(options)) {}

Vxi11Gateway::~Vxi11Gateway() {
  Stop();
}

void Vxi11Gateway::AddFault(AdapterFault fault) {
  std::lock_guard lock(faultMutex_);
  faults_.push_back(std::move(fault));
}

void Vxi11Gateway::Log(std::string_view text) {
  if (options_.log) options_.log(text);
}

void Vxi11Gateway::Send(int fd, std::string_view record) {
  std::string_view bytes = record;
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // the peer is gone; the reading side notices
    }
  }
}

bool Vxi11Gateway::Start(int corePort, int portmapPort, std::string& error) {
  coreListen_ = Listen(corePort, corePort_, error);
  if (coreListen_ < 0) return false;
  portmapListen_ = Listen(portmapPort, portmapPort_, error);
  if (portmapListen_ < 0) {
    ::close(coreListen_);
    coreListen_ = -1;
    return false;
  }
  stop_ = false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  srqThread_ = std::thread([this] { SrqLoop(); });
  return true;
}

bool Vxi11Gateway::Portmap(int port, std::uint32_t procedure, std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    error = "portmapper 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  v::PortMapping m;
  m.program = v::kCoreProgram;
  m.version = v::kVersion;
  m.port = static_cast<std::uint32_t>(corePort_);
  Send(fd, v::FrameRecord(
               v::EncodeCall(1, v::kPortmapProgram, v::kPortmapVersion, procedure, v::Encode(m))));
  v::RecordReader reader;
  std::optional<std::string> record;
  char buf[512];
  ssize_t n = 0;
  while (!(record = reader.Next()) && (n = ::read(fd, buf, sizeof buf)) > 0) {
    reader.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  ::close(fd);
  std::uint32_t done = 0;
  const v::Reply reply = record ? v::DecodeReply(*record) : v::Reply{};
  if (reply.status != v::ReplyStatus::Success || !v::DecodeWord(reply.results, done) || !done) {
    error = "portmapper 127.0.0.1:" + std::to_string(port) + " refused the mapping (" +
            v::ReplyStatusText(reply.status) + ")";
    return false;
  }
  return true;
}

bool Vxi11Gateway::RegisterWithPortmapper(int port, std::string& error) {
  constexpr std::uint32_t kSet = 1, kUnset = 2;
  std::string ignored;
  Portmap(port, kUnset, ignored);  // a mapping left by an earlier run
  if (!Portmap(port, kSet, error)) return false;
  registeredWith_ = port;
  Log("registered with the portmapper on " + std::to_string(port));
  return true;
}

void Vxi11Gateway::Stop() {
  if (registeredWith_ != 0) {
    std::string ignored;
    Portmap(registeredWith_, 2, ignored);
    registeredWith_ = 0;
  }
  stop_ = true;
  if (acceptThread_.joinable()) acceptThread_.join();
  if (srqThread_.joinable()) srqThread_.join();
  std::list<Connection> gone;
  {
    std::lock_guard lock(connMutex_);
    gone.splice(gone.end(), connections_);
  }
  for (auto& c : gone) {
    if (c.thread.joinable()) c.thread.join();
  }
  for (int* fd : {&coreListen_, &portmapListen_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

int Vxi11Gateway::OpenLinks() {
  std::lock_guard lock(connMutex_);
  int n = 0;
  for (auto& c : connections_) {
    if (!c.done) n += static_cast<int>(c.links.size());
  }
  return n;
}

void Vxi11Gateway::AcceptLoop() {
  while (!stop_) {
    pollfd p[2] = {{coreListen_, POLLIN, 0}, {portmapListen_, POLLIN, 0}};
    if (::poll(p, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & POLLIN)) continue;
      const int fd = ::accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(connMutex_);
      // Connections that ended are reaped here.
      for (auto it = connections_.begin(); it != connections_.end();) {
        if (it->done && it->thread.joinable()) {
          it->thread.join();
          it = connections_.erase(it);
        } else {
          ++it;
        }
      }
      Connection& c = connections_.emplace_back();
      c.fd = fd;
      if (i == 0) {
        c.thread = std::thread([this, &c] { Serve(c); });
      } else {
        c.thread = std::thread([this, &c] {
          ServePortmap(c.fd);
          c.done = true;
        });
      }
    }
  }
}

void Vxi11Gateway::ServePortmap(int fd) {
  v::RecordReader reader;
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[2048];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    reader.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    while (auto record = reader.Next()) {
      v::Call call;
      if (!v::DecodeCall(*record, call)) continue;
      if (silent_) continue;
      std::string reply;
      if (call.program != v::kPortmapProgram) {
        reply = v::EncodeReply(call.xid, v::ReplyStatus::ProgramUnavailable);
      } else if (call.procedure == 0) {
        reply = v::EncodeReply(call.xid, v::ReplyStatus::Success);
      } else if (call.procedure == v::kPortmapGetPort) {
        v::PortMapping m;
        const bool known = v::Decode(call.args, m) && m.program == v::kCoreProgram &&
                           m.version == v::kVersion && m.protocol == v::kProtocolTcp;
        Log("portmap getport " + std::to_string(m.program) + " -> " +
            std::to_string(known ? corePort_ : 0));
        reply = v::EncodeReply(call.xid, v::ReplyStatus::Success,
                               v::EncodeWord(known ? static_cast<std::uint32_t>(corePort_) : 0));
      } else {
        reply = v::EncodeReply(call.xid, v::ReplyStatus::ProcedureUnavailable);
      }
      Send(fd, v::FrameRecord(reply));
    }
  }
  ::close(fd);
}

void Vxi11Gateway::Serve(Connection& c) {
  v::RecordReader reader;
  bool open = true;
  while (open && !stop_) {
    pollfd p{c.fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[8192];
    const ssize_t n = ::read(c.fd, buf, sizeof buf);
    if (n <= 0) break;
    reader.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    while (open) {
      auto record = reader.Next();
      if (!record) break;
      open = Handle(c, *record);
    }
    if (reader.Broken()) break;
  }
  ::close(c.fd);
  std::lock_guard lock(connMutex_);
  if (c.intrFd >= 0) ::close(c.intrFd);
  c.intrFd = -1;
  if (!c.links.empty()) Log("connection closed with " + std::to_string(c.links.size()) + " links");
  c.links.clear();
  c.done = true;
}

void Vxi11Gateway::WaitSlow(std::uint32_t ioTimeoutMs, bool& late) {
  late = false;
  const auto now = Clock::now();
  if (slowUntil_ <= now) return;
  const auto limit = now + std::chrono::milliseconds(ioTimeoutMs);
  if (slowUntil_ > limit) {
    std::this_thread::sleep_until(limit);
    late = true;
    return;
  }
  std::this_thread::sleep_until(slowUntil_);
}

bool Vxi11Gateway::Handle(Connection& c, const std::string& record) {
  v::Call call;
  if (!v::DecodeCall(record, call)) return false;
  // The text faults are matched against.
  std::string text = v::ProcedureName(call.procedure);
  if (call.program == v::kCoreProgram && call.procedure == v::kDeviceWrite) {
    v::WriteParms w;
    if (v::Decode(call.args, w)) text = w.data;
  }
  std::optional<FaultKind> fired;
  {
    std::lock_guard lock(faultMutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (text.find(it->match) == std::string::npos) continue;
      fired = it->kind;
      if (it->kind == FaultKind::Slow)
        slowUntil_ = Clock::now() + std::chrono::milliseconds(it->ms);
      faults_.erase(it);
      break;
    }
  }
  if (fired) {
    switch (*fired) {
      case FaultKind::Drop:
      case FaultKind::Reset:
        Log("fault drop");
        return false;
      case FaultKind::Silence:
        Log("fault silence");
        silent_ = true;
        break;
      case FaultKind::RpcError:
        Log("fault rpcerror");
        Send(c.fd, v::FrameRecord(v::EncodeReply(call.xid, v::ReplyStatus::SystemError)));
        return true;
      case FaultKind::Garbage: {
        Log("fault garbage");
        // The right xid, then words that are no reply.
        std::string bad = v::EncodeWord(call.xid) + v::EncodeWord(7) + v::EncodeWord(0xdeadbeef);
        Send(c.fd, v::FrameRecord(bad));
        return true;
      }
      case FaultKind::Half:
        half_ = true;
        break;
      case FaultKind::Slow:
        break;
      case FaultKind::Lag:
        Log("fault lag: not a gateway fault, ignored");
        break;
    }
  }
  if (silent_) return true;
  if (call.program != v::kCoreProgram) {
    Send(c.fd, v::FrameRecord(v::EncodeReply(call.xid, v::ReplyStatus::ProgramUnavailable)));
    return true;
  }
  if (call.version != v::kVersion) {
    Send(c.fd, v::FrameRecord(v::EncodeReply(call.xid, v::ReplyStatus::VersionMismatch)));
    return true;
  }
  bool ok = true;
  const std::string results = Dispatch(c, call.procedure, call.args, ok);
  if (silent_) return true;
  Send(c.fd,
       v::FrameRecord(v::EncodeReply(
           call.xid, ok ? v::ReplyStatus::Success : v::ReplyStatus::GarbageArguments, results)));
  return true;
}

std::string Vxi11Gateway::Dispatch(Connection& c, std::uint32_t procedure, const std::string& args,
                                   bool& ok) {
  auto link = [&](std::int32_t lid, LinkState& out) {
    std::lock_guard lock(connMutex_);
    auto it = c.links.find(lid);
    if (it == c.links.end()) return false;
    out = it->second;
    return true;
  };
  // A device link's state, or why the call cannot use lid (the interface link cannot
  // write, read or be polled).
  auto deviceLink = [&](std::int32_t lid, LinkState& out) -> std::int32_t {
    if (!link(lid, out)) return v::kInvalidLink;
    return out.pad < 0 ? v::kOperationNotSupported : v::kNoError;
  };
  auto error = [](std::int32_t code) { return v::EncodeWord(static_cast<std::uint32_t>(code)); };
  switch (procedure) {
    case v::kCreateLink: {
      v::CreateLinkParms p;
      if (!(ok = v::Decode(args, p))) return {};
      v::CreateLinkResp r;
      const int pad = PadOf(p.device, options_.interfaceName);
      Log("rpc create_link " + p.device);
      if (pad == -2) {
        r.error = v::kInvalidAddress;
      } else {
        if (pad >= 0 && options_.linkChecksListener) {
          std::lock_guard lock(busMutex_);
          if (bus_.SerialPoll(pad, 0.001).outcome != Outcome::Ok) r.error = v::kDeviceNotAccessible;
        }
        if (r.error == v::kNoError) {
          r.lid = nextLid_++;
          r.maxRecvSize = options_.maxRecvSize;
          std::lock_guard lock(connMutex_);
          c.links[r.lid].pad = pad;
        }
      }
      return v::Encode(r);
    }
    case v::kDestroyLink: {
      std::uint32_t lid = 0;
      if (!(ok = v::DecodeWord(args, lid))) return {};
      std::lock_guard lock(connMutex_);
      Log("rpc destroy_link " + std::to_string(lid));
      return error(c.links.erase(static_cast<std::int32_t>(lid)) ? v::kNoError : v::kInvalidLink);
    }
    case v::kDeviceWrite: {
      v::WriteParms p;
      if (!(ok = v::Decode(args, p))) return {};
      v::WriteResp r;
      LinkState l;
      if ((r.error = deviceLink(p.lid, l)) != v::kNoError) return v::Encode(r);
      Log("data " + Printable(p.data));
      std::string message = l.pending + p.data;
      if (!(p.flags & v::kFlagEnd)) {
        std::lock_guard lock(connMutex_);
        c.links[p.lid].pending = message;
        r.size = static_cast<std::uint32_t>(p.data.size());
        return v::Encode(r);
      }
      bus::Result w;
      {
        std::lock_guard lock(busMutex_);
        w = bus_.Write(l.pad, message, p.ioTimeout / 1000.0);
      }
      {
        std::lock_guard lock(connMutex_);
        c.links[p.lid].pending.clear();
      }
      if (w.outcome == Outcome::NoListener) {
        r.error = v::kIoError;
      } else if (w.outcome == Outcome::Timeout) {
        r.error = v::kIoTimeout;
      } else if (w.outcome != Outcome::Ok) {
        r.error = v::kIoError;
      } else {
        r.size = static_cast<std::uint32_t>(p.data.size());
      }
      return v::Encode(r);
    }
    case v::kDeviceRead: {
      v::ReadParms p;
      if (!(ok = v::Decode(args, p))) return {};
      v::ReadResp r;
      LinkState l;
      if ((r.error = deviceLink(p.lid, l)) != v::kNoError) return v::Encode(r);
      Log("rpc device_read lid=" + std::to_string(p.lid) +
          " size=" + std::to_string(p.requestSize) + " io_ms=" + std::to_string(p.ioTimeout));
      bool late = false;
      WaitSlow(p.ioTimeout, late);
      if (late) {
        r.error = v::kIoTimeout;
        return v::Encode(r);
      }
      const auto deadline = Clock::now() + std::chrono::milliseconds(p.ioTimeout);
      bool end = false;
      while (!end && r.data.size() < p.requestSize) {
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0) break;
        bus::Result got;
        {
          std::lock_guard lock(busMutex_);
          got = bus_.Read(l.pad, p.requestSize - r.data.size(), left);
        }
        if (got.outcome != Outcome::Ok) break;
        r.data += got.data;
        end = got.end;
        if (got.data.empty() && !end) break;
      }
      if (half_ && !r.data.empty()) {
        half_ = false;
        Log("fault half");
        r.data.resize((r.data.size() + 1) / 2);
        r.error = v::kIoTimeout;
        return v::Encode(r);
      }
      if (end) {
        r.reason = v::kReasonEnd;
      } else if (r.data.size() >= p.requestSize) {
        r.reason = v::kReasonRequestCount;
      } else {
        r.error = v::kIoTimeout;
      }
      return v::Encode(r);
    }
    case v::kDeviceReadStb: {
      v::GenericParms p;
      if (!(ok = v::Decode(args, p))) return {};
      v::ReadStbResp r;
      LinkState l;
      if ((r.error = deviceLink(p.lid, l)) == v::kNoError) {
        bus::Result s;
        {
          std::lock_guard lock(busMutex_);
          s = bus_.SerialPoll(l.pad, std::min(p.ioTimeout / 1000.0, 0.03));
        }
        if (s.outcome == Outcome::Ok) {
          r.stb = s.status;
        } else {
          r.error = s.outcome == Outcome::Timeout ? v::kIoTimeout : v::kIoError;
        }
      }
      Log("rpc device_readstb lid=" + std::to_string(p.lid) + " -> " + std::to_string(r.error) +
          " stb=" + std::to_string(r.stb));
      return v::Encode(r);
    }
    case v::kDeviceClear:
    case v::kDeviceLocal:
    case v::kDeviceRemote:
    case v::kDeviceTrigger: {
      v::GenericParms p;
      if (!(ok = v::Decode(args, p))) return {};
      LinkState l;
      if (!link(p.lid, l)) return error(v::kInvalidLink);
      Log(std::string("rpc ") + v::ProcedureName(procedure) + " lid=" + std::to_string(p.lid));
      if (procedure == v::kDeviceTrigger) return error(v::kOperationNotSupported);
      if (procedure == v::kDeviceRemote) return error(v::kNoError);
      std::lock_guard lock(busMutex_);
      if (procedure == v::kDeviceClear) {
        if (l.pad < 0) {
          bus_.InterfaceClear();
        } else {
          bus_.DeviceClear(l.pad);
        }
      } else if (l.pad >= 0) {
        bus_.GoToLocal(l.pad);
      }
      return error(v::kNoError);
    }
    case v::kDeviceLock:
    case v::kDeviceUnlock:
      return error(v::kNoError);
    case v::kDeviceEnableSrq: {
      v::EnableSrqParms p;
      if (!(ok = v::Decode(args, p))) return {};
      std::lock_guard lock(connMutex_);
      auto it = c.links.find(p.lid);
      if (it == c.links.end()) return error(v::kInvalidLink);
      it->second.srq = p.enable;
      it->second.handle = p.handle;
      Log("rpc device_enable_srq lid=" + std::to_string(p.lid) + " " + (p.enable ? "on" : "off"));
      return error(v::kNoError);
    }
    case v::kDeviceDocmd: {
      v::DocmdParms p;
      if (!(ok = v::Decode(args, p))) return {};
      v::DocmdResp r;
      LinkState l;
      Log("rpc device_docmd cmd=" + std::to_string(p.cmd));
      if (!link(p.lid, l)) {
        r.error = v::kInvalidLink;
      } else if (!options_.docmd || l.pad >= 0) {
        r.error = v::kOperationNotSupported;
      } else if (p.cmd == v::kCmdIfc) {
        std::lock_guard lock(busMutex_);
        bus_.InterfaceClear();
      } else if (p.cmd == v::kCmdBusStatus && p.dataIn.size() == 2 &&
                 p.dataIn[1] == v::kBusStatusSrq) {
        bool up = false;
        {
          std::lock_guard lock(busMutex_);
          up = bus_.WaitSrq(1e-6).outcome == Outcome::Ok;
        }
        r.dataOut = std::string("\0", 1) + static_cast<char>(up ? 1 : 0);
      } else {
        r.error = v::kOperationNotSupported;
      }
      return v::Encode(r);
    }
    case v::kCreateIntrChan: {
      v::RemoteFunc f;
      if (!(ok = v::Decode(args, f))) return {};
      Log("rpc create_intr_chan port=" + std::to_string(f.hostPort));
      if (!options_.interruptChannel) return error(v::kOperationNotSupported);
      if (f.progFamily != 0) return error(v::kOperationNotSupported);
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(f.hostAddr);
      a.sin_port = htons(static_cast<std::uint16_t>(f.hostPort));
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return error(v::kChannelNotEstablished);
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(connMutex_);
      if (c.intrFd >= 0) {
        ::close(fd);
        return error(v::kChannelAlreadyEstablished);
      }
      c.intrFd = fd;
      return error(v::kNoError);
    }
    case v::kDestroyIntrChan: {
      std::lock_guard lock(connMutex_);
      Log("rpc destroy_intr_chan");
      if (c.intrFd < 0) return error(v::kChannelNotEstablished);
      ::close(c.intrFd);
      c.intrFd = -1;
      return error(v::kNoError);
    }
    default:
      ok = false;
      return {};
  }
}

void Vxi11Gateway::SrqLoop() {
  bool was = false;
  while (!stop_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool up = false;
    {
      std::lock_guard lock(busMutex_);
      up = bus_.WaitSrq(1e-6).outcome == Outcome::Ok;
    }
    const bool rose = up && !was;
    was = up;
    if (!rose || silent_) continue;
    std::lock_guard lock(connMutex_);
    for (auto& c : connections_) {
      if (c.done || c.intrFd < 0) continue;
      for (const auto& [lid, l] : c.links) {
        if (!l.srq) continue;
        Log("intr device_intr_srq " + l.handle);
        Send(c.intrFd,
             v::FrameRecord(v::EncodeCall(c.intrXid++, v::kInterruptProgram, v::kVersion,
                                          v::kDeviceIntrSrq, v::EncodeSrqHandle(l.handle))));
      }
    }
  }
}

}  // namespace hfcal_bench
