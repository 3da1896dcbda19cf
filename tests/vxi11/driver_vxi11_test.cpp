// The driver calls through a VXI-11 gateway: status words, the listener test of the
// scan in both ways a gateway can report it, service requests by every route, the
// interface clear and its fallback, faults of the gateway, and the links given back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "bus/vxi11.hpp"
#include "bus/vxi11_rpc.hpp"
#include "gateway_fixture.hpp"
#include "gpib/address.hpp"
#include "gpib/trace.hpp"
#include "support/deadline.hpp"
#include "support/driver_steps.hpp"
#include "support/test_interrupts.hpp"

namespace vxi11_test {
namespace {

using hfcal_testing::Within;

using bus::SrqMode;
using bus::Vxi11Address;

bool Contains(const std::vector<std::string>& lines, std::string_view text) {
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(Vxi11Address, ParsesHostPortInterfaceAndOptions) {
  const struct {
    const char* text;
    bool ok;
    const char* host;
    int port, portmap;
    const char* name;
    SrqMode srq;
  } cases[] = {
      {"//gw.lab/gpib0", true, "gw.lab", 0, 111, "gpib0", SrqMode::Auto},
      {"10.0.0.5:1024/gpib1", true, "10.0.0.5", 1024, 111, "gpib1", SrqMode::Auto},
      {"[::1]:900/gpib0?srq=poll", true, "::1", 900, 111, "gpib0", SrqMode::Poll},
      {"h/gpib0?portmap=5111&srq=intr", true, "h", 0, 5111, "gpib0", SrqMode::Interrupt},
      {"h", false, "", 0, 0, "", SrqMode::Auto},              // no interface name
      {"h/", false, "", 0, 0, "", SrqMode::Auto},             // empty interface name
      {"/gpib0", false, "", 0, 0, "", SrqMode::Auto},         // no host
      {"h:0/gpib0", false, "", 0, 0, "", SrqMode::Auto},      // port out of range
      {"h/gpib 0", false, "", 0, 0, "", SrqMode::Auto},       // blank in the name
      {"h/gpib0?srq=x", false, "", 0, 0, "", SrqMode::Auto},  // unknown mode
      {"h/gpib0?baud=9600", false, "", 0, 0, "", SrqMode::Auto},
  };
  for (const auto& c : cases) {
    Vxi11Address a;
    std::string error;
    ASSERT_EQ(bus::ParseVxi11Address(c.text, a, error), c.ok) << c.text << ": " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.options.corePort, c.port) << c.text;
    EXPECT_EQ(a.options.portmapPort, c.portmap) << c.text;
    EXPECT_EQ(a.options.interfaceName, c.name) << c.text;
    EXPECT_EQ(a.options.srq, c.srq) << c.text;
  }
}

class DriverOverVxi11 : public GatewayFixture {};

TEST_F(DriverOverVxi11, StatusWordsOfWritesReadsAndPolls) {
  StartGateway();
  UseGateway();
  EXPECT_EQ(gpib::ibsic(board_) & gpib::ERR, 0);
  ASSERT_NO_FATAL_FAILURE(hfcal_testing::ExpectListenerTestAndAnswer(dev_));

  // A reply longer than the buffer comes in pieces; END only with the last.
  gpib::ibwrt(dev_, "ID?");
  std::string small(4, ' ');
  gpib::ibrd(dev_, small);
  EXPECT_EQ(gpib::drv.ibsta, gpib::CMPL);
  EXPECT_EQ(small, "ID Q");
  std::string buffer(255, ' ');
  gpib::ibrd(dev_, buffer);
  EXPECT_EQ(gpib::drv.ibsta, gpib::END | gpib::CMPL);
  EXPECT_EQ(gpib::drv.ibcnt, 11);

  // Nothing to read: the gateway's I/O timeout is the driver's.
  ASSERT_NO_FATAL_FAILURE(hfcal_testing::ExpectTimeoutThenQuietPoll(dev_));

  // The trace names each call with its link, flags and reason.
  const auto writes = Traced("ibwrt");
  EXPECT_TRUE(Contains(writes, "create_link \\\"gpib0,4\\\" -> error=0 lid="));
  EXPECT_TRUE(Contains(writes, "flags=0x09 io_ms="));
  EXPECT_TRUE(Contains(Traced("ibrd"), "reason=0x04 len=15"));
  EXPECT_TRUE(Contains(Traced("ibrd"), "reason=0x01 len=4"));
  EXPECT_TRUE(Contains(Traced("ibrd"), "error=15"));
  EXPECT_TRUE(Contains(Traced("ibrsp"), "device_readstb lid="));
}

// A gateway says "nobody there" either when the link is made or at the first write.
TEST_F(DriverOverVxi11, ScanFindsTheListenersWhicheverWayTheGatewayTells) {
  for (const bool atLink : {false, true}) {
    SCOPED_TRACE(atLink ? "create_link error 3" : "device_write error 17");
    hfcal_bench::GatewayOptions options;
    options.linkChecksListener = atLink;
    StartGateway(options);
    UseGateway();
    hfcal_testing::ExpectScanFindsTheTwoListeners();
    EXPECT_FALSE(Shows("GPIB ERROR"));
    // The empty addresses gave their links back: the interface and the two listeners.
    EXPECT_EQ(gateway_->OpenLinks(), 3);
    StopDriverAndGateway();
  }
}

TEST_F(DriverOverVxi11, ServiceRequestOfInitByEveryRoute) {
  const struct {
    const char* name;
    bool docmd, intr;
    const char* srq;
    const char* route;  // what the wait went by, in the trace
  } cases[] = {
      {"interrupt channel", true, true, "", "device_intr_srq"},
      {"interrupt channel without docmd", false, true, "&srq=intr", "device_intr_srq"},
      {"line state", true, false, "", "(SRQ) -> 1"},
      {"line state, asked for", true, true, "&srq=poll", "(SRQ) -> 1"},
      {"serial polls", false, false, "", "stb=0x41"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hfcal_bench::GatewayOptions options;
    options.docmd = c.docmd;
    options.interruptChannel = c.intr;
    StartGateway(options);
    WithBench([](sim::Bench& b) { b.MainframeInstrument()->SetInitBusy(0.05); });
    UseGateway(c.srq, 13);
    gpib::ibwrt(dev_, "INIT");
    ASSERT_EQ(gpib::drv.ibsta, gpib::CMPL);
    gpib::ibwait(dev_, gpib::RQS | gpib::TIMO);
    EXPECT_EQ(gpib::drv.ibsta & (gpib::ERR | gpib::TIMO), 0);
    std::uint8_t status = 0;
    gpib::ibrsp(dev_, status);
    EXPECT_EQ(status, 0x41);
    EXPECT_TRUE(Contains(Traced("ibwait"), c.route)) << gpib::TraceLines().back();
    StopDriverAndGateway();
  }
}

TEST_F(DriverOverVxi11, InterfaceClearWithAndWithoutInterfaceCommands) {
  for (const bool docmd : {true, false}) {
    SCOPED_TRACE(docmd ? "device_docmd" : "device_clear fallback");
    hfcal_bench::GatewayOptions options;
    options.docmd = docmd;
    StartGateway(options);
    UseGateway();
    gpib::ibwrt(dev_, "ID?");  // a device link to start afresh
    EXPECT_EQ(gpib::ibsic(board_) & gpib::ERR, 0);
    const auto sic = Traced("ibsic");
    ASSERT_FALSE(sic.empty());
    EXPECT_NE(sic.back().find("cmd=0x020010 (IFC)"), std::string::npos);
    if (!docmd) {
      EXPECT_NE(sic.back().find("destroy_link"), std::string::npos);
      EXPECT_NE(sic.back().find("(interface) -> error=0"), std::string::npos);
      // The next clear goes straight to the fallback.
      gpib::ibsic(board_);
      EXPECT_EQ(Traced("ibsic").back().find("IFC"), std::string::npos);
    }
    // The device still answers through a new link.
    EXPECT_EQ(gpib::AskDevice(dev_, "ID?"), "ID QRT80,V1.01");
    StopDriverAndGateway();
  }
}

TEST_F(DriverOverVxi11, LinksAndInterruptChannelGoBackOnClose) {
  StartGateway();
  UseGateway();
  gpib::ibwrt(dev_, "ID?");
  gpib::ibpad(dev_, 9);
  gpib::ibwrt(dev_, "ID?");
  EXPECT_EQ(gateway_->OpenLinks(), 3);
  // The driver returns both addresses it talked to to local; the bus, on closing, sends
  // nothing more to the instruments.
  gpib::CloseDriver();
  EXPECT_EQ(Logged("rpc device_local").size(), 2u);
  gpib::ResetDriver();
  EXPECT_EQ(Logged("rpc device_local").size(), 2u);
  EXPECT_EQ(gateway_->OpenLinks(), 0);
  EXPECT_EQ(Logged("rpc destroy_link").size(), 3u);
  EXPECT_EQ(Logged("rpc destroy_intr_chan").size(), 1u);
}

// Faults of the gateway at the write of "ID?": each gives the error a board gives, the
// instrument gets nothing a failed call did not deliver, and the next call works again.
TEST_F(DriverOverVxi11, GatewayFaultsGiveBoardErrorsAndTheNextCallRecovers) {
  const struct {
    const char* fault;
    std::int16_t iberr;
    const char* note;
    bool delivered;  // the instrument received the failed call's message
  } cases[] = {
      {"drop@ID?", gpib::EDVR, "connection closed", false},
      {"rpcerror@ID?", gpib::EDVR, "RPC error from the gateway: system error", false},
      {"garbage@ID?", gpib::EDVR, "RPC error from the gateway: malformed reply", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    StartGateway();
    ASSERT_NO_FATAL_FAILURE(AddFault(c.fault));
    UseGateway();
    gpib::ibwrt(dev_, "ID?");
    EXPECT_LT(gpib::drv.ibsta, 0);
    EXPECT_EQ(gpib::drv.iberr, c.iberr);
    EXPECT_TRUE(Contains(Traced("ibwrt"), c.note)) << gpib::TraceLines().back();
    EXPECT_EQ(Received(4).empty(), !c.delivered);
    // One reconnect within the next call, where the connection went.
    EXPECT_EQ(gpib::AskDevice(dev_, "ID?"), "ID QRT80,V1.01");
    StopDriverAndGateway();
  }
}

TEST_F(DriverOverVxi11, SlowAndSilentGatewaysAtARead) {
  const struct {
    const char* fault;
    bool answered;
    const char* note;
  } cases[] = {
      {"slow:400@ID?", true, ""},                // within the 1 s timeout
      {"slow:5000@ID?", false, "read timeout"},  // the gateway's I/O timeout
      {"silence@ID?", false, "no answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    StartGateway();
    ASSERT_NO_FATAL_FAILURE(AddFault(c.fault));
    UseGateway();
    gpib::ibwrt(dev_, "ID?");
    std::string buffer(255, ' ');
    gpib::ibrd(dev_, buffer);
    if (c.answered) {
      EXPECT_EQ(gpib::drv.ibsta, gpib::END | gpib::CMPL);
    } else {
      EXPECT_LT(gpib::drv.ibsta, 0);
      EXPECT_TRUE(Contains(Traced("ibrd"), c.note)) << gpib::TraceLines().back();
    }
    StopDriverAndGateway();
  }
}

// A call without a time limit hands the gateway its largest timeouts instead of
// inventing one of its own.
TEST_F(DriverOverVxi11, NoTimeLimitGivesTheGatewayItsLargestTimeouts) {
  StartGateway();
  bus::Vxi11Options o;
  o.portmapPort = gateway_->PortmapPort();
  bus::Vxi11Bus bus("127.0.0.1", o);
  std::string error;
  ASSERT_TRUE(bus.Connect(Within(10.0), error)) << error;
  ASSERT_EQ(bus.Write(4, "ID?", hfcal_testing::NoLimit()).outcome, bus::Outcome::Ok);
  bus.TakeWireLog();
  const auto r = bus.Read(4, 255, hfcal_testing::NoLimit());
  EXPECT_EQ(r.outcome, bus::Outcome::Ok);
  EXPECT_TRUE(r.end);
  EXPECT_NE(bus.TakeWireLog().find("io_ms=2147483647"), std::string::npos);
}

// Ctrl-C in a read the gateway is still busy with: the read ends at once, Interrupted, and
// the next call does not queue behind that read on the gateway (it would wait out the
// read's 4 s, far past its own limit) but goes over a new connection.
TEST_F(DriverOverVxi11, AReadInterruptedByCtrlCHoldsNoLaterCall) {
  StartGateway();
  ASSERT_NO_FATAL_FAILURE(AddFault("slow:60000@ID?"));
  bus::Vxi11Options o;
  o.portmapPort = gateway_->PortmapPort();
  bus::Vxi11Bus bus("127.0.0.1", o);
  std::string error;
  ASSERT_TRUE(bus.Connect(Within(10.0), error)) << error;
  ASSERT_EQ(bus.Write(4, "ID?", Within(1)).outcome, bus::Outcome::Ok);
  {
    hfcal_testing::TestInterrupts interrupts;
    std::thread signal = interrupts.After(std::chrono::milliseconds(50));
    EXPECT_EQ(bus.Read(4, 255, Within(4.0)).outcome, bus::Outcome::Interrupted);
    signal.join();
  }
  bus.TakeWireLog();
  EXPECT_EQ(bus.Write(9, "ID?", Within(0.5)).outcome, bus::Outcome::Ok);
  EXPECT_NE(bus.TakeWireLog().find("create_link \"gpib0\""), std::string::npos);
}

TEST_F(DriverOverVxi11, UnreachableOrRefusingGatewaysCannotOpenTheBoard) {
  StartGateway();
  const int portmap = gateway_->PortmapPort();
  const struct {
    std::string interface;
    const char* reason;
  } cases[] = {
      {"vxi11://127.0.0.1/gpib7?portmap=" + std::to_string(portmap),
       "refuses the interface link \"gpib7\": invalid address"},
      {"vxi11://127.0.0.1:1/gpib0", "tcp 127.0.0.1:1: Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interface);
    gpib::ResetDriver(gpib::ParseConfig("[GPIB0]\ninterface = " + c.interface + "\n", "t.conf"),
                      &base::SteadyClock());
    EXPECT_LT(gpib::ibfind("GPIB0"), 0);
    EXPECT_EQ(gpib::drv.iberr, gpib::ENEB);
    EXPECT_NE(gpib::BoardError().find(c.reason), std::string::npos) << gpib::BoardError();
  }
  // A portmapper that is not there.
  StopGateway();
  gpib::ResetDriver(gpib::ParseConfig("[GPIB0]\ninterface = vxi11://127.0.0.1/gpib0?portmap=" +
                                          std::to_string(portmap) + "\n",
                                      "t.conf"),
                    &base::SteadyClock());
  EXPECT_LT(gpib::ibfind("GPIB0"), 0);
  EXPECT_NE(gpib::BoardError().find("portmapper"), std::string::npos) << gpib::BoardError();
}

// A portmapper of our own that answers every GETPORT with `port`: the board names what
// was wrong with the answer.
TEST(Vxi11Portmapper, AnAnswerThatIsNoPortIsSaidToBeOne) {
  namespace v = bus::vxi11;
  const struct {
    std::uint32_t port;
    const char* reason;
  } cases[] = {
      {0, "no instrument server (program 0x0607AF) is registered"},
      {70000, "answers port 70000 for the instrument server: not a port (1 to 65535)"},
      {0xFFFFFFFF, "answers port 4294967295 for the instrument server: not a port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size), 0);
    std::thread portmapper([&] {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      v::RecordReader reader;
      std::optional<std::string> call;
      char buffer[512];
      ssize_t n;
      while (!(call = reader.Next()) && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      v::Call decoded;
      if (call && v::DecodeCall(*call, decoded)) {
        const std::string reply = v::FrameRecord(
            v::EncodeReply(decoded.xid, v::ReplyStatus::Success, v::EncodeWord(c.port)));
        [[maybe_unused]] const ssize_t put = ::write(fd, reply.data(), reply.size());
      }
      ::close(fd);
    });
    bus::Vxi11Options o;
    o.portmapPort = ntohs(at.sin_port);
    bus::Vxi11Bus bus("127.0.0.1", o);
    std::string error;
    EXPECT_FALSE(bus.Connect(Within(10.0), error));
    EXPECT_NE(error.find("(the gateway's portmapper)"), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    portmapper.join();
    ::close(listener);
  }
}

}  // namespace
}  // namespace vxi11_test
