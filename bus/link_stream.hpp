#pragma once
// A byte stream to a GPIB adapter: a TCP connection or a serial port. Every call has a
// deadline; nothing here waits without one. Failures come back as errno values so the
// driver can put them in ibcnt the way a board reports an operating-system error.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bus/wait.hpp"

struct addrinfo;  // <netdb.h>

namespace bus {

enum class LinkStatus { Ok, Timeout, Closed, Error };

struct LinkResult {
  LinkStatus status = LinkStatus::Ok;
  int osError = 0;  // errno for Error; ECONNRESET-like for Closed
};

class Link {
 public:
  virtual ~Link();
  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // (Re)opens the stream; on failure sets error (human text) and osError.
  virtual bool Open(Clock::time_point deadline, std::string& error, int& osError) = 0;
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
  LinkResult Send(std::string_view data, Clock::time_point deadline);
  // Appends whatever arrives (at least one byte) before the deadline to out.
  LinkResult Receive(std::string& out, Clock::time_point deadline);
  // Throws away input already waiting; reports a closed or failed link.
  LinkResult Discard(std::string* discarded = nullptr);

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
// is left behind when the resolver does not answer in time.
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
