// The descriptor-level half of the adapter links: poll()-bounded send and receive.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "bus/link_stream.hpp"

namespace bus {

// In a destructor this call reaches Link::Close, not an override, so a derived link with more to
// undo must call its own Close from its own destructor.
Link::~Link() {
  Close();
}

// Setting fd_ to -1 makes a second call harmless and lets Send and Receive answer Closed.
void Link::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// The last case reads errno, so call this directly after the wait, before anything else can change
// it.
LinkResult WaitFailed(WaitEnd end) {
  if (end == WaitEnd::TimedOut) return {LinkStatus::Timeout, 0};
  if (end == WaitEnd::Interrupted) return {LinkStatus::Interrupted, EINTR};
  return {LinkStatus::Error, errno};
}

}  // namespace

// Sends all of data or fails. After a failure part of it may already be on the wire, and the
// result does not say how much.
LinkResult Link::Send(std::string_view data, const Deadline& by) {
  if (fd_ < 0) return {LinkStatus::Closed, ENOTCONN};
  while (!data.empty()) {
    // The flags keep a closed peer from raising SIGPIPE (it shows as EPIPE) and keep a full buffer
    // from blocking (it shows as EAGAIN).
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) {
      // Serial ports and pseudo-terminals are not sockets.
      const ssize_t w = ::write(fd_, data.data(), data.size());
      // When write fails too, n is still negative, so control falls to the errno tests below,
      // which now see the error from write.
      if (w >= 0) {
        data.remove_prefix(static_cast<std::size_t>(w));
        continue;
      }
    }
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const WaitEnd w = by.WaitFd(fd_, POLLOUT);
      if (w != WaitEnd::Ready) return WaitFailed(w);
      continue;
    }
    const int err = errno;
    if (err == EPIPE || err == ECONNRESET) return {LinkStatus::Closed, err};
    return {LinkStatus::Error, err};
  }
  return {};
}

LinkResult Link::Receive(std::string& out, const Deadline& by) {
  if (fd_ < 0) return {LinkStatus::Closed, ENOTCONN};
  for (;;) {
    // Checked before each read, so a passed deadline ends the call even when bytes are waiting.
    if (const auto over = by.Over()) return WaitFailed(*over);
    char buf[kReceiveChunk];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      return {};
    }
    // End of stream sets no errno, so ECONNRESET is supplied for the caller.
    if (n == 0) return {LinkStatus::Closed, ECONNRESET};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const WaitEnd w = by.WaitFd(fd_, POLLIN);
      if (w != WaitEnd::Ready) return WaitFailed(w);
      continue;
    }
    const int err = errno;
    // A pulled USB adapter reads EIO or ENXIO; a reset peer ECONNRESET.
    if (err == ECONNRESET) return {LinkStatus::Closed, err};
    return {LinkStatus::Error, err};
  }
}

// Empties pending input without waiting: EAGAIN means nothing is left and counts as success. This
// relies on the descriptor being non-blocking.
LinkResult Link::Discard(std::string* discarded, std::size_t most) {
  if (fd_ < 0) return {LinkStatus::Closed, ENOTCONN};
  for (std::size_t taken = 0;;) {
    // A peer that never stops sending must not hold us here: at most `most` bytes.
    if (taken >= most) return {LinkStatus::Ok, EMSGSIZE};
    char buf[kReceiveChunk];
    const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, most - taken));
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
      if (discarded) discarded->append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return {LinkStatus::Closed, ECONNRESET};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    const int err = errno;
    if (err == ECONNRESET) return {LinkStatus::Closed, err};
    return {LinkStatus::Error, err};
  }
}

namespace {

// Wraps a descriptor that is already open. It has no way to reopen it, so Open after Close fails
// with ENOTCONN.
class FdLink final : public Link {
 public:
  FdLink(int fd, std::string name) : name_(std::move(name)) {
    fd_ = fd;
    // Without O_NONBLOCK the read in Receive could block past the deadline. The other status flags
    // are kept.
    if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  bool Open(const Deadline&, std::string& error, int& osError) override {
    if (fd_ >= 0) return true;
    error = name_ + ": closed";
    osError = ENOTCONN;
    return false;
  }
  std::string Describe() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace

// The link takes over fd and closes it when destroyed, so the caller must not close it as well.
std::unique_ptr<Link> MakeFdLink(int fd, std::string name) {
  return std::make_unique<FdLink>(fd, std::move(name));
}

}  // namespace bus
