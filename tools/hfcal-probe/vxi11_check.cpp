/*
 * Probes a VXI-11 gateway (ONC RPC over TCP) and writes into the report which of the services
 * hfcal relies on it offers. RpcChannel carries one call at a time over one connection; Vxi11Probe
 * keeps the state of a run and makes its core calls through Core(), which notes in lost_ that the
 * connection is gone, so later calls fail at once. Run() connects, steps through the checks in a
 * fixed order, because later ones use the links, channel and answers of earlier ones, then takes
 * back what it made and writes the listeners. An interrupt leaves as an exception after the core
 * connection is closed.
 */
#include "vxi11_check.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "bus/bus_facts.hpp"
#include "bus/link_stream.hpp"
#include "bus/vxi11_rpc.hpp"
#include "common.hpp"
#include "signals.hpp"

namespace probe {
namespace {

namespace v = bus::vxi11;

// Limit for one RPC record, 1 MiB, used for replies and for calls on the interrupt channel alike.
constexpr std::size_t kMaxRecord = 1u << 20;
// Limit for the text kept of one instrument's answer; full reads of 4096 bytes reach it after 16.
constexpr std::size_t kMaxReply = 65536;
// The probe's own limit for a call. Where the gateway itself waits for an instrument, the callers
// add that io_timeout: 3.1 s for a serial poll, 6 s for a read or write. Without the addition a
// slow instrument could pass for a gateway that stopped answering, which ends the checks.
constexpr double kCallSeconds = 3.0;
constexpr std::uint32_t kPollIoMs = 100;  // a serial poll's io_timeout while looking around
constexpr int kRoundTrips = 50;

std::string Quoted(std::string_view text) {
  return "\"" + LogText(text) + "\"";
}

std::string Hex(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", v & 0xff);
  return buf;
}

// Device_LockParms: lid, flags, lock_timeout (no io_timeout: a gateway that reads the
// arguments strictly refuses a fourth word with GARBAGE_ARGS).
std::string ErrorName(std::int32_t code) {
  return "error " + std::to_string(code) + " (" + v::ErrorText(code) + ")";
}

// One ONC RPC connection: calls out, replies matched by transaction id.
class RpcChannel {
 public:
  explicit RpcChannel(std::unique_ptr<bus::Link> link) : link_(std::move(link)) {}

  bool Open(Clock::time_point deadline, std::string& error) {
    int osError = 0;
    const bool open = link_->Open(By(deadline), error, osError);
    // An interrupt also ends the wait for the connection, so it is looked for before the failure
    // is reported as an interface that cannot be reached.
    if (!open) CheckInterrupt();
    return open;
  }
  bus::Link& Link() { return *link_; }

  // ok says that the RPC layer succeeded, no more: an error the gateway gives for the operation
  // itself is still inside results, and the caller has to decode it. ms is set for every reply
  // matched to its call, also for a refused one.
  struct Outcome {
    bool ok = false;
    std::string results;
    std::string error;     // why not ok
    bool noReply = false;  // none came within the call's limit: the peer stopped answering
    double ms = 0;
  };

  // Sends one call and reads until its reply or the deadline, which covers sending and receiving
  // together. A failed send or receive and an oversized record close the link. A timeout leaves it
  // open and sets noReply, and a reply refusing the call leaves it open too, so the caller can
  // tell a dead peer from an unsupported procedure. An interrupt throws out of Failure().
  Outcome Call(std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
               const std::string& args, double seconds = kCallSeconds) {
    Outcome out;
    const auto deadline = After(seconds);
    // Incremented before use, so a channel's first call carries 0x48500001 and its second
    // 0x48500002.
    const std::uint32_t xid = ++xid_;
    const auto sent = Clock::now();
    const bus::LinkResult s = link_->Send(
        v::FrameRecord(v::EncodeCall(xid, program, version, procedure, args)), By(deadline));
    if (s.status != bus::LinkStatus::Ok) {
      out.error = Failure("send", s);
      link_->Close();
      return out;
    }
    for (;;) {
      // Tested on every pass before a record is taken: once the reader gives up on a record, the
      // stream cannot be matched to calls any more, so the connection is dropped.
      if (reader_.Broken()) {
        out.error = link_->Describe() + ": a reply record too long";
        link_->Close();
        return out;
      }
      // Records already buffered are used up before more is received. One chunk can hold several
      // records or part of one; a part yields nothing here and the loop goes on to receive the
      // rest.
      if (auto record = reader_.Next()) {
        const v::Reply reply = v::DecodeReply(*record);
        if (reply.xid != xid) continue;  // the late reply of a call given up on
        out.ms = MsSince(sent);
        if (reply.status != v::ReplyStatus::Success) {
          out.error = Name(program, procedure) + ": " + v::ReplyStatusText(reply.status);
          return out;
        }
        out.ok = true;
        out.results = reply.results;
        return out;
      }
      std::string chunk;
      const bus::LinkResult r = link_->Receive(chunk, By(deadline));
      if (r.status == bus::LinkStatus::Timeout) {
        out.error = Name(program, procedure) + ": no reply within " + Ms(seconds * 1000);
        out.noReply = true;
        return out;
      }
      if (r.status != bus::LinkStatus::Ok) {
        out.error = Failure("receive", r);
        link_->Close();  // the connection is gone: later calls fail at once
        return out;
      }
      reader_.Feed(chunk);
    }
  }

 private:
  static std::string Name(std::uint32_t program, std::uint32_t procedure) {
    // Procedure numbers have a meaning only within their program, so the program is looked at
    // first.
    if (program == v::kAbortProgram) return "device_abort";
    if (program == v::kPortmapProgram) return "the portmapper's GETPORT";
    return v::ProcedureName(procedure);
  }

  // Besides wording the failure it turns an interrupted wait into the Interrupted exception, so
  // the statements after a call of it do not run in that case.
  std::string Failure(std::string_view what, const bus::LinkResult& r) const {
    if (r.status == bus::LinkStatus::Interrupted) throw Interrupted{EndingSignal()};
    std::string text = link_->Describe() + ": " + std::string(what) + " failed";
    if (r.osError) text += std::string(" (") + std::strerror(r.osError) + ")";
    return text;
  }

  std::unique_ptr<bus::Link> link_;
  // Kept across calls: bytes that arrived behind one reply are still there when the next call
  // reads.
  v::RecordReader reader_{kMaxRecord};
  std::uint32_t xid_ = 0x48500000;
};

// One run against one gateway. It owns the two interrupt sockets as plain descriptors, -1 while
// not open; the options and the report are held by reference and must outlive it.
class Vxi11Probe {
 public:
  Vxi11Probe(std::string host, const bus::Vxi11Options& gateway, const Options& options,
             Report& report)
      : host_(std::move(host)), g_(gateway), o_(options), r_(report) {}

  ~Vxi11Probe() {
    // Reached on every way out, also when Connect() gives up or Interrupted passes through, so the
    // steps need not close these sockets themselves.
    if (intrListen_ >= 0) ::close(intrListen_);
    if (intrConn_ >= 0) ::close(intrConn_);
  }

  void Run() {
    try {
      // Connect() has set the cannot-open reason when it returns false; there are no checks to
      // make and no listeners to list then.
      if (!Connect()) return;
      Checks();
      CleanUp();
    } catch (const Interrupted&) {
      // Closing the connection takes the links and the channel back at the gateway.
      StopWatchingSignals();
      // core_ is still null when the interrupt came while the portmapper was being asked.
      if (core_) core_->Link().Close();
      throw;
    }
    // Sends nothing, so it also runs after a lost connection and still shows what had been found
    // by then.
    WriteListeners();
  }

 private:
  Section& Relied() { return r_["hfcal relies on"]; }

  // Every check's name, for those the checks did not reach when the connection was lost.
  static constexpr const char* kChecks[] = {"device_docmd IFC (interface clear)",
                                            "device_docmd SRQ state",
                                            "interrupt channel made",
                                            "device_lock",
                                            "abort channel",
                                            "service request delivered by interrupt"};

  // A check's verdict; one the connection was lost in the middle of tells nothing, and
  // the check is counted as not made.
  Line& Check(std::string name, Verdict verdict, std::string detail, std::string meaning = {}) {
    if (lost_) {
      // The caller gets a line it can write to as usual, but one outside the report. It is emptied
      // each time so nothing carries over from an earlier discarded check.
      discarded_ = Line{};
      return discarded_;
    }
    return Relied().Check(std::move(name), verdict, std::move(detail), std::move(meaning));
  }

  // Every call on the core connection goes through here. A refusal by the RPC layer or an error
  // word in the results leaves lost_ false, so an unsupported procedure costs its own check and
  // the run goes on. After a loss the calls return at once without touching the link, which is why
  // loops and the clean-up can go on calling.
  RpcChannel::Outcome Core(std::uint32_t procedure, const std::string& args,
                           double seconds = kCallSeconds) {
    if (!core_ || lost_) {
      RpcChannel::Outcome o;
      o.error = "the connection was lost";
      return o;
    }
    RpcChannel::Outcome o = core_->Call(v::kCoreProgram, v::kVersion, procedure, args, seconds);
    if (o.ok) return o;
    if (o.noReply || !core_->Link().IsOpen()) {
      // A gateway that lets a call's limit pass answers the next no sooner: every check
      // after it would wait out its own. The connection goes, and the links with it.
      lost_ = true;
      lostReason_ = o.error + (o.noReply ? " (the gateway stopped answering)" : "");
      core_->Link().Close();
    }
    return o;
  }

  // A reply's one error word (destroy_link, device_lock, create_intr_chan and others).
  std::optional<std::int32_t> ErrorOf(const RpcChannel::Outcome& o) {
    // nullopt means that no error word could be read at all, which is not the same as an error.
    // Comparing the result with kNoError is false for nullopt, so callers may test for success
    // directly.
    std::uint32_t w = 0;
    if (!o.ok || !v::DecodeWord(o.results, w)) return std::nullopt;
    return static_cast<std::int32_t>(w);
  }

  // Finds the core port, connects and makes the interface link; each way of failing sets the
  // cannot-open reason before it returns false. A core port given in the options skips the
  // portmapper.
  bool Connect() {
    Section& transport = r_["transport"];
    const auto start = Clock::now();
    int port = g_.corePort;
    if (port == 0) {
      Progress("asking the portmapper at " + host_ + ":" + std::to_string(g_.portmapPort));
      // A channel of its own, gone at the end of this block. Its calls do not go through Core(),
      // which without core_ would report a lost connection.
      RpcChannel pm(bus::MakeTcpLink(host_, g_.portmapPort));
      std::string error;
      if (!pm.Open(After(g_.connectSeconds), error)) {
        r_.SetCannotOpen(error + " (the gateway's portmapper)");
        return false;
      }
      v::PortMapping m;
      m.program = v::kCoreProgram;
      m.version = v::kVersion;
      const RpcChannel::Outcome o =
          pm.Call(v::kPortmapProgram, v::kPortmapVersion, v::kPortmapGetPort, v::Encode(m));
      std::uint32_t value = 0;
      if (!o.ok || !v::DecodeWord(o.results, value)) {
        r_.SetCannotOpen(pm.Link().Describe() + " (the gateway's portmapper): " +
                         (o.ok ? std::string("a malformed reply") : o.error));
        return false;
      }
      // The portmapper answers 0 for a program that is not registered. The upper bound is tested
      // while the value is still unsigned, before it becomes an int port.
      if (value == 0 || value > 65535) {
        r_.SetCannotOpen(pm.Link().Describe() +
                         ": no instrument server (program 0x0607AF) is registered");
        return false;
      }
      port = static_cast<int>(value);
      Line& l = transport.Add("portmapper", pm.Link().Describe() + " gave core port " +
                                                std::to_string(port) + " in " + Ms(o.ms));
      l.figures = {{"ms", o.ms}, {"core_port", double(port)}};
    } else {
      transport.Add("portmapper", "not asked (the core port is given)");
    }
    core_ = std::make_unique<RpcChannel>(bus::MakeTcpLink(host_, port));
    transport.Add("core channel", core_->Link().Describe());
    Progress("connecting to " + core_->Link().Describe());
    std::string error;
    if (!core_->Open(After(g_.connectSeconds), error)) {
      r_.SetCannotOpen(error);
      return false;
    }
    v::CreateLinkParms p;
    p.clientId = static_cast<std::int32_t>(::getpid());
    // The bare interface name asks for a link to the interface itself; FindListeners() appends an
    // address to get a link to a device.
    p.device = g_.interfaceName;
    const RpcChannel::Outcome o = Core(v::kCreateLink, v::Encode(p));
    v::CreateLinkResp resp;
    if (!o.ok || !v::Decode(o.results, resp)) {
      r_.SetCannotOpen(o.ok ? core_->Link().Describe() + ": a malformed create_link reply"
                            : o.error);
      return false;
    }
    if (resp.error != v::kNoError) {
      r_.SetCannotOpen(core_->Link().Describe() + ": the gateway refused the link \"" +
                       LogText(g_.interfaceName) + "\": " + ErrorName(resp.error));
      return false;
    }
    interfaceLid_ = resp.lid;
    // Stored as the gateway gave it; CheckAbort() tests its range before using it.
    abortPort_ = resp.abortPort;
    // Counted from before the portmapper was asked, so it is the whole cost of getting a usable
    // link.
    const double connectMs = MsSince(start);
    Line& c = transport.Add("connect time",
                            Ms(connectMs) + " (portmapper, connection and the interface link)");
    c.figures = {{"connect_ms", connectMs}};
    Section& identity = r_["identity"];
    identity.Add("interface link",
                 Quoted(g_.interfaceName) + " (link id " + std::to_string(resp.lid) + ")");
    Line& m = identity.Add("maxRecvSize", std::to_string(resp.maxRecvSize) + " bytes");
    m.figures = {{"bytes", double(resp.maxRecvSize)}};
    identity.Add("abort port", resp.abortPort ? std::to_string(resp.abortPort) : "0 (none)");
    return true;
  }

  v::DocmdParms Docmd(std::int32_t cmd) const {
    v::DocmdParms p;
    p.lid = interfaceLid_;
    p.ioTimeout = p.lockTimeout = 2000;
    // With this flag the gateway waits up to the lock timeout, here 2000 ms, for another client's
    // lock to go instead of refusing at once.
    p.flags = v::kFlagWaitLock;
    p.cmd = cmd;
    return p;
  }

  // The SRQ line's state by device_docmd: nullopt with why in `what` when not answered.
  std::optional<bool> SrqLine(std::string& what, double* ms = nullptr) {
    v::DocmdParms p = Docmd(v::kCmdBusStatus);
    p.dataSize = 2;
    // The explicit length is needed: built from the bare literal, the string would end at the
    // leading zero byte and be empty.
    p.dataIn = std::string("\0\2", 2);  // the SRQ line, a 16-bit value in network order
    const RpcChannel::Outcome o = Core(v::kDeviceDocmd, v::Encode(p));
    v::DocmdResp resp;
    if (!o.ok || !v::Decode(o.results, resp)) {
      what = o.ok ? "a malformed reply" : o.error;
      return std::nullopt;
    }
    if (resp.error != v::kNoError) {
      what = ErrorName(resp.error);
      // Remembered because it tells a gateway that answered with a refusal from one whose answer
      // could not be used; CheckSrqLine() chooses between missing and unknown by it.
      docmdError_ = resp.error;
      return std::nullopt;
    }
    if (resp.dataOut.size() < 2) {
      what = "an answer of " + std::to_string(resp.dataOut.size()) + " bytes";
      return std::nullopt;
    }
    if (ms) *ms = o.ms;
    // Any bit set in the two bytes counts as asserted: 00 01 is true, 00 00 is false, and the byte
    // order makes no difference.
    return resp.dataOut[0] != 0 || resp.dataOut[1] != 0;
  }

  void Checks() {
    using Step = void (Vxi11Probe::*)();
    // The order matters. FindListeners() fills links_, which the lock check, the timings and the
    // questions use. The interrupt channel is opened and service requests are enabled before
    // AskListeners() can make an instrument raise one, and the delivery check comes last to see
    // what arrived.
    const Step steps[] = {&Vxi11Probe::CheckInterfaceClear, &Vxi11Probe::CheckSrqLine,
                          &Vxi11Probe::FindListeners,       &Vxi11Probe::OpenInterruptChannel,
                          &Vxi11Probe::CheckLocks,          &Vxi11Probe::CheckAbort,
                          &Vxi11Probe::RoundTrips,          &Vxi11Probe::AskListeners,
                          &Vxi11Probe::CheckSrqDelivered};
    // Each call has its limit, and a gateway that lets one pass ends the checks: a run
    // takes at most the sum of the limits of the calls made before it stopped, plus one.
    for (const Step step : steps) {
      if (lost_) break;
      (this->*step)();
    }
    // Tested again after the loop, since the connection can also go in the last step, where the
    // break above is not reached.
    if (!lost_) return;
    std::string notMade;
    for (const char* name : kChecks) {
      // Compares whole names, so a name in kChecks has to be spelled exactly as its check passes
      // it, or a check that was made is listed as not made. A loss during the lock check, for
      // example, leaves "device_lock", "abort channel" and "service request delivered by
      // interrupt" in the list.
      const bool made = std::any_of(Relied().lines.begin(), Relied().lines.end(),
                                    [&](const Line& l) { return l.name == name; });
      if (!made) notMade += (notMade.empty() ? "" : ", ") + std::string(name);
    }
    // Goes to the section directly: Check() would discard this line, as lost_ is set.
    Relied().Check("connection stays up", Verdict::Lost,
                   lostReason_ + "; the checks ended there" +
                       (notMade.empty() ? "" : ", not made: " + notMade));
  }

  void CheckInterfaceClear() {
    const std::string name = "device_docmd IFC (interface clear)";
    v::DocmdParms p = Docmd(v::kCmdIfc);
    p.dataSize = 0;
    const RpcChannel::Outcome o = Core(v::kDeviceDocmd, v::Encode(p));
    v::DocmdResp resp;
    // The rule of most checks here: an error the gateway answered makes the item missing, while a
    // failed call or an unreadable reply leaves it unknown.
    if (!o.ok || !v::Decode(o.results, resp)) {
      Check(name, Verdict::Unknown, o.ok ? "a malformed reply" : o.error);
    } else if (resp.error == v::kNoError) {
      Check(name, Verdict::Ok, "taken in " + Ms(o.ms));
    } else {
      Check(name, Verdict::Missing, ErrorName(resp.error),
            "no device_docmd interface clear: hfcal clears the interface with a "
            "device_clear of the interface link instead, whose effect on the bus is "
            "the gateway's choice");
    }
  }

  void CheckSrqLine() {
    const std::string name = "device_docmd SRQ state";
    std::string what;
    const auto up = SrqLine(what);
    if (up) {
      // Lets RoundTrips() time this query and CheckSrqDelivered() ask for the line again.
      docmdSrq_ = true;
      Check(name, Verdict::Ok,
            std::string("the SRQ line is ") + (*up ? "asserted" : "not asserted"));
    } else if (docmdError_ != v::kNoError) {
      // Reached only through an error code in a reply that could be decoded. A failed call, a
      // malformed reply or a data part shorter than two bytes leaves docmdError_ at kNoError and
      // ends up as unknown.
      Check(name, Verdict::Missing, what,
            "no SRQ state by device_docmd: without the interrupt channel hfcal finds "
            "service requests by serial-polling every linked device, which takes their "
            "status bytes");
    } else {
      Check(name, Verdict::Unknown, what);
    }
  }

  v::GenericParms Generic(std::int32_t lid, std::uint32_t ioMs) const {
    v::GenericParms p;
    p.lid = lid;
    // No wait for locks: a device another client has locked is answered with an error at once, so
    // a poll is not held up by it.
    p.flags = 0;
    p.lockTimeout = 0;
    p.ioTimeout = ioMs;
    return p;
  }

  // status means something only when answered is true; otherwise what holds the reason. ms is
  // filled from the call in both cases.
  struct Poll {
    bool answered = false;
    std::uint8_t status = 0;
    std::string what;
    double ms = 0;
  };
  Poll ReadStb(std::int32_t lid, std::uint32_t ioMs) {
    Poll poll;
    // For the usual 100 ms the call's limit comes to 3.0 + 100 / 1000 = 3.1 s.
    const RpcChannel::Outcome o =
        Core(v::kDeviceReadStb, v::Encode(Generic(lid, ioMs)), kCallSeconds + ioMs / 1000.0);
    v::ReadStbResp resp;
    poll.ms = o.ms;
    if (!o.ok || !v::Decode(o.results, resp)) {
      poll.what = o.ok ? "a malformed reply" : o.error;
    } else if (resp.error != v::kNoError) {
      poll.what = ErrorName(resp.error);
    } else {
      poll.answered = true;
      poll.status = static_cast<std::uint8_t>(resp.stb);
    }
    return poll;
  }

  // The result is not looked at; a connection lost here still shows in lost_.
  void DestroyLink(std::int32_t lid) {
    Core(v::kDestroyLink, v::EncodeWord(static_cast<std::uint32_t>(lid)));
  }

  // Makes a link for each address and serial-polls it. Links that answer stay open in links_ for
  // the later steps and the others are destroyed at once. A create_link that is answered with an
  // error counts as an empty address, whereas one without a usable reply ends the search and
  // leaves a note.
  void FindListeners() {
    Progress("looking for listeners at 1 to 30 (a link and a serial poll each)");
    std::vector<std::string> notes;
    for (int pad = bus::kFirstInstrumentPad; pad <= bus::kLastPad && !lost_; ++pad) {
      v::CreateLinkParms p;
      p.clientId = static_cast<std::int32_t>(::getpid());
      // The device name is the interface name, a comma and the address: interface "gpib0" and
      // address 5 give "gpib0,5".
      p.device = g_.interfaceName + "," + std::to_string(pad);
      const RpcChannel::Outcome o = Core(v::kCreateLink, v::Encode(p));
      v::CreateLinkResp resp;
      if (!o.ok || !v::Decode(o.results, resp)) {
        scanEnd_ = "the search ended at " + std::to_string(pad) + ": create_link " +
                   (o.ok ? std::string("a malformed reply") : o.error);
        break;
      }
      if (resp.error != v::kNoError) {
        // Gateways that check for a listener when a link is made.
        empty_ = pad;
        emptyWhat_ = "create_link " + ErrorName(resp.error);
        emptyMs_ = o.ms;
        continue;
      }
      const Poll poll = ReadStb(resp.lid, kPollIoMs);
      if (poll.answered) {
        links_[pad] = resp.lid;
        // This first status byte is what the report shows for the listener; the one read after
        // --ask is kept apart in statusAfter_.
        status_[pad] = poll.status;
        continue;
      }
      DestroyLink(resp.lid);
      // Overwritten at each address without an answer, so the last one remains: with listeners at
      // 5 and 30 it ends as 29. RoundTrips() reports its time.
      empty_ = pad;
      emptyWhat_ = "device_readstb " + poll.what;
      emptyMs_ = poll.ms;
    }
    Section& listeners = r_["listeners"];
    listeners.Add("found by", "device_readstb on a link of each address, io_timeout " +
                                  std::to_string(kPollIoMs) + " ms");
    Line& count = listeners.Add("count", std::to_string(links_.size()));
    count.figures = {{"count", double(links_.size())}};
    if (!scanEnd_.empty()) listeners.Add("note", scanEnd_);
  }

  // Listens on this host's end of the core connection, an address the gateway already exchanges
  // data with, and asks the gateway to connect back to it. The address travels as one 32-bit word,
  // hence IPv4 only.
  void OpenInterruptChannel() {
    const std::string name = "interrupt channel made";
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(core_->Link().Fd(), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET) {
      Check(name, Verdict::Unknown, "the connection to the gateway is not IPv4");
      return;
    }
    // Port 0 lets the kernel choose a free port; the second getsockname(), after bind(), reads
    // back which one it was, and that port is given to the gateway.
    local.sin_port = 0;
    intrListen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    len = sizeof local;
    if (intrListen_ < 0 || ::bind(intrListen_, reinterpret_cast<sockaddr*>(&local), len) != 0 ||
        ::listen(intrListen_, 2) != 0 ||
        ::getsockname(intrListen_, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
      Check(name, Verdict::Unknown,
            std::string("no port for it on this host: ") + std::strerror(errno));
      return;
    }
    const int port = ntohs(local.sin_port);
    v::RemoteFunc f;
    f.hostAddr = ntohl(local.sin_addr.s_addr);
    f.hostPort = static_cast<std::uint32_t>(port);
    const RpcChannel::Outcome o = Core(v::kCreateIntrChan, v::Encode(f));
    const auto error = ErrorOf(o);
    if (!error) {
      Check(name, Verdict::Unknown, o.ok ? "a malformed reply" : o.error);
      return;
    }
    // Kept apart from the other errors because it names the cause: the gateway knows the call but
    // could not reach this host, so the advice is about a firewall.
    if (*error == v::kChannelNotEstablished) {
      Check(name, Verdict::Missing,
            "create_intr_chan " + ErrorName(*error) +
                ": the gateway could not connect "
                "back to port " +
                std::to_string(port),
            "the gateway cannot open the interrupt channel to this host: let it through "
            "a firewall, or hfcal asks for service requests instead");
      return;
    }
    if (*error != v::kNoError) {
      Check(name, Verdict::Missing, "create_intr_chan " + ErrorName(*error),
            "no interrupt channel: hfcal asks for service requests instead (the SRQ "
            "line by device_docmd, or serial polls), at most once a millisecond and "
            "slower as a wait goes on");
      return;
    }
    // Set as soon as the gateway has taken the call, before it is known whether it connects, so
    // that CleanUp() destroys the channel in either case.
    intrMade_ = true;
    // The gateway connects back for the channel (most do it before they reply).
    if (WaitFd(intrListen_, POLLIN, After(2.0)) > 0) {
      // Non-blocking is asked for again, since on Linux an accepted socket does not inherit it
      // from the listening one; TakeInterrupts() relies on read() returning when nothing is there.
      intrConn_ = ::accept4(intrListen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    }
    if (intrConn_ < 0) {
      Check(name, Verdict::Missing,
            "create_intr_chan was taken, but the gateway did not connect to port " +
                std::to_string(port) + " within 2 s",
            "service requests cannot come by the interrupt channel: let the gateway "
            "through a firewall to this host");
      return;
    }
    Check(name, Verdict::Ok,
          "the gateway connected back to port " + std::to_string(port) + " in " + Ms(o.ms) +
              "; whether requests come by it is checked on its own");
    // Service requests of the listeners come by it from here on.
    for (const auto& [pad, lid] : links_) {
      v::EnableSrqParms e;
      e.lid = lid;
      e.enable = true;
      // The gateway sends this text back with device_intr_srq, so the report can show which
      // listener a request came from, such as "hfcal-probe 5".
      e.handle = "hfcal-probe " + std::to_string(pad);
      // Just the links whose enabling was confirmed are noted, and CleanUp() disables exactly
      // those.
      if (ErrorOf(Core(v::kDeviceEnableSrq, v::Encode(e))) == v::kNoError)
        srqEnabled_.push_back(lid);
    }
  }

  void CheckLocks() {
    const std::string name = "device_lock";
    // The map is ordered by address, so with listeners at 5 and 22 the lock is tried on 5.
    const std::int32_t lid = links_.empty() ? interfaceLid_ : links_.begin()->second;
    const std::string where = links_.empty()
                                  ? "the interface link"
                                  : "the link of " + std::to_string(links_.begin()->first);
    v::LockParms p;
    p.lid = lid;
    const auto locked = ErrorOf(Core(v::kDeviceLock, v::Encode(p)));
    if (!locked) {
      Check(name, Verdict::Unknown, "no usable reply to device_lock");
    } else if (*locked == v::kNoError) {
      // Given back straight away, so other clients of the gateway are shut out no longer than one
      // round trip. A lock that worked but could not be undone counts as unknown, not ok.
      const auto unlocked =
          ErrorOf(Core(v::kDeviceUnlock, v::EncodeWord(static_cast<std::uint32_t>(lid))));
      if (unlocked == v::kNoError) {
        Check(name, Verdict::Ok, "locked and unlocked " + where);
      } else {
        Check(name, Verdict::Unknown,
              "locked " + where + ", but device_unlock gave " +
                  (unlocked ? ErrorName(*unlocked) : std::string("no usable reply")));
      }
    } else if (*locked == v::kDeviceLocked) {
      // Someone else holding the lock does not show whether this client would be granted one.
      Check(name, Verdict::Unknown, where + " is locked by another client");
    } else {
      Check(name, Verdict::Missing, ErrorName(*locked) + " for " + where,
            "the gateway cannot lock a device: another client of the gateway can send "
            "to an instrument between hfcal's calls");
    }
  }

  void CheckAbort() {
    const std::string name = "abort channel";
    const std::string meaning =
        "no abort channel: a call hfcal gives up on (Ctrl-C, its time limit) cannot be cut "
        "short at the gateway, which may stay busy with it; hfcal drops the connection "
        "instead, and the next call makes its links afresh";
    if (abortPort_ == 0 || abortPort_ > 65535) {
      Check(name, Verdict::Missing, "create_link gave abort port " + std::to_string(abortPort_),
            meaning);
      return;
    }
    // A connection of its own, called directly and not through Core(): an abort channel that stays
    // silent gives this check its verdict but does not set lost_, and the run goes on.
    RpcChannel abort(bus::MakeTcpLink(host_, static_cast<int>(abortPort_)));
    std::string error;
    if (!abort.Open(After(g_.connectSeconds), error)) {
      Check(name, Verdict::Missing, error, meaning);
      return;
    }
    // Calls are made one after another, so nothing is in progress on the interface link at this
    // point; what is tested is that the gateway answers.
    const RpcChannel::Outcome o =
        abort.Call(v::kAbortProgram, v::kVersion, v::kDeviceAbort,
                   v::EncodeWord(static_cast<std::uint32_t>(interfaceLid_)));
    const auto e = ErrorOf(o);
    if (e == v::kNoError) {
      Check(name, Verdict::Ok,
            "device_abort at port " + std::to_string(abortPort_) + " answered in " + Ms(o.ms));
    } else if (e) {
      Check(name, Verdict::Missing, "device_abort " + ErrorName(*e), meaning);
    } else {
      // Unlike in the other checks, no usable reply counts as missing here: an abort channel that
      // does not answer cannot cut a call short.
      Check(name, Verdict::Missing, o.error, meaning);
    }
  }

  // Times the query hfcal would repeat while waiting for a service request, then one poll of a
  // listener, and shows the time noted for an empty address. Queries that fail are left out of the
  // figures, so the count can be below 50.
  void RoundTrips() {
    Section& rt = r_["round trips"];
    std::vector<double> ms;
    std::string what;
    if (docmdSrq_) {
      for (int i = 0; i < kRoundTrips && !lost_; ++i) {
        double took = 0;
        // what takes the reason of a failed query here and is overwritten with the line's name
        // after the loop.
        if (SrqLine(what, &took)) ms.push_back(took);
      }
      what = "gateway query (device_docmd SRQ state)";
    } else if (!links_.empty()) {
      // What hfcal's service-request wait asks without device_docmd.
      for (int i = 0; i < kRoundTrips && !lost_; ++i) {
        const Poll p = ReadStb(links_.begin()->second, kPollIoMs);
        if (p.answered) ms.push_back(p.ms);
      }
      what = "gateway query (device_readstb of " + std::to_string(links_.begin()->first) + ")";
    }
    // Still empty when the gateway has no SRQ query and no listener was found: there was nothing
    // to time.
    if (!what.empty()) {
      const Spread s = SpreadOf(ms);
      Line& l = rt.Add(what, s.count ? "median " + Ms(s.median) + ", worst " + Ms(s.worst) +
                                           " of " + std::to_string(s.count)
                                     : "no answers");
      l.figures = {{"median_ms", s.median}, {"worst_ms", s.worst}, {"count", double(s.count)}};
    }
    if (!links_.empty()) {
      const auto& [pad, lid] = *links_.begin();
      const Poll p = ReadStb(lid, kPollIoMs);
      if (p.answered) {
        Line& l = rt.Add("serial poll, listener " + std::to_string(pad),
                         Ms(p.ms) + ", status " + Hex(p.status));
        l.figures = {{"ms", p.ms}, {"status", double(p.status)}};
      }
    }
    // Stays -1 when no address was found empty.
    if (empty_ > 0) {
      Line& l = rt.Add("serial poll, empty address " + std::to_string(empty_),
                       Ms(emptyMs_) + " (" + emptyWhat_ + ")");
      l.figures = {{"ms", emptyMs_}};
    }
  }

  // Sends the text to each listener in turn, and does nothing without --ask. Whatever happens, a
  // text for the address goes into answers_, be it the answer or why there is none.
  void AskListeners() {
    if (!o_.askGiven) return;
    for (const auto& [pad, lid] : links_) {
      if (lost_) break;
      Progress("asking " + std::to_string(pad) + " " + Quoted(o_.ask));
      v::WriteParms w;
      w.lid = lid;
      w.ioTimeout = 3000;
      // Marks the end of the message with the last byte; the text goes out as given, with no line
      // ending added.
      w.flags = v::kFlagEnd;
      w.data = o_.ask;
      const RpcChannel::Outcome o = Core(v::kDeviceWrite, v::Encode(w), kCallSeconds + 3.0);
      v::WriteResp wr;
      std::string text;
      if (!o.ok || !v::Decode(o.results, wr)) {
        text = "not sent: " + (o.ok ? std::string("a malformed reply") : o.error);
      } else if (wr.error != v::kNoError) {
        text = "not sent: device_write " + ErrorName(wr.error);
      } else {
        text = ReadAnswer(lid);
      }
      answers_[pad] = text;
      // Back to local operation, as hfcal leaves an instrument at its end.
      Core(v::kDeviceLocal, v::Encode(Generic(lid, 1000)));
    }
  }

  // The status bytes after the answers, once a service request they raised has had its
  // time to come by the interrupt channel (the poll takes it).
  void StatusAfterAsk() {
    for (const auto& [pad, lid] : links_) {
      if (lost_) return;
      const Poll after = ReadStb(lid, kPollIoMs);
      // A listener that does not answer this poll gets no entry, and its line in the report then
      // has no second status.
      if (after.answered) statusAfter_[pad] = after.status;
    }
  }

  // Reads in pieces until the instrument marks the end of its message. An answer of 10000 bytes
  // can come as 4096, 4096 and 1808, with the end mark on the last. If a later read fails, what
  // came before is returned with a note that it is incomplete.
  std::string ReadAnswer(std::int32_t lid) {
    std::string data;
    for (;;) {
      v::ReadParms p;
      p.lid = lid;
      p.requestSize = 4096;
      p.ioTimeout = 3000;
      const RpcChannel::Outcome o = Core(v::kDeviceRead, v::Encode(p), kCallSeconds + 3.0);
      v::ReadResp resp;
      if (!o.ok || !v::Decode(o.results, resp)) {
        return data.empty() ? "no answer: " + (o.ok ? std::string("a malformed reply") : o.error)
                            : Quoted(data) + " (cut short)";
      }
      // Clips at the limit: with 65000 bytes held, at most 536 more are kept.
      data.append(resp.data.substr(0, kMaxReply - std::min(kMaxReply, data.size())));
      if (resp.error != v::kNoError) {
        return data.empty() ? "no answer: device_read " + ErrorName(resp.error)
                            : Quoted(data) + " (then device_read " + ErrorName(resp.error) + ")";
      }
      // reason is a set of bits, so the end is tested by its bit; other reasons may be set beside
      // it.
      if (resp.reason & v::kReasonEnd) {
        while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.pop_back();
        return Quoted(data);
      }
      // Reached only without an end mark, so an answer of exactly the limit that did end is
      // returned as complete. It also stops an instrument that never ends its message.
      if (data.size() >= kMaxReply)
        return Quoted(data) + " (more than " + std::to_string(kMaxReply) + " bytes)";
    }
  }

  // The device_intr_srq calls that came by the interrupt channel so far.
  void TakeInterrupts(Clock::time_point until) {
    // Reads what the channel has and keeps the handles of service requests. It returns at the
    // deadline, when the channel closes or fails, or as soon as there is nothing more to read and
    // at least one request is known. A deadline of now empties the channel without waiting.
    if (intrConn_ < 0) return;
    for (;;) {
      char buf[1024];
      const ssize_t n = ::read(intrConn_, buf, sizeof buf);
      if (n > 0) {
        intrRecords_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
        while (auto record = intrRecords_.Next()) {
          v::Call call;
          std::string handle;
          // Records that are not a well-formed device_intr_srq call are passed over without ending
          // the reading.
          if (v::DecodeCall(*record, call) && call.program == v::kInterruptProgram &&
              call.procedure == v::kDeviceIntrSrq && v::DecodeSrqHandle(call.args, handle)) {
            // At most 32 handles are kept; further ones are still read, so the channel is emptied
            // all the same.
            if (interrupts_.size() < 32) interrupts_.push_back(handle);
          }
        }
        if (intrRecords_.Broken()) return;
        continue;
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
      // Comes after read() found nothing, so all requests that had arrived together are taken
      // before the wait is cut short.
      if (!interrupts_.empty() || Clock::now() >= until) return;
      if (WaitFd(intrConn_, POLLIN, until) <= 0) return;
    }
  }

  // A request that was raised and not brought by the channel shows the channel does not
  // deliver; without a request nothing can be told. With --ask the listeners' status
  // bytes after the answers tell whether one was raised (the serial poll takes it).
  void CheckSrqDelivered() {
    const std::string name = "service request delivered by interrupt";
    // The order keeps the two signs apart. Requests first get time to arrive, 0.5 s after --ask
    // and 0.1 s otherwise; then the status bytes are read, which takes the requests away; then one
    // more look without waiting catches what came during the polls.
    TakeInterrupts(After(intrConn_ < 0 ? 0.0 : o_.askGiven ? 0.5 : 0.1));
    if (o_.askGiven) StatusAfterAsk();
    TakeInterrupts(Clock::now());
    if (lost_) return;
    std::vector<int> requested;
    for (const auto& [pad, status] : statusAfter_) {
      if (status & bus::kRqs) requested.push_back(pad);
    }
    if (intrConn_ < 0) {
      // The cases go from strongest to weakest evidence: without a channel nothing can be told,
      // one delivered request is enough for ok, a status byte that shows a request proves a
      // failure to deliver, and the SRQ line is asked last.
      Check(name, Verdict::Unknown, "no interrupt channel to bring one");
      return;
    }
    if (!interrupts_.empty()) {
      std::string handles;
      for (const auto& h : interrupts_) handles += (handles.empty() ? "" : ", ") + Quoted(h);
      Check(name, Verdict::Ok, "device_intr_srq came for " + handles);
      return;
    }
    const std::string meaning =
        "service requests do not come by the interrupt channel: hfcal sees one only when it "
        "asks (the SRQ line or serial polls, every 100 ms beside the channel), so each wait for "
        "one can take 100 ms longer; srq=poll in the interface's options asks from the start";
    if (!requested.empty()) {
      std::string pads;
      for (const int pad : requested) pads += (pads.empty() ? "" : ", ") + std::to_string(pad);
      Check(name, Verdict::Missing,
            "no device_intr_srq came, though " + pads +
                (requested.size() == 1 ? " requested" : " each requested") +
                " service (its status byte after the answer)",
            meaning);
      return;
    }
    std::string what;
    // Asked only where the earlier check showed that the gateway answers this query. No answer now
    // is treated like a line that is not asserted.
    const auto up = docmdSrq_ ? SrqLine(what) : std::nullopt;
    if (lost_) return;
    if (up && *up) {
      Check(name, Verdict::Missing,
            "the SRQ line is asserted, but no device_intr_srq came (a gateway sends one when "
            "the line rises)",
            meaning);
    } else {
      Check(name, Verdict::Unknown, "no listener requested service during the check");
    }
  }

  // Takes things back in reverse order: the enables, the channel, the device links and last the
  // interface link. After a loss these calls return at once and nothing is sent.
  void CleanUp() {
    for (const std::int32_t lid : srqEnabled_) {
      v::EnableSrqParms e;
      e.lid = lid;
      e.enable = false;
      Core(v::kDeviceEnableSrq, v::Encode(e));
    }
    if (intrMade_) Core(v::kDestroyIntrChan, {});
    for (const auto& [pad, lid] : links_) DestroyLink(lid);
    DestroyLink(interfaceLid_);
    Section& left = r_["gateway left"];
    left.Add("links", lost_ ? "the connection was lost, and the links with it: " + lostReason_
                            : "every link, service-request enable and the interrupt channel "
                              "taken back");
    core_->Link().Close();
  }

  // Adds to the section FindListeners() started, one line for each address that answered the first
  // poll, such as "5: status 0x00", followed by the answer and the later status where there are
  // any.
  void WriteListeners() {
    Section& listeners = r_["listeners"];
    for (const auto& [pad, status] : status_) {
      std::string value = "status " + Hex(status);
      const auto ans = answers_.find(pad);
      if (ans != answers_.end()) value += ", answer to " + Quoted(o_.ask) + ": " + ans->second;
      const auto after = statusAfter_.find(pad);
      if (after != statusAfter_.end()) value += ", status after it " + Hex(after->second);
      Line& l = listeners.Add(std::to_string(pad), value);
      l.figures = {{"address", double(pad)}, {"status", double(status)}};
    }
  }

  std::string host_;
  bus::Vxi11Options g_;
  const Options& o_;
  Report& r_;
  std::unique_ptr<RpcChannel> core_;
  bool lost_ = false;
  std::string lostReason_;
  std::int32_t interfaceLid_ = 0;
  std::uint32_t abortPort_ = 0;
  std::int32_t docmdError_ = v::kNoError;
  bool docmdSrq_ = false;
  // Keyed by bus address. The ordering gives the report its sequence and makes begin() the lowest
  // address, which the lock check and the timings use.
  std::map<int, std::int32_t> links_;
  std::map<int, std::uint8_t> status_, statusAfter_;
  std::map<int, std::string> answers_;
  std::vector<std::int32_t> srqEnabled_;
  int empty_ = -1;
  std::string scanEnd_;  // why the search stopped before address 30 ("" when it did not)
  std::string emptyWhat_;
  double emptyMs_ = 0;
  int intrListen_ = -1, intrConn_ = -1;
  bool intrMade_ = false;
  v::RecordReader intrRecords_{kMaxRecord};
  Line discarded_;  // the verdict of a check the connection was lost in
  std::vector<std::string> interrupts_;
};

}  // namespace

void CheckVxi11(const std::string& host, const bus::Vxi11Options& gateway, const Options& options,
                Report& report) {
  // The probe object lives for this one expression, so its sockets are closed before the caller
  // sees the return or an Interrupted.
  Vxi11Probe(host, gateway, options, report).Run();
}

}  // namespace probe
