// device_abort over a connection of its own to the gateway's abort channel.
#include "bus/vxi11_abort.hpp"

#include "bus/link_stream.hpp"
#include "bus/vxi11_rpc.hpp"

namespace bus::vxi11 {

// Sends one framed device_abort call over a TCP link opened just for it and turns the reply record
// into the gateway's error code. Connecting, sending and receiving share one deadline, and a
// failure gives nothing, with the reason in detail.
std::optional<std::int32_t> DeviceAbort(const std::string& host, int port, std::int32_t lid,
                                        std::uint32_t xid, const Deadline& deadline,
                                        std::string& detail) {
  auto link = MakeTcpLink(host, port);
  int osError = 0;
  if (!link->Open(deadline, detail, osError)) return std::nullopt;
  LinkResult r = link->Send(FrameRecord(EncodeCall(xid, kAbortProgram, kVersion, kDeviceAbort,
                                                   EncodeWord(static_cast<std::uint32_t>(lid)))),
                            deadline);
  RecordReader reader(4096);
  std::optional<std::string> record;
  // A reply may arrive in pieces, so Next is asked before more is received; the loop ends at a
  // whole record, a link failure or a record over 4096 bytes.
  while (r.status == LinkStatus::Ok && !(record = reader.Next()) && !reader.Broken()) {
    std::string chunk;
    r = link->Receive(chunk, deadline);
    reader.Feed(chunk);
  }
  const Reply reply = record ? DecodeReply(*record) : Reply{};
  std::uint32_t error = 0;
  if (!record || reply.xid != xid || reply.status != ReplyStatus::Success ||
      !DecodeWord(reply.results, error)) {
    detail = link->Describe() + ": " +
             (record ? std::string(ReplyStatusText(reply.status)) : std::string("no answer")) +
             " (device_abort)";
    return std::nullopt;
  }
  return static_cast<std::int32_t>(error);
}

}  // namespace bus::vxi11
