// TCP link to an Ethernet GPIB adapter.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "bus/link_stream.hpp"
#include "bus/unique_fd.hpp"

namespace bus {
namespace {

// One name lookup, shared between the link and its helper thread; the last of the two to
// let go frees it. A thread whose answer comes after the link stopped waiting frees the
// answer itself. The thread says it is done through a pipe, so the link waits on a
// descriptor like any other wait: until the deadline, woken at once by Ctrl-C.
struct PendingLookup {
  PendingLookup() {
    if (::pipe2(done_pipe, O_CLOEXEC | O_NONBLOCK) != 0) done_pipe[0] = done_pipe[1] = -1;
  }
  ~PendingLookup() {
    for (int fd : done_pipe)
      if (fd >= 0) ::close(fd);
  }
  std::mutex m;
  int done_pipe[2] = {-1, -1};
  bool done = false;
  bool abandoned = false;
  int gai = 0;
  int sysErrno = 0;
  addrinfo* list = nullptr;
};

enum class LookupEnd { Ok, Failed, TimedOut, Interrupted };

struct FreeAddrInfo {
  void operator()(addrinfo* list) const {
    if (list) ::freeaddrinfo(list);
  }
};
using AddrInfoList = std::unique_ptr<addrinfo, FreeAddrInfo>;

struct LookupResult {
  LookupEnd end = LookupEnd::Failed;
  int gai = 0;
  int sysErrno = 0;
  AddrInfoList list;
};

// getaddrinfo has no time limit of its own, and a resolver that is down can hold it for
// minutes: run it on a thread of its own and stop waiting at the deadline.
LookupResult LookUpBounded(HostLookup lookup, const std::string& host, const std::string& port,
                           const addrinfo& hints, const Deadline& by) {
  auto state = std::make_shared<PendingLookup>();
  if (state->done_pipe[0] < 0) {
    LookupResult r;
    r.gai = EAI_SYSTEM;
    r.sysErrno = errno;
    return r;
  }
  try {
    std::thread([state, lookup, host, port, hints] {
      addrinfo* list = nullptr;
      const int gai = lookup(host.c_str(), port.c_str(), &hints, &list);
      const int sysErrno = errno;
      std::lock_guard<std::mutex> lock(state->m);
      if (state->abandoned) {
        if (gai == 0 && list) ::freeaddrinfo(list);
        return;
      }
      state->gai = gai;
      state->sysErrno = sysErrno;
      state->list = gai == 0 ? list : nullptr;
      state->done = true;
      const char byte = 1;
      [[maybe_unused]] auto n = ::write(state->done_pipe[1], &byte, 1);
    }).detach();
  } catch (const std::system_error& e) {
    LookupResult r;
    r.gai = EAI_SYSTEM;
    r.sysErrno = e.code().value();
    return r;
  }
  // Whatever way the wait ends (an answer, the deadline, Ctrl-C), the thread is told
  // whether its answer is still wanted.
  struct Abandon {
    PendingLookup& s;
    ~Abandon() {
      std::lock_guard<std::mutex> lock(s.m);
      if (!s.done) s.abandoned = true;
    }
  } abandon{*state};
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(state->m);
      if (state->done) break;
    }
    const WaitEnd w = by.WaitFd(state->done_pipe[0], POLLIN);
    if (w == WaitEnd::TimedOut) return {LookupEnd::TimedOut, 0, 0, nullptr};
    if (w == WaitEnd::Interrupted) return {LookupEnd::Interrupted, 0, 0, nullptr};
    if (w == WaitEnd::Failed) return {LookupEnd::Failed, EAI_SYSTEM, errno, nullptr};
    char drain[8];
    while (::read(state->done_pipe[0], drain, sizeof drain) > 0) {
    }
  }
  std::lock_guard<std::mutex> lock(state->m);
  LookupResult r;
  r.end = state->gai == 0 ? LookupEnd::Ok : LookupEnd::Failed;
  r.gai = state->gai;
  r.sysErrno = state->sysErrno;
  r.list.reset(std::exchange(state->list, nullptr));
  return r;
}

class TcpLink final : public Link {
 public:
  TcpLink(std::string host, int port, HostLookup lookup)
      : host_(std::move(host)), port_(port), lookup_(lookup) {}

  bool Open(const Deadline& by, std::string& error, int& osError) override {
    Close();
    // Owned here, so whatever way the open ends leaks neither.
    AddrInfoList list;
    if (!Resolve(by, list, error, osError)) return false;
    int lastErr = ECONNREFUSED;
    for (addrinfo* a = list.get(); a; a = a->ai_next) {
      UniqueFd fd(
          ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
      if (!fd) {
        lastErr = errno;
        continue;
      }
      int one = 1;
      ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0 ||
          ConnectWait(fd.get(), by, lastErr)) {
        fd_ = fd.release();
        break;
      }
      if (lastErr == EINTR) break;  // Ctrl-C: no further address is tried
    }
    if (fd_ < 0) {
      error = Describe() + ": " + (lastErr == EINTR ? "interrupted" : std::strerror(lastErr));
      osError = lastErr;
      return false;
    }
    return true;
  }

  std::string Describe() const override { return "tcp " + host_ + ":" + std::to_string(port_); }

 private:
  bool Resolve(const Deadline& by, AddrInfoList& list, std::string& error, int& osError) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    const std::string port = std::to_string(port_);
    // A numeric address is parsed here and never waits on a resolver.
    hints.ai_flags |= AI_NUMERICHOST;
    addrinfo* found = nullptr;
    int gai = ::getaddrinfo(host_.c_str(), port.c_str(), &hints, &found);
    if (gai == 0) {
      list.reset(found);
      return true;
    }
    int sysErrno = errno;
    if (gai == EAI_NONAME) {
      hints.ai_flags &= ~AI_NUMERICHOST;
      const auto started = by.clock().Now();
      LookupResult r = LookUpBounded(lookup_, host_, port, hints, by);
      if (r.end == LookupEnd::Ok) {
        list = std::move(r.list);
        return true;
      }
      if (r.end == LookupEnd::Interrupted) {
        error = Describe() + ": interrupted";
        osError = EINTR;
        return false;
      }
      if (r.end == LookupEnd::TimedOut) {
        const double waited = base::ToSeconds(by.clock().Now() - started);
        error = Describe() + ": no answer from the name resolver for \"" + host_ + "\" within " +
                FormatSeconds(waited) + " s (a numeric address needs none)";
        osError = ETIMEDOUT;
        return false;
      }
      gai = r.gai;
      sysErrno = r.sysErrno;
    }
    const std::string why = gai == EAI_SYSTEM ? std::strerror(sysErrno) : ::gai_strerror(gai);
    error = Describe() + ": cannot look up the host name \"" + host_ + "\": " + why;
    osError = EHOSTUNREACH;
    return false;
  }

  static std::string FormatSeconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", s);
    return buf;
  }

  // A non-blocking connect in progress: wait for it, bounded by the deadline.
  static bool ConnectWait(int fd, const Deadline& by, int& err) {
    if (errno != EINPROGRESS) {
      err = errno;
      return false;
    }
    const WaitEnd w = by.WaitFd(fd, POLLOUT);
    if (w != WaitEnd::Ready) {
      err = w == WaitEnd::TimedOut ? ETIMEDOUT : w == WaitEnd::Interrupted ? EINTR : errno;
      return false;
    }
    int soErr = 0;
    socklen_t len = sizeof soErr;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
    err = soErr;
    return soErr == 0;
  }

  std::string host_;
  int port_;
  HostLookup lookup_;
};

}  // namespace

std::unique_ptr<Link> MakeTcpLink(std::string host, int port) {
  return MakeTcpLink(std::move(host), port, &::getaddrinfo);
}

std::unique_ptr<Link> MakeTcpLink(std::string host, int port, HostLookup lookup) {
  return std::make_unique<TcpLink>(std::move(host), port, lookup ? lookup : &::getaddrinfo);
}

}  // namespace bus
