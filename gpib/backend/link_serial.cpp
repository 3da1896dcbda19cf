// Serial link to a USB-serial GPIB adapter: raw termios, 8N1, no flow control.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "gpib/backend/link_stream.hpp"

namespace gpib::backend {
namespace {

speed_t BaudConstant(int baud) {
  switch (baud) {
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    // B0 doubles as the "unsupported" mark; Open refuses it before touching the device, since as a
    // line speed it means hang up.
    default:
      return B0;
  }
}

// Only opening and naming the port happen here; sending and receiving are Link's, through the fd_
// that Open sets.
class SerialLink final : public Link {
 public:
  SerialLink(std::string path, int baud) : path_(std::move(path)), baud_(baud) {}

  bool Open(Clock::time_point, std::string& error, int& osError) override {
    Close();
    const speed_t speed = BaudConstant(baud_);
    if (speed == B0) {
      error = Describe() + ": unsupported baud rate";
      osError = EINVAL;
      return false;
    }
    // O_NOCTTY keeps the port from becoming the controlling terminal, and O_NONBLOCK keeps open
    // from waiting for a carrier signal.
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      osError = errno;
      error = Describe() + ": " + std::strerror(osError);
      return false;
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
      // Saved before close, which may overwrite errno.
      osError = errno;
      error = Describe() + ": not a serial port (" + std::strerror(osError) + ")";
      ::close(fd);
      return false;
    }
    ::cfmakeraw(&t);
    // CSIZE masks all the character-size bits, so it must be cleared before CS8 is set.
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    // CLOCAL ignores the modem control lines, and CREAD turns the receiver on.
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // VMIN 1 with O_NONBLOCK: "no data" reads EAGAIN, so a read of 0 means a hang-up
    // (a pulled USB adapter), as on a socket.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
      osError = errno;
      error = Describe() + ": " + std::strerror(osError);
      ::close(fd);
      return false;
    }
    ::tcflush(fd, TCIOFLUSH);
    // Stored only once setup has succeeded; until then each failure path closes the local
    // descriptor itself.
    fd_ = fd;
    return true;
  }

  std::string Describe() const override {
    return "serial " + path_ + " " + std::to_string(baud_) + " 8N1";
  }
  bool ResetsOnOpen() const override { return true; }

 private:
  std::string path_;
  int baud_;
};

}  // namespace

// The device is not touched until Open, so a bad path or baud rate is reported there.
std::unique_ptr<Link> MakeSerialLink(std::string path, int baud) {
  return std::make_unique<SerialLink>(std::move(path), baud);
}

}  // namespace gpib::backend
