#pragma once
// A USB-serial adapter's line at its real speed, for the adapter emulator on a
// pseudo-terminal (which by itself moves bytes at once): every byte takes 10 bit times
// (start, 8 data bits, stop) in each direction, and the USB chip on the adapter holds
// what the adapter sends until its latency timer ticks, or until a USB packet's worth
// (62 bytes) has come, as FTDI-style converters do. So each reply's first byte waits up
// to latencyMs, and a reply that follows an ask at once waits nearly all of it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

namespace hfcal_bench {

// Writes all of bytes to fd (a socket or a pty master), waiting while it is full; gives
// up quietly when the peer has gone (the reading side notices).
void WriteAll(int fd, std::string_view bytes);

class SerialLine {
 public:
  using Clock = std::chrono::steady_clock;
  // baud > 0; latencyMs 0: bytes go on as soon as they have crossed the line.
  SerialLine(int fd, int baud, int latencyMs);
  ~SerialLine();  // what the chip still holds is dropped (the adapter went away)
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // One byte from the host, read at readAt: when it has come over the line.
  Clock::time_point Received(Clock::time_point readAt);
  // Bytes the adapter sends to the host, from now.
  void Send(std::string_view bytes);

 private:
  struct Byte {
    char c;
    Clock::time_point at;  // when it is in the USB chip
  };
  static constexpr std::size_t kPacket = 62;
  void Run();
  Clock::time_point TickAfter(Clock::time_point t) const;

  const int fd_;
  const Clock::duration byteTime_;
  const Clock::duration latency_;
  const Clock::time_point epoch_;
  Clock::time_point inFree_;   // the host's side of the line is busy until then
  Clock::time_point outFree_;  // the adapter's side
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Byte> queue_;
  bool stop_ = false;
  std::thread writer_;
};

}  // namespace hfcal_bench
