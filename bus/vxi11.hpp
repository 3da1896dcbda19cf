#pragma once
// A bus behind a LAN/GPIB gateway that speaks the VXI-11 instrument protocol (ONC RPC
// over TCP): `interface = vxi11://HOST[:PORT]/gpib0[?portmap=N&probe_ms=N&srq=auto|intr|poll]`.
//
// Without PORT the core channel's port comes from the gateway's portmapper (TCP port
// 111, or portmap=N). The interface link ("gpib0") is created when the bus opens; each
// primary address gets its own device link ("gpib0,PAD") on first use, and keeps it
// until the bus closes (destroy_link), the address turns out to have no listener, or
// the connection is lost.
//
// What the gateway's answers mean here (the driver's status in brackets):
//   create_link error 3 (device not accessible)   no listener       [ENOL]
//   device_write error 17 (I/O error), nothing    no listener       [ENOL]
//     moved, or error 3; error 15 (I/O timeout)
//     at the first write to an address (probe)
//   error 15 (I/O timeout)                        timeout           [EABO]
//   error 11 (locked by another client)           locked            [ELCK]
//   device_read reason END (4)                    END of message
//   device_readstb error 15, 17 or 3              no poll answer    [EABO]
//   any other error code, an RPC error, a         link failure      [EDVR]
//     malformed reply, a dropped connection
//   no reply before the call's deadline (the      timeout           [EABO]
//     connection is closed: a late reply cannot
//     be matched)
// The first call after a lost connection reconnects once (portmapper, links again).
//
// Time limits: every call's io_timeout and lock_timeout are what is left of the call's
// deadline less a tenth (at most 50 ms) for the answer to come back (in ms, with the
// wait-for-lock flag), and the reply is awaited until the deadline itself; nothing
// waits longer. No limit gives the gateway its largest timeouts. Waits watch the
// interrupt source beside the sockets, so Ctrl-C ends them at once, and every receive
// asks the deadline first, so a gateway that keeps sending (fragments without end,
// replies to other calls) cannot hold a call past it. A reply may be no longer than the
// data the call asked for and a small overhead, or the stream is out of step and the
// connection starts afresh.
//
// Listeners: the first write to an address not known to listen is a probe with a short
// limit of its own (probe_ms, 30 by default): a gateway that reports an empty address as
// an I/O timeout costs that, not the call's whole limit. A device that holds the bus
// longer than that at its very first byte is taken for absent.
//
// Interface clear: device_docmd "IFC control" on the interface link. A gateway that
// answers it with error 8 (operation not supported) gets device_clear on the interface
// link instead, and every device link is created afresh; what that clear does on the
// bus is the gateway's choice.
//
// Service requests: srq=intr (and auto where the gateway accepts create_intr_chan on an
// IPv4 connection) serves the interrupt channel on a port of this host and enables the
// request on every device link whose device has listened. Whatever the channel does (a
// gateway or a firewall may take it and never call), the wait also asks the line's
// state (device_docmd bus status) every 100 ms, or where that is not supported
// serial-polls the linked devices as often. srq=poll (or auto without the channel) does
// the same at the pace of bus/poll_pace.hpp. An ask under way at the wait's deadline is
// answered (a reply given up on would cost the connection). A status byte taken by such
// a poll with the request bit is kept for that address's next poll.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bus/backend.hpp"
#include "bus/bus_facts.hpp"
#include "bus/link_stream.hpp"
#include "bus/vxi11_rpc.hpp"

namespace bus {

enum class SrqMode { Auto, Interrupt, Poll };

struct Vxi11Options {
  int portmapPort = vxi11::kPortmapPort;
  int corePort = 0;  // 0: ask the portmapper
  std::string interfaceName = "gpib0";
  SrqMode srq = SrqMode::Auto;
  double connectSeconds = 3.0;  // portmapper, connect and the interface link, at most
  int probeMs = 30;             // the limit of the first write to an address
};

struct Vxi11Address {
  std::string host;
  Vxi11Options options;
};
// "HOST[:PORT]/NAME[?portmap=N&probe_ms=N&srq=MODE]"; exposed for tests.
bool ParseVxi11Address(std::string_view address, Vxi11Address& out, std::string& error);

class Vxi11Bus final : public Bus {
 public:
  // `clock`: what the bus closes by at its end (the clock of the deadlines it gets).
  Vxi11Bus(std::string host, Vxi11Options options = {}, Clock& clock = base::SteadyClock());
  ~Vxi11Bus() override;

  // Finds the core channel, connects, creates the interface link and, where wanted,
  // the interrupt channel, by the deadline (at most connectSeconds). False with error on
  // failure ("interrupted" after Ctrl-C).
  bool Connect(const Deadline& by, std::string& error);

  Result InterfaceClear(const Deadline& by) override;
  Result Write(int pad, std::string_view data, const Deadline& by) override;
  Result Read(int pad, std::size_t maxBytes, const Deadline& by) override;
  Result SerialPoll(int pad, const Deadline& by) override;
  Result WaitSrq(const Deadline& by) override;
  Result DeviceClear(int pad, const Deadline& by) override;
  Result GoToLocal(int pad, const Deadline& by) override;
  std::string TakeWireLog() override;

 private:
  static constexpr int kPads = bus::kPadCount;

  // Makes sure the connection is up (one reconnect per call) and drops stale replies.
  bool Begin(Result& failure, const Deadline& deadline);
  bool Reconnect(const Deadline& deadline, std::string& error, int& osError);
  void Disconnect();
  bool LookUpCorePort(const Deadline& deadline, int& port, std::string& error, int& osError);
  // One call on the core channel; the reply (at most dataSize bytes of data besides its
  // header) is awaited until replyBy.
  bool Call(std::uint32_t procedure, const std::string& args, const Deadline& replyBy,
            std::string& results, Result& failure, std::size_t dataSize = 0);
  // The device link of pad, created when there is none.
  bool LinkOf(int pad, const Deadline& deadline, std::int32_t& lid, Result& failure);
  // A valid address, the connection up and pad's device link: ready for a call on it.
  bool Ready(int pad, const Deadline& deadline, std::int32_t& lid, Result& failure);
  void DropLink(int pad, const Deadline& deadline);
  // A call of a link that answers a Device_Error (device_clear, device_local, ...);
  // tag goes into the trace after the link id.
  bool LinkCall(std::uint32_t procedure, std::int32_t lid, const Deadline& deadline,
                std::int32_t& error, Result& failure, std::string_view tag = {});
  // That call on pad's device link, its error mapped.
  Result OnDeviceLink(int pad, std::uint32_t procedure, const Deadline& deadline);
  // Service requests of pad by the interrupt channel, once its device has listened.
  void EnableSrq(int pad, std::int32_t lid, const Deadline& deadline);
  Result GatewayError(std::int32_t error, std::string_view call, int pad);
  // The gateway's io_timeout: the time left, less what its answer needs to come back.
  std::uint32_t TimeoutMs(const Deadline& deadline) const;
  // device_abort of link lid on the abort channel, for a read given up at `deadline`:
  // by that deadline plus a short margin.
  void AbortGivenUp(std::int32_t lid, const Deadline& deadline);

  void OpenInterruptChannel(const Deadline& deadline);
  void CloseInterruptChannel();
  // Takes in whatever the interrupt channel has (connections, service requests).
  void ServeInterrupts();
  void HandleInterrupt(const std::string& record);
  // The SRQ line's state through device_docmd; nullopt where the gateway cannot say.
  std::optional<bool> SrqLine(const Deadline& deadline, Result& failure);
  // Serial-polls the linked devices; true when one of them requests service.
  bool PollLinkedDevices(const Deadline& deadline, Result& failure);

  void Log(std::string entry);

  std::string host_;
  Vxi11Options options_;
  Clock* clock_;
  std::unique_ptr<Link> core_;
  vxi11::RecordReader records_;
  std::uint32_t xid_ = 0;
  std::int32_t clientId_ = 0;
  std::optional<std::int32_t> interfaceLid_;
  std::array<std::optional<std::int32_t>, kPads> lids_{};
  std::array<bool, kPads> srqEnabled_{};
  std::uint32_t maxRecvSize_ = 0;
  int abortPort_ = 0;  // the abort channel create_link named (0: none)
  bool docmd_ = true;
  bool abandoned_ = false;  // a call's reply was not waited for (an interrupt)  // false once the
                            // gateway said "operation not supported"
  int intrListen_ = -1;
  int intrConn_ = -1;
  vxi11::RecordReader intrRecords_{1024};  // a device_intr_srq call is a few dozen bytes
  bool srqSeen_ = false;                   // an interrupt arrived that no wait has taken yet
  std::array<std::optional<std::uint8_t>, kPads> heldStatus_{};
  std::array<bool, kPads> addressed_{};
  std::array<bool, kPads> listened_{};  // took bytes since the last interface clear
  std::string wireLog_;
};

const Descriptor& Vxi11Descriptor();

}  // namespace bus
