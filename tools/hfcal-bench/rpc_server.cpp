// Call headers as a server reads them, the replies of every kind, and the portmapper.
#include "rpc_server.hpp"

#include "bus/vxi11_rpc.hpp"

namespace hfcal_bench::rpc {
namespace {

using bus::vxi11::XdrReader;
using bus::vxi11::XdrWriter;

constexpr std::uint32_t kRpcVersion = 2;
constexpr std::uint32_t kMsgCall = 0, kMsgReply = 1;
constexpr std::uint32_t kMsgAccepted = 0, kMsgDenied = 1;
constexpr std::uint32_t kRpcMismatch = 0, kAuthErrorStat = 1;
constexpr std::size_t kMaxAuth = 400;  // the largest authentication body

// Writes the three words that accepted and denied replies have in common. What follows depends on
// stat, so the caller appends either the verifier and accept status or the details of the denial.
void ReplyHead(XdrWriter& w, std::uint32_t xid, std::uint32_t stat) {
  w.U32(xid);
  w.U32(kMsgReply);
  w.U32(stat);
}

// The portmapper's procedures, versions 3 and 4 (version 2's are 1 to 5 alike).
enum : std::uint32_t {
  kSet = 1,
  kUnset = 2,
  kGetAddr = 3,  // version 2: GETPORT
  kDump = 4,
  kGetTime = 6,
  kGetVersAddr = 9,
  kGetAddrList = 11,
};

// Any protocol other than kUdp reads as tcp. Find compares this text with a request's netid byte
// for byte, so the spelling and case matter.
const char* NetId(std::uint32_t protocol) {
  return protocol == kUdp ? "udp" : "tcp";
}

struct Rpcb {
  std::uint32_t program = 0, version = 0;
  std::string netid, address, owner;
};

// The reader is tested once, after all five fields, so b may be partly filled when this returns
// false. The callers then answer GarbageArguments without using it.
bool ReadRpcb(std::string_view args, Rpcb& b) {
  XdrReader r(args);
  b.program = r.U32();
  b.version = r.U32();
  b.netid = r.Bytes(64);
  b.address = r.Bytes(256);
  b.owner = r.Bytes(256);
  return r.Ok();
}

void WriteRpcb(XdrWriter& w, const Mapping& m) {
  w.U32(m.program);
  w.U32(m.version);
  w.Bytes(NetId(m.protocol));
  w.Bytes(UniversalAddress(m.port));
  w.Bytes(m.owner);
}

// The registration a version 3 or 4 lookup finds: the same version on the same transport,
// else (anyVersion) another version of the program there, so that the caller learns the
// versions from the program itself.
const Mapping* Find(const std::vector<Mapping>& table, const Rpcb& want, bool anyVersion) {
  // Keeps the first other version while the loop goes on, so an exact match later in the table
  // still wins. With versions 2, 3 and 4 on tcp, asking for 9 with anyVersion finds the entry for
  // 2, and asking for 4 finds its own.
  const Mapping* other = nullptr;
  for (const auto& m : table) {
    if (m.program != want.program || want.netid != NetId(m.protocol)) continue;
    if (m.version == want.version) return &m;
    if (anyVersion && !other) other = &m;
  }
  return other;
}

Accept Version2(const Call& call, const std::vector<Mapping>& table, XdrWriter& w) {
  XdrReader r(call.args);
  switch (call.procedure) {
    case kSet:
    case kUnset:
    case kGetAddr: {
      // Each declarator is a full expression, so the words are read left to right, in wire order.
      // As arguments of a single function call they would have no fixed order.
      const std::uint32_t program = r.U32(), version = r.U32(), protocol = r.U32();
      r.U32();  // port
      if (!r.Ok()) return Accept::GarbageArguments;
      // Port 0 stays when nothing matches and tells the caller that the program is not registered.
      // If several entries match, the last one counts.
      std::uint32_t port = 0;
      for (const auto& m : table) {
        if (m.program == program && m.version == version && m.protocol == protocol) port = m.port;
      }
      // SET and UNSET: FALSE, the gateway's table is fixed.
      w.U32(call.procedure == kGetAddr ? port : 0);
      return Accept::Success;
    }
    case kDump:
      // The list is a chain of optional entries: TRUE before each one and FALSE at the end. An
      // empty table gives the lone FALSE.
      for (const auto& m : table) {
        w.Bool(true);
        w.U32(m.program);
        w.U32(m.version);
        w.U32(m.protocol);
        w.U32(m.port);
      }
      w.Bool(false);
      return Accept::Success;
    default:
      return Accept::ProcedureUnavailable;
  }
}

Accept Version3Or4(const Call& call, const std::vector<Mapping>& table, XdrWriter& w,
                   std::time_t now) {
  const bool v4 = call.version == 4;
  Rpcb want;
  switch (call.procedure) {
    case kSet:
    case kUnset:
      if (!ReadRpcb(call.args, want)) return Accept::GarbageArguments;
      w.Bool(false);
      return Accept::Success;
    case kGetAddr:
    case kGetVersAddr: {
      if (call.procedure == kGetVersAddr && !v4) return Accept::ProcedureUnavailable;
      if (!ReadRpcb(call.args, want)) return Accept::GarbageArguments;
      // GETADDR may fall back to another version on the same transport, while GETVERSADDR insists
      // on the version asked for. A miss is still a Success, with an empty address.
      const Mapping* m = Find(table, want, call.procedure == kGetAddr);
      w.Bytes(m ? UniversalAddress(m->port) : std::string());
      return Accept::Success;
    }
    case kDump:
      for (const auto& m : table) {
        w.Bool(true);
        WriteRpcb(w, m);
      }
      w.Bool(false);
      return Accept::Success;
    case kGetTime:
      w.U32(static_cast<std::uint32_t>(now));
      return Accept::Success;
    case kGetAddrList: {
      if (!v4) return Accept::ProcedureUnavailable;
      if (!ReadRpcb(call.args, want)) return Accept::GarbageArguments;
      // The netid of the request is not compared, so one call returns the addresses on both
      // transports.
      for (const auto& m : table) {
        if (m.program != want.program || m.version != want.version) continue;
        w.Bool(true);
        w.Bytes(UniversalAddress(m.port));
        w.Bytes(NetId(m.protocol));
        w.U32(m.protocol == kUdp ? 1 : 3);  // connectionless; connection-oriented, orderly
        w.Bytes("inet");
        w.Bytes(NetId(m.protocol));
      }
      w.Bool(false);
      return Accept::Success;
    }
    default:
      // CALLIT/BCAST, INDIRECT, the address conversions and GETSTAT are not carried.
      return Accept::ProcedureUnavailable;
  }
}

}  // namespace

// Parses in wire order and stops at the first failure, because each result leads to a different
// reply. The xid is stored first so that Answer can address a denial; rely on the other fields
// only when the result is Ok.
CallHeader ReadCall(std::string_view message, Call& call) {
  XdrReader r(message);
  call.xid = r.U32();
  const std::uint32_t type = r.U32();
  if (!r.Ok() || type != kMsgCall) return CallHeader::NotACall;
  const std::uint32_t version = r.U32();
  if (!r.Ok()) return CallHeader::BadCredentials;
  if (version != kRpcVersion) return CallHeader::RpcMismatch;
  call.program = r.U32();
  call.version = r.U32();
  call.procedure = r.U32();
  r.U32();  // credentials: flavour and body
  r.Bytes(kMaxAuth);
  if (!r.Ok()) return CallHeader::BadCredentials;
  r.U32();  // verifier
  r.Bytes(kMaxAuth);
  if (!r.Ok()) return CallHeader::BadVerifier;
  call.args = std::string(r.Rest());
  return CallHeader::Ok;
}

std::string Accepted(std::uint32_t xid, Accept status, std::string_view results) {
  XdrWriter w;
  ReplyHead(w, xid, kMsgAccepted);
  w.U32(0);  // verifier: AUTH_NONE, empty
  w.Bytes({});
  w.U32(static_cast<std::uint32_t>(status));
  std::string out = w.Take();
  // Results are already encoded and go in as they are. Other statuses carry no procedure results;
  // ProgramMismatch appends its version range itself.
  if (status == Accept::Success) out.append(results);
  return out;
}

std::string ProgramMismatch(std::uint32_t xid, std::uint32_t low, std::uint32_t high) {
  std::string out = Accepted(xid, Accept::ProgramMismatch);
  XdrWriter w;
  w.U32(low);
  w.U32(high);
  return out + w.Take();
}

std::string RpcMismatch(std::uint32_t xid) {
  XdrWriter w;
  ReplyHead(w, xid, kMsgDenied);
  w.U32(kRpcMismatch);
  // The lowest and the highest version supported are the same.
  w.U32(kRpcVersion);
  w.U32(kRpcVersion);
  return w.Take();
}

std::string AuthError(std::uint32_t xid, std::uint32_t authStat) {
  XdrWriter w;
  ReplyHead(w, xid, kMsgDenied);
  w.U32(kAuthErrorStat);
  w.U32(authStat);
  return w.Take();
}

// The port's high and low bytes follow the host as two decimal numbers: port 1024 gives
// 127.0.0.1.4.0 and port 111 gives 127.0.0.1.0.111.
std::string UniversalAddress(std::uint32_t port) {
  return "127.0.0.1." + std::to_string((port >> 8) & 0xff) + "." + std::to_string(port & 0xff);
}

// Any version but 2 goes to the code for 3 and 4, so other versions must be refused beforehand, as
// Answer does when given kPortmapLow and kPortmapHigh.
Accept ServePortmap(const Call& call, const std::vector<Mapping>& table, std::string& results,
                    std::time_t now) {
  XdrWriter w;
  const Accept status =
      call.version == 2 ? Version2(call, table, w) : Version3Or4(call, table, w, now);
  results = w.Take();
  return status;
}

}  // namespace hfcal_bench::rpc
