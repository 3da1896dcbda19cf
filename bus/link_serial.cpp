// Serial link to a USB-serial GPIB adapter: raw termios, 8N1, no flow control, the port
// held exclusively while it is open.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "bus/link_stream.hpp"
#include "bus/permission.hpp"
#include "bus/unique_fd.hpp"

namespace bus {
namespace {

struct BaudSpeed {
  int baud;
  speed_t speed;
};

// One table for the address parser and the open, so a rate is refused where it is typed
// rather than when the port opens.
constexpr BaudSpeed kBaudSpeeds[] = {
    {300, B300},         {600, B600},     {1200, B1200},     {1800, B1800},
    {2400, B2400},       {4800, B4800},   {9600, B9600},     {19200, B19200},
    {38400, B38400},     {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

bool BaudConstant(int baud, speed_t& speed) {
  for (const auto& b : kBaudSpeeds) {
    if (b.baud == baud) {
      speed = b.speed;
      return true;
    }
  }
  return false;
}

class SerialLink final : public Link {
 public:
  SerialLink(std::string path, int baud) : path_(std::move(path)), baud_(baud) {}
  ~SerialLink() override { Close(); }

  bool Open(const Deadline&, std::string& error, int& osError) override {
    Close();
    speed_t speed = B0;
    if (!BaudConstant(baud_, speed)) {
      error = Describe() + ": unsupported baud rate";
      osError = EINVAL;
      return false;
    }
    UniqueFd owned(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    const int fd = owned.get();
    if (!owned) {
      osError = errno;
      // EBUSY: another program holds the port exclusively (TIOCEXCL).
      error = osError == EBUSY ? InUse() : Describe() + ": " + std::strerror(osError);
      if (osError == EACCES) error += PermissionHint(path_);
      return false;
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
      osError = errno;
      error = Describe() + ": not a serial port (" + std::strerror(osError) + ")";
      return false;
    }
    // Claim the port before touching its settings: a port in use keeps its rate and its
    // pending input. The flock stops a second copy of this program even when it runs as
    // root, which TIOCEXCL lets through; a file system without flock leaves TIOCEXCL.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      osError = EBUSY;
      error = InUse();
      return false;
    }
    exclusive_ = ::ioctl(fd, TIOCEXCL) == 0;
    ::cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // VMIN 1 with O_NONBLOCK: "no data" reads EAGAIN, so a read of 0 means a hang-up
    // (a pulled USB adapter), as on a socket.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    fd_ = owned.release();
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
      osError = errno;
      error = Describe() + ": " + std::strerror(osError);
      Close();
      return false;
    }
    ::tcflush(fd, TCIOFLUSH);
    return true;
  }

  void Close() override {
    // The exclusive flag belongs to the terminal, not to our descriptor: on a port whose
    // other end stays open (a pseudo-terminal) it would outlive us and lock out the next
    // program, and our own reconnect when not running as root.
    if (fd_ >= 0 && exclusive_) ::ioctl(fd_, TIOCNXCL);
    exclusive_ = false;
    Link::Close();  // closing the descriptor drops the flock
  }

  std::string Describe() const override {
    return "serial " + path_ + " " + std::to_string(baud_) + " 8N1";
  }
  bool ResetsOnOpen() const override { return true; }

 private:
  std::string InUse() const { return Describe() + ": " + path_ + " is in use by another program"; }

  std::string path_;
  int baud_;
  bool exclusive_ = false;
};

}  // namespace

const std::vector<int>& SerialBaudRates() {
  static const std::vector<int> rates = [] {
    std::vector<int> v;
    for (const auto& b : kBaudSpeeds) v.push_back(b.baud);
    return v;
  }();
  return rates;
}

bool IsSerialBaudRate(int baud) {
  speed_t ignored;
  return BaudConstant(baud, ignored);
}

std::unique_ptr<Link> MakeSerialLink(std::string path, int baud) {
  return std::make_unique<SerialLink>(std::move(path), baud);
}

}  // namespace bus
