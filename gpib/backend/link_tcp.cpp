// TCP link to an Ethernet GPIB adapter.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "gpib/backend/link_stream.hpp"

namespace gpib::backend {
namespace {

// Open leaves a connected, non-blocking socket in fd_. The first resolved address that connects
// wins, and one deadline covers all the connection attempts together, so a silent first address
// can use up the time of the rest.
class TcpLink final : public Link {
 public:
  TcpLink(std::string host, int port) : host_(std::move(host)), port_(port) {}

  bool Open(Clock::time_point deadline, std::string& error, int& osError) override {
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string port = std::to_string(port_);
    const int gai = ::getaddrinfo(host_.c_str(), port.c_str(), &hints, &list);
    if (gai != 0) {
      error = Describe() + ": " + ::gai_strerror(gai);
      // Resolver codes are not errno values, so osError gets a fixed errno while the text keeps
      // the resolver's reason.
      osError = EHOSTUNREACH;
      return false;
    }
    // Holds only until an attempt fails; after that the last address's failure is the one
    // reported.
    int lastErr = ECONNREFUSED;
    for (addrinfo* a = list; a; a = a->ai_next) {
      const int fd =
          ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) {
        lastErr = errno;
        continue;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // ConnectWait reads the errno that connect left, so no other call may come between the two.
      if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || ConnectWait(fd, deadline, lastErr)) {
        fd_ = fd;
        break;
      }
      ::close(fd);
    }
    ::freeaddrinfo(list);
    if (fd_ < 0) {
      error = Describe() + ": " + std::strerror(lastErr);
      osError = lastErr;
      return false;
    }
    return true;
  }

  std::string Describe() const override { return "tcp " + host_ + ":" + std::to_string(port_); }

 private:
  // A non-blocking connect in progress: wait for it, bounded by the deadline.
  static bool ConnectWait(int fd, Clock::time_point deadline, int& err) {
    if (errno != EINPROGRESS) {
      err = errno;
      return false;
    }
    const int r = WaitFd(fd, POLLOUT, deadline);
    if (r <= 0) {
      err = r == 0 ? ETIMEDOUT : errno;
      return false;
    }
    // Writable means only that the attempt has ended: a refused connection wakes the wait too.
    // SO_ERROR tells them apart, 0 for connected or, for example, ECONNREFUSED.
    int soErr = 0;
    socklen_t len = sizeof soErr;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
    err = soErr;
    return soErr == 0;
  }

  std::string host_;
  int port_;
};

}  // namespace

std::unique_ptr<Link> MakeTcpLink(std::string host, int port) {
  return std::make_unique<TcpLink>(std::move(host), port);
}

}  // namespace gpib::backend
