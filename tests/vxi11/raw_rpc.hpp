#pragma once
// A bare ONC RPC client for the gateway's wire tests: it sends the bytes a test builds,
// over TCP (record marking) or UDP, and hands back the reply as 32-bit words, so a test
// can state a whole reply, header included, as a table row.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/vxi11_rpc.hpp"

namespace vxi11_test {

namespace v = bus::vxi11;

using Words = std::vector<std::uint32_t>;

inline std::string WordsBytes(const Words& words) {
  v::XdrWriter w;
  for (auto x : words) w.U32(x);
  return w.Take();
}

// The reply's words; a tail that is not a whole word is dropped.
inline Words ReplyWords(std::string_view reply) {
  v::XdrReader r(reply);
  Words out;
  while (r.Rest().size() >= 4) out.push_back(r.U32());
  return out;
}

// The results of an accepted, successful reply (empty for any other).
inline std::string Results(std::string_view reply) {
  const v::Reply r = v::DecodeReply(reply);
  return r.status == v::ReplyStatus::Success ? r.results : std::string();
}

class RawRpc {
 public:
  RawRpc(int port, bool udp = false) : udp_(udp) {
    fd_ = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawRpc() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawRpc(const RawRpc&) = delete;
  RawRpc& operator=(const RawRpc&) = delete;

  bool Connected() const { return connected_; }

  // Sends one message and waits up to `seconds` for the reply; nothing when none came or
  // the peer closed.
  std::optional<std::string> Ask(std::string_view message, double seconds = 3) {
    const std::string bytes = udp_ ? std::string(message) : v::FrameRecord(message);
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
      return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (!udp_) {
        if (auto record = reader_.Next()) return record;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      if (udp_) return std::string(buf, static_cast<std::size_t>(n));
      reader_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }

  std::uint32_t NextXid() { return xid_++; }
  // A call with AUTH_NONE; the reply, or nothing.
  std::optional<std::string> Call(std::uint32_t program, std::uint32_t version,
                                  std::uint32_t procedure, std::string_view args,
                                  double seconds = 3) {
    return Ask(v::EncodeCall(NextXid(), program, version, procedure, args), seconds);
  }
  // A core channel call's results (empty when the call was not accepted).
  std::string Core(std::uint32_t procedure, std::string_view args, double seconds = 3) {
    const auto reply = Call(v::kCoreProgram, v::kVersion, procedure, args, seconds);
    return reply ? Results(*reply) : std::string();
  }

 private:
  int fd_ = -1;
  bool udp_ = false;
  bool connected_ = false;
  std::uint32_t xid_ = 0x100;
  v::RecordReader reader_;
};

}  // namespace vxi11_test
