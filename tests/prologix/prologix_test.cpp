// The Prologix-protocol bus against the adapter emulator in front of the simulated
// bench, over loopback TCP and a pseudo-terminal.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <thread>

#include "bench_fixture.hpp"
#include "gpib/config.hpp"

namespace prologix_test {
namespace {

using bus::Outcome;
using bus::PrologixBus;
using bus::PrologixOptions;

std::string Query(PrologixBus& bus, int pad, const std::string& command, double timeout = 1.0) {
  const auto w = bus.Write(pad, command, Within(timeout));
  if (w.outcome != Outcome::Ok)
    return "<write " + std::to_string(static_cast<int>(w.outcome)) + ">";
  const auto r = bus.Read(pad, 255, Within(timeout));
  if (r.outcome != Outcome::Ok) return "<read " + std::to_string(static_cast<int>(r.outcome)) + ">";
  return r.data;
}

TEST(PrologixEscape, EscapesExactlyTheFourFramingBytes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"ID?", "ID?"},
      {"", ""},
      {"+", "\x1b+"},
      {"LCAL 53:+.35", "LCAL 53:\x1b+.35"},
      {"a\rb\nc", "a\x1b\rb\x1b\nc"},
      {"\x1b", "\x1b\x1b"},
      {std::string("\0x\x7f", 3), std::string("\0x\x7f", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(bus::PrologixEscape(c.in), c.out) << c.in;
}

TEST(PrologixAddress, ParsesHostsPathsAndOptions) {
  const struct {
    std::string text;
    bool serial;
    bool ok;
    std::string host;
    int port, baud, probeMs;
  } cases[] = {
      {"//bench.lab:1234", false, true, "bench.lab", 1234, 115200, 30},
      {"10.0.0.7", false, true, "10.0.0.7", 1234, 115200, 30},
      {"[::1]:4000", false, true, "::1", 4000, 115200, 30},
      {"host:1234?probe_ms=50", false, true, "host", 1234, 115200, 50},
      {"host?probe=spoll&probe_ms=80", false, true, "host", 1234, 115200, 80},
      {"host?probe=guess", false, false, "", 0, 0, 0},
      {"///dev/ttyUSB0", true, true, "/dev/ttyUSB0", 1234, 115200, 30},
      {"/dev/ttyACM1?baud=9600", true, true, "/dev/ttyACM1", 1234, 9600, 30},
      {"host:0", false, false, "", 0, 0, 0},
      {"host:12x", false, false, "", 0, 0, 0},
      {":1234", false, false, "", 0, 0, 0},
      {"host?baud=9600", false, false, "", 0, 0, 0},  // baud means nothing over TCP
      {"host?colour=red", false, false, "", 0, 0, 0},
      {"ttyUSB0", true, false, "", 0, 0, 0},
      {"/dev/ttyUSB0?baud=fast", true, false, "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    bus::PrologixAddress a;
    std::string error;
    ASSERT_EQ(bus::ParsePrologixAddress(c.text, c.serial, a, error), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(a.host, c.host) << c.text;
    if (!c.serial) {
      EXPECT_EQ(a.port, c.port) << c.text;
    }
    EXPECT_EQ(a.baud, c.baud) << c.text;
    EXPECT_EQ(a.options.probeTimeoutMs, c.probeMs) << c.text;
  }
}

TEST(BenchFaults, ParsesKindsDelaysAndTheirTrigger) {
  const struct {
    std::string text;
    bool ok;
    hfcal_bench::FaultKind kind;
    std::string match;
    int ms;
  } cases[] = {
      {"drop@LCAL? 53", true, hfcal_bench::FaultKind::Drop, "LCAL? 53", 0},
      {"reset", true, hfcal_bench::FaultKind::Reset, "", 0},
      {"slow:2500@++read eoi", true, hfcal_bench::FaultKind::Slow, "++read eoi", 2500},
      {"garbage@a@b", true, hfcal_bench::FaultKind::Garbage, "a@b", 0},
      {"slow@x", false, {}, "", 0},
      {"slow:-1@x", false, {}, "", 0},
      {"melt@x", false, {}, "", 0},
  };
  for (const auto& c : cases) {
    hfcal_bench::AdapterFault f;
    std::string error;
    ASSERT_EQ(hfcal_bench::ParseFault(c.text, f, error), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(f.kind, c.kind) << c.text;
    EXPECT_EQ(f.match, c.match) << c.text;
    EXPECT_EQ(f.ms, c.ms) << c.text;
  }
}

class PrologixBench : public BenchFixture {
 protected:
  // Arms an adapter fault given as hfcal-bench's --fault text.
  void InjectFault(const std::string& text) {
    hfcal_bench::AdapterFault f;
    std::string error;
    ASSERT_TRUE(hfcal_bench::ParseFault(text, f, error)) << error;
    emulator_->AddFault(f);
  }
};

TEST_F(PrologixBench, QueryAnswersAndTheSettingsAreStatedOnceTheAddressWithEachWrite) {
  StartBench();
  auto bus = Connect();
  EXPECT_EQ(bus->Version(), "Prologix-compatible bench (hfcal-bench) version 1.0");
  EXPECT_EQ(Query(*bus, 4, "ID?"), "ID QRT80,V1.01\n");
  EXPECT_EQ(Query(*bus, 4, "ID?"), "ID QRT80,V1.01\n");
  // Two writes and two reads: the end-of-message settings are stated once for the
  // session, the address with each write (and asked for behind its data), not for the
  // reads that follow at the same address.
  EXPECT_EQ(Logged("cmd ++addr 4").size(), 2u);
  EXPECT_EQ(Logged("cmd ++auto 0").size(), 1u);
  EXPECT_EQ(Logged("cmd ++eot_enable 1").size(), 1u);
  const auto addr = Logged("cmd ++addr");
  EXPECT_EQ(std::count(addr.begin(), addr.end(), "cmd ++addr"), 2);
  // Only the first write to the address asked whether anyone listens.
  EXPECT_EQ(Logged("cmd ++spoll 4").size(), 1u);
  EXPECT_EQ(Logged("data ID?").size(), 2u);
  EXPECT_EQ(Query(*bus, 9, "ID?").find("ID"), 0u);
  EXPECT_EQ(Logged("cmd ++addr 9").size(), 1u);
  EXPECT_EQ(Logged("cmd ++auto 0").size(), 1u);
}

TEST_F(PrologixBench, AdapterThatRestartsOnOpenIsIdentifiedOnceItIsUp) {
  hfcal_bench::EmulatorOptions options;
  options.bootMs = 700;  // longer than one "++ver" wait
  options.banner = "AR488 GPIB controller ready";
  options.version = "AR488 GPIB controller, ver. 0.51.29";
  StartBench(sim::DefaultSetup(), options);
  auto bus = Connect();
  // Neither the lost first asks nor the start-up banner are taken for the version.
  EXPECT_EQ(bus->Version(), "AR488 GPIB controller, ver. 0.51.29");
  // This firmware does not know the listener search: silence, not an empty line. The
  // serial poll takes over instead of every address looking empty.
  EXPECT_TRUE(bus->UsesListenerSearch());
  EXPECT_EQ(Query(*bus, 4, "ID?"), "ID QRT80,V1.01\n");
  EXPECT_FALSE(bus->UsesListenerSearch());
  EXPECT_EQ(bus->Write(5, " ", Within(1.0)).outcome, Outcome::NoListener);
  EXPECT_EQ(Logged("cmd ++fndl").size(), 1u);
}

TEST_F(PrologixBench, WireLogShowsTheBytesSentForEachCall) {
  StartBench();
  auto bus = Connect();
  bus->TakeWireLog();
  ASSERT_EQ(bus->Write(4, "A+B", Within(1.0)).outcome, Outcome::Ok);
  const std::string wrote = bus->TakeWireLog();
  EXPECT_TRUE(wrote.starts_with("++savecfg 0\n++mode 1\n")) << wrote;
  EXPECT_NE(wrote.find("++addr 4\n"), std::string::npos) << wrote;
  // The probe: the poll, its answer's end marked by two settings asked back.
  EXPECT_NE(wrote.find("++spoll 4\n++eoi\n++eos\n"), std::string::npos) << wrote;
  EXPECT_TRUE(wrote.ends_with("A\x1b+B\n++addr\n")) << wrote;
  // Once the settings are stated: the address and the check with each write, the read
  // timeout when the call's differs from the probe's, then the read alone.
  for (const char* read : {"++read_tmo_ms 1000\n++read eoi\n", "++read eoi\n"}) {
    ASSERT_EQ(bus->Write(4, "ID?", Within(1.0)).outcome, Outcome::Ok);
    EXPECT_EQ(bus->TakeWireLog(), "++addr 4\nID?\n++addr\n");
    ASSERT_EQ(bus->Read(4, 255, Within(1.0)).outcome, Outcome::Ok);
    EXPECT_EQ(bus->TakeWireLog(), read);
  }
  EXPECT_EQ(bus->TakeWireLog(), "");
}

TEST_F(PrologixBench, ScanFindsExactlyTheListeners) {
  sim::Setup setup;
  setup.instruments = {sim::Mainframe(4), sim::OtherInstrument(17, "ID COUNTER"),
                       sim::OtherInstrument(30, "ID DMM")};
  StartBench(setup);
  auto bus = Connect();
  std::vector<int> found;
  for (int pad = 1; pad <= 30; ++pad) {
    const auto r = bus->Write(pad, " ", Within(3.0));
    ASSERT_TRUE(r.outcome == Outcome::Ok || r.outcome == Outcome::NoListener) << pad;
    if (r.outcome == Outcome::Ok) found.push_back(pad);
  }
  EXPECT_EQ(found, (std::vector<int>{4, 17, 30}));
  ASSERT_EQ(bus->SerialPoll(4, Within(1.0)).outcome,
            Outcome::Ok);  // the adapter has done the writes
  // Nothing was written to an empty address; the probe blank reached the listeners.
  EXPECT_EQ(Logged("data").size(), 3u);
  EXPECT_EQ(Received(17), (std::vector<std::string>{" "}));
}

TEST_F(PrologixBench, InterfaceClearForgetsTheListenersSoTheNextScanAsksAgain) {
  StartBench();
  auto bus = Connect();
  ASSERT_EQ(bus->Write(4, " ", Within(1.0)).outcome, Outcome::Ok);
  ASSERT_EQ(bus->Write(4, " ", Within(1.0)).outcome, Outcome::Ok);
  EXPECT_EQ(Logged("cmd ++spoll 4").size(), 1u);
  ASSERT_EQ(bus->InterfaceClear(Within(1.0)).outcome, Outcome::Ok);
  EXPECT_EQ(Logged("cmd ++ifc").size(), 1u);
  // The instrument leaves: the next scan must see it gone.
  WithBench([](sim::Bench& b) { b.Remove(4); });
  EXPECT_EQ(bus->Write(4, " ", Within(1.0)).outcome, Outcome::NoListener);
}

TEST_F(PrologixBench, ListenerSearchIsUsedWhenTheAdapterHasIt) {
  const struct {
    bus::ListenerProbe probe;
    bool search;
  } cases[] = {
      {bus::ListenerProbe::Auto, true}, {bus::ListenerProbe::SerialPoll, false},  // told otherwise
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    hfcal_bench::EmulatorOptions options;
    options.version = "AR488 GPIB controller, ver. 0.51.29";
    options.listenerSearch = true;
    StartBench(sim::DefaultSetup(), options);
    PrologixOptions o;
    o.probe = c.probe;
    auto bus = Connect(o);
    EXPECT_EQ(bus->UsesListenerSearch(), c.search);
    EXPECT_EQ(bus->Write(5, " ", Within(1.0)).outcome, Outcome::NoListener);
    EXPECT_EQ(bus->Write(4, " ", Within(1.0)).outcome, Outcome::Ok);
    EXPECT_EQ(Logged("cmd ++fndl").size(), c.search ? 2u : 0u);
    EXPECT_EQ(Logged("cmd ++spoll").size(), c.search ? 0u : 2u);
    // "++savecfg" would store the settings on these firmwares: never sent.
    EXPECT_TRUE(Logged("cmd ++savecfg").empty());
    // The search changed the adapter's read timeout: the next read sets it again.
    ClearLog();
    EXPECT_EQ(Query(*bus, 4, "ID?"), "ID QRT80,V1.01\n");
    EXPECT_EQ(Logged("cmd ++read_tmo_ms").size(), 1u);
    bus.reset();
    StopBench();
  }
}

TEST_F(PrologixBench, DataBytesThatFrameTheProtocolArriveUnchanged) {
  StartBench();
  auto bus = Connect();
  const std::string odd =
      "A+B\rC\x1b"
      "D\nE";
  ASSERT_EQ(bus->Write(4, odd, Within(1.0)).outcome, Outcome::Ok);
  ASSERT_EQ(bus->Write(4, "ID?", Within(1.0)).outcome, Outcome::Ok);  // orders the check after it
  ASSERT_EQ(bus->Read(4, 255, Within(1.0)).outcome, Outcome::Ok);
  const auto got = Received(4);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2], odd);
}

TEST_F(PrologixBench, LongAnswerIsHandedOutInPiecesFromOneBusRead) {
  StartBench();
  auto bus = Connect();
  ASSERT_EQ(bus->Write(4, "ID?", Within(1.0)).outcome, Outcome::Ok);
  std::string whole;
  int reads = 0;
  for (;;) {
    const auto r = bus->Read(4, 4, Within(1.0));
    ASSERT_EQ(r.outcome, Outcome::Ok);
    ASSERT_LE(r.data.size(), 4u);
    EXPECT_EQ(r.count, r.data.size());
    whole += r.data;
    ++reads;
    if (r.end) break;
    ASSERT_LT(reads, 10);
  }
  EXPECT_EQ(whole, "ID QRT80,V1.01\n");
  EXPECT_EQ(reads, 4);
  EXPECT_EQ(Logged("cmd ++read eoi").size(), 1u);
}

TEST_F(PrologixBench, SerialPollAndServiceRequest) {
  StartBench();
  auto bus = Connect();
  ASSERT_EQ(bus->Write(4, "INIT", Within(1.0)).outcome, Outcome::Ok);
  ASSERT_EQ(bus->WaitSrq(Within(2.0)).outcome, Outcome::Ok);
  const auto poll = bus->SerialPoll(4, Within(1.0));
  ASSERT_EQ(poll.outcome, Outcome::Ok);
  EXPECT_EQ(poll.status, sim::kInitDone);
  EXPECT_EQ(bus->SerialPoll(4, Within(1.0)).status, 0);
  EXPECT_EQ(bus->WaitSrq(Within(0.1)).outcome, Outcome::Timeout);
  EXPECT_EQ(bus->SerialPoll(12, Within(0.05)).outcome, Outcome::Timeout);
}

// Waiting for a request that does not come: "++srq" is asked again and again, but
// never more than once in 10 ms (the adapter's microcontroller answers every ask).
TEST_F(PrologixBench, ServiceRequestWaitAsksAtMostOnceInTenMilliseconds) {
  StartBench();
  auto bus = Connect();
  ClearLog();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(bus->WaitSrq(Within(0.3)).outcome, Outcome::Timeout);
  const auto waitedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  const auto asks = Logged("cmd ++srq").size();
  EXPECT_GE(asks, 2u);
  EXPECT_LE(asks, static_cast<std::size_t>(waitedMs) / 10 + 1);
}

// Short waits over a slow link (every line acted on 40 ms after it came), as the syntax
// check makes four of after every message: the ask sent last in each is answered after
// the wait's deadline. The wait still ends with its deadline, the answer is taken, and
// the adapter is neither resynchronised nor told its settings again.
TEST_F(PrologixBench, AnAskUnderWayAtTheDeadlineIsAnsweredAndTheLinkStaysInStep) {
  StartBench();
  auto bus = Connect();
  EXPECT_EQ(Query(*bus, 4, "ID?"), "ID QRT80,V1.01\n");
  InjectFault("lag:40@++srq");
  ClearLog();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(bus->WaitSrq(Within(0.1)).outcome, Outcome::Timeout) << i;
  }
  EXPECT_EQ(Query(*bus, 4, "ID?", 2.0), "ID QRT80,V1.01\n");
  EXPECT_GE(Logged("cmd ++srq").size(), 4u);
  EXPECT_TRUE(Logged("cmd ++ver").empty());
  EXPECT_TRUE(Logged("cmd ++eot_char").empty());
}

TEST_F(PrologixBench, SilentInstrumentTimesOutAndTheNextQueryIsInStep) {
  sim::Setup setup = sim::DefaultSetup();
  StartBench(setup);
  auto bus = Connect();
  WithBench([](sim::Bench& b) { b.At(4)->faults().silent = true; });
  ASSERT_EQ(bus->Write(4, "ID?", Within(1.0)).outcome, Outcome::Ok);
  const auto r = bus->Read(4, 255, Within(0.2));
  EXPECT_EQ(r.outcome, Outcome::Timeout);
  EXPECT_EQ(r.count, 0u);
  WithBench([](sim::Bench& b) { b.At(4)->faults().silent = false; });
  EXPECT_EQ(Query(*bus, 4, "ID?"), "ID QRT80,V1.01\n");
}

TEST_F(PrologixBench, LongTimeoutReissuesReadsAboveTheAdapterLimit) {
  StartBench();
  PrologixOptions o;
  o.maxReadTimeoutMs = 100;  // as if the adapter could wait at most 100 ms per character
  auto bus = Connect(o);
  WithBench([](sim::Bench& b) { b.At(4)->faults().slow = 0.35; });
  EXPECT_EQ(Query(*bus, 4, "ID?", 2.0), "ID QRT80,V1.01\n");
  EXPECT_GE(Logged("cmd ++read eoi").size(), 2u);
}

// Adapter-level faults: each ends in a driver error within the timeout or, where the
// adapter went away with a write, in that write sent again by the read that follows
// (which takes the write's confirmation); a later call works again, and a query the
// fault swallowed never reaches the instrument twice.
TEST_F(PrologixBench, AdapterFaultsGiveErrorsAndTheBusRecovers) {
  const struct {
    std::string fault;
    std::string partial;  // what the failed read may hand over
    bool retried;         // the write went with the adapter: noticed and sent again
  } cases[] = {
      {"drop@ID?", "", true},
      {"reset@ID?", "", true},
      {"half@++read eoi", "ID QRT80", false},
      {"garbage@++read eoi", "\xfe\x13?#\x7f\x01~", false},
      {"silence@++read eoi", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    StartBench();
    ASSERT_NO_FATAL_FAILURE(InjectFault(c.fault));
    auto bus = Connect();
    const auto w = bus->Write(4, "ID?", Within(1.0));
    ASSERT_EQ(w.outcome, Outcome::Ok) << w.detail;
    EXPECT_EQ(w.detail, "");
    // A hang here is caught by the test's own time limit (ctest), not by a clock.
    const auto r = bus->Read(4, 255, Within(0.5));
    EXPECT_EQ(r.detail.find("adapter restarted") != std::string::npos, c.retried) << r.detail;
    const auto got = Received(4);
    EXPECT_EQ(std::count(got.begin(), got.end(), "ID?"), 1);
    if (c.retried) {
      EXPECT_EQ(r.outcome, Outcome::Ok) << r.detail;
      EXPECT_EQ(r.data, "ID QRT80,V1.01\n");
    } else {
      // A timeout, or a link error where the adapter's going was noticed on the read.
      EXPECT_TRUE(r.outcome == Outcome::Timeout || r.outcome == Outcome::Error) << r.detail;
      EXPECT_FALSE(r.end);
      EXPECT_EQ(r.data, c.partial);
    }
    // The next transaction resynchronises (or reconnects) and is in step again. A hung
    // adapter fails calls until it has been silent longer than it could be busy; then
    // the link is closed and the next call connects afresh.
    std::string answer;
    for (int attempt = 0; attempt < 5 && answer != "ID QRT80,V1.01\n"; ++attempt) {
      answer = Query(*bus, 4, "ID?");
    }
    EXPECT_EQ(answer, "ID QRT80,V1.01\n");
    StopBench();
  }
}

// A serial adapter that restarts while the port stays open comes back at its power-on
// address, here that of a second mainframe. Whatever step the restart hits, nothing
// reaches the second mainframe, a lost write is sent again, and the session goes on
// (an operation that fails is tried once more, as the operator's retry key does).
TEST_F(PrologixBench, RestartedSerialAdapterNeverPassesDataToAnotherAddress) {
  sim::Setup setup;
  setup.instruments = {sim::Mainframe(4), sim::Mainframe(5)};
  const std::string steps[] = {"++spoll 4", "ID?",      "INIT",     "++srq",     "CONFIG?",
                               "EVENT?",    "LCAL? 53", "LCAL 53:", "++read eoi"};
  for (const auto& step : steps) {
    SCOPED_TRACE(step);
    StartBench(setup);
    hfcal_bench::EmulatorOptions options;
    options.powerOnAddr = 5;
    options.log = [this](std::string_view line) {
      std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    };
    hfcal_bench::AdapterEmulator ptyEmulator(*bench_, busMutex_, options);
    hfcal_bench::AdapterFault reset;
    std::string error;
    ASSERT_TRUE(hfcal_bench::ParseFault("reset@" + step, reset, error)) << error;
    ptyEmulator.AddFault(reset);
    hfcal_bench::PtyServer pty(ptyEmulator);
    ASSERT_TRUE(pty.Start(error)) << error;
    PrologixBus bus(bus::MakeSerialLink(pty.SlavePath(), 115200));
    ASSERT_TRUE(bus.Connect(Within(10.0), error)) << error;
    auto twice = [](auto&& op) {
      if (!op()) op();
    };
    twice([&] { return Query(bus, 4, "ID?", 1.0).starts_with("ID QRT80"); });
    twice([&] { return bus.Write(4, "INIT", Within(1.0)).outcome == Outcome::Ok; });
    twice([&] { return bus.WaitSrq(Within(1.0)).outcome == Outcome::Ok; });
    twice([&] { return Query(bus, 4, "CONFIG?", 1.0).find("73K19") != std::string::npos; });
    twice([&] { return !Query(bus, 4, "EVENT?", 1.0).starts_with("<"); });
    twice([&] { return !Query(bus, 4, "LCAL? 53", 1.0).starts_with("<"); });
    twice([&] { return bus.Write(4, "LCAL 53: .15", Within(1.0)).outcome == Outcome::Ok; });
    // The adapter has carried out everything before this answer.
    EXPECT_NE(Query(bus, 4, "LCAL? 53", 1.0).find(".15"), std::string::npos);
    EXPECT_EQ(Received(5), std::vector<std::string>{});
    EXPECT_FALSE(Logged("fault reset").empty());
    pty.Stop();
    StopBench();
  }
}

// A serial adapter on a pseudo-terminal in front of the bench, coming back at address 5
// after a restart; a restart is armed by a fault or asked for between two calls.
class RestartingAdapter {
 public:
  RestartingAdapter(std::function<void(std::string_view)> log, sim::Bench& bench,
                    std::mutex& busMutex, const std::string& fault = "") {
    hfcal_bench::EmulatorOptions options;
    options.powerOnAddr = 5;
    options.log = std::move(log);
    emulator_ = std::make_unique<hfcal_bench::AdapterEmulator>(bench, busMutex, options);
    std::string error;
    if (!fault.empty()) {
      hfcal_bench::AdapterFault armed;
      EXPECT_TRUE(hfcal_bench::ParseFault(fault, armed, error)) << error;
      emulator_->AddFault(armed);
    }
    pty_ = std::make_unique<hfcal_bench::PtyServer>(*emulator_);
    EXPECT_TRUE(pty_->Start(error)) << error;
    bus_ = std::make_unique<PrologixBus>(bus::MakeSerialLink(pty_->SlavePath(), 115200));
    EXPECT_TRUE(bus_->Connect(Within(10.0), error)) << error;
  }
  ~RestartingAdapter() {
    bus_.reset();
    pty_->Stop();
  }
  PrologixBus& bus() { return *bus_; }
  hfcal_bench::AdapterEmulator& emulator() { return *emulator_; }

 private:
  std::unique_ptr<hfcal_bench::AdapterEmulator> emulator_;
  std::unique_ptr<hfcal_bench::PtyServer> pty_;
  std::unique_ptr<PrologixBus> bus_;
};

sim::Setup TwoMainframes() {
  sim::Setup setup;
  setup.instruments = {sim::Mainframe(4), sim::Mainframe(5)};
  return setup;
}

// A restart between two writes, after the first was confirmed: the adapter comes back at
// 5 without a sign on the line. The second write states its address, so it reaches 4
// (at the adapter's power-on end-of-message settings); the reply to the next query then
// comes without its end mark, which shows the restart: read at 4, it is taken whole, and
// the settings are stated again. Nothing reaches the second mainframe.
TEST_F(PrologixBench, RestartBetweenTwoWritesSendsNothingToAnotherAddress) {
  StartBench(TwoMainframes());
  RestartingAdapter adapter(LogSink(), *bench_, busMutex_);
  PrologixBus& bus = adapter.bus();
  ASSERT_EQ(bus.Write(4, "LCAL 53: .15", Within(1.0)).outcome, Outcome::Ok);
  ASSERT_EQ(bus.SerialPoll(4, Within(1.0)).outcome, Outcome::Ok);  // the write is confirmed
  adapter.emulator().RestartBeforeNextLine();
  const auto w = bus.Write(4, "LCAL 54: .25", Within(1.0));
  ASSERT_EQ(w.outcome, Outcome::Ok) << w.detail;
  ClearLog();
  const auto r53 = Query(bus, 4, "LCAL? 53");
  EXPECT_NE(r53.find(".15"), std::string::npos) << r53;
  // The end-of-message settings were stated again once the restart showed.
  EXPECT_EQ(Logged("cmd ++eot_enable 1").size(), 1u);
  EXPECT_NE(Query(bus, 4, "LCAL? 54").find(".25"), std::string::npos);
  EXPECT_FALSE(Logged("restart").empty());
  EXPECT_EQ(Received(5), std::vector<std::string>{});
  const auto got = Received(4);
  EXPECT_NE(std::find(got.begin(), got.end(), "LCAL 53: .15"), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), "LCAL 54: .25\r\n"), got.end())
      << "the second write went with the power-on terminator";
}

// A restart the line does not show in the middle of a query: the reply is read from
// whatever address the restarted adapter has. From 5 it is another mainframe's: not
// taken (an error), and the next query is in step; a reply whose first part came from 4
// before the restart is not taken either.
TEST_F(PrologixBench, AReplyReadFromAnotherAddressAfterARestartIsNotTaken) {
  sim::Setup setup = TwoMainframes();
  setup.instruments[1].constants[0][53] = .95f;
  StartBench(setup);
  RestartingAdapter adapter(LogSink(), *bench_, busMutex_, "restart@++read eoi");
  PrologixBus& bus = adapter.bus();
  ASSERT_EQ(bus.Write(4, "LCAL? 53", Within(1.0)).outcome, Outcome::Ok);
  ASSERT_EQ(bus.Write(5, "LCAL? 53", Within(1.0)).outcome, Outcome::Ok);  // 5 has a reply
  ASSERT_EQ(bus.Write(4, "LCAL? 53", Within(1.0)).outcome, Outcome::Ok);
  const auto r = bus.Read(4, 255, Within(1.0));
  EXPECT_EQ(r.outcome, Outcome::Error) << r.detail;
  EXPECT_EQ(r.data, "");
  EXPECT_NE(r.detail.find("restarted during the read"), std::string::npos) << r.detail;
  const std::string again = Query(bus, 4, "LCAL? 53");
  EXPECT_NE(again.find(".35"), std::string::npos) << again;
  EXPECT_EQ(again.find(".95"), std::string::npos) << again;
}

// A restart during the scan, of either kind: the probe's answer lost with the line (the
// adapter identified afresh and the address probed again), or the probe carried out at
// the power-on read timeout (which a probe far slower than its own timeout shows, so the
// next probes are short again). The scan finds the two mainframes and sends nothing but
// its blank to the second.
TEST_F(PrologixBench, RestartDuringTheScanStillFindsEveryListener) {
  for (const std::string fault : {"reset@++spoll 7", "restart@++spoll 7"}) {
    SCOPED_TRACE(fault);
    StartBench(TwoMainframes());
    RestartingAdapter adapter(LogSink(), *bench_, busMutex_, fault);
    PrologixBus& bus = adapter.bus();
    std::vector<int> found;
    for (int pad = 1; pad <= 30; ++pad) {
      const auto r = bus.Write(pad, " ", Within(3.0));
      ASSERT_TRUE(r.outcome == Outcome::Ok || r.outcome == Outcome::NoListener)
          << pad << ": " << r.detail;
      if (r.outcome == Outcome::Ok) found.push_back(pad);
    }
    EXPECT_EQ(found, (std::vector<int>{4, 5}));
    EXPECT_FALSE(Logged("fault").empty());
    // The read timeout: stated for the scan, and once more after the restart.
    EXPECT_EQ(Logged("cmd ++read_tmo_ms 30").size(), 2u);
    EXPECT_NE(Query(bus, 4, "ID?").find("ID QRT80"), std::string::npos);
    EXPECT_EQ(Received(5), std::vector<std::string>{" "});
    StopBench();
  }
}

// A restart that carries out the line it came with: a write's data then reaches the
// adapter's power-on address, 5. Wherever the restart comes, a write that may have gone
// astray is sent again and said to have been, with the address the adapter came back
// with; data reaches 5 only in such a write.
TEST_F(PrologixBench, AWriteThatMayHaveGoneAstrayIsAlwaysTold) {
  const std::string steps[] = {"ID?", "INIT", "++srq", "LCAL 53:", "++addr", "++read eoi"};
  for (const auto& step : steps) {
    SCOPED_TRACE(step);
    StartBench(TwoMainframes());
    RestartingAdapter adapter(LogSink(), *bench_, busMutex_, "restart@" + step);
    PrologixBus& bus = adapter.bus();
    std::vector<bus::ResentWrite> told;
    auto note = [&](const bus::Result& r) {
      if (r.resent) told.push_back(*r.resent);
      return r;
    };
    auto query = [&](const std::string& q) {
      note(bus.Write(4, q, Within(1.0)));
      return note(bus.Read(4, 255, Within(1.0))).data;
    };
    query("ID?");
    note(bus.Write(4, "INIT", Within(1.0)));
    note(bus.WaitSrq(Within(1.0)));
    note(bus.SerialPoll(4, Within(1.0)));
    note(bus.Write(4, "LCAL 53: .15", Within(1.0)));
    std::string last;
    for (int i = 0; i < 3 && last.find(".15") == std::string::npos; ++i) last = query("LCAL? 53");
    EXPECT_NE(last.find(".15"), std::string::npos) << last;
    for (const std::string& stray : Received(5)) {
      const auto it = std::find_if(told.begin(), told.end(), [&](const bus::ResentWrite& w) {
        return w.adapterPad == 5 && w.pad == 4 && stray.starts_with(w.data);
      });
      EXPECT_NE(it, told.end()) << "\"" << stray << "\" reached 5 untold";
    }
    for (const bus::ResentWrite& w : told) EXPECT_TRUE(w.sent) << w.data;
    StopBench();
  }
}

TEST_F(PrologixBench, SlowAnswerIsReadWithinTheTimeoutAndATimeoutPastIt) {
  const struct {
    std::string fault;
    double timeout;
    Outcome outcome;
  } cases[] = {
      {"slow:300@++read eoi", 1.0, Outcome::Ok},
      {"slow:2000@++read eoi", 0.5, Outcome::Timeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    StartBench();
    ASSERT_NO_FATAL_FAILURE(InjectFault(c.fault));
    auto bus = Connect();
    ASSERT_EQ(bus->Write(4, "ID?", Within(1.0)).outcome, Outcome::Ok);
    const auto r = bus->Read(4, 255, Within(c.timeout));
    EXPECT_EQ(r.outcome, c.outcome) << r.detail;
    EXPECT_EQ(r.data, c.outcome == Outcome::Ok ? "ID QRT80,V1.01\n" : "");
    StopBench();
  }
}

TEST_F(PrologixBench, GarbledSerialPollIsAnErrorNotAStatus) {
  StartBench();
  ASSERT_NO_FATAL_FAILURE(InjectFault("garbage@++spoll 4"));
  auto bus = Connect();
  const auto r = bus->SerialPoll(4, Within(1.0));
  EXPECT_EQ(r.outcome, Outcome::Error);
  EXPECT_EQ(bus->SerialPoll(4, Within(1.0)).outcome, Outcome::Ok);
}

TEST_F(PrologixBench, ClosedAdapterIsAnErrorAndIsReconnectedOnTheNextCall) {
  StartBench();
  auto bus = Connect();
  EXPECT_EQ(Query(*bus, 4, "ID?"), "ID QRT80,V1.01\n");
  const int port = server_->Port();
  server_->Stop();
  server_.reset();
  const auto r = bus->Write(4, "ID?", Within(1.0));
  EXPECT_EQ(r.outcome, Outcome::Error);
  EXPECT_NE(r.osError, 0);
  EXPECT_FALSE(r.detail.empty());
  // The adapter comes back on the same port.
  server_ = std::make_unique<hfcal_bench::TcpServer>(*emulator_);
  std::string error;
  ASSERT_TRUE(server_->Start(port, error)) << error;
  EXPECT_EQ(Query(*bus, 4, "ID?"), "ID QRT80,V1.01\n");
}

TEST(PrologixConnect, RefusedConnectionSaysWhere) {
  // A port nobody listens on: bind one and close it again.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  PrologixBus bus(bus::MakeTcpLink("127.0.0.1", ntohs(a.sin_port)));
  std::string error;
  EXPECT_FALSE(bus.Connect(Within(10.0), error));
  EXPECT_NE(error.find("127.0.0.1"), std::string::npos) << error;
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
}

TEST(PrologixConnect, DescriptorRejectsABadAddressWithoutConnecting) {
  std::string error;
  bus::BoardConfig board;
  auto bus = bus::PrologixTcpDescriptor().open("host:99999", board, Within(1), error);
  EXPECT_EQ(bus, nullptr);
  EXPECT_NE(error.find("port"), std::string::npos) << error;
}

// A scripted adapter on a socket pair, for byte-exact protocol situations. It acts in
// this process on the virtual clock the bus waits on, so a late answer costs no real
// time and comes exactly as late as the script says.
class ScriptedAdapter : public base::VirtualClock::Party {
 public:
  // What the adapter says to a line, and how much later (it is busy meanwhile: what
  // follows waits behind it).
  struct Reply {
    Reply(std::string text = {}, base::Duration later = {}) : text(std::move(text)), later(later) {}
    std::string text;
    base::Duration later;
  };
  using Handler = std::function<Reply(const std::string& line)>;
  ScriptedAdapter(base::VirtualClock& clock, Handler h) : clock_(clock), handler_(std::move(h)) {
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    client_ = sv[0];
    peer_ = sv[1];
    clock.Join(*this);
  }
  ~ScriptedAdapter() override {
    clock_.Leave(*this);
    ::close(peer_);
  }
  int TakeClientFd() { return std::exchange(client_, -1); }
  // Answers to "++addr" go out only with the reply to the next line, as if they were
  // still on their way when the host sent on.
  void HoldAddressAnswers() { holdAddress_ = true; }
  // The next "++addr" is answered with this text (e.g. another address after a restart).
  void AnswerAddressOnce(std::string answer) { addressOnce_ = std::move(answer); }
  // Data lines (not "++" commands) received so far.
  const std::vector<std::string>& Data() const { return data_; }
  // Bytes out of turn, as an adapter that sends a message's end mark late.
  void SendRaw(std::string_view bytes) {
    [[maybe_unused]] auto n = ::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Lets virtual time pass until n replies have been written (at most 10 s of it).
  bool WaitForReplies(int n) {
    const base::TimePoint limit = clock_.Now() + std::chrono::seconds(10);
    while (written_ < n && clock_.Now() < limit) {
      clock_.PauseUntil(clock_.Now() + std::chrono::milliseconds(10));
    }
    return written_ >= n;
  }

  Turn Act(base::TimePoint now) override {
    char buf[256];
    ssize_t n;
    while ((n = ::recv(peer_, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
          Line(now);
          line_.clear();
        } else {
          line_ += buf[i];
        }
      }
    }
    Turn turn;
    while (!queue_.empty() && queue_.front().due <= now) {
      const std::string& text = queue_.front().text;
      if (!text.empty() && ::send(peer_, text.data(), text.size(), MSG_NOSIGNAL) > 0) {
        ++written_;
        turn.sent = true;
      }
      queue_.pop_front();
    }
    if (!queue_.empty()) turn.next = queue_.front().due;
    return turn;
  }

 private:
  void Line(base::TimePoint now) {
    // The address setting is kept as an adapter keeps it, for every script; so are the
    // end-of-message settings, answered when asked for without a value where the script
    // has no answer of its own.
    if (line_.starts_with("++addr ")) addr_ = line_.substr(7);
    for (const char* name : {"++eoi", "++eos"}) {
      if (line_.starts_with(std::string(name) + " ")) settings_[name] = line_.substr(6);
    }
    Reply reply;
    if (line_ == "++addr") {
      reply.text = addressOnce_.empty() ? addr_ + "\r\n" : std::exchange(addressOnce_, {});
      if (holdAddress_) {
        held_ += reply.text;
        reply.text.clear();
      }
    } else {
      if (!line_.starts_with("++")) data_.push_back(line_);
      reply = handler_(line_);
      if (const auto it = settings_.find(line_); it != settings_.end() && reply.text.empty()) {
        reply.text = it->second + "\r\n";
      }
      reply.text = std::exchange(held_, {}) + reply.text;
    }
    busyUntil_ = std::max(busyUntil_, now) + reply.later;
    if (!reply.text.empty()) queue_.push_back({busyUntil_, std::move(reply.text)});
  }

  struct Due {
    base::TimePoint due;
    std::string text;
  };
  base::VirtualClock& clock_;
  Handler handler_;
  int client_ = -1, peer_ = -1;
  std::string line_;
  std::deque<Due> queue_;
  base::TimePoint busyUntil_{};
  int written_ = 0;
  std::string addr_ = "0";
  std::map<std::string, std::string> settings_;
  bool holdAddress_ = false;
  std::string held_, addressOnce_;
  std::vector<std::string> data_;
};

// The protocol cases: the bus and the scripted adapter share a virtual clock.
class PrologixProtocol : public ::testing::Test {
 protected:
  base::Deadline Within(double seconds) { return hfcal_testing::Within(seconds, clock); }
  base::VirtualClock clock;
};

TEST_F(PrologixProtocol, LateAnswerAfterATimeoutIsNotTakenForTheNextOne) {
  std::atomic<int> reads{0};
  ScriptedAdapter adapter(clock, [&](const std::string& line) -> ScriptedAdapter::Reply {
    if (line == "++ver") return {"TEST ADAPTER 1\r\n"};
    if (line == "++spoll 4") return {"0\r\n"};
    if (line == "++read eoi") {
      // The first is slower than the caller's timeout: it arrives while nobody waits for it.
      if (reads++ == 0) return {"OLD\n\x04", std::chrono::milliseconds(400)};
      return {"NEW\n\x04"};
    }
    return {};
  });
  PrologixBus bus(bus::MakeFdLink(adapter.TakeClientFd(), "pair"), {}, clock);
  std::string error;
  ASSERT_TRUE(bus.Connect(Within(10.0), error)) << error;
  ASSERT_EQ(bus.Write(4, "Q?", Within(1.0)).outcome, Outcome::Ok);
  EXPECT_EQ(bus.Read(4, 255, Within(0.1)).outcome, Outcome::Timeout);
  ASSERT_EQ(bus.Write(4, "Q?", Within(1.0)).outcome, Outcome::Ok);
  const auto r = bus.Read(4, 255, Within(1.0));
  ASSERT_EQ(r.outcome, Outcome::Ok);
  EXPECT_EQ(r.data, "NEW\n");
  EXPECT_TRUE(r.end);
}

std::string TestAdapterReplies(const std::string& line) {
  if (line == "++ver") return "TEST ADAPTER 1\r\n";
  if (line == "++spoll 4") return "0\r\n";
  if (line == "++read eoi") return "ID X\n\x04";
  return {};
}

// A query costs one round trip: the read goes out without waiting for the answer to
// the write's "++addr", and finds that answer ahead of its reply.
TEST_F(PrologixProtocol, QueryTakesTheWriteConfirmationWithTheReadReply) {
  ScriptedAdapter adapter(clock, TestAdapterReplies);
  adapter.HoldAddressAnswers();
  PrologixBus bus(bus::MakeFdLink(adapter.TakeClientFd(), "pair"), {}, clock);
  std::string error;
  ASSERT_TRUE(bus.Connect(Within(10.0), error)) << error;
  for (int i = 0; i < 3; ++i) {
    const auto w = bus.Write(4, "ID?", Within(1.0));
    ASSERT_EQ(w.outcome, Outcome::Ok) << w.detail;
    const auto r = bus.Read(4, 255, Within(1.0));
    ASSERT_EQ(r.outcome, Outcome::Ok) << r.detail;
    EXPECT_EQ(r.data, "ID X\n");
    EXPECT_EQ(w.detail + r.detail, "") << "a confirmation taken for a restart";
  }
  EXPECT_EQ(adapter.Data(), (std::vector<std::string>{"ID?", "ID?", "ID?"}));
}

// A reply of exactly the count asked for ends with it, also when its end mark comes in a
// receive of its own; one byte longer leaves the rest for the next read.
TEST_F(PrologixProtocol, AReplyOfExactlyTheCountEnds) {
  for (const bool apart : {false, true}) {
    SCOPED_TRACE(apart ? "end mark apart" : "end mark with the reply");
    ScriptedAdapter adapter(clock, [&](const std::string& line) -> ScriptedAdapter::Reply {
      if (line == "++read eoi") return {apart ? "ID X\n" : "ID X\n\x04"};
      return TestAdapterReplies(line);
    });
    PrologixBus bus(bus::MakeFdLink(adapter.TakeClientFd(), "pair"), {}, clock);
    std::string error;
    ASSERT_TRUE(bus.Connect(Within(10.0), error)) << error;
    ASSERT_EQ(bus.Write(4, "ID?", Within(1.0)).outcome, Outcome::Ok);
    const auto r = bus.Read(4, 5, Within(1.0));
    ASSERT_EQ(r.outcome, Outcome::Ok) << r.detail;
    EXPECT_EQ(r.data, "ID X\n");
    EXPECT_EQ(r.end, !apart) << "the mark came later: the next read takes it";
    if (apart) {
      // The mark arrives; the next read of the address goes on with the message.
      adapter.SendRaw("\x04");
      const auto rest = bus.Read(4, 5, Within(1.0));
      EXPECT_EQ(rest.outcome, Outcome::Ok) << rest.detail;
      EXPECT_EQ(rest.data, "");
      EXPECT_TRUE(rest.end);
    }
  }
}

// A write whose "++addr" answer names another address went with a restart: whatever
// call comes next sends it again, confirmed, before it does its own work, and says so;
// the end of the session does too.
TEST_F(PrologixProtocol, UnconfirmedWriteIsSentAgainByTheNextCall) {
  const struct {
    std::string next;
    std::string answer;  // what the adapter says for its address after the write
  } cases[] = {
      {"read", "9\r\n"},     {"read", "garbage\r\n"}, {"serial poll", "9\r\n"}, {"write", "9\r\n"},
      {"srq wait", "9\r\n"}, {"clear", "9\r\n"},      {"session end", "9\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next + " after " + c.answer);
    ScriptedAdapter adapter(clock, [](const std::string& line) -> std::string {
      if (line == "++srq") return "1\r\n";
      return TestAdapterReplies(line);
    });
    std::vector<std::string> expected = {"X", "X"};
    {
      PrologixBus bus(bus::MakeFdLink(adapter.TakeClientFd(), "pair"), {}, clock);
      std::string error;
      ASSERT_TRUE(bus.Connect(Within(10.0), error)) << error;
      // 4 found, its write confirmed by the poll: the adapter is in step.
      ASSERT_EQ(bus.Write(4, " ", Within(1.0)).outcome, Outcome::Ok);
      ASSERT_EQ(bus.SerialPoll(4, Within(1.0)).detail, "");
      adapter.AnswerAddressOnce(c.answer);
      const auto w = bus.Write(4, "X", Within(1.0));
      ASSERT_EQ(w.outcome, Outcome::Ok) << w.detail;
      bus::Result r;
      if (c.next == "read") {
        r = bus.Read(4, 255, Within(1.0));
        EXPECT_EQ(r.data, "ID X\n") << r.detail;
      } else if (c.next == "serial poll") {
        r = bus.SerialPoll(4, Within(1.0));
      } else if (c.next == "write") {
        r = bus.Write(4, "Y", Within(1.0));
        expected.push_back("Y");
      } else if (c.next == "srq wait") {
        r = bus.WaitSrq(Within(1.0));
      } else if (c.next == "clear") {
        r = bus.DeviceClear(4, Within(1.0));
      }
      if (c.next != "session end") {
        EXPECT_EQ(r.outcome, Outcome::Ok) << r.detail;
        EXPECT_NE(r.detail.find("adapter restarted"), std::string::npos) << r.detail;
        EXPECT_NE(r.detail.find("write to address 4 sent again"), std::string::npos) << r.detail;
      }
    }
    expected.insert(expected.begin(), " ");
    EXPECT_EQ(adapter.Data(), expected) << "the write sent again, before anything else";
  }
}

// A reply that stops without its end mark: the adapter may still be reading (the
// instrument paused), or it restarted and no longer appends the mark. It is asked for the
// mark's settings and its address: still set, the read goes on; lost, at this address,
// the reply was read whole by the restarted adapter and is taken once nothing more comes
// (the settings then stated afresh); lost, at another address, the reply is another
// instrument's and is not taken (what this address still had is read and thrown away).
TEST_F(PrologixProtocol, AReplyWithoutItsEndMarkAsksWhetherTheAdapterRestarted) {
  const struct {
    std::string name;
    std::vector<std::string> reads;  // answers to each "++read eoi"
    std::string enable, eotChar;     // what the adapter says of the end mark's settings
    std::string address;             // of its address, when not the last one set
    std::string versionPrefix;       // bytes that arrive ahead of the marker's answer
    Outcome outcome;
    std::string data;
    bool restated;  // the settings were stated again after the check
  } cases[] = {
      {"still reading", {"ID X", "\n\x04"}, "1", "4", "", "", Outcome::Ok, "ID X\n", false},
      {"mark late", {"ID X\n"}, "1", "4", "", "\x04", Outcome::Ok, "ID X\n", false},
      {"restarted here", {"ID X\n", ""}, "0", "0", "", "", Outcome::Ok, "ID X\n", true},
      {"restarted here, reply cut",
       {"ID ", "X\n\x04"},
       "0",
       "0",
       "",
       "",
       Outcome::Ok,
       "ID X\n",
       true},
      {"restarted elsewhere",
       {"OTHER\n", "ID X\n\x04"},
       "0",
       "0",
       "9\r\n",
       "",
       Outcome::Error,
       "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t reads = 0;
    bool afterRead = false;
    ScriptedAdapter adapter(clock, [&](const std::string& line) -> std::string {
      if (line == "++read eoi") {
        afterRead = true;
        return reads < c.reads.size() ? c.reads[reads++] : "";
      }
      if (line == "++ver") {
        return (afterRead ? std::exchange(afterRead, false), c.versionPrefix : "") +
               "TEST ADAPTER 1\r\n";
      }
      if (line == "++eot_enable") return c.enable + "\r\n";
      if (line == "++eot_char") return c.eotChar + "\r\n";
      return TestAdapterReplies(line);
    });
    PrologixBus bus(bus::MakeFdLink(adapter.TakeClientFd(), "pair"), {}, clock);
    std::string error;
    ASSERT_TRUE(bus.Connect(Within(10.0), error)) << error;
    ASSERT_EQ(bus.Write(4, "ID?", Within(1.0)).outcome, Outcome::Ok);
    ASSERT_EQ(bus.SerialPoll(4, Within(1.0)).outcome, Outcome::Ok);  // settled
    if (!c.address.empty()) adapter.AnswerAddressOnce(c.address);
    bus.TakeWireLog();
    const auto r = bus.Read(4, 255, Within(1.0));
    EXPECT_EQ(r.outcome, c.outcome) << r.detail;
    EXPECT_EQ(r.data, c.data);
    EXPECT_EQ(r.end, c.outcome == Outcome::Ok);
    const std::string wire = bus.TakeWireLog();
    const auto check = wire.find("++ver\n++eot_enable\n++eot_char\n++addr\n++ver\n");
    ASSERT_NE(check, std::string::npos) << wire;
    EXPECT_EQ(wire.find("++eot_enable 1\n", check) != std::string::npos, c.restated) << wire;
    if (c.outcome == Outcome::Error) {
      EXPECT_NE(r.detail.find("restarted during the read"), std::string::npos) << r.detail;
      EXPECT_EQ(reads, 2u) << "this address was read once more, for what it still had";
    }
  }
}

TEST_F(PrologixProtocol, AnswerThatArrivedBetweenCallsStillCountsForTheResync) {
  std::atomic<int> polls{0};
  ScriptedAdapter adapter(clock, [&](const std::string& line) -> ScriptedAdapter::Reply {
    if (line == "++ver") return {"TEST ADAPTER 1\r\n"};
    if (line == "++spoll 7") {
      // The first answer comes far later than the caller waits.
      return {"16\r\n", polls++ == 0 ? std::chrono::milliseconds(2000) : base::Duration{}};
    }
    return {};
  });
  PrologixBus bus(bus::MakeFdLink(adapter.TakeClientFd(), "pair"), {}, clock);
  std::string error;
  ASSERT_TRUE(bus.Connect(Within(10.0), error)) << error;
  EXPECT_EQ(bus.SerialPoll(7, Within(0.05)).outcome, Outcome::Timeout);
  // The late status byte and the "++ver" behind it are waiting when the next call starts.
  ASSERT_TRUE(adapter.WaitForReplies(4));
  const auto r = bus.SerialPoll(7, Within(0.05));
  ASSERT_EQ(r.outcome, Outcome::Ok) << r.detail;
  EXPECT_EQ(r.status, 16);
}

TEST_F(PrologixProtocol, ListenerSearchAnswerMustBeAnAddressList) {
  const struct {
    std::string answer;
    Outcome outcome;
    bool polled;  // the search was not understood: the serial poll decided
  } cases[] = {
      {"4\r\n", Outcome::Ok, false},
      {"\r\n", Outcome::NoListener, false},
      {"3,4:1,22\r\n", Outcome::Ok, false},
      {"3,22\r\n", Outcome::NoListener, false},
      {"Unrecognized command\r\n", Outcome::Ok, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    std::atomic<int> polls{0};
    ScriptedAdapter adapter(clock, [&](const std::string& line) -> std::string {
      if (line == "++ver") return "AR488 GPIB controller, ver. 0.51.29\r\n";
      if (line == "++fndl 4") return c.answer;
      if (line == "++spoll 4") {
        ++polls;
        return "0\r\n";
      }
      return {};
    });
    PrologixBus bus(bus::MakeFdLink(adapter.TakeClientFd(), "pair"), {}, clock);
    std::string error;
    ASSERT_TRUE(bus.Connect(Within(10.0), error)) << error;
    EXPECT_EQ(bus.Write(4, "X", Within(1.0)).outcome, c.outcome);
    EXPECT_EQ(polls > 0, c.polled);
    EXPECT_EQ(bus.UsesListenerSearch(), !c.polled);
  }
}

TEST_F(PrologixProtocol, ConnectEndsWhileTheLineKeepsTalking) {
  // An adapter that streams the same reading without pause (a firmware left in a
  // continuous-read mode): waiting for the line to go quiet must not outlast the connect.
  // The stream comes from a thread on real time: so does the bus.
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::atomic<bool> stop{false}, streamEnded{false};
  std::thread streamer([&] {
    const std::string reading = "+1.000E+00\r\n";
    for (int i = 0; i < 1000 && !stop; ++i) {  // about 5 s unless stopped
      if (::send(sv[1], reading.data(), reading.size(), MSG_NOSIGNAL) < 0) break;
      char drain[256];
      while (::recv(sv[1], drain, sizeof drain, MSG_DONTWAIT) > 0) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    streamEnded = true;
  });
  PrologixOptions o;
  o.connectSeconds = 0.5;
  {
    PrologixBus bus(bus::MakeFdLink(sv[0], "pair"), o);
    std::string error;
    bus.Connect(hfcal_testing::Within(10.0), error);
    EXPECT_FALSE(streamEnded) << "the connect waited for the stream to end";
    stop = true;
  }
  streamer.join();
  ::close(sv[1]);
}

TEST_F(PrologixProtocol, SerialPollAnswersMustBeOneDecimalByte) {
  const struct {
    std::string answer;
    Outcome outcome;
    int status;
  } cases[] = {
      {"65\r\n", Outcome::Ok, 65},    {"0\r\n", Outcome::Ok, 0},     {"255\r\n", Outcome::Ok, 255},
      {"256\r\n", Outcome::Error, 0}, {"6x\r\n", Outcome::Error, 0}, {"", Outcome::Timeout, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ScriptedAdapter adapter(clock, [&](const std::string& line) -> std::string {
      if (line == "++ver") return "TEST ADAPTER 1\r\n";
      if (line == "++spoll 7") return c.answer;
      return {};
    });
    PrologixBus bus(bus::MakeFdLink(adapter.TakeClientFd(), "pair"), {}, clock);
    std::string error;
    ASSERT_TRUE(bus.Connect(Within(10.0), error)) << error;
    const auto r = bus.SerialPoll(7, Within(0.05));
    EXPECT_EQ(r.outcome, c.outcome);
    if (c.outcome == Outcome::Ok) {
      EXPECT_EQ(r.status, c.status);
    }
  }
}

TEST_F(PrologixBench, SerialLinkOverAPseudoTerminal) {
  StartBench();
  hfcal_bench::EmulatorOptions options;
  hfcal_bench::AdapterEmulator ptyEmulator(*bench_, busMutex_, options);
  hfcal_bench::PtyServer pty(ptyEmulator);
  std::string error;
  ASSERT_TRUE(pty.Start(error)) << error;
  PrologixBus bus(bus::MakeSerialLink(pty.SlavePath(), 115200));
  ASSERT_TRUE(bus.Connect(Within(10.0), error)) << error;
  EXPECT_EQ(Query(bus, 4, "ID?"), "ID QRT80,V1.01\n");
  EXPECT_EQ(bus.Write(11, " ", Within(1.0)).outcome, Outcome::NoListener);
  // The adapter is pulled: its device node goes away. An error, no hang, no retry loop.
  pty.Stop();
  const auto r = bus.Write(4, "ID?", Within(1.0));
  EXPECT_EQ(r.outcome, Outcome::Error);
  EXPECT_NE(r.detail.find(pty.SlavePath()), std::string::npos) << r.detail;
  EXPECT_EQ(bus.Read(4, 255, Within(1.0)).outcome, Outcome::Error);
}

TEST_F(PrologixBench, ClientThatHangsUpBeforeItsAnswerEndsTheConnectionOnly) {
  StartBench();
  hfcal_bench::AdapterEmulator emulator(*bench_, busMutex_, {});
  hfcal_bench::AdapterFault slow;
  std::string error;
  ASSERT_TRUE(hfcal_bench::ParseFault("slow:100@++read eoi", slow, error)) << error;
  emulator.AddFault(slow);
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const std::string ask = "++addr 4\nID?\n++read eoi\n";
  ASSERT_EQ(::write(sv[0], ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
  ::close(sv[0]);  // gone before the answer is written
  std::atomic<bool> stop{false};
  EXPECT_EQ(emulator.Serve(sv[1], stop), hfcal_bench::AdapterEmulator::End::PeerClosed);
  ::close(sv[1]);
}

TEST(PrologixLink, SendToAPeerThatWentAwayIsAnErrorNotASignal) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ::close(sv[1]);
  auto link = bus::MakeFdLink(sv[0], "pair");
  // SIGPIPE would end the test program here.
  const auto r = link->Send("++ver\n", Within(1));
  EXPECT_EQ(r.status, bus::LinkStatus::Closed);
  EXPECT_EQ(r.osError, EPIPE);
}

TEST(PrologixSerial, MissingDeviceIsReportedWithItsPath) {
  PrologixBus bus(bus::MakeSerialLink("/dev/hfcal-no-such-tty", 115200));
  std::string error;
  EXPECT_FALSE(bus.Connect(Within(10.0), error));
  EXPECT_NE(error.find("/dev/hfcal-no-such-tty"), std::string::npos) << error;
}

}  // namespace
}  // namespace prologix_test
