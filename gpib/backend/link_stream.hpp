#pragma once
// A byte stream to a GPIB adapter: a TCP connection or a serial port. Every call has a
// deadline; nothing here waits without one. Failures come back as errno values so the
// driver can put them in ibcnt the way a board reports an operating-system error.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace gpib::backend {

using Clock = std::chrono::steady_clock;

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
  void Close();
  // Sends all of data before the deadline.
  LinkResult Send(std::string_view data, Clock::time_point deadline);
  // Appends whatever arrives (at least one byte) before the deadline to out.
  LinkResult Receive(std::string& out, Clock::time_point deadline);
  // Throws away input already waiting; reports a closed or failed link.
  LinkResult Discard(std::string* discarded = nullptr);

 protected:
  int fd_ = -1;
};

// host: name or address; port: TCP port. Sets TCP_NODELAY: the protocol is one short
// line at a time and every line waits for an answer.
std::unique_ptr<Link> MakeTcpLink(std::string host, int port);
// path: the serial device; baud: one of the standard rates. 8N1, no flow control.
std::unique_ptr<Link> MakeSerialLink(std::string path, int baud);
// Wraps an already open descriptor (tests, socketpair); Open() fails once it is closed.
std::unique_ptr<Link> MakeFdLink(int fd, std::string name);

// Waits for fd to become readable (POLLIN) or writable before the deadline; checks for
// a pending interrupt between slices so Ctrl-C is seen during long waits.
// Returns 1 ready, 0 deadline passed, -1 error (errno set).
int WaitFd(int fd, short events, Clock::time_point deadline);

}  // namespace gpib::backend
