// The software gateway: portmapper, core and abort channel calls on the bench, locks,
// the interrupt channel and the gateway faults.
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
#include <ctime>
#include <optional>

#include "bus/bus_facts.hpp"
#include "bus/vxi11_rpc.hpp"

namespace hfcal_bench {
namespace {

namespace v = bus::vxi11;
using Clock = std::chrono::steady_clock;
using bus::Outcome;
using rpc::Accept;

// The interface commands of device_docmd beyond those the bus library sends, and the
// bus-status selectors.
constexpr std::int32_t kCmdAtnControl = 0x020002;
constexpr std::int32_t kCmdRenControl = 0x020003;
constexpr std::int32_t kCmdPassControl = 0x020004;
// With kCmdPassControl, this command takes a 4-byte argument in Docmd; the ATN and REN controls
// take 2 bytes. A length that differs is answered with a parameter error.
constexpr std::int32_t kCmdBusAddress = 0x02000A;
enum BusStatus : std::uint32_t {
  kRemote = 1,
  kSrq = 2,
  kNdac = 3,
  kSystemController = 4,
  kControllerInCharge = 5,
  kTalker = 6,
  kListener = 7,
  kBusAddress = 8,
};
// GPIB command bytes (sent with ATN) that the bench acts on.
constexpr unsigned char kGtl = 0x01, kSdc = 0x04, kDcl = 0x14, kUnl = 0x3F;
// A listen command byte is this base plus the address, so 0x24 addresses device 4 to listen. The
// value 31 above the base is 0x3F, which is UNL and not an address, hence the strict comparison
// with kUnl in Docmd.
constexpr unsigned char kListenBase = 0x20;  // listen addresses up to UNL

// A read waits on the bus in slices this long, so that an abort ends it soon.
constexpr double kReadSlice = 0.02;

// Opens a TCP listener on loopback. Port 0 lets the kernel choose a free port, so the number
// actually bound is read back with getsockname and returned through bound. On failure the result
// is -1, error holds the text and no descriptor stays open.
int Listen(int port, int& bound, std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  // Lets a restarted gateway bind its fixed port again while connections of the earlier run are
  // still in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // The text is built before close, because close may change errno.
    error = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  bound = ntohs(a.sin_port);
  return fd;
}

// A UDP socket on 127.0.0.1:port.
int BindUdp(int port, std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  // One test covers a failed socket call and a failed bind, so the descriptor is closed only if
  // there is one.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    error = "127.0.0.1:" + std::to_string(port) + " (UDP): " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Reads records from a stream until the peer goes, the stream breaks, stop is set or
// handle returns false.
template <typename Handle>
void ServeRecords(int fd, const std::atomic<bool>& stop, Handle&& handle) {
  // The reader keeps a partial record between reads, so a record may arrive in several pieces and
  // one read may bring several records. All complete records are handled, in order, before the
  // next read.
  v::RecordReader reader;
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms limit bounds how long an idle connection takes to see stop. While handle runs
    // nothing more is read from this stream, which is why a call in progress is aborted over a
    // separate connection.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[8192];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    reader.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    while (auto record = reader.Next()) {
      if (!handle(*record)) return;
    }
    if (reader.Broken()) return;
  }
}

// The first word of a call's arguments: the link of most procedures.
std::int32_t FirstWord(std::string_view args) {
  // Arguments shorter than a word give 0, the value callLid also has when no call is in progress.
  std::uint32_t w = 0;
  return v::DecodeWord(args, w) ? static_cast<std::int32_t>(w) : 0;
}

// A call's arguments decoded as the procedure's own, and nothing else: a body that is
// short, malformed or longer than they are is GARBAGE_ARGS.
template <typename Parms>
bool Exactly(std::string_view args, Parms& p) {
  // Decoding alone would accept bytes left over behind the last field. Encoding the decoded
  // structure again gives the length it should have had: arguments that need 20 bytes but come as
  // 24 decode, yet 20 != 24 and they are refused.
  return v::Decode(args, p) && v::Encode(p).size() == args.size();
}
bool ExactlyWord(std::string_view args, std::uint32_t& w) {
  return args.size() == 4 && v::DecodeWord(args, w);
}

// The address in a link's name: "gpib0,4" -> 4; "gpib0" -> -1; anything else -> -2.
int PadOf(std::string_view device, std::string_view interfaceName) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
  };
  // Without a comma the position is npos, and substr(0, npos) is the whole name, so the interface
  // name is compared the same way in both forms. Case does not matter: "GPIB0,4" names the same
  // device as "gpib0,4".
  const auto comma = device.find(',');
  if (lower(device.substr(0, comma)) != lower(interfaceName)) return -2;
  if (comma == std::string_view::npos) return -1;
  const std::string_view n = device.substr(comma + 1);
  int pad = 0;
  const auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), pad);
  // The number must fill the rest of the name and be a valid primary address. For "gpib0,4,5"
  // parsing stops at the second comma, short of the end, so the result is -2; "gpib0," has no
  // digits and fails as well.
  if (ec != std::errc() || p != n.data() + n.size() || !bus::ValidPad(pad)) return -2;
  return pad;
}

}  // namespace

// The mutex is held by reference, since others share the bus. It must outlive the gateway, whose
// threads take it around their bus calls.
Vxi11Gateway::Vxi11Gateway(bus::Bus& bus, std::mutex& busMutex, GatewayOptions options)
    : bus_(bus), busMutex_(busMutex), options_(std::move(options)) {}

Vxi11Gateway::~Vxi11Gateway() {
  Stop();
}

// Faults are kept in the order they were added. Handle fires the first one that matches a call and
// removes it, so a fault that should strike twice has to be added twice.
void Vxi11Gateway::AddFault(AdapterFault fault) {
  std::lock_guard lock(faultMutex_);
  faults_.push_back(std::move(fault));
}

// The callback is called from several threads, and in places with connMutex_ held. It must cope
// with concurrent calls and must not call back into methods that take that mutex, such as
// OpenLinks, or it would deadlock.
void Vxi11Gateway::Log(std::string_view text) {
  if (options_.log) options_.log(text);
}

// A send may take only part of the record, so the loop goes on with what is left. MSG_NOSIGNAL
// turns a write to a closed connection into an error return instead of a SIGPIPE that would end
// the process.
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

// Opens all sockets before any thread starts, so once this returns true a client can connect at
// once and wait in the backlog. Port 0 asks for a free port. On failure every socket opened here
// is closed again and no thread runs.
bool Vxi11Gateway::Start(int corePort, int portmapPort, std::string& error) {
  coreListen_ = Listen(corePort, corePort_, error);
  if (coreListen_ < 0) return false;
  abortListen_ = Listen(0, abortPort_, error);
  // The portmapper answers on TCP and UDP at one port number: a free one is tried again
  // while its UDP twin is taken.
  for (int tries = 0; abortListen_ >= 0 && tries < 20 && portmapUdp_ < 0; ++tries) {
    portmapListen_ = Listen(portmapPort, portmapPort_, error);
    if (portmapListen_ < 0) break;
    portmapUdp_ = BindUdp(portmapPort_, error);
    // With port 0 the kernel may hand out a TCP port, say 40001, whose UDP twin is in use. The TCP
    // socket is then given back and another port is tried, up to 20 times. A port the caller fixed
    // gets one try, since the outcome would be for that same number.
    if (portmapUdp_ < 0) {
      ::close(portmapListen_);
      portmapListen_ = -1;
      if (portmapPort != 0) break;
    }
  }
  // portmapUdp_ is the last socket to be opened, so a negative value here stands for any failure
  // after the core listener, including that of the abort listener, for which the loop above did
  // not run at all.
  if (portmapUdp_ < 0) {
    for (int* fd : {&coreListen_, &abortListen_, &portmapListen_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    return false;
  }
  // Must be cleared before the threads start, because each of their loops ends as soon as it sees
  // the flag. It may still be set from an earlier Stop.
  stop_ = false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  srqThread_ = std::thread([this] { SrqLoop(); });
  udpThread_ = std::thread([this] { ServeUdp(); });
  return true;
}

// Makes one SET or UNSET call to an external portmapper as a client, naming the core channel's
// port. It is true only if the reply is a success whose result word is not zero; a portmapper that
// answers FALSE has refused.
bool Vxi11Gateway::Portmap(int port, std::uint32_t procedure, std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  // Limits each wait for the reply to two seconds. A read that times out returns -1, which ends
  // the loop below without a record, and that counts as a refusal.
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
  // The reader is asked for a record before each read, so reading stops as soon as the reply is
  // complete and does not wait for more.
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
  // SET is refused by a portmapper that already has the program and version at another port, so
  // the old entry is removed first. Its outcome does not matter: usually there is no entry.
  Portmap(port, kUnset, ignored);  // a mapping left by an earlier run
  if (!Portmap(port, kSet, error)) return false;
  // Remembered so that Stop withdraws the mapping from the same portmapper.
  registeredWith_ = port;
  Log("registered with the portmapper on " + std::to_string(port));
  return true;
}

// Can be called more than once, and the destructor calls it too: the mapping is withdrawn only if
// there is one, threads are joined only if joinable, and closed descriptors become -1.
void Vxi11Gateway::Stop() {
  if (registeredWith_ != 0) {
    std::string ignored;
    Portmap(registeredWith_, 2, ignored);
    registeredWith_ = 0;
  }
  {
    // The flag is set under connMutex_ because WaitUntil tests it under that mutex. Otherwise a
    // waiter could test it, miss the change and the notification, and sleep until its own
    // deadline.
    std::lock_guard lock(connMutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // The accept thread has to end before the connections are collected, as it is the one that adds
  // to the list.
  for (auto* t : {&acceptThread_, &srqThread_, &udpThread_}) {
    if (t->joinable()) t->join();
  }
  std::list<Connection> gone;
  {
    std::lock_guard lock(connMutex_);
    // Splicing moves the list nodes without copying them, so the Connection references that the
    // connection threads hold stay valid while they finish.
    gone.splice(gone.end(), connections_);
  }
  for (auto& c : gone) {
    // Joined without connMutex_, because Serve takes that mutex for its cleanup before its thread
    // ends. Holding it here would deadlock.
    if (c.thread.joinable()) c.thread.join();
  }
  for (int* fd : {&coreListen_, &portmapListen_, &abortListen_, &portmapUdp_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

int Vxi11Gateway::OpenLinks() {
  std::lock_guard lock(connMutex_);
  int n = 0;
  for (auto& c : connections_) {
    // A finished connection stays in the list until the accept loop or Stop reaps it, so it is
    // passed over.
    if (!c.done) n += static_cast<int>(c.links.size());
  }
  return n;
}

// Waits on the three listeners at once. The index in p decides what a new connection speaks: 0 is
// the core channel, 1 the portmapper and 2 the abort channel. Each connection gets its own thread,
// so a call that blocks holds up only its own client.
void Vxi11Gateway::AcceptLoop() {
  while (!stop_) {
    pollfd p[3] = {
        {coreListen_, POLLIN, 0}, {portmapListen_, POLLIN, 0}, {abortListen_, POLLIN, 0}};
    if (::poll(p, 3, 100) <= 0) continue;
    for (int i = 0; i < 3; ++i) {
      if (!(p[i].revents & POLLIN)) continue;
      const int fd = ::accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(connMutex_);
      // Connections that ended are reaped here.
      for (auto it = connections_.begin(); it != connections_.end();) {
        // Joining under connMutex_ cannot deadlock, since a thread sets done only when it no
        // longer needs that mutex. Reaping happens when a new connection is accepted, so ended
        // ones may stay in the list for a while.
        if (it->done && it->thread.joinable()) {
          it->thread.join();
          it = connections_.erase(it);
        } else {
          ++it;
        }
      }
      // The thread gets a reference to this element, so the container must keep elements in place
      // as others come and go, which std::list does.
      Connection& c = connections_.emplace_back();
      c.fd = fd;
      if (i == 0) {
        c.thread = std::thread([this, &c] { Serve(c); });
      } else {
        c.thread = std::thread([this, &c, i] {
          if (i == 1) {
            ServePortmap(c.fd);
          } else {
            ServeAbort(c.fd);
          }
          c.done = true;
        });
      }
    }
  }
}

// Builds the answer for both transports; the caller adds record marking for TCP and none for UDP.
// It runs on several threads at once, so the table is a local one: versions 2 to 4 on two
// protocols make six entries, and the core channel is the seventh. No value means that nothing is
// sent.
std::optional<std::string> Vxi11Gateway::PortmapReply(std::string_view message) {
  if (silent_) return std::nullopt;
  const std::uint32_t pm = static_cast<std::uint32_t>(portmapPort_);
  std::vector<rpc::Mapping> table;
  for (std::uint32_t version = rpc::kPortmapLow; version <= rpc::kPortmapHigh; ++version) {
    for (std::uint32_t protocol : {rpc::kTcp, rpc::kUdp}) {
      table.push_back({rpc::kPortmapper, version, protocol, pm, "superuser"});
    }
  }
  table.push_back({v::kCoreProgram, v::kVersion, rpc::kTcp, static_cast<std::uint32_t>(corePort_),
                   "hfcal-bench"});
  return rpc::Answer(
      message, {{rpc::kPortmapper, rpc::kPortmapLow, rpc::kPortmapHigh}},
      [&](const rpc::Call& call, std::string& results) {
        const Accept a = rpc::ServePortmap(call, table, results, std::time(nullptr));
        std::uint32_t port = 0;
        // Only a version 2 GETPORT leaves a single port number in the results. It is decoded again
        // here just for the log; the reply is already complete.
        if (call.version == 2 && call.procedure == v::kPortmapGetPort && a == Accept::Success &&
            v::DecodeWord(results, port)) {
          v::PortMapping m;
          v::Decode(call.args, m);
          Log("portmap getport " + std::to_string(m.program) + " -> " + std::to_string(port));
        } else {
          Log("portmap v" + std::to_string(call.version) + " procedure " +
              std::to_string(call.procedure));
        }
        return a;
      });
}

void Vxi11Gateway::ServePortmap(int fd) {
  ServeRecords(fd, stop_, [&](const std::string& record) {
    if (auto reply = PortmapReply(record)) Send(fd, v::FrameRecord(*reply));
    return true;
  });
  ::close(fd);
}

void Vxi11Gateway::ServeUdp() {
  while (!stop_) {
    pollfd p{portmapUdp_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[9000];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // With MSG_TRUNC the return value is the datagram's real length even if it did not fit. A
    // 10000-byte datagram gives 10000, more than the 9000 of the buffer, and is dropped below
    // rather than read as a call cut short.
    const ssize_t n = ::recvfrom(portmapUdp_, buf, sizeof buf, MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &len);
    // A datagram larger than any portmapper call is no call.
    if (n <= 0 || static_cast<std::size_t>(n) > sizeof buf) continue;
    if (auto reply = PortmapReply(std::string_view(buf, static_cast<std::size_t>(n)))) {
      ::sendto(portmapUdp_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from),
               len);
    }
  }
}

// Runs on its own connection and thread while the core connection is busy with the call to be
// aborted. It searches all connections for the link, marks the call and wakes the waiters; the
// thread that runs the call sees the mark and sends the reply itself.
void Vxi11Gateway::ServeAbort(int fd) {
  ServeRecords(fd, stop_, [&](const std::string& record) {
    if (silent_) return true;
    auto reply = rpc::Answer(
        record, {{v::kAbortProgram, v::kVersion, v::kVersion}},
        [&](const rpc::Call& call, std::string& results) {
          if (call.procedure != v::kDeviceAbort) return Accept::ProcedureUnavailable;
          std::uint32_t lid = 0;
          if (!ExactlyWord(call.args, lid)) return Accept::GarbageArguments;
          std::int32_t error = v::kInvalidLink;
          {
            std::lock_guard lock(connMutex_);
            for (auto& c : connections_) {
              if (c.done || !c.links.count(static_cast<std::int32_t>(lid))) continue;
              error = v::kNoError;
              // The mark is set only while a call on this very link is in progress. Aborting an
              // idle link still succeeds but leaves no mark that could hit a later call.
              if (c.callLid == static_cast<std::int32_t>(lid)) c.aborted = true;
            }
          }
          changed_.notify_all();
          Log("abort device_abort lid=" + std::to_string(lid) + " -> " + std::to_string(error));
          results = v::EncodeWord(static_cast<std::uint32_t>(error));
          return Accept::Success;
        });
    if (reply) Send(fd, v::FrameRecord(*reply));
    return true;
  });
  ::close(fd);
}

// Serves one core connection to its end. However it ends, its interrupt channel is closed and its
// links and locks are released, so a client that vanishes does not keep a device locked for
// others.
void Vxi11Gateway::Serve(Connection& c) {
  ServeRecords(c.fd, stop_, [&](const std::string& record) { return Handle(c, record); });
  ::close(c.fd);
  {
    std::lock_guard lock(connMutex_);
    if (c.intrFd >= 0) ::close(c.intrFd);
    c.intrFd = -1;
    if (!c.links.empty()) {
      Log("connection closed with " + std::to_string(c.links.size()) + " links");
    }
    for (const auto& [lid, l] : c.links) ReleaseLocks(lid);
    c.links.clear();
    // Set last and under the mutex, since the accept loop may erase this element once it has seen
    // done and joined the thread.
    c.done = true;
  }
  // Locks may have become free, so calls waiting in AwaitLock have to look again.
  changed_.notify_all();
}

// Waits on changed_ with connMutex_ held by the caller through lock. Whoever changes what ready
// looks at must change it under that mutex and then notify. Ready is tested first, so it wins over
// an abort or a deadline already past. A stop of the gateway is reported as TimedOut.
template <typename Ready>
Vxi11Gateway::WaitEnd Vxi11Gateway::WaitUntil(std::unique_lock<std::mutex>& lock, Connection& c,
                                              Clock::time_point deadline, Ready&& ready) {
  for (;;) {
    if (ready()) return WaitEnd::Ready;
    if (c.aborted) return WaitEnd::Aborted;
    if (stop_ || Clock::now() >= deadline) return WaitEnd::TimedOut;
    changed_.wait_until(lock, deadline);
  }
}

bool Vxi11Gateway::Aborted(Connection& c) {
  std::lock_guard lock(connMutex_);
  return c.aborted;
}

// Holds a call back while a slow fault is in effect, but no longer than its own I/O timeout. With
// 500 ms of slowness left, a timeout of 200 ms gives TimedOut after 200 ms, and one of 1000 ms
// gives Ready after 500 ms.
Vxi11Gateway::WaitEnd Vxi11Gateway::WaitSlow(Connection& c, std::uint32_t ioTimeoutMs) {
  const auto now = Clock::now();
  if (slowUntil_ <= now) return WaitEnd::Ready;
  const auto limit = now + std::chrono::milliseconds(ioTimeoutMs);
  std::unique_lock lock(connMutex_);
  // The condition is never ready, so only the deadline, an abort or a stop ends this wait.
  if (WaitUntil(lock, c, std::min(slowUntil_, limit), [] { return false; }) == WaitEnd::Aborted) {
    return WaitEnd::Aborted;
  }
  return slowUntil_ > limit ? WaitEnd::TimedOut : WaitEnd::Ready;
}

// Checks that no other link holds the device's lock, waiting up to lockTimeoutMs if wait is set.
// If link 3 holds device 4, a write on link 7 without the wait flag gets kDeviceLocked at once.
// Only take records the lock for lid; otherwise nothing is reserved. The interface link uses
// device -1, so its lock is separate from those of the devices.
std::int32_t Vxi11Gateway::AwaitLock(Connection& c, std::int32_t lid, int device, bool wait,
                                     std::uint32_t lockTimeoutMs, bool take) {
  std::unique_lock lock(connMutex_);
  auto mine = [&] {
    const auto it = lockedBy_.find(device);
    return it == lockedBy_.end() || it->second == lid;
  };
  if (!mine()) {
    if (!wait) return v::kDeviceLocked;
    const auto deadline = Clock::now() + std::chrono::milliseconds(lockTimeoutMs);
    switch (WaitUntil(lock, c, deadline, mine)) {
      case WaitEnd::Ready:
        break;
      case WaitEnd::TimedOut:
        return v::kDeviceLocked;
      case WaitEnd::Aborted:
        return v::kAbort;
    }
  }
  if (take) lockedBy_[device] = lid;
  return v::kNoError;
}

// The caller holds connMutex_ and notifies changed_ afterwards, so that waiting calls see the
// freed locks.
void Vxi11Gateway::ReleaseLocks(std::int32_t lid) {
  for (auto it = lockedBy_.begin(); it != lockedBy_.end();) {
    it = it->second == lid ? lockedBy_.erase(it) : std::next(it);
  }
}

// Runs one core channel record: first a matching fault, then the normal answer. True keeps the
// connection open, also when nothing was sent; false closes it.
bool Vxi11Gateway::Handle(Connection& c, const std::string& record) {
  rpc::Call call;
  // Only a readable call to the core program can use up a fault. Anything else goes straight on to
  // rpc::Answer, which reads the record again and forms the proper refusal.
  if (rpc::ReadCall(record, call) == rpc::CallHeader::Ok && call.program == v::kCoreProgram) {
    // The text faults are matched against.
    std::string text = v::ProcedureName(call.procedure);
    if (call.procedure == v::kDeviceWrite) {
      v::WriteParms w;
      // A write is matched by the data it carries, any other call by its procedure name. A write
      // whose arguments cannot be decoded keeps the procedure name.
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
          // Returning false ends ServeRecords, and Serve then closes the socket with the call
          // unanswered.
          return false;
        case FaultKind::Silence:
          Log("fault silence");
          silent_ = true;
          break;
        case FaultKind::RpcError:
          Log("fault rpcerror");
          Send(c.fd, v::FrameRecord(rpc::Accepted(call.xid, Accept::SystemError)));
          return true;
        case FaultKind::Garbage: {
          Log("fault garbage");
          // The right xid, then words that are no reply.
          std::string bad = v::EncodeWord(call.xid) + v::EncodeWord(7) + v::EncodeWord(0xdeadbeef);
          Send(c.fd, v::FrameRecord(bad));
          return true;
        }
        case FaultKind::Half:
          // Only armed here; the next read that gets data on any connection is the one cut short.
          half_ = true;
          break;
        case FaultKind::Slow:
          break;
        case FaultKind::Lag:
        case FaultKind::Restart:
          Log("fault " + std::string(*fired == FaultKind::Lag ? "lag" : "restart") +
              ": not a gateway fault, ignored");
          break;
        case FaultKind::Stall:
          // True means that the stall was aborted and the reply has been sent. Otherwise the call
          // goes on and is served below like any other.
          if (Stall(c, call)) return true;
          break;
      }
    }
  }
  // A silent gateway keeps the connection open and goes on reading, but neither carries out the
  // call nor answers it.
  if (silent_) return true;
  auto reply = rpc::Answer(record, {{v::kCoreProgram, v::kVersion, v::kVersion}},
                           [&](const rpc::Call& call, std::string& results) {
                             const Accept a = Dispatch(c, call, results);
                             // Clears the record of the call under the mutex, so that an abort
                             // arriving after the procedure has finished finds no call in progress
                             // and cannot carry over into the next one.
                             std::lock_guard lock(connMutex_);
                             c.callLid = 0;
                             c.aborted = false;
                             return a;
                           });
  // Tested again because a fault on another connection may have silenced the gateway while this
  // call was running.
  if (reply && !silent_) Send(c.fd, v::FrameRecord(*reply));
  return true;
}

// Holds the call for up to 30 seconds as if the instrument hung. An abort ends it with an error
// reply and true. If the time runs out or the gateway stops, it returns false with nothing sent.
bool Vxi11Gateway::Stall(Connection& c, const rpc::Call& call) {
  Log("fault stall");
  const std::int32_t lid = FirstWord(call.args);
  {
    std::unique_lock lock(connMutex_);
    // Recorded before waiting, since ServeAbort marks only a connection whose callLid is the link
    // to be aborted.
    c.callLid = lid;
    c.aborted = false;
    const bool aborted = WaitUntil(lock, c, Clock::now() + std::chrono::seconds(30),
                                   [] { return false; }) == WaitEnd::Aborted;
    c.callLid = 0;
    c.aborted = false;
    if (!aborted) return false;
  }
  Log("stalled call aborted");
  // The procedure's reply with error 23 and nothing else.
  std::string results;
  switch (call.procedure) {
    case v::kDeviceRead: {
      v::ReadResp r;
      r.error = v::kAbort;
      results = v::Encode(r);
      break;
    }
    case v::kDeviceWrite:
    case v::kDeviceReadStb:
    case v::kDeviceDocmd:
      // The second word is the count written, the status byte or, for docmd, the length of its
      // data, where zero stands for empty data in XDR.
      results = v::EncodeWord(v::kAbort) + v::EncodeWord(0);
      break;
    default:
      results = v::EncodeWord(v::kAbort);
      break;
  }
  Send(c.fd, v::FrameRecord(rpc::Accepted(call.xid, Accept::Success, results)));
  return true;
}

// Carries out one core procedure. Accept tells only whether the call itself was understood; a
// failure of the operation travels as an error code inside results with Accept::Success. The
// connection, bus and interface mutexes are taken one at a time, so no order between them needs to
// be kept, and connMutex_ is not held during bus operations.
Accept Vxi11Gateway::Dispatch(Connection& c, const rpc::Call& call, std::string& results) {
  const std::string& args = call.args;
  auto link = [&](std::int32_t lid, LinkState& out) {
    std::lock_guard lock(connMutex_);
    auto it = c.links.find(lid);
    if (it == c.links.end()) return false;
    // A copy, so that it can be used after the mutex is released. Changes to a link have to be
    // made in c.links, not in the copy.
    out = it->second;
    return true;
  };
  // A device link's state, or why the call cannot use lid (the interface link cannot
  // write, read or be polled).
  auto deviceLink = [&](std::int32_t lid, LinkState& out) -> std::int32_t {
    if (!link(lid, out)) return v::kInvalidLink;
    return out.pad < 0 ? v::kOperationNotSupported : v::kNoError;
  };
  // The call in progress on a link, for device_abort.
  auto begin = [&](std::int32_t lid) {
    std::lock_guard lock(connMutex_);
    c.callLid = lid;
    c.aborted = false;
  };
  auto error = [&](std::int32_t code) {
    results = v::EncodeWord(static_cast<std::uint32_t>(code));
    return Accept::Success;
  };
  auto reply = [&](const auto& message) {
    results = v::Encode(message);
    return Accept::Success;
  };
  // These two procedures carry no link in their first word, so nothing is recorded for them here.
  if (call.procedure != v::kCreateLink && call.procedure != v::kCreateIntrChan) {
    begin(FirstWord(args));
  }
  switch (call.procedure) {
    case v::kCreateLink: {
      v::CreateLinkParms p;
      if (!Exactly(args, p)) return Accept::GarbageArguments;
      v::CreateLinkResp r;
      const int pad = PadOf(p.device, options_.interfaceName);
      Log("rpc create_link " + p.device);
      if (pad == -2) {
        r.error = v::kInvalidAddress;
        return reply(r);
      }
      if (pad >= 0 && options_.linkChecksListener) {
        // A serial poll of 1 ms shows whether a device answers at the address. The interface link
        // has no device behind it and is not polled.
        std::lock_guard lock(busMutex_);
        if (bus_.SerialPoll(pad, Within(0.001)).outcome != Outcome::Ok)
          r.error = v::kDeviceNotAccessible;
      }
      if (r.error != v::kNoError) return reply(r);
      // Locks are recorded by link number alone across all connections, so a number must not be
      // used by two links at a time.
      r.lid = nextLid_++;
      r.abortPort = static_cast<std::uint32_t>(abortPort_);
      r.maxRecvSize = options_.maxRecvSize;
      {
        std::lock_guard lock(connMutex_);
        c.links[r.lid].pad = pad;
      }
      if (p.lockDevice) {
        // The new link becomes the call in progress, so that the wait for the lock can be aborted.
        // It has to be in c.links before that, because ServeAbort looks there first.
        begin(r.lid);
        r.error = AwaitLock(c, r.lid, pad, true, p.lockTimeout, true);
        if (r.error != v::kNoError) {
          std::lock_guard lock(connMutex_);
          // Without its lock the link is not created: it is taken out again and the reply carries
          // link 0 with the error.
          c.links.erase(r.lid);
          r.lid = 0;
        }
      }
      return reply(r);
    }
    case v::kDestroyLink: {
      std::uint32_t lid = 0;
      if (!ExactlyWord(args, lid)) return Accept::GarbageArguments;
      {
        std::lock_guard lock(connMutex_);
        Log("rpc destroy_link " + std::to_string(lid));
        if (!c.links.erase(static_cast<std::int32_t>(lid))) return error(v::kInvalidLink);
        ReleaseLocks(static_cast<std::int32_t>(lid));
      }
      // Sent after the mutex is released; a call waiting for one of this link's locks can now go
      // on.
      changed_.notify_all();
      return error(v::kNoError);
    }
    case v::kDeviceWrite: {
      v::WriteParms p;
      if (!Exactly(args, p)) return Accept::GarbageArguments;
      v::WriteResp r;
      LinkState l;
      if ((r.error = deviceLink(p.lid, l)) != v::kNoError) return reply(r);
      // More than create_link said it takes in one call: refused, nothing written.
      if (p.data.size() > options_.maxRecvSize) {
        Log("rpc device_write lid=" + std::to_string(p.lid) +
            " len=" + std::to_string(p.data.size()) + " above maxRecvSize -> 5");
        r.error = v::kParameterError;
        return reply(r);
      }
      // take is false: the write only waits for another link's lock to go, it does not acquire
      // one.
      r.error = AwaitLock(c, p.lid, l.pad, p.flags & v::kFlagWaitLock, p.lockTimeout, false);
      if (r.error != v::kNoError) return reply(r);
      Log("data " + Printable(p.data));
      std::string message = l.pending + p.data;
      // Without the END flag the instrument gets nothing yet. The data is kept with the link and
      // sent with the piece that has the flag, so "VOL" and then "T 1" with END reach the bus as
      // one message "VOLT 1". The size reported is that of this call's piece.
      if (!(p.flags & v::kFlagEnd)) {
        std::lock_guard lock(connMutex_);
        c.links[p.lid].pending = message;
        r.size = static_cast<std::uint32_t>(p.data.size());
        return reply(r);
      }
      bus::Result w;
      {
        std::lock_guard lock(busMutex_);
        w = bus_.Write(l.pad, message, Within(p.ioTimeout / 1000.0));
      }
      {
        std::lock_guard lock(connMutex_);
        // Cleared whatever the outcome of the write, so that a failed message does not end up in
        // front of the next one.
        c.links[p.lid].pending.clear();
      }
      if (w.outcome == Outcome::Timeout) {
        r.error = v::kIoTimeout;
      } else if (w.outcome != Outcome::Ok) {
        r.error = v::kIoError;  // no listener, or the bus failed
      } else {
        r.size = static_cast<std::uint32_t>(p.data.size());
      }
      return reply(r);
    }
    case v::kDeviceRead: {
      v::ReadParms p;
      if (!Exactly(args, p)) return Accept::GarbageArguments;
      v::ReadResp r;
      LinkState l;
      if ((r.error = deviceLink(p.lid, l)) != v::kNoError) return reply(r);
      r.error = AwaitLock(c, p.lid, l.pad, p.flags & v::kFlagWaitLock, p.lockTimeout, false);
      if (r.error != v::kNoError) return reply(r);
      const bool termChar = p.flags & v::kFlagTermCharSet;
      Log("rpc device_read lid=" + std::to_string(p.lid) +
          " size=" + std::to_string(p.requestSize) + " io_ms=" + std::to_string(p.ioTimeout) +
          (termChar ? " term=" + std::to_string(p.termChar & 0xff) : std::string()));
      switch (WaitSlow(c, p.ioTimeout)) {
        case WaitEnd::Ready:
          break;
        case WaitEnd::TimedOut:
          r.error = v::kIoTimeout;
          return reply(r);
        case WaitEnd::Aborted:
          r.error = v::kAbort;
          return reply(r);
      }
      const auto deadline = Clock::now() + std::chrono::milliseconds(p.ioTimeout);
      bool end = false, atChar = false, aborted = false;
      // Stops at the end of the message, the terminating character or the requested count. A count
      // of 0 skips the loop and is answered at once with the request count reason.
      while (!end && !atChar && r.data.size() < p.requestSize) {
        if ((aborted = Aborted(c))) break;
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0) break;
        bus::Result got;
        {
          // Held for one slice only, so other links and the SRQ loop can use the bus during a long
          // read.
          std::lock_guard lock(busMutex_);
          // With a terminating character the bus hands over one byte at a time, so the
          // bytes behind it stay with the instrument for the next read.
          got = bus_.Read(l.pad, termChar ? 1 : p.requestSize - r.data.size(),
                          Within(std::min(left, kReadSlice)));
        }
        // Only this slice of at most 20 ms has run out. The call's own deadline is checked at the
        // top of the loop.
        if (got.outcome == Outcome::Timeout) continue;
        // A success that brings neither data nor the end would make no progress, so it ends the
        // loop like a bus failure.
        if (got.outcome != Outcome::Ok || (got.data.empty() && !got.end)) break;
        r.data += got.data;
        end = got.end;
        atChar = termChar && !got.data.empty() &&
                 static_cast<unsigned char>(got.data.back()) == (p.termChar & 0xff);
      }
      if (half_ && !r.data.empty()) {
        half_ = false;
        Log("fault half");
        // Rounds up, so at least one byte remains: 5 bytes become 3, and 1 stays 1. The rest has
        // already been taken from the instrument and is lost to the next read.
        r.data.resize((r.data.size() + 1) / 2);
        r.error = v::kIoTimeout;
        return reply(r);
      }
      // Several reasons can hold together: if 10 bytes are asked for and the tenth carries the
      // end, both END and the request count are reported.
      if (end) r.reason |= v::kReasonEnd;
      if (atChar) r.reason |= v::kReasonTermChar;
      if (r.data.size() >= p.requestSize) r.reason |= v::kReasonRequestCount;
      if (aborted) {
        r.error = v::kAbort;
      } else if (r.reason == 0) {
        // No reason means that the loop ended early. Data read up to then is still in the reply,
        // beside the error.
        r.error = v::kIoTimeout;
      }
      return reply(r);
    }
    case v::kDeviceReadStb: {
      v::GenericParms p;
      if (!Exactly(args, p)) return Accept::GarbageArguments;
      v::ReadStbResp r;
      LinkState l;
      if ((r.error = deviceLink(p.lid, l)) == v::kNoError) {
        r.error = AwaitLock(c, p.lid, l.pad, p.flags & v::kFlagWaitLock, p.lockTimeout, false);
      }
      if (r.error == v::kNoError) {
        bus::Result s;
        {
          std::lock_guard lock(busMutex_);
          // The poll gets the call's timeout, but 30 ms at most: 10 ms stays 10 ms, while 5000 ms
          // becomes 30 ms.
          s = bus_.SerialPoll(l.pad, Within(std::min(p.ioTimeout / 1000.0, 0.03)));
        }
        if (s.outcome == Outcome::Ok) {
          r.stb = s.status;
        } else {
          r.error = s.outcome == Outcome::Timeout ? v::kIoTimeout : v::kIoError;
        }
      }
      Log("rpc device_readstb lid=" + std::to_string(p.lid) + " -> " + std::to_string(r.error) +
          " stb=" + std::to_string(r.stb));
      return reply(r);
    }
    case v::kDeviceClear:
    case v::kDeviceLocal:
    case v::kDeviceRemote:
    case v::kDeviceTrigger: {
      v::GenericParms p;
      if (!Exactly(args, p)) return Accept::GarbageArguments;
      LinkState l;
      // Uses link and not deviceLink, because these procedures also work on the interface link.
      if (!link(p.lid, l)) return error(v::kInvalidLink);
      Log(std::string("rpc ") + v::ProcedureName(call.procedure) + " lid=" + std::to_string(p.lid));
      const std::int32_t locked =
          AwaitLock(c, p.lid, l.pad, p.flags & v::kFlagWaitLock, p.lockTimeout, false);
      if (locked != v::kNoError) return error(locked);
      // A trigger (the group execute trigger, to the device or to the bus's listeners)
      // and remote have nothing to change on the bench.
      if (call.procedure == v::kDeviceTrigger || call.procedure == v::kDeviceRemote) {
        return error(v::kNoError);
      }
      if (call.procedure == v::kDeviceClear) {
        {
          std::lock_guard lock(connMutex_);
          // A clear also discards the pieces of a message that was still waiting for its END.
          c.links[p.lid].pending.clear();
        }
        std::lock_guard lock(busMutex_);
        if (l.pad < 0) {
          // On the interface link a clear means the whole bus, not one device.
          bus_.InterfaceClear(Within(1.0));
        } else {
          bus_.DeviceClear(l.pad, Within(1.0));
        }
      } else if (l.pad >= 0) {
        std::lock_guard lock(busMutex_);
        bus_.GoToLocal(l.pad, Within(1.0));
      }
      return error(v::kNoError);
    }
    case v::kDeviceLock: {
      v::LockParms p;
      if (!Exactly(args, p)) return Accept::GarbageArguments;
      const std::int32_t lid = p.lid;
      const std::uint32_t flags = p.flags, lockTimeout = p.lockTimeout;
      LinkState l;
      if (!link(lid, l)) return error(v::kInvalidLink);
      const std::int32_t e = AwaitLock(c, lid, l.pad, flags & v::kFlagWaitLock, lockTimeout, true);
      Log("rpc device_lock lid=" + std::to_string(lid) + " -> " + std::to_string(e));
      return error(e);
    }
    case v::kDeviceUnlock: {
      std::uint32_t word = 0;
      if (!ExactlyWord(args, word)) return Accept::GarbageArguments;
      const auto lid = static_cast<std::int32_t>(word);
      std::int32_t e = v::kInvalidLink;
      {
        std::lock_guard lock(connMutex_);
        const auto it = c.links.find(lid);
        if (it != c.links.end()) {
          const auto held = lockedBy_.find(it->second.pad);
          // Only the link that took the lock can give it back; another link on the same device
          // gets kNoLockHeld and the lock stays.
          e = held != lockedBy_.end() && held->second == lid ? v::kNoError : v::kNoLockHeld;
          if (e == v::kNoError) lockedBy_.erase(held);
        }
      }
      changed_.notify_all();
      Log("rpc device_unlock lid=" + std::to_string(lid) + " -> " + std::to_string(e));
      return error(e);
    }
    case v::kDeviceEnableSrq: {
      v::EnableSrqParms p;
      if (!Exactly(args, p)) return Accept::GarbageArguments;
      std::lock_guard lock(connMutex_);
      auto it = c.links.find(p.lid);
      if (it == c.links.end()) return error(v::kInvalidLink);
      it->second.srq = p.enable;
      // The client's own bytes, sent back with every service request interrupt so that it can tell
      // which link is meant.
      it->second.handle = p.handle;
      Log("rpc device_enable_srq lid=" + std::to_string(p.lid) + " " + (p.enable ? "on" : "off"));
      return error(v::kNoError);
    }
    case v::kDeviceDocmd: {
      v::DocmdParms p;
      if (!Exactly(args, p)) return Accept::GarbageArguments;
      v::DocmdResp r;
      LinkState l;
      Log("rpc device_docmd cmd=" + std::to_string(p.cmd));
      if (!link(p.lid, l)) {
        r.error = v::kInvalidLink;
      } else if (!options_.docmd || l.pad >= 0) {
        r.error = v::kOperationNotSupported;
      } else if ((r.error = AwaitLock(c, p.lid, l.pad, p.flags & v::kFlagWaitLock, p.lockTimeout,
                                      false)) == v::kNoError) {
        // Docmd sets the error through the reference; on an error its data is empty.
        r.dataOut = Docmd(p, r.error);
      }
      return reply(r);
    }
    case v::kCreateIntrChan: {
      v::RemoteFunc f;
      if (!Exactly(args, f)) return Accept::GarbageArguments;
      Log("rpc create_intr_chan port=" + std::to_string(f.hostPort));
      if (!options_.interruptChannel) return error(v::kOperationNotSupported);
      // Family 0 is TCP in VXI-11, the only transport this channel uses.
      if (f.progFamily != 0) return error(v::kOperationNotSupported);
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      // hostAddr is a plain number in host order after decoding, so it is turned into network
      // order here.
      a.sin_addr.s_addr = htonl(f.hostAddr);
      a.sin_port = htons(static_cast<std::uint16_t>(f.hostPort));
      // Connecting can block, so it is done before connMutex_ is taken. Whether a channel already
      // exists is therefore checked afterwards, and the new socket is closed if so.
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
      if (!args.empty()) return Accept::GarbageArguments;  // it takes none
      std::lock_guard lock(connMutex_);
      Log("rpc destroy_intr_chan");
      if (c.intrFd < 0) return error(v::kChannelNotEstablished);
      ::close(c.intrFd);
      c.intrFd = -1;
      return error(v::kNoError);
    }
    default:
      return Accept::ProcedureUnavailable;
  }
}

// Runs an interface command against the model in interface_ and, where devices are affected,
// against the bus. A break out of the switch means a malformed argument and gives the parameter
// error at the end; the other paths return directly.
std::string Vxi11Gateway::Docmd(const v::DocmdParms& p, std::int32_t& error) {
  // A 16- or 32-bit argument, in network order or the other way round as the call says.
  auto argument = [&](std::size_t size, std::uint32_t& value) {
    if (p.dataIn.size() != size) return false;
    value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const auto byte = static_cast<unsigned char>(p.dataIn[p.networkOrder ? i : size - 1 - i]);
      // Shifts in the most significant byte first. The bytes 01 02 give 0x0102 in network order
      // and 0x0201 in the other order.
      value = value << 8 | byte;
    }
    return true;
  };
  auto short16 = [&](std::uint32_t value) {
    std::string out(2, '\0');
    // The mirror of argument: 1 becomes 00 01 in network order and 01 00 otherwise.
    out[p.networkOrder ? 0 : 1] = static_cast<char>(value >> 8);
    out[p.networkOrder ? 1 : 0] = static_cast<char>(value);
    return out;
  };
  auto eachPad = [&](std::uint32_t pads, auto&& f) {
    // Takes busMutex_ for the whole round, so f must not take it again and other bus users wait
    // until all chosen devices are done.
    std::lock_guard lock(busMutex_);
    for (int pad = bus::kFirstPad; pad <= bus::kLastPad; ++pad) {
      if (pads >> pad & 1) f(pad);
    }
  };
  // One bit for each address from 0 to the last, the same layout as the set of listeners.
  constexpr std::uint32_t kAllPads = (1u << (bus::kLastPad + 1)) - 1;
  std::uint32_t value = 0;
  error = v::kNoError;
  switch (p.cmd) {
    case v::kCmdSendCommand: {
      // The command bytes go out with ATN; the bench acts on the addressing and on the
      // clears and go-to-local of its devices.
      std::uint32_t clear = 0, local = 0;
      {
        std::lock_guard lock(interfaceMutex_);
        for (const char ch : p.dataIn) {
          // Drops the top bit, since bus commands have seven.
          const auto b = static_cast<unsigned char>(ch & 0x7f);
          if (b == kUnl) {
            interface_.listeners = 0;
          } else if (b >= kListenBase && b < kUnl) {
            interface_.listeners |= 1u << (b - kListenBase);
          } else if (b == kSdc) {
            // Uses the listeners addressed at this point in the sequence. The bytes 3F 24 04 3F
            // clear device 4 although the last one unaddresses it again.
            clear |= interface_.listeners;
          } else if (b == kDcl) {
            clear = kAllPads;
          } else if (b == kGtl) {
            local |= interface_.listeners;
          }
        }
      }
      // The bus is used only after interfaceMutex_ is released, with the sets gathered above.
      // Clears go out before go-to-local, whatever their order in the data.
      eachPad(clear, [&](int pad) { bus_.DeviceClear(pad, Within(1.0)); });
      eachPad(local, [&](int pad) { bus_.GoToLocal(pad, Within(1.0)); });
      return p.dataIn;
    }
    case v::kCmdBusStatus: {
      if (!argument(2, value)) break;
      bool srq = false;
      if (value == kSrq) {
        std::lock_guard lock(busMutex_);
        // A wait of a microsecond serves to sample the SRQ line. It is done before interfaceMutex_
        // is taken, so the two mutexes are not held together.
        srq = bus_.WaitSrq(Within(1e-6)).outcome == Outcome::Ok;
      }
      std::lock_guard lock(interfaceMutex_);
      const std::uint32_t self = 1u << interface_.address;
      switch (value) {
        case kRemote:
          return short16(interface_.ren);
        case kSrq:
          return short16(srq);
        // The interface's own address does not count: with listeners 0 and 4 and own address 0,
        // the answer is 1 because of device 4.
        case kNdac:
          // A device addressed to listen holds NDAC while it waits for the next byte.
          return short16((interface_.listeners & ~self) != 0);
        case kSystemController:
        case kControllerInCharge:
          return short16(1);
        case kTalker:
          return short16(0);
        case kListener:
          return short16((interface_.listeners & self) != 0);
        case kBusAddress:
          return short16(static_cast<std::uint32_t>(interface_.address));
        default:
          error = v::kParameterError;
          return {};
      }
    }
    case kCmdAtnControl:
    case kCmdRenControl: {
      if (!argument(2, value)) break;
      bool toLocal = false;
      {
        std::lock_guard lock(interfaceMutex_);
        if (p.cmd == kCmdAtnControl) {
          interface_.atn = value != 0;
        } else {
          // Only a change from on to off sends devices to local; letting go of REN that is already
          // off does nothing. The old state has to be read before it is overwritten.
          toLocal = interface_.ren && value == 0;
          interface_.ren = value != 0;
        }
      }
      // REN let go puts every device back into local operation.
      if (toLocal) eachPad(kAllPads, [&](int pad) { bus_.GoToLocal(pad, Within(1.0)); });
      return p.dataIn;
    }
    case kCmdPassControl:
      if (!argument(4, value)) break;
      // Nobody on the bench can take control.
      error =
          bus::ValidPad(static_cast<int>(value)) ? v::kOperationNotSupported : v::kParameterError;
      return {};
    case kCmdBusAddress: {
      if (!argument(4, value) || !bus::ValidPad(static_cast<int>(value))) break;
      std::lock_guard lock(interfaceMutex_);
      interface_.address = static_cast<int>(value);
      return p.dataIn;
    }
    case v::kCmdIfc: {
      {
        std::lock_guard lock(interfaceMutex_);
        // Interface clear also unaddresses the listeners, so the model follows.
        interface_.listeners = 0;
      }
      std::lock_guard lock(busMutex_);
      bus_.InterfaceClear(Within(1.0));
      return {};
    }
    default:
      error = v::kOperationNotSupported;
      return {};
  }
  // Reached only through break, for an argument of the wrong length or a bus address out of range.
  error = v::kParameterError;
  return {};
}

// Samples the SRQ line about every millisecond and sends an interrupt when it goes from released
// to asserted. A line held for five samples in a row gives one interrupt; the next needs a release
// first.
void Vxi11Gateway::SrqLoop() {
  bool was = false;
  while (!stop_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool up = false;
    {
      std::lock_guard lock(busMutex_);
      up = bus_.WaitSrq(Within(1e-6)).outcome == Outcome::Ok;
    }
    const bool rose = up && !was;
    // Updated even while the gateway is silent, so an edge that falls in that time is not made up
    // for later.
    was = up;
    if (!rose || silent_) continue;
    std::lock_guard lock(connMutex_);
    for (auto& c : connections_) {
      if (c.done || c.intrFd < 0) continue;
      // SRQ is one line shared by the whole bus, so every link that enabled it is told; the client
      // finds the requesting device by polling.
      for (const auto& [lid, l] : c.links) {
        if (!l.srq) continue;
        Log("intr device_intr_srq " + l.handle);
        // Sent with connMutex_ held, so that the channel cannot be closed in between by its
        // connection's thread. The call is one-way: no reply is read.
        Send(c.intrFd,
             v::FrameRecord(v::EncodeCall(c.intrXid++, v::kInterruptProgram, v::kVersion,
                                          v::kDeviceIntrSrq, v::EncodeSrqHandle(l.handle))));
      }
    }
  }
}

}  // namespace hfcal_bench
