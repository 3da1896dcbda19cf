// The hostile peers again, this time in this process and on the virtual clock the buses
// wait on (VirtualClock::Party): each behaviour against the Prologix bus (a socket pair)
// and the VXI-11 bus (loopback sockets) at 100 ms, 1 s and 3 s. On a virtual clock "within
// the limit" is exact: every call ends at or before its deadline, to the nanosecond, and
// Ctrl-C at half the limit ends it Interrupted at that very moment. A read never hands
// over more than it was asked for. The whole table costs well under a second of real time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/interrupt.hpp"
#include "bus/link_stream.hpp"
#include "bus/prologix.hpp"
#include "bus/vxi11.hpp"
#include "bus/vxi11_rpc.hpp"
#include "support/loopback.hpp"

namespace {

using base::Deadline;
using base::Duration;
using base::TimePoint;
using base::VirtualClock;
using bus::Outcome;
using namespace std::chrono_literals;
namespace v = bus::vxi11;

constexpr int kListener = 4;
constexpr std::size_t kFlood = 16 * 1024;  // what a flooding peer keeps queued
constexpr auto kFloodPace = 1ms;           // a flooding peer sends again this often

// Ctrl-C at a moment of virtual time: the interrupt source of the waits.
class CtrlCAt : public VirtualClock::Party {
 public:
  CtrlCAt(VirtualClock& clock, TimePoint at) : clock_(clock), at_(at) {
    clock.Join(*this);
    base::SetInterruptSource({[] { return -1; }, [this](bool) { return clock_.Now() >= at_; }});
  }
  ~CtrlCAt() override {
    base::SetInterruptSource({});
    clock_.Leave(*this);
  }
  Turn Act(TimePoint now) override { return {now < at_ ? at_ : TimePoint::max(), false}; }

 private:
  VirtualClock& clock_;
  TimePoint at_;
};

// The far ends of sockets, served on the virtual clock: what came is handed to OnBytes,
// what the behaviour sends goes out as the socket takes it.
class Peer : public VirtualClock::Party {
 public:
  Peer(VirtualClock& clock, std::string behaviour, Duration limit)
      : clock_(clock), behaviour_(std::move(behaviour)), limit_(limit) {
    clock.Join(*this);
  }
  ~Peer() override {
    clock_.Leave(*this);
    for (auto& c : conns_) ::close(c.fd);
    for (auto& l : listens_) ::close(l.fd);
  }
  // The client's end of a socket pair served as role 0.
  int Pair() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Add(sv[1], 0);
    return sv[0];
  }
  // A loopback port whose connections are served as `role`.
  int Listen(int role) {
    sockaddr_in a{};
    int port = 0;
    listens_.push_back({hfcal_testing::ListenOnLoopback(8, SOCK_NONBLOCK, a, port), role});
    return port;
  }
  bool Hostile() const { return hostile_; }

  Turn Act(TimePoint now) override {
    for (const auto& l : listens_) {
      for (int fd; (fd = ::accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
        Add(fd, l.role);
    }
    Turn turn;
    for (auto& c : conns_) {
      if (c.closed) continue;
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        c.in.append(buf, static_cast<std::size_t>(n));
      }
      if (n == 0) c.closed = true;
      if (!c.in.empty()) OnBytes(c, now);
      if (c.hostile) turn.next = std::min(turn.next, Tick(c, now));
      while (!c.out.empty() && !c.closed) {
        const ssize_t w = ::send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w <= 0) break;
        c.out.erase(0, static_cast<std::size_t>(w));
        turn.sent = true;
      }
      if (c.hangUp && c.out.empty() && !c.closed) {
        ::shutdown(c.fd, SHUT_RDWR);
        c.closed = true;
      }
    }
    return turn;
  }

 protected:
  struct Conn {
    int fd = -1, role = 0;
    std::string in, out;
    bool closed = false, hostile = false, hangUp = false;
    TimePoint due{};
    std::uint32_t xid = 0;
    std::size_t size = 0;
  };
  virtual void OnBytes(Conn& c, TimePoint now) = 0;
  // The behaviour, once the connection turned hostile: what it sends, and when next.
  TimePoint Tick(Conn& c, TimePoint now) {
    const bool floods = behaviour_ == "talker" || behaviour_ == "empty" || behaviour_ == "xids";
    if (!floods && behaviour_ != "trickle") return TimePoint::max();
    if (now < c.due) return c.due;
    if (behaviour_ == "trickle") {
      c.out += 'A';
      c.due = now + limit_ / 2;
    } else if (c.out.size() < kFlood) {
      c.out += Flood(c);
      c.due = now + kFloodPace;
    } else {
      c.due = now + kFloodPace;
    }
    return c.due;
  }
  virtual std::string Flood(Conn& c) = 0;
  void TurnHostile(Conn& c, TimePoint now) {
    hostile_ = c.hostile = true;
    c.due = now;
    if (behaviour_ == "closed") c.hangUp = true;
  }

  const std::string& behaviour() const { return behaviour_; }

 private:
  struct Listener {
    int fd, role;
  };
  void Add(int fd, int role) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    Conn c;
    c.fd = fd;
    c.role = role;
    conns_.push_back(std::move(c));
  }
  VirtualClock& clock_;
  std::string behaviour_;
  Duration limit_;
  std::vector<Listener> listens_;
  std::vector<Conn> conns_;
  bool hostile_ = false;
};

// A Prologix-protocol adapter with one listener, hostile from the query's "++read eoi" on.
class AdapterPeer final : public Peer {
 public:
  using Peer::Peer;

 private:
  void OnBytes(Conn& c, TimePoint now) override {
    for (auto nl = c.in.find('\n'); nl != std::string::npos; nl = c.in.find('\n')) {
      std::string line = c.in.substr(0, nl);
      c.in.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (c.hostile) continue;  // whatever comes now, the behaviour answers
      if (line == "++ver") {
        c.out += "VIRTUAL ADAPTER 1.0\r\n";
      } else if (line.rfind("++spoll", 0) == 0) {
        if (line == "++spoll " + std::to_string(kListener)) c.out += "0\r\n";
      } else if (line == "++addr") {
        c.out += addr_ + "\r\n";
      } else if (line.rfind("++addr ", 0) == 0) {
        addr_ = line.substr(7);
      } else if (line == "++read eoi" && query_) {
        TurnHostile(c, now);
        if (behaviour() == "closed") c.out += "HALF A REP";
      } else if (line.rfind("++", 0) != 0) {
        query_ = !line.empty() && line.back() == '?';
      }
    }
  }
  std::string Flood(Conn&) override { return std::string(4096, 'A'); }

  std::string addr_ = "0";
  bool query_ = false;
};

std::string Word(std::uint32_t value) {
  return v::EncodeWord(value);
}

// A VXI-11 gateway with its portmapper (role 1) and its core channel (role 0), one
// listener at 4, hostile from the query's device_read on (or, "portmap", at once).
class GatewayPeer final : public Peer {
 public:
  GatewayPeer(VirtualClock& clock, std::string behaviour, Duration limit)
      : Peer(clock, std::move(behaviour), limit) {
    core_ = Listen(0);
    portmap_ = Listen(1);
  }
  int Portmap() const { return portmap_; }

 private:
  void OnBytes(Conn& c, TimePoint now) override {
    v::RecordReader reader;
    reader.Feed(c.in);
    c.in.clear();
    while (auto record = reader.Next()) {
      v::Call call;
      if (!v::DecodeCall(*record, call) || c.hostile) continue;
      if (c.role == 1) {
        if (behaviour() == "portmap") {
          TurnHostile(c, now);
          continue;
        }
        c.out += v::FrameRecord(v::EncodeReply(call.xid, v::ReplyStatus::Success, Word(core_)));
        continue;
      }
      std::string results;
      switch (call.procedure) {
        case v::kCreateLink: {
          v::CreateLinkParms p;
          v::Decode(call.args, p);
          const bool ok = p.device == "gpib0" || p.device == "gpib0," + std::to_string(kListener);
          v::CreateLinkResp r;
          r.error = ok ? v::kNoError : v::kDeviceNotAccessible;
          r.lid = ok ? 1 : 0;
          r.maxRecvSize = 1024;
          results = v::Encode(r);
          break;
        }
        case v::kDeviceWrite: {
          v::WriteParms p;
          v::Decode(call.args, p);
          query_ = !p.data.empty() && p.data.back() == '?';
          v::WriteResp r;
          r.size = static_cast<std::uint32_t>(p.data.size());
          results = v::Encode(r);
          break;
        }
        case v::kDeviceRead: {
          v::ReadParms p;
          v::Decode(call.args, p);
          c.xid = call.xid;
          c.size = p.requestSize;
          TurnHostile(c, now);
          Begin(c);
          continue;
        }
        case v::kDeviceReadStb:
          results = v::Encode(v::ReadStbResp{});
          break;
        case v::kDeviceDocmd: {
          v::DocmdResp r;
          r.error = v::kOperationNotSupported;
          results = v::Encode(r);
          break;
        }
        case v::kCreateIntrChan:
          results = Word(v::kOperationNotSupported);
          break;
        default:
          results = Word(0);
      }
      c.out += v::FrameRecord(v::EncodeReply(call.xid, v::ReplyStatus::Success, results));
    }
  }
  // The first bytes of the hostile answer to a device_read.
  void Begin(Conn& c) {
    const std::string head = v::EncodeReply(c.xid, v::ReplyStatus::Success) + Word(0) + Word(4);
    if (behaviour() == "trickle") {
      // A record of the size asked for, whose data comes a byte at a time.
      const std::uint32_t len = static_cast<std::uint32_t>(head.size() + 4 + (c.size + 3) / 4 * 4);
      c.out += Word(0x80000000u | len) + head + Word(static_cast<std::uint32_t>(c.size));
    } else if (behaviour() == "talker") {
      c.out += Word(static_cast<std::uint32_t>(head.size() + 4)) + head + Word(1u << 20);
    } else if (behaviour() == "closed") {
      c.out += Word(0x80000000u | static_cast<std::uint32_t>(head.size() + 40)) + head + "HALF";
    }
  }
  std::string Flood(Conn& c) override {
    if (behaviour() == "empty") return std::string(4096, '\0');  // headers of length 0
    if (behaviour() == "xids") {
      std::string out;
      for (int i = 0; i < 64; ++i) {
        out += v::FrameRecord(v::EncodeReply(c.xid ^ 0x5a5a, v::ReplyStatus::Success,
                                             Word(0) + Word(4) + v::EncodeSrqHandle("NOT YOURS")));
      }
      return out;
    }
    return Word(4096) + std::string(4096, 'A');  // talker: fragments of data, none the last
  }

  int core_ = 0, portmap_ = 0;
  bool query_ = false;
};

struct Case {
  std::string transport, behaviour;
  Duration limit;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Duration limit : {Duration(100ms), Duration(1s), Duration(3s)}) {
    for (const char* b : {"silence", "trickle", "talker", "closed"})
      cases.push_back({"prologix", b, limit});
    for (const char* b : {"silence", "trickle", "talker", "empty", "xids", "closed", "portmap"})
      cases.push_back({"vxi11", b, limit});
  }
  return cases;
}

// Connects, asks "Q?" and reads the answer by the limit; Ctrl-C at `ctrlC` after the
// read began when set. The read's (or, for "portmap", the connect's) outcome and the time
// it took are checked.
void RunCase(const Case& c, bool interrupt) {
  SCOPED_TRACE(c.transport + " " + c.behaviour + " " + std::to_string(base::ToSeconds(c.limit)) +
               (interrupt ? " Ctrl-C" : ""));
  VirtualClock clock;
  std::unique_ptr<Peer> peer;
  std::unique_ptr<bus::Bus> bus;
  const Duration connect = 3s;
  std::unique_ptr<CtrlCAt> ctrlC;
  auto interruptAt = [&](Duration after) {
    if (interrupt) ctrlC = std::make_unique<CtrlCAt>(clock, clock.Now() + after);
  };
  if (c.transport == "prologix") {
    auto p = std::make_unique<AdapterPeer>(clock, c.behaviour, c.limit);
    auto b = std::make_unique<bus::PrologixBus>(bus::MakeFdLink(p->Pair(), "virtual adapter"),
                                                bus::PrologixOptions{}, clock);
    std::string error;
    ASSERT_TRUE(b->Connect(Deadline::After(clock, connect), error)) << error;
    bus = std::move(b);
    peer = std::move(p);
  } else {
    auto p = std::make_unique<GatewayPeer>(clock, c.behaviour, c.limit);
    bus::Vxi11Options o;
    o.portmapPort = p->Portmap();
    auto b = std::make_unique<bus::Vxi11Bus>("127.0.0.1", o, clock);
    std::string error;
    const TimePoint start = clock.Now();
    interruptAt(c.limit / 2);
    const bool up = b->Connect(Deadline::After(clock, connect), error);
    if (c.behaviour == "portmap") {
      EXPECT_FALSE(up);
      EXPECT_TRUE(p->Hostile());
      const Duration took = clock.Now() - start;
      EXPECT_EQ(took, interrupt ? c.limit / 2 : connect) << error;
      if (interrupt) {
        EXPECT_NE(error.find("interrupted"), std::string::npos) << error;
      }
      return;
    }
    ctrlC.reset();
    ASSERT_TRUE(up) << error;
    bus = std::move(b);
    peer = std::move(p);
  }
  const auto w = bus->Write(kListener, "Q?", Deadline::After(clock, c.limit));
  ASSERT_EQ(w.outcome, Outcome::Ok) << w.detail;
  const TimePoint start = clock.Now();
  interruptAt(c.limit / 2);
  const Deadline by = Deadline::After(clock, c.limit);
  const auto r = bus->Read(kListener, 255, by);
  const Duration took = clock.Now() - start;
  EXPECT_TRUE(peer->Hostile());
  EXPECT_LE(r.data.size(), 255u);
  EXPECT_EQ(r.count, r.data.size());
  EXPECT_FALSE(r.end);
  EXPECT_LE(clock.Now(), by.at()) << "past the deadline by "
                                  << base::ToSeconds(clock.Now() - by.at());
  if (c.behaviour == "talker" && c.transport == "prologix") {
    // 255 bytes at once; the rest stays with the adapter.
    EXPECT_EQ(r.outcome, Outcome::Ok);
    EXPECT_EQ(r.data.size(), 255u);
  } else if (c.behaviour == "closed") {
    EXPECT_EQ(r.outcome, Outcome::Error) << r.detail;
  } else if (c.transport == "vxi11" && c.behaviour == "talker") {
    // A record larger than any answer: the stream is out of step, at once.
    EXPECT_EQ(r.outcome, Outcome::Error) << r.detail;
  } else if (interrupt) {
    EXPECT_EQ(r.outcome, Outcome::Interrupted) << r.detail;
    EXPECT_EQ(took, c.limit / 2);
  } else {
    EXPECT_EQ(r.outcome, Outcome::Timeout) << r.detail;
    EXPECT_EQ(took, c.limit);
  }
  bus.reset();  // closes before the peer goes
}

TEST(HostileBusTable, EveryCallEndsByItsDeadlineAndCtrlCEndsItAtOnce) {
  const auto realStart = std::chrono::steady_clock::now();
  Duration virtualTotal{};
  for (const Case& c : Cases()) {
    for (const bool interrupt : {false, true}) {
      RunCase(c, interrupt);
      virtualTotal += interrupt ? c.limit / 2 : c.limit;
    }
  }
  const double real =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();
  // What the table would cost on real time, and what it costs here.
  RecordProperty("virtual_seconds", std::to_string(base::ToSeconds(virtualTotal)));
  RecordProperty("real_seconds", std::to_string(real));
  std::printf("hostile bus table: %.1f s of waiting on the virtual clock in %.3f s of real time\n",
              base::ToSeconds(virtualTotal), real);
}

}  // namespace
