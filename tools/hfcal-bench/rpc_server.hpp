#pragma once
// The server's half of ONC RPC for the software gateway: reading a call's header as a
// server must (an RPC version it does not speak, credentials it cannot read), the replies
// of every kind (accepted with each accept status, PROG_MISMATCH with the versions served,
// denied for the RPC version or the credentials), and the portmapper the gateway carries
// (versions 2 to 4 of program 100000, over TCP and UDP).
//
// The wire encoding itself (XDR, record marking, the instrument protocol's structures) is
// the bus library's; this adds what only a server needs.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hfcal_bench::rpc {

// How a received message reads as a call.
enum class CallHeader {
  Ok,
  NotACall,        // too short to hold a transaction id, or not a call: nothing to answer
  RpcMismatch,     // another RPC version: MSG_DENIED, RPC_MISMATCH
  BadCredentials,  // the header or the credentials end early: MSG_DENIED, AUTH_BADCRED
  BadVerifier,     // the verifier ends early: MSG_DENIED, AUTH_BADVERF
};

struct Call {
  std::uint32_t xid = 0;
  std::uint32_t program = 0, version = 0, procedure = 0;
  std::string args;
};
CallHeader ReadCall(std::string_view message, Call& call);

enum class Accept : std::uint32_t {
  Success = 0,
  ProgramUnavailable = 1,
  ProgramMismatch = 2,
  ProcedureUnavailable = 3,
  GarbageArguments = 4,
  SystemError = 5,
};

// Replies (without record marking).
std::string Accepted(std::uint32_t xid, Accept status, std::string_view results = {});
std::string ProgramMismatch(std::uint32_t xid, std::uint32_t low, std::uint32_t high);
std::string RpcMismatch(std::uint32_t xid);
std::string AuthError(std::uint32_t xid, std::uint32_t authStat);
inline constexpr std::uint32_t kAuthBadCred = 1, kAuthBadVerf = 3;

// A program the server carries, with the versions it speaks.
struct Program {
  std::uint32_t number = 0, lowVersion = 0, highVersion = 0;
};

// The reply to a message for a server that carries `programs`, or nothing (not a call).
// The header, an unknown program or version and the NULL procedure are answered here;
// anything else goes to `serve`, which sets the results and returns the accept status
// (ProcedureUnavailable for a procedure it does not have, GarbageArguments for arguments
// it cannot read).
template <typename Serve>
std::optional<std::string> Answer(std::string_view message, const std::vector<Program>& programs,
                                  Serve&& serve, Call* seen = nullptr) {
  Call call;
  switch (ReadCall(message, call)) {
    case CallHeader::NotACall:
      return std::nullopt;
    case CallHeader::RpcMismatch:
      return RpcMismatch(call.xid);
    case CallHeader::BadCredentials:
      return AuthError(call.xid, kAuthBadCred);
    case CallHeader::BadVerifier:
      return AuthError(call.xid, kAuthBadVerf);
    case CallHeader::Ok:
      break;
  }
  if (seen) *seen = call;
  const Program* program = nullptr;
  for (const auto& p : programs) {
    if (p.number == call.program) program = &p;
  }
  if (!program) return Accepted(call.xid, Accept::ProgramUnavailable);
  if (call.version < program->lowVersion || call.version > program->highVersion) {
    return ProgramMismatch(call.xid, program->lowVersion, program->highVersion);
  }
  if (call.procedure == 0) return Accepted(call.xid, Accept::Success);
  std::string results;
  const Accept status = serve(call, results);
  return Accepted(call.xid, status, results);
}

// ---- The portmapper ------------------------------------------------------------------

inline constexpr std::uint32_t kPortmapper = 100000;
inline constexpr std::uint32_t kPortmapLow = 2, kPortmapHigh = 4;
inline constexpr std::uint32_t kTcp = 6, kUdp = 17;  // protocol numbers in a version 2 mapping

// One registration: a program's version on a transport at a loopback port.
struct Mapping {
  std::uint32_t program = 0, version = 0, protocol = kTcp, port = 0;
  std::string owner;
};

// "127.0.0.1.P1.P2", the universal address of a loopback port.
std::string UniversalAddress(std::uint32_t port);

// The portmapper's procedures of every version on a fixed table: lookups (GETPORT,
// GETADDR, GETVERSADDR, GETADDRLIST), the lists (DUMP), GETTIME; SET and UNSET are
// refused (FALSE), the table is the gateway's own.
Accept ServePortmap(const Call& call, const std::vector<Mapping>& table, std::string& results,
                    std::time_t now);

}  // namespace hfcal_bench::rpc
