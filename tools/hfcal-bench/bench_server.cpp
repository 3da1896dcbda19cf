/*
 * Runs an emulator's Serve loop on a background thread, over accepted loopback TCP connections in
 * one class and over the master side of a pseudo-terminal in the other. Start sets up the
 * descriptor on the caller's thread and then launches Run, which hands it to Serve and acts on the
 * End that comes back. The atomic stop_ links the two threads: Stop sets it, joins the thread and
 * then closes the descriptors.
 */
#include "bench_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hfcal_bench {

TcpServer::~TcpServer() {
  Stop();
}

bool TcpServer::Start(int port, std::string& error) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 4) != 0) {
    error = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  // With port 0 the kernel chooses the port in bind, so the real number is read back. This happens
  // before the thread starts, so Port() is settled once Start returns true.
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void TcpServer::Stop() {
  stop_ = true;
  // Join before close: Run and Serve still poll the descriptor until they see stop_, and a closed
  // number could be reused by another open.
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

void TcpServer::Run() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const auto end = emulator_.Serve(fd, stop_);
    if (end == AdapterEmulator::End::Reset) {
      // A reset adapter drops the connection hard: the host sees a reset, not an EOF.
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
  }
}

PtyServer::~PtyServer() {
  Stop();
}

bool PtyServer::Start(std::string& error) {
  masterFd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (masterFd_ < 0 || ::grantpt(masterFd_) != 0 || ::unlockpt(masterFd_) != 0) {
    error = std::string("pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  char name[128];
  if (::ptsname_r(masterFd_, name, sizeof name) != 0) {
    error = std::string("ptsname: ") + std::strerror(errno);
    return false;
  }
  slavePath_ = name;
  slaveKeepFd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slaveKeepFd_ >= 0) {
    // Raw from the start, as a USB-serial adapter is; the client sets its own mode too.
    termios t{};
    ::tcgetattr(slaveKeepFd_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slaveKeepFd_, TCSANOW, &t);
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void PtyServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (slaveKeepFd_ >= 0) ::close(slaveKeepFd_);
  if (masterFd_ >= 0) ::close(masterFd_);
  slaveKeepFd_ = masterFd_ = -1;
}

void PtyServer::Run() {
  while (!stop_) {
    // The master stays open between rounds, so a drop or reset fault ends just this call. The next
    // Serve begins at the power-on settings while the client still holds its end open.
    const auto end = emulator_.Serve(masterFd_, stop_);
    if (end == AdapterEmulator::End::Reset || end == AdapterEmulator::End::Dropped) {
      // A serial adapter that restarts ignores the line for a while and forgets what
      // it was told.
      ::usleep(300 * 1000);
      ::tcflush(masterFd_, TCIFLUSH);
    } else if (end != AdapterEmulator::End::Stopped) {
      ::usleep(50 * 1000);
    }
  }
}

}  // namespace hfcal_bench
