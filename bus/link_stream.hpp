#pragma once
// A byte stream to a GPIB adapter: a TCP connection or a serial port. Every call has a
// deadline and ends at it, or sooner at Ctrl-C (Interrupted); nothing here waits without
// one. Failures come back as errno values so the driver can put them in ibcnt the way a
// board reports an operating-system error.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bus/wait.hpp"

struct addrinfo;  // <netdb.h>

namespace bus {

enum class LinkStatus { Ok, Timeout, Interrupted, Closed, Error };

struct LinkResult {
  LinkStatus status = LinkStatus::Ok;
  int osError = 0;  // errno for Error; ECONNRESET-like for Closed
};

// Most a Receive appends: the bounded window a transport may hold beyond what it was asked.
inline constexpr std::size_t kReceiveChunk = 4096;

class Link {
 public:
  virtual ~Link();
  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // (Re)opens the stream; on failure sets error (human text) and osError (EINTR when
  // Ctrl-C ended it).
  virtual bool Open(const Deadline& by, std::string& error, int& osError) = 0;
  // What the link talks to, for messages ("tcp 127.0.0.1:1234").
  virtual std::string Describe() const = 0;
  // True for links whose far end may reset when the port is opened (serial adapters).
  virtual bool ResetsOnOpen() const { return false; }

  bool IsOpen() const { return fd_ >= 0; }
  // The open descriptor (-1 when closed), for callers that need the socket's own
  // address or wait on it beside others.
  int Fd() const { return fd_; }
  // Links that hold the device in some way (an exclusive serial port) release it here;
  // a derived link that overrides this also calls it from its own destructor.
  virtual void Close();
  // Sends all of data before the deadline.
  LinkResult Send(std::string_view data, const Deadline& by);
  // Appends whatever arrives (at least one byte, at most kReceiveChunk) before the
  // deadline to out. Asks the deadline first, so a loop of receives from a peer that
  // never pauses still ends at it.
  LinkResult Receive(std::string& out, const Deadline& by);
  // Throws away input already waiting, at most `most` bytes (then Ok with osError
  // EMSGSIZE: more is waiting); reports a closed or failed link. What it threw away is
  // appended to *discarded.
  LinkResult Discard(std::string* discarded = nullptr, std::size_t most = 16 * kReceiveChunk);

 protected:
  int fd_ = -1;
};

// The host-name resolver of the TCP link, with getaddrinfo's signature; tests stand in
// a slow or failing one so no lookup leaves the machine.
using HostLookup = int (*)(const char* host, const char* service, const addrinfo* hints,
                           addrinfo** result);

// host: name or address; port: TCP port. Sets TCP_NODELAY: the protocol is one short
// line at a time and every line waits for an answer. A numeric address never reaches the
// resolver; a host name is looked up within the Open() deadline, on a helper thread that
// is left behind when the resolver does not answer in time (or Ctrl-C comes).
std::unique_ptr<Link> MakeTcpLink(std::string host, int port);
std::unique_ptr<Link> MakeTcpLink(std::string host, int port, HostLookup lookup);

// The rates a serial link can be opened at, ascending: every standard rate from 300 to
// 4000000 that the platform's termios defines.
const std::vector<int>& SerialBaudRates();
bool IsSerialBaudRate(int baud);
// path: the serial device; baud: one of SerialBaudRates(). 8N1, no flow control. The
// port is held exclusively while open (TIOCEXCL and an flock), so a second program
// cannot interleave its bytes with ours; a port already held gives an error that says so.
std::unique_ptr<Link> MakeSerialLink(std::string path, int baud);
// Wraps an already open descriptor (tests, socketpair); Open() fails once it is closed.
std::unique_ptr<Link> MakeFdLink(int fd, std::string name);

}  // namespace bus
