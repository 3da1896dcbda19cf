// The Prologix backend fed whatever bytes an adapter might send: every call returns
// (an answer, a timeout or an error) and never claims more bytes than it was given.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bus/link_stream.hpp"
#include "bus/prologix.hpp"
#include "console/console.hpp"
#include "fuzz.hpp"

using bus::Outcome;

namespace {

base::Deadline Within(double seconds) {
  return base::Deadline::After(base::SteadyClock(), base::FromSeconds(seconds));
}

}  // namespace

HFCAL_FUZZ_TARGET {
  console::Reset();
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  // The adapter's side: everything it will ever say, then it stops talking (but still
  // takes what the host sends, up to the socket's buffer).
  fcntl(sv[1], F_SETFL, O_NONBLOCK);
  const ssize_t put = ::write(sv[1], data, std::min<std::size_t>(size, 64 * 1024));
  (void)put;
  ::shutdown(sv[1], SHUT_WR);
  {
    bus::PrologixOptions o;
    o.connectSeconds = 0.02;
    o.resyncSeconds = 0.02;
    o.probeTimeoutMs = 1;
    bus::PrologixBus bus(bus::MakeFdLink(sv[0], "fuzz"), o);
    std::string error;
    if (bus.Connect(Within(0.02), error)) {
      const auto w = bus.Write(4, "ID?", Within(0.02));
      if (w.outcome == Outcome::Ok && w.count != 3)
        fuzz::Fail("a write that moved other than its bytes");
      const auto r = bus.Read(4, 255, Within(0.02));
      if (r.count > 255 || r.data.size() > 255 || r.count != r.data.size())
        fuzz::Fail("a read count that does not match its data");
      if (r.data.size() > size) fuzz::Fail("more data than the adapter sent");
      bus.SerialPoll(4, Within(0.02));
      bus.WaitSrq(Within(0.01));
      bus.Write(4, "LCAL 53: .35", Within(0.02));
      bus.Read(4, 3, Within(0.02));
      bus.Read(4, 3, Within(0.02));
      bus.DeviceClear(4, Within(0.02));
    }
  }
  ::close(sv[1]);
  return 0;
}
