// The VXI-11 gateway bus: links per address, calls bounded by the caller's deadline,
// the gateway's error codes mapped to what a board reports, service requests through
// the interrupt channel or a paced poll.
#include "bus/vxi11.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "bus/address_text.hpp"
#include "bus/poll_pace.hpp"
#include "bus/vxi11_abort.hpp"
#include "bus/wait.hpp"

namespace bus {
namespace {

namespace v = vxi11;

constexpr auto kCloseTime = std::chrono::milliseconds(500);
// device_abort of a call given up gets what is left of the call's limit plus at most
// this: a call ends within its limit + 100 ms, the abort included, with time to spare
// for closing.
constexpr auto kAbortMargin = std::chrono::milliseconds(50);
// A serial poll made while waiting for a service request gets at most this long.
constexpr auto kMostPollTime = std::chrono::seconds(1);
// Of the time left of a call, the gateway is told to give up this much sooner, so its
// answer is back before the call's deadline: a tenth, at most 50 ms.
constexpr auto kMostReplyAllowance = std::chrono::milliseconds(50);
// The largest reply a call expects besides the data it asked for (RPC header, error
// codes); a record beyond that is not the gateway's answer.
constexpr std::size_t kReplyOverhead = 256;
// What the interrupt channel is read at a time, at most.
constexpr std::size_t kMostIntrBytes = 16 * 1024;

Duration Seconds(double s) {
  return base::FromSeconds(s);
}

Result WithOutcome(Outcome outcome, std::string detail = {}, int osError = 0) {
  Result r;
  r.outcome = outcome;
  r.detail = std::move(detail);
  r.osError = osError;
  return r;
}

Result BadAddress(int pad) {
  return WithOutcome(Outcome::Error, "address " + std::to_string(pad) + " out of range", EINVAL);
}

// A core channel reply's body decoded into reply, or failure set to the procedure's
// malformed reply.
template <class Reply>
bool DecodeReply(std::uint32_t procedure, const std::string& results, Reply& reply,
                 Result& failure) {
  bool decoded;
  if constexpr (std::is_same_v<Reply, std::uint32_t>) {
    decoded = v::DecodeWord(results, reply);
  } else {
    decoded = v::Decode(results, reply);
  }
  if (decoded) return true;
  failure = WithOutcome(Outcome::Error,
                        "malformed " + std::string(v::ProcedureName(procedure)) + " reply", EPROTO);
  return false;
}

std::string Hex(std::uint32_t v, int digits = 2) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*x", digits, v);
  return buf;
}

}  // namespace

// ---- address -------------------------------------------------------------------------

bool ParseVxi11Address(std::string_view text, Vxi11Address& out, std::string& error) {
  out = Vxi11Address{};
  std::string_view address, query;
  SplitAddressQuery(text, address, query);
  const auto slash = address.find('/');
  if (slash == std::string_view::npos || slash + 1 >= address.size()) {
    error = "a gateway address needs the interface name after the host, e.g. HOST/gpib0";
    return false;
  }
  const std::string_view name = address.substr(slash + 1);
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') {
      error = "the gateway's interface name \"" + std::string(name) +
              "\" may hold only letters, digits, _ . -";
      return false;
    }
  }
  out.options.interfaceName = name;
  std::string_view port;
  if (!SplitHostPort(address.substr(0, slash), "gateway", out.host, port, error)) return false;
  if (!port.empty() && !AddressNumber("port", port, 1, 65535, out.options.corePort, error)) {
    return false;
  }
  return ForEachOption(query, [&](std::string_view key, std::string_view value) {
    if (key == "portmap")
      return AddressNumber(key, value, 1, 65535, out.options.portmapPort, error);
    if (key == "probe_ms") return AddressNumber(key, value, 1, 3000, out.options.probeMs, error);
    if (key != "srq") {
      error = "unknown gateway option \"" + std::string(key) + "\" (portmap, probe_ms, srq)";
      return false;
    }
    if (value == "auto") {
      out.options.srq = SrqMode::Auto;
    } else if (value == "intr") {
      out.options.srq = SrqMode::Interrupt;
    } else if (value == "poll") {
      out.options.srq = SrqMode::Poll;
    } else {
      error = "srq must be auto, intr or poll, not \"" + std::string(value) + "\"";
      return false;
    }
    return true;
  });
}

// ---- connection ------------------------------------------------------------------------

Vxi11Bus::Vxi11Bus(std::string host, Vxi11Options options, Clock& clock)
    : host_(std::move(host)), options_(std::move(options)), clock_(&clock) {
  clientId_ = static_cast<std::int32_t>(::getpid());
  xid_ = static_cast<std::uint32_t>(::getpid()) << 16;
}

Vxi11Bus::~Vxi11Bus() {
  // Links and the interrupt channel are the gateway's resources: give them back. After
  // Ctrl-C every wait ends at once, so the close sends what it can and goes.
  {
    // A gateway still busy with a call given up on (Ctrl-C) would answer none of these
    // before that call's own time has run: the connection just closes.
    // Going back to local is the driver's, traced, before the bus closes.
    if (core_ && core_->IsOpen() && !abandoned_) {
      const Deadline deadline = Deadline::After(*clock_, kCloseTime);
      for (int pad = 0; pad < kPads; ++pad) DropLink(pad, deadline);
      std::string results;
      Result ignored;
      if (intrListen_ >= 0) Call(v::kDestroyIntrChan, {}, deadline, results, ignored);
      if (interfaceLid_ && core_->IsOpen()) {
        Call(v::kDestroyLink, v::EncodeWord(static_cast<std::uint32_t>(*interfaceLid_)), deadline,
             results, ignored);
      }
    }
  }
  CloseInterruptChannel();
}

void Vxi11Bus::Log(std::string entry) {
  if (!wireLog_.empty()) wireLog_ += "; ";
  wireLog_ += std::move(entry);
}

std::string Vxi11Bus::TakeWireLog() {
  return std::exchange(wireLog_, {});
}

std::uint32_t Vxi11Bus::TimeoutMs(const Deadline& by) const {
  if (by.Unlimited()) return 0x7fffffff;
  const Duration left = by.Left();
  const Duration allowance = std::min<Duration>(left / 10, kMostReplyAllowance);
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(left - allowance).count();
  return static_cast<std::uint32_t>(std::clamp<long long>(ms, 1, 0x7fffffff));
}

void Vxi11Bus::Disconnect() {
  if (core_) core_->Close();
  abandoned_ = false;
  records_.Clear();
  interfaceLid_.reset();
  lids_.fill(std::nullopt);
  srqEnabled_.fill(false);
  heldStatus_.fill(std::nullopt);
  CloseInterruptChannel();
}

bool Vxi11Bus::LookUpCorePort(const Deadline& deadline, int& port, std::string& error,
                              int& osError) {
  auto link = MakeTcpLink(host_, options_.portmapPort);
  if (!link->Open(deadline, error, osError)) {
    error += " (the gateway's portmapper)";
    return false;
  }
  v::PortMapping m;
  m.program = v::kCoreProgram;
  m.version = v::kVersion;
  const std::uint32_t xid = ++xid_;
  const std::string call = v::FrameRecord(
      v::EncodeCall(xid, v::kPortmapProgram, v::kPortmapVersion, v::kPortmapGetPort, v::Encode(m)));
  LinkResult r = link->Send(call, deadline);
  v::RecordReader reader(kReplyOverhead);
  std::optional<std::string> record;
  while (r.status == LinkStatus::Ok && !(record = reader.Next()) && !reader.Broken()) {
    std::string chunk;
    r = link->Receive(chunk, deadline);
    reader.Feed(chunk);
  }
  const std::string where = link->Describe() + " (the gateway's portmapper)";
  if (!record) {
    if (r.status == LinkStatus::Interrupted) {
      osError = EINTR;
      error = where + ": interrupted";
      return false;
    }
    osError = reader.Broken()                   ? EPROTO
              : r.status == LinkStatus::Timeout ? ETIMEDOUT
                                                : (r.osError ? r.osError : EIO);
    error = where + ": " +
            (reader.Broken()                   ? std::string("oversized reply")
             : r.status == LinkStatus::Timeout ? std::string("no answer")
                                               : std::string(std::strerror(osError)));
    return false;
  }
  const v::Reply reply = v::DecodeReply(*record);
  std::uint32_t value = 0;
  if (reply.xid != xid || reply.status != v::ReplyStatus::Success ||
      !v::DecodeWord(reply.results, value)) {
    osError = EPROTO;
    error = where + ": " + v::ReplyStatusText(reply.status);
    return false;
  }
  if (value == 0) {
    osError = ECONNREFUSED;
    error = where + ": no instrument server (program 0x0607AF) is registered";
    return false;
  }
  if (value > 65535) {
    osError = EPROTO;
    error = where + ": answers port " + std::to_string(value) +
            " for the instrument server: not a port (1 to 65535)";
    return false;
  }
  port = static_cast<int>(value);
  Log("portmap getport -> " + std::to_string(port));
  return true;
}

bool Vxi11Bus::Reconnect(const Deadline& deadline, std::string& error, int& osError) {
  Disconnect();
  int port = options_.corePort;
  if (port == 0 && !LookUpCorePort(deadline, port, error, osError)) return false;
  core_ = MakeTcpLink(host_, port);
  if (!core_->Open(deadline, error, osError)) return false;
  v::CreateLinkParms p;
  p.clientId = clientId_;
  p.device = options_.interfaceName;
  std::string results;
  Result failure;
  v::CreateLinkResp resp;
  if (!Call(v::kCreateLink, v::Encode(p), deadline, results, failure) ||
      !v::Decode(results, resp)) {
    error = failure.detail.empty() ? core_->Describe() + ": malformed create_link reply"
                                   : failure.detail;
    osError = failure.osError ? failure.osError : EPROTO;
    Disconnect();
    return false;
  }
  Log("create_link \"" + p.device + "\" -> error=" + std::to_string(resp.error) +
      " lid=" + std::to_string(resp.lid));
  if (resp.error != v::kNoError) {
    error = core_->Describe() + ": the gateway refuses the interface link \"" + p.device +
            "\": " + v::ErrorText(resp.error);
    osError = ECONNREFUSED;
    Disconnect();
    return false;
  }
  interfaceLid_ = resp.lid;
  maxRecvSize_ = resp.maxRecvSize;
  abortPort_ = static_cast<int>(resp.abortPort & 0xffff);
  if (options_.srq != SrqMode::Poll) OpenInterruptChannel(deadline);
  return true;
}

bool Vxi11Bus::Connect(const Deadline& by, std::string& error) {
  int osError = 0;
  return Reconnect(by.AtMost(Seconds(options_.connectSeconds)), error, osError);
}

bool Vxi11Bus::Begin(Result& failure, const Deadline& deadline) {
  bool reconnected = false;
  auto reconnect = [&] {
    reconnected = true;
    // Within the call's own limit, so a gateway that is gone costs no more than it.
    const Deadline limit = deadline.AtMost(Seconds(options_.connectSeconds));
    std::string error;
    int osError = 0;
    if (Reconnect(limit, error, osError)) return true;
    failure = WithOutcome(osError == EINTR ? Outcome::Interrupted : Outcome::Error, error,
                          osError ? osError : EIO);
    return false;
  };
  // A call given up on may keep the gateway busy for its whole time: a new connection
  // does not wait behind it.
  if (abandoned_) Disconnect();
  if (!core_ || !core_->IsOpen()) return reconnect();
  // Replies to calls given up on may have come meanwhile: they are dropped here.
  std::string stale;
  const LinkResult d = core_->Discard(&stale);
  records_.Limit(kReplyOverhead + maxRecvSize_);
  records_.Feed(stale);
  while (records_.Next()) {
  }
  // A gateway that keeps sending what nobody asked for is not in step with us.
  if (d.status != LinkStatus::Ok || d.osError == EMSGSIZE || records_.Broken()) {
    Disconnect();
    if (!reconnected && reconnect()) return true;
    if (failure.detail.empty()) {
      failure = WithOutcome(Outcome::Error, "connection to the gateway lost", ECONNRESET);
    }
    return false;
  }
  return true;
}

bool Vxi11Bus::Call(std::uint32_t procedure, const std::string& args, const Deadline& replyBy,
                    std::string& results, Result& failure, std::size_t dataSize) {
  const char* name = v::ProcedureName(procedure);
  if (!core_ || !core_->IsOpen()) {
    failure = WithOutcome(Outcome::Error, "no connection to the gateway", ENOTCONN);
    return false;
  }
  const std::uint32_t xid = ++xid_;
  auto lost = [&](const LinkResult& r, const char* what) {
    if (r.status == LinkStatus::Interrupted) {
      // The gateway may still answer: the next call goes over a new connection.
      failure = WithOutcome(Outcome::Interrupted, "interrupted (" + std::string(name) + ")", EINTR);
      return false;
    }
    if (r.status == LinkStatus::Timeout) {
      failure = WithOutcome(Outcome::Timeout, core_->Describe() + ": no answer from the gateway (" +
                                                  std::string(name) + ")");
    } else {
      const int err = r.osError ? r.osError : EIO;
      failure = WithOutcome(Outcome::Error,
                            core_->Describe() + ": " +
                                (r.status == LinkStatus::Closed ? std::string("connection closed")
                                                                : std::string(std::strerror(err))) +
                                " (" + std::string(name) + " " + what + ")",
                            err);
    }
    // A reply still on its way could not be told from the next one's: start afresh.
    Disconnect();
    return false;
  };
  // Until its reply is in, the gateway is busy with this call; an exception (Ctrl-C)
  // out of the wait leaves it so.
  abandoned_ = true;
  // A reply larger than the call can bring is no reply: the stream is out of step.
  records_.Limit(kReplyOverhead + dataSize);
  const LinkResult sent = core_->Send(
      v::FrameRecord(v::EncodeCall(xid, v::kCoreProgram, v::kVersion, procedure, args)), replyBy);
  if (sent.status != LinkStatus::Ok) return lost(sent, "call");
  for (;;) {
    // A gateway that sends record after record (empty fragments, replies to other
    // calls) is read within the deadline; each receive asks it first.
    while (auto record = records_.Next()) {
      v::Reply reply = v::DecodeReply(*record);
      if (reply.xid != xid) continue;  // the answer to a call given up on
      abandoned_ = false;
      if (reply.status != v::ReplyStatus::Success) {
        failure = WithOutcome(Outcome::Error,
                              "RPC error from the gateway: " +
                                  std::string(v::ReplyStatusText(reply.status)) + " (" + name + ")",
                              EPROTO);
        Log(std::string(name) + " -> rpc " + v::ReplyStatusText(reply.status));
        return false;
      }
      results = std::move(reply.results);
      return true;
    }
    if (records_.Broken()) {
      Disconnect();
      failure = WithOutcome(Outcome::Error, "oversized reply from the gateway", EPROTO);
      return false;
    }
    std::string chunk;
    const LinkResult r = core_->Receive(chunk, replyBy);
    if (r.status != LinkStatus::Ok) return lost(r, "reply");
    records_.Feed(chunk);
  }
}

Result Vxi11Bus::GatewayError(std::int32_t error, std::string_view call, int pad) {
  std::string detail = "gateway error " + std::to_string(error) + " (" + v::ErrorText(error) +
                       ") on " + std::string(call) + " at address " + std::to_string(pad);
  switch (error) {
    case v::kIoTimeout:
      return WithOutcome(Outcome::Timeout, std::move(detail));
    case v::kDeviceLocked:
      return WithOutcome(Outcome::Locked, "address " + std::to_string(pad) +
                                              " is locked by another client of the gateway (" +
                                              std::string(call) + ")");
    case v::kInvalidLink:
      // The gateway forgot the link (restarted?): the next call makes a new one.
      if (pad >= 0 && pad < kPads) lids_[pad].reset();
      return WithOutcome(Outcome::Error, std::move(detail), ENOTCONN);
    default:
      return WithOutcome(Outcome::Error, std::move(detail), EIO);
  }
}

bool Vxi11Bus::LinkOf(int pad, const Deadline& deadline, std::int32_t& lid, Result& failure) {
  if (lids_[pad]) {
    lid = *lids_[pad];
    return true;
  }
  v::CreateLinkParms p;
  p.clientId = clientId_;
  p.lockTimeout = TimeoutMs(deadline);
  p.device = options_.interfaceName + "," + std::to_string(pad);
  std::string results;
  v::CreateLinkResp resp;
  if (!Call(v::kCreateLink, v::Encode(p), deadline, results, failure)) return false;
  if (!DecodeReply(v::kCreateLink, results, resp, failure)) return false;
  Log("create_link \"" + p.device + "\" -> error=" + std::to_string(resp.error) +
      " lid=" + std::to_string(resp.lid));
  if (resp.error == v::kDeviceNotAccessible) {
    failure = WithOutcome(Outcome::NoListener, "no listener at address " + std::to_string(pad) +
                                                   " (create_link: device not accessible)");
    return false;
  }
  if (resp.error != v::kNoError) {
    failure = GatewayError(resp.error, "create_link", pad);
    return false;
  }
  lids_[pad] = resp.lid;
  lid = resp.lid;
  if (resp.maxRecvSize > 0)
    maxRecvSize_ = std::min(maxRecvSize_ ? maxRecvSize_ : resp.maxRecvSize, resp.maxRecvSize);
  return true;
}

void Vxi11Bus::EnableSrq(int pad, std::int32_t lid, const Deadline& deadline) {
  if (intrListen_ < 0 || srqEnabled_[pad]) return;
  srqEnabled_[pad] = true;
  // The handle names the address, so an interrupt says who asked.
  v::EnableSrqParms e;
  e.lid = lid;
  e.enable = true;
  e.handle = "hfcal " + std::to_string(pad);
  std::string results;
  Result ignored;
  std::uint32_t error = 0;
  if (Call(v::kDeviceEnableSrq, v::Encode(e), deadline, results, ignored) &&
      v::DecodeWord(results, error)) {
    Log("device_enable_srq lid=" + std::to_string(lid) + " -> error=" + std::to_string(error));
  }
}

bool Vxi11Bus::Ready(int pad, const Deadline& deadline, std::int32_t& lid, Result& failure) {
  if (!bus::ValidPad(pad)) {
    failure = BadAddress(pad);
    return false;
  }
  return Begin(failure, deadline) && LinkOf(pad, deadline, lid, failure);
}

void Vxi11Bus::DropLink(int pad, const Deadline& deadline) {
  if (!lids_[pad]) return;
  const std::int32_t lid = *lids_[pad];
  lids_[pad].reset();
  srqEnabled_[pad] = false;
  heldStatus_[pad].reset();
  std::string results;
  Result ignored;
  if (Call(v::kDestroyLink, v::EncodeWord(static_cast<std::uint32_t>(lid)), deadline, results,
           ignored)) {
    std::uint32_t error = 0;
    v::DecodeWord(results, error);
    Log("destroy_link lid=" + std::to_string(lid) + " -> error=" + std::to_string(error));
  }
}

// ---- the operations ----------------------------------------------------------------------

Result Vxi11Bus::Write(int pad, std::string_view data, const Deadline& deadline) {
  Result failure;
  std::int32_t lid = 0;
  if (!Ready(pad, deadline, lid, failure)) return failure;
  addressed_[pad] = true;
  Result r;
  // The gateway takes at most maxRecvSize bytes a call; END goes with the last piece.
  const std::size_t piece = maxRecvSize_ > 0 ? maxRecvSize_ : data.size();
  std::size_t sent = 0;
  // An address not known to listen is probed with a short limit of its own: a gateway
  // may report nobody there as an I/O timeout, which the whole limit would wait out.
  const bool probe = !listened_[pad];
  do {
    v::WriteParms p;
    p.lid = lid;
    p.ioTimeout = p.lockTimeout =
        probe && sent == 0 ? std::min<std::uint32_t>(TimeoutMs(deadline), options_.probeMs)
                           : TimeoutMs(deadline);
    p.data = std::string(data.substr(sent, piece));
    const bool last = sent + p.data.size() >= data.size();
    p.flags = v::kFlagWaitLock | (last ? v::kFlagEnd : 0);
    std::string results;
    v::WriteResp resp;
    if (!Call(v::kDeviceWrite, v::Encode(p), deadline, results, failure)) {
      failure.count = sent;
      return failure;
    }
    if (!DecodeReply(v::kDeviceWrite, results, resp, failure)) return failure;
    Log("device_write lid=" + std::to_string(lid) + " flags=" + Hex(p.flags) +
        " io_ms=" + std::to_string(p.ioTimeout) + " len=" + std::to_string(p.data.size()) +
        " -> error=" + std::to_string(resp.error) + " size=" + std::to_string(resp.size));
    sent += std::min<std::size_t>(resp.size, p.data.size());
    if (resp.error != v::kNoError) {
      if (sent == 0 && (resp.error == v::kIoError || resp.error == v::kDeviceNotAccessible ||
                        (probe && resp.error == v::kIoTimeout))) {
        // Nobody took the bytes: the listener test of the scan. The link goes back, so a
        // scan of an empty bus leaves the gateway no links to keep.
        DropLink(pad, deadline);
        return WithOutcome(Outcome::NoListener, "no listener at address " + std::to_string(pad) +
                                                    " (device_write: " + v::ErrorText(resp.error) +
                                                    ")");
      }
      Result e = GatewayError(resp.error, "device_write", pad);
      e.count = sent;
      return e;
    }
    if (sent > 0) listened_[pad] = true;
    if (resp.size < p.data.size() && deadline.Passed()) {
      Result t = WithOutcome(Outcome::Timeout, "device_write took part of the data in time");
      t.count = sent;
      return t;
    }
  } while (sent < data.size());
  listened_[pad] = true;
  // A device that listened may be told to request service: from now on it can.
  EnableSrq(pad, lid, deadline);
  r.count = sent;
  return r;
}

Result Vxi11Bus::Read(int pad, std::size_t maxBytes, const Deadline& deadline) {
  Result failure;
  std::int32_t lid = 0;
  if (!Ready(pad, deadline, lid, failure)) return failure;
  addressed_[pad] = true;
  v::ReadParms p;
  p.lid = lid;
  p.requestSize = static_cast<std::uint32_t>(std::min<std::size_t>(maxBytes, 0x7fffffff));
  p.ioTimeout = p.lockTimeout = TimeoutMs(deadline);
  p.flags = v::kFlagWaitLock;
  std::string results;
  v::ReadResp resp;
  if (!Call(v::kDeviceRead, v::Encode(p), deadline, results, failure, p.requestSize)) {
    // Given up on: the gateway may still be reading, and holding the device.
    if (failure.outcome == Outcome::Timeout) AbortGivenUp(lid, deadline);
    return failure;
  }
  if (!DecodeReply(v::kDeviceRead, results, resp, failure)) return failure;
  Log("device_read lid=" + std::to_string(lid) + " size=" + std::to_string(p.requestSize) +
      " flags=" + Hex(p.flags) + " io_ms=" + std::to_string(p.ioTimeout) +
      " -> error=" + std::to_string(resp.error) + " reason=" + Hex(resp.reason) +
      " len=" + std::to_string(resp.data.size()));
  Result r;
  if (resp.error != v::kNoError) {
    r = GatewayError(resp.error, "device_read", pad);
    if (resp.error == v::kIoTimeout) r.detail = "read timeout at address " + std::to_string(pad);
  }
  // Never more than was asked for; a gateway that sends more cannot have ended there.
  const bool over = resp.data.size() > maxBytes;
  r.data = resp.data.substr(0, std::min(maxBytes, resp.data.size()));
  r.count = r.data.size();
  r.end = r.outcome == Outcome::Ok && !over && (resp.reason & v::kReasonEnd) != 0;
  return r;
}

void Vxi11Bus::AbortGivenUp(std::int32_t lid, const Deadline& deadline) {
  if (abortPort_ == 0) return;  // the gateway has no abort channel
  // On the call's own clock, so the interrupt source still ends it; a call without a
  // limit still gives the abort no more than the margin.
  const Deadline abortBy = deadline.Unlimited()
                               ? Deadline::After(deadline.clock(), kAbortMargin)
                               : Deadline(deadline.clock(), deadline.at() + kAbortMargin);
  std::string detail;
  const auto error = v::DeviceAbort(host_, abortPort_, lid, ++xid_, abortBy, detail);
  Log("device_abort lid=" + std::to_string(lid) +
      (error ? " -> error=" + std::to_string(*error) : " -> " + detail));
}

Result Vxi11Bus::SerialPoll(int pad, const Deadline& deadline) {
  if (!bus::ValidPad(pad)) return BadAddress(pad);
  if (heldStatus_[pad]) {
    // Taken by the service-request poll: this is the poll that answer belongs to.
    Result r;
    r.status = *std::exchange(heldStatus_[pad], std::nullopt);
    return r;
  }
  Result failure;
  std::int32_t lid = 0;
  if (!Ready(pad, deadline, lid, failure)) {
    if (failure.outcome == Outcome::NoListener) failure.outcome = Outcome::Timeout;
    return failure;
  }
  v::GenericParms p;
  p.lid = lid;
  p.flags = v::kFlagWaitLock;
  p.ioTimeout = p.lockTimeout = TimeoutMs(deadline);
  std::string results;
  v::ReadStbResp resp;
  if (!Call(v::kDeviceReadStb, v::Encode(p), deadline, results, failure)) return failure;
  if (!DecodeReply(v::kDeviceReadStb, results, resp, failure)) return failure;
  Log("device_readstb lid=" + std::to_string(lid) + " io_ms=" + std::to_string(p.ioTimeout) +
      " -> error=" + std::to_string(resp.error) + " stb=" + Hex(resp.stb));
  if (resp.error == v::kIoTimeout || resp.error == v::kIoError ||
      resp.error == v::kDeviceNotAccessible) {
    return WithOutcome(Outcome::Timeout, "no serial-poll answer from address " +
                                             std::to_string(pad) + " (" + v::ErrorText(resp.error) +
                                             ")");
  }
  if (resp.error != v::kNoError) return GatewayError(resp.error, "device_readstb", pad);
  Result r;
  r.status = static_cast<std::uint8_t>(resp.stb);
  return r;
}

Result Vxi11Bus::InterfaceClear(const Deadline& deadline) {
  Result failure;
  if (!Begin(failure, deadline)) return failure;
  heldStatus_.fill(std::nullopt);
  listened_.fill(false);
  std::string results;
  if (docmd_) {
    v::DocmdParms p;
    p.lid = *interfaceLid_;
    p.ioTimeout = p.lockTimeout = TimeoutMs(deadline);
    p.flags = v::kFlagWaitLock;
    p.cmd = v::kCmdIfc;
    p.dataSize = 0;
    v::DocmdResp resp;
    if (!Call(v::kDeviceDocmd, v::Encode(p), deadline, results, failure)) return failure;
    if (!DecodeReply(v::kDeviceDocmd, results, resp, failure)) return failure;
    Log("device_docmd lid=" + std::to_string(p.lid) + " cmd=" + Hex(p.cmd, 6) +
        " (IFC) -> error=" + std::to_string(resp.error));
    if (resp.error == v::kNoError) return {};
    if (resp.error != v::kOperationNotSupported) {
      return GatewayError(resp.error, "device_docmd (IFC)", -1);
    }
    docmd_ = false;
  }
  // No interface commands at this gateway: clear through the interface link, and let
  // every device link start afresh.
  for (int pad = 0; pad < kPads; ++pad) DropLink(pad, deadline);
  std::int32_t error = 0;
  if (!LinkCall(v::kDeviceClear, *interfaceLid_, deadline, error, failure, " (interface)")) {
    return failure;
  }
  if (error != v::kNoError && error != v::kOperationNotSupported) {
    return GatewayError(error, "device_clear (interface)", -1);
  }
  return {};
}

bool Vxi11Bus::LinkCall(std::uint32_t procedure, std::int32_t lid, const Deadline& deadline,
                        std::int32_t& error, Result& failure, std::string_view tag) {
  v::GenericParms p;
  p.lid = lid;
  p.flags = v::kFlagWaitLock;
  p.ioTimeout = p.lockTimeout = TimeoutMs(deadline);
  std::string results;
  std::uint32_t word = 0;
  if (!Call(procedure, v::Encode(p), deadline, results, failure)) return false;
  if (!DecodeReply(procedure, results, word, failure)) return false;
  error = static_cast<std::int32_t>(word);
  Log(std::string(v::ProcedureName(procedure)) + " lid=" + std::to_string(lid) + std::string(tag) +
      " -> error=" + std::to_string(error));
  return true;
}

Result Vxi11Bus::OnDeviceLink(int pad, std::uint32_t procedure, const Deadline& deadline) {
  Result failure;
  std::int32_t lid = 0;
  if (!Ready(pad, deadline, lid, failure)) return failure;
  std::int32_t error = 0;
  if (!LinkCall(procedure, lid, deadline, error, failure)) return failure;
  if (error != v::kNoError) return GatewayError(error, v::ProcedureName(procedure), pad);
  return {};
}

Result Vxi11Bus::DeviceClear(int pad, const Deadline& deadline) {
  Result r = OnDeviceLink(pad, v::kDeviceClear, deadline);
  // The clear empties the device's output, a status byte held for it included.
  if (r.outcome == Outcome::Ok) heldStatus_[pad].reset();
  return r;
}

Result Vxi11Bus::GoToLocal(int pad, const Deadline& deadline) {
  // An address this session never talked to is in local already.
  if (bus::ValidPad(pad) && !addressed_[pad]) return {};
  // At the end of a session interrupted in the middle of a call, waiting for the gateway
  // to finish it would hold the program's end.
  if (abandoned_) {
    return WithOutcome(Outcome::Error, "the gateway is still busy with an interrupted call", EBUSY);
  }
  Result r = OnDeviceLink(pad, v::kDeviceLocal, deadline);
  if (r.outcome == Outcome::Ok) addressed_[pad] = false;
  return r;
}

// ---- service requests ----------------------------------------------------------------------

void Vxi11Bus::OpenInterruptChannel(const Deadline& deadline) {
  // The channel's address is a 32-bit IPv4 address: the one this host has towards the
  // gateway.
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(core_->Fd(), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
      local.ss_family != AF_INET) {
    return;
  }
  auto in = *reinterpret_cast<sockaddr_in*>(&local);
  in.sin_port = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  len = sizeof in;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(fd, 2) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len) != 0) {
    ::close(fd);
    return;
  }
  v::RemoteFunc f;
  f.hostAddr = ntohl(in.sin_addr.s_addr);
  f.hostPort = ntohs(in.sin_port);
  std::string results;
  Result failure;
  std::uint32_t error = 0;
  if (!Call(v::kCreateIntrChan, v::Encode(f), deadline, results, failure) ||
      !v::DecodeWord(results, error) || error != v::kNoError) {
    Log("create_intr_chan port=" + std::to_string(f.hostPort) +
        " -> error=" + std::to_string(error) + " (service requests polled)");
    ::close(fd);
    return;
  }
  Log("create_intr_chan port=" + std::to_string(f.hostPort) + " -> error=0");
  intrListen_ = fd;
  srqSeen_ = false;
}

void Vxi11Bus::CloseInterruptChannel() {
  if (intrConn_ >= 0) ::close(intrConn_);
  if (intrListen_ >= 0) ::close(intrListen_);
  intrConn_ = intrListen_ = -1;
  intrRecords_.Clear();
}

void Vxi11Bus::ServeInterrupts() {
  if (intrListen_ < 0) return;
  for (;;) {
    const int fd = ::accept4(intrListen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) break;
    // The gateway opens the channel once; a newer connection replaces an older one.
    if (intrConn_ >= 0) ::close(intrConn_);
    intrConn_ = fd;
    intrRecords_.Clear();
  }
  if (intrConn_ < 0) return;
  char buf[1024];
  // A channel that floods is read a little at each turn of the wait, which asks its
  // deadline in between.
  for (std::size_t taken = 0; taken < kMostIntrBytes;) {
    const ssize_t n = ::read(intrConn_, buf, sizeof buf);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
      intrRecords_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
      while (auto record = intrRecords_.Next()) HandleInterrupt(*record);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      ::close(intrConn_);
      intrConn_ = -1;
      intrRecords_.Clear();
      return;
    }
    break;
  }
  if (intrRecords_.Broken()) {
    ::close(intrConn_);
    intrConn_ = -1;
    intrRecords_.Clear();
  }
}

void Vxi11Bus::HandleInterrupt(const std::string& record) {
  v::Call call;
  if (!v::DecodeCall(record, call) || call.program != v::kInterruptProgram ||
      call.procedure != v::kDeviceIntrSrq) {
    return;
  }
  std::string handle;
  v::DecodeSrqHandle(call.args, handle);
  Log("device_intr_srq handle=\"" + handle + "\"");
  srqSeen_ = true;
  // The call returns nothing; a gateway that waits for the reply gets it at once.
  const std::string reply = v::FrameRecord(v::EncodeReply(call.xid, v::ReplyStatus::Success));
  [[maybe_unused]] auto w = ::send(intrConn_, reply.data(), reply.size(), MSG_NOSIGNAL);
}

std::optional<bool> Vxi11Bus::SrqLine(const Deadline& deadline, Result& failure) {
  if (!docmd_ || !interfaceLid_) return std::nullopt;
  v::DocmdParms p;
  p.lid = *interfaceLid_;
  p.ioTimeout = p.lockTimeout = TimeoutMs(deadline);
  p.cmd = v::kCmdBusStatus;
  p.dataSize = 2;
  p.dataIn = std::string("\0\2", 2);  // the SRQ line, a 16-bit value in network order
  std::string results;
  v::DocmdResp resp;
  if (!Call(v::kDeviceDocmd, v::Encode(p), deadline, results, failure)) return false;
  if (!DecodeReply(v::kDeviceDocmd, results, resp, failure)) return false;
  if (resp.error == v::kOperationNotSupported) {
    docmd_ = false;
    return std::nullopt;
  }
  if (resp.error != v::kNoError || resp.dataOut.size() < 2) return std::nullopt;
  const bool up = resp.dataOut[0] != 0 || resp.dataOut[1] != 0;
  Log("device_docmd lid=" + std::to_string(p.lid) + " cmd=" + Hex(p.cmd, 6) + " (SRQ) -> " +
      (up ? "1" : "0"));
  return up;
}

bool Vxi11Bus::PollLinkedDevices(const Deadline& deadline, Result& failure) {
  bool any = false;
  for (int pad = 0; pad < kPads; ++pad) {
    if (heldStatus_[pad]) {
      any = true;
      continue;
    }
    if (!lids_[pad]) continue;
    // A device that does not answer its poll soon is asked again at the next turn.
    Result r = SerialPoll(pad, deadline.AtMost(kMostPollTime));
    if (r.outcome == Outcome::Error || r.outcome == Outcome::Interrupted) {
      failure = r;
      return false;
    }
    if (r.outcome == Outcome::Ok && bus::RequestsService(r.status)) {
      heldStatus_[pad] = r.status;
      any = true;
    }
  }
  return any;
}

Result Vxi11Bus::WaitSrq(const Deadline& deadline) {
  Result failure;
  if (!Begin(failure, deadline)) return failure;
  Clock& clock = deadline.clock();
  const TimePoint start = clock.Now();
  TimePoint nextCheck = start;  // the line is asked at once: it may have risen before the wait
  for (bool first = true;; first = false) {
    ServeInterrupts();
    if (std::exchange(srqSeen_, false)) return {};
    if (!first) {
      if (const auto over = deadline.Over()) return Ended(*over);
    }
    if (clock.Now() >= nextCheck) {
      // An ask begun before the deadline is answered, even after it: a reply given up on
      // would cost the connection (bus/poll_pace.hpp).
      const Deadline exchange = PollExchangeBy(deadline).AtMost(kMostPollTime);
      failure = {};
      const std::optional<bool> line = SrqLine(exchange, failure);
      if (failure.outcome != Outcome::Ok) return failure;
      bool seen = line == true;
      // Where the line's state cannot be had, the linked devices are polled, whatever
      // the interrupt channel does: a gateway (or a firewall between) may take the
      // channel and never call it.
      if (!line) {
        seen = PollLinkedDevices(exchange, failure);
        if (!seen && failure.outcome != Outcome::Ok) return failure;
      }
      // A request seen after the deadline stays for the next wait (a status byte taken by
      // a poll is held for the next poll of its address): this wait has ended.
      if (const auto over = deadline.Over()) return Ended(*over);
      if (seen) return {};
      // Beside the channel, slowly; without it, at the paced rule's rate.
      nextCheck = clock.Now() +
                  (intrListen_ >= 0 ? kPollPauseBesideNotice : PollPause(clock.Now() - start));
    }
    std::vector<pollfd> fds;
    if (intrListen_ >= 0) fds.push_back({intrListen_, POLLIN, 0});
    if (intrConn_ >= 0) fds.push_back({intrConn_, POLLIN, 0});
    const WaitEnd w = deadline.Sooner(nextCheck).WaitFds(fds.data(), fds.size());
    if (w == WaitEnd::Interrupted) return Ended(w);
    if (w == WaitEnd::Failed) {
      return WithOutcome(Outcome::Error,
                         std::string("waiting for a service request: ") + std::strerror(errno),
                         errno);
    }
  }
}

// ---- descriptor ------------------------------------------------------------------------------

const Descriptor& Vxi11Descriptor() {
  static const Descriptor d{
      .scheme = "vxi11",
      .name = "VXI-11 LAN/GPIB gateway",
      .open = [](std::string_view address, const BoardConfig&, const Deadline& by,
                 std::string& error) -> std::unique_ptr<Bus> {
        Vxi11Address a;
        if (!ParseVxi11Address(address, a, error)) return nullptr;
        auto bus = std::make_unique<Vxi11Bus>(a.host, a.options, by.clock());
        if (!bus->Connect(by, error)) return nullptr;
        return bus;
      },
      .checkAddress =
          [](std::string_view address) {
            Vxi11Address a;
            std::string error;
            return ParseVxi11Address(address, a, error) ? std::string() : error;
          },
  };
  return d;
}

}  // namespace bus
