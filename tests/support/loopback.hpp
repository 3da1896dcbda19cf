#pragma once
// A listening socket on a free loopback port, for tests that play a server themselves.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

namespace hfcal_testing {

// Listens on 127.0.0.1 with `backlog`; the descriptor, with its address in `where`
// (port in host order in `port`). `flags`: more socket flags (SOCK_NONBLOCK).
inline int ListenOnLoopback(int backlog, int flags, sockaddr_in& where, int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  where = sockaddr_in{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  EXPECT_EQ(::listen(fd, backlog), 0);
  socklen_t len = sizeof where;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &len);
  port = ntohs(where.sin_port);
  return fd;
}

}  // namespace hfcal_testing
