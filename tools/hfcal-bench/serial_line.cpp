#include "serial_line.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace hfcal_bench {

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A client that hung up must end the connection, not the process (SIGPIPE): the
    // emulator also runs inside test programs, which do not ignore the signal.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      return;  // the peer is gone; the read side notices
    }
  }
}

SerialLine::SerialLine(int fd, int baud, int latencyMs)
    : fd_(fd),
      byteTime_(
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(10.0 / baud))),
      latency_(std::chrono::milliseconds(latencyMs)),
      epoch_(Clock::now()),
      inFree_(epoch_),
      outFree_(epoch_) {
  writer_ = std::thread([this] { Run(); });
}

SerialLine::~SerialLine() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  writer_.join();
}

SerialLine::Clock::time_point SerialLine::Received(Clock::time_point readAt) {
  inFree_ = std::max(inFree_, readAt) + byteTime_;
  return inFree_;
}

void SerialLine::Send(std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (const char c : bytes) {
      outFree_ = std::max(outFree_, now) + byteTime_;
      queue_.push_back({c, outFree_});
    }
  }
  wake_.notify_all();
}

SerialLine::Clock::time_point SerialLine::TickAfter(Clock::time_point t) const {
  if (latency_ <= Clock::duration::zero()) return t;
  const auto ticks = (t - epoch_ + latency_ - Clock::duration(1)) / latency_;
  return epoch_ + ticks * latency_;
}

void SerialLine::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    // The chip sends at the timer's tick after its first byte came, or at once when a
    // packet is full.
    auto release = TickAfter(queue_.front().at);
    if (queue_.size() >= kPacket) release = std::min(release, queue_[kPacket - 1].at);
    const std::size_t queued = queue_.size();
    if (wake_.wait_until(lock, release, [&] { return stop_ || queue_.size() != queued; })) {
      if (stop_) return;
      continue;  // more came: a packet may have filled sooner
    }
    const auto now = Clock::now();
    std::string packet;
    while (!queue_.empty() && packet.size() < kPacket && queue_.front().at <= now) {
      packet += queue_.front().c;
      queue_.pop_front();
    }
    lock.unlock();
    WriteAll(fd_, packet);
    lock.lock();
  }
}

}  // namespace hfcal_bench
