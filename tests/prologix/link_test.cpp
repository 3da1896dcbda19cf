// The adapter links on their own: serial rates and exclusive use of the port, and the
// TCP link's host-name lookup (with a stand-in resolver, so nothing leaves the machine).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "bus/link_stream.hpp"
#include "bus/prologix.hpp"
#include "gpib/config.hpp"

namespace link_test {
namespace {

base::Deadline Soon() {
  return base::Deadline::After(base::SteadyClock(), std::chrono::seconds(2));
}

// A pseudo-terminal standing in for a USB-serial adapter; the test keeps the master.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      if (const char* name = ::ptsname(master_)) slave_ = name;
    }
  }
  ~Pty() {
    if (master_ >= 0) ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool Ok() const { return !slave_.empty(); }
  const std::string& Slave() const { return slave_; }
  int Master() const { return master_; }

  // The rate the port is set to now, read through a descriptor of our own.
  speed_t OutputSpeed() const {
    const int fd = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    const bool ok = fd >= 0 && ::tcgetattr(fd, &t) == 0;
    if (fd >= 0) ::close(fd);
    return ok ? ::cfgetospeed(&t) : B0;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

struct OpenResult {
  bool ok = false;
  std::string error;
  int osError = 0;
};

OpenResult OpenLink(bus::Link& link) {
  OpenResult r;
  r.ok = link.Open(Soon(), r.error, r.osError);
  return r;
}

TEST(SerialBaudRate, AddressAcceptsExactlyTheRatesThePortCanBeOpenedAt) {
  const struct {
    std::string value;
    bool ok;
  } cases[] = {
      {"300", true},     {"9600", true},     {"115200", true}, {"921600", true},
      {"4000000", true}, {"0", false},       {"299", false},   {"14400", false},
      {"9601", false},   {"4000001", false}, {"-9600", false}, {"fast", false},
      {"", false},       {"9600 ", false},   {"96OO", false},  {"99999999999", false},
  };
  for (const auto& c : cases) {
    bus::PrologixAddress a;
    std::string error;
    const bool ok = bus::ParsePrologixAddress("/dev/ttyUSB0?baud=" + c.value, true, a, error);
    ASSERT_EQ(ok, c.ok) << c.value << ": " << error;
    if (ok) {
      EXPECT_EQ(std::to_string(a.baud), c.value);
    } else {
      // The message says what was typed and what would do.
      EXPECT_NE(error.find("\"" + c.value + "\""), std::string::npos) << error;
      EXPECT_NE(error.find("9600, 19200"), std::string::npos) << error;
      EXPECT_NE(error.find("115200"), std::string::npos) << error;
    }
  }
  // The interface refuses the rate before it goes near the device.
  std::string error;
  bus::BoardConfig board;
  EXPECT_EQ(bus::PrologixSerialDescriptor().open("/dev/hfcal-no-such-tty?baud=14400", board, Soon(),
                                                 error),
            nullptr);
  EXPECT_NE(error.find("baud must be one of"), std::string::npos) << error;
}

TEST(SerialBaudRate, EveryAcceptedRateOpensThePortAtThatRate) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  const auto& rates = bus::SerialBaudRates();
  ASSERT_FALSE(rates.empty());
  EXPECT_EQ(rates.front(), 300);
  for (std::size_t i = 1; i < rates.size(); ++i) EXPECT_LT(rates[i - 1], rates[i]);
  for (const int rate : rates) {
    bus::PrologixAddress a;
    std::string error;
    EXPECT_TRUE(
        bus::ParsePrologixAddress(pty.Slave() + "?baud=" + std::to_string(rate), true, a, error))
        << rate << ": " << error;
    auto link = bus::MakeSerialLink(pty.Slave(), rate);
    const OpenResult r = OpenLink(*link);
    EXPECT_TRUE(r.ok) << rate << ": " << r.error;
  }
  // A rate must reach the port as its own termios constant, not a neighbour's.
  const struct {
    int baud;
    speed_t speed;
  } known[] = {{300, B300},       {9600, B9600},     {57600, B57600},     {115200, B115200},
               {460800, B460800}, {921600, B921600}, {1000000, B1000000}, {4000000, B4000000}};
  for (const auto& k : known) {
    auto link = bus::MakeSerialLink(pty.Slave(), k.baud);
    const OpenResult r = OpenLink(*link);
    ASSERT_TRUE(r.ok) << k.baud << ": " << r.error;
    link->Close();  // the port keeps its rate; and ours is the only open
    EXPECT_EQ(pty.OutputSpeed(), k.speed) << k.baud;
  }
}

bool IsInUseError(const OpenResult& r, const std::string& path) {
  return !r.ok && r.osError == EBUSY &&
         r.error.find(path + " is in use by another program") != std::string::npos;
}

TEST(SerialExclusive, SecondOpenOfAPortInUseIsRefusedAndLeavesThePortAlone) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  auto first = bus::MakeSerialLink(pty.Slave(), 115200);
  ASSERT_TRUE(OpenLink(*first).ok);

  auto second = bus::MakeSerialLink(pty.Slave(), 9600);
  const OpenResult refused = OpenLink(*second);
  EXPECT_TRUE(IsInUseError(refused, pty.Slave())) << refused.error;
  EXPECT_FALSE(second->IsOpen());
  // The session that has the port still talks to its adapter.
  ASSERT_EQ(first->Send("++ver\n", Soon()).status, bus::LinkStatus::Ok);
  char buf[16];
  EXPECT_EQ(::read(pty.Master(), buf, sizeof buf), 6);

  // Once the first lets go, the port is free again; a reopen of the same link too.
  first->Close();
  // The refused open did not retune the port under the session that had it.
  EXPECT_EQ(pty.OutputSpeed(), B115200);
  EXPECT_TRUE(OpenLink(*second).ok);
  EXPECT_TRUE(IsInUseError(OpenLink(*first), pty.Slave()));
  second.reset();
  EXPECT_TRUE(OpenLink(*first).ok);
}

// Opens path with a serial link in a child process running as an ordinary user, as a
// second program on the bench would: root passes TIOCEXCL, so this is the way to see it.
enum class ChildOpen { Opened, InUse, OtherError, CannotDropRoot };

ChildOpen OpenAsAnotherUser(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto link = bus::MakeSerialLink(path, 115200);
    const OpenResult r = OpenLink(*link);
    ::_exit(r.ok ? 0 : IsInUseError(r, path) ? 1 : 2);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return ChildOpen::OtherError;
  }
  switch (WEXITSTATUS(status)) {
    case 0:
      return ChildOpen::Opened;
    case 1:
      return ChildOpen::InUse;
    case 3:
      return ChildOpen::CannotDropRoot;
    default:
      return ChildOpen::OtherError;
  }
}

TEST(SerialExclusive, PortIsHeldAgainstOtherUsersUntilClosedOrDestroyed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  ASSERT_EQ(::chmod(pty.Slave().c_str(), 0666), 0);
  if (OpenAsAnotherUser(pty.Slave()) == ChildOpen::CannotDropRoot) {
    GTEST_SKIP() << "cannot change user here";
  }

  auto link = bus::MakeSerialLink(pty.Slave(), 115200);
  ASSERT_TRUE(OpenLink(*link).ok);
  EXPECT_EQ(OpenAsAnotherUser(pty.Slave()), ChildOpen::InUse);
  // The exclusive flag is the terminal's: a pseudo-terminal keeps it after our close
  // unless it is given back, which would lock everyone else out.
  link->Close();
  EXPECT_EQ(OpenAsAnotherUser(pty.Slave()), ChildOpen::Opened);
  ASSERT_TRUE(OpenLink(*link).ok);
  EXPECT_EQ(OpenAsAnotherUser(pty.Slave()), ChildOpen::InUse);
  link.reset();
  EXPECT_EQ(OpenAsAnotherUser(pty.Slave()), ChildOpen::Opened);
}

// --- host-name lookup --------------------------------------------------------------

// A stand-in resolver: answers with the loopback address, refuses, or holds the caller
// until released. It outlives every lookup thread, so it is never destroyed.
struct Resolver {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  int answered = 0;
  std::string lastHost;
  int refuse = 0;  // a getaddrinfo error code to answer with
  bool hold = false;

  void Reset(int refuseWith, bool holdCalls) {
    std::lock_guard<std::mutex> lock(m);
    calls = answered = 0;
    lastHost.clear();
    refuse = refuseWith;
    hold = holdCalls;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m);
    hold = false;
    cv.notify_all();
  }
};

Resolver& TheResolver() {
  static Resolver* r = new Resolver;
  return *r;
}

int StandInLookup(const char* host, const char* service, const addrinfo* hints, addrinfo** result) {
  Resolver& r = TheResolver();
  std::unique_lock<std::mutex> lock(r.m);
  ++r.calls;
  r.lastHost = host;
  r.cv.wait(lock, [&r] { return !r.hold; });
  ++r.answered;
  if (r.refuse != 0) return r.refuse;
  addrinfo numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  return ::getaddrinfo("127.0.0.1", service, &numeric, result);
}

// A loopback port that accepts connections (the backlog does; nobody reads).
class Listener {
 public:
  explicit Listener(int family) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    }
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
      return;
    }
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(TcpLookup, NumericAddressesNeverReachTheResolver) {
  const struct {
    std::string host;
    int family;
  } cases[] = {{"127.0.0.1", AF_INET}, {"::1", AF_INET6}};
  for (const auto& c : cases) {
    Listener listener(c.family);
    if (listener.Port() == 0) continue;  // no IPv6 loopback on this machine
    TheResolver().Reset(EAI_FAIL, false);
    auto link = bus::MakeTcpLink(c.host, listener.Port(), &StandInLookup);
    const OpenResult r = OpenLink(*link);
    EXPECT_TRUE(r.ok) << c.host << ": " << r.error;
    EXPECT_EQ(TheResolver().calls, 0) << c.host;
  }
}

TEST(TcpLookup, HostNameIsLookedUpAndAFailureNamesTheHost) {
  Listener listener(AF_INET);
  ASSERT_NE(listener.Port(), 0);
  const struct {
    std::string host;
    int refuse;
    bool ok;
  } cases[] = {
      {"adapter.bench.test", 0, true},
      {"hfcal-bench.invalid", EAI_NONAME, false},
      {"flaky.bench.test", EAI_AGAIN, false},
  };
  for (const auto& c : cases) {
    TheResolver().Reset(c.refuse, false);
    auto link = bus::MakeTcpLink(c.host, listener.Port(), &StandInLookup);
    const OpenResult r = OpenLink(*link);
    EXPECT_EQ(r.ok, c.ok) << c.host << ": " << r.error;
    EXPECT_EQ(TheResolver().lastHost, c.host);
    if (!c.ok) {
      EXPECT_NE(r.error.find("cannot look up the host name \"" + c.host + "\""), std::string::npos)
          << r.error;
      EXPECT_NE(r.error.find(::gai_strerror(c.refuse)), std::string::npos) << r.error;
      EXPECT_EQ(r.osError, EHOSTUNREACH);
    }
  }
}

TEST(TcpLookup, ResolverThatDoesNotAnswerIsLeftBehindAtTheDeadline) {
  Listener listener(AF_INET);
  ASSERT_NE(listener.Port(), 0);
  Resolver& resolver = TheResolver();
  resolver.Reset(0, true);
  auto link = bus::MakeTcpLink("stuck.bench.test", listener.Port(), &StandInLookup);
  std::string error;
  int osError = 0;
  EXPECT_FALSE(link->Open(
      base::Deadline::After(base::SteadyClock(), std::chrono::milliseconds(200)), error, osError));
  {
    // Open came back while the lookup was still held.
    std::lock_guard<std::mutex> lock(resolver.m);
    EXPECT_EQ(resolver.calls, 1);
    EXPECT_EQ(resolver.answered, 0);
  }
  EXPECT_NE(error.find("no answer from the name resolver for \"stuck.bench.test\""),
            std::string::npos)
      << error;
  EXPECT_EQ(osError, ETIMEDOUT);

  // The late answer goes nowhere (its thread frees it); the next open asks afresh.
  resolver.Release();
  resolver.Reset(0, false);
  const OpenResult again = OpenLink(*link);
  EXPECT_TRUE(again.ok) << again.error;
}

}  // namespace
}  // namespace link_test
