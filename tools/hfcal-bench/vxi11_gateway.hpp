#pragma once
// A LAN/GPIB gateway in software: the VXI-11 core channel (ONC RPC over TCP) in front of
// a bus::Bus (the simulated bench), with its abort channel and a portmapper of its own
// (versions 2 to 4, TCP and UDP), so tests need no system rpcbind. Each connection has
// its own links ("gpib0" for the interface, "gpib0,PAD" per device); the interrupt
// channel is opened back to the host when it asks, and carries a device_intr_srq for
// every link with service requests enabled each time the bus's SRQ line rises.
//
// What it answers, as gateways do: arguments that are not exactly the procedure's (cut
// short, malformed, or with bytes beyond them) get GARBAGE_ARGS; device_write of more than
// maxRecvSize bytes gives error 5 (parameter error) with nothing written, and to an
// address without a listener error 17 (I/O error) with nothing moved; device_read gives error 15
// (I/O timeout) when no reply comes within io_timeout, and ends at END (reason 4), at the
// terminating character when one is set (reason 2) or at the requested count (reason 1);
// device_docmd carries the GPIB interface commands (send command bytes, bus status,
// ATN, REN, bus address, IFC; error 8 with docmd off, and for passing control, which
// the bench has nobody to take); create_intr_chan error 8 with the interrupt channel off;
// with linkChecksListener, create_link of an empty address gives error 3 (device not
// accessible).
//
// Locks: a device ("gpib0" or "gpib0,PAD") is locked by at most one link, over all
// connections. Another link's calls on it wait for the lock up to their lock_timeout when
// they set the wait-lock flag, else fail at once, with error 11; device_unlock of a lock
// the link does not hold is error 12; a link's lock goes with the link (destroy_link, or
// its connection closing). device_abort on the abort channel ends the link's call in
// progress (a read, a wait for a lock or for a slow reply) with error 23.
//
// Faults fire on the first call whose text contains `match` (a device_write's data, else
// the procedure's name): drop (the connection closes unanswered), silence (the gateway
// answers nothing more, the portmapper and abort channel included), slow:MS (replies of
// the instrument are MS late, so a read times out inside io_timeout as it would),
// rpcerror (the call gets an RPC system error and is not carried out), garbage (an
// unreadable reply), half (the next read gives half the reply without END), stall (the
// call gets no reply until device_abort ends it, or for 30 s), reset (as drop).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adapter_emulator.hpp"
#include "bus/backend.hpp"
#include "bus/vxi11_rpc.hpp"
#include "rpc_server.hpp"

namespace hfcal_bench {

struct GatewayOptions {
  std::string interfaceName = "gpib0";
  bool docmd = true;
  bool interruptChannel = true;
  bool linkChecksListener = false;
  std::uint32_t maxRecvSize = 1024;
  std::function<void(std::string_view)> log;
};

class Vxi11Gateway {
 public:
  Vxi11Gateway(bus::Bus& bus, std::mutex& busMutex, GatewayOptions options);
  ~Vxi11Gateway();
  Vxi11Gateway(const Vxi11Gateway&) = delete;
  Vxi11Gateway& operator=(const Vxi11Gateway&) = delete;

  void AddFault(AdapterFault fault);
  // Listens on 127.0.0.1 (0: free ports); the portmapper answers for the core port, on
  // TCP and UDP at the same port number. The abort channel takes a free port.
  bool Start(int corePort, int portmapPort, std::string& error);
  int CorePort() const { return corePort_; }
  int AbortPort() const { return abortPort_; }
  // Registers the core channel with the system's portmapper on 127.0.0.1:port (rpcbind),
  // so clients can find it the standard way; Stop takes the registration back.
  bool RegisterWithPortmapper(int port, std::string& error);
  int PortmapPort() const { return portmapPort_; }
  void Stop();
  // Links open now, over all connections (a closing client gives its links back).
  int OpenLinks();

 private:
  struct LinkState {
    int pad = -1;  // -1: the interface link
    bool srq = false;
    std::string handle;
    std::string pending;  // bytes of a message written without END
  };
  struct Connection {
    int fd = -1;
    int intrFd = -1;  // the interrupt channel back to the host
    std::uint32_t intrXid = 1;
    std::map<std::int32_t, LinkState> links;
    std::int32_t callLid = 0;  // the link of the call in progress (0: none)
    bool aborted = false;      // device_abort came for it
    std::thread thread;
    std::atomic<bool> done{false};
  };
  // How a wait of a call ended.
  enum class WaitEnd { Ready, TimedOut, Aborted };

  void AcceptLoop();
  void Serve(Connection& c);
  void ServePortmap(int fd);
  void ServeAbort(int fd);
  void ServeUdp();
  // The portmapper's reply to one message, or nothing.
  std::optional<std::string> PortmapReply(std::string_view message);
  void SrqLoop();
  // Handles one call; false when the connection must end (a drop fault).
  bool Handle(Connection& c, const std::string& record);
  rpc::Accept Dispatch(Connection& c, const rpc::Call& call, std::string& results);
  // The stall fault: holds the call until device_abort (then answers it with error 23
  // and returns true) or for 30 s (false: it is carried out then).
  bool Stall(Connection& c, const rpc::Call& call);
  std::string Docmd(const bus::vxi11::DocmdParms& p, std::int32_t& error);
  void Log(std::string_view text);
  void Send(int fd, std::string_view record);
  WaitEnd WaitSlow(Connection& c, std::uint32_t ioTimeoutMs);

  // Waits (connMutex_ held by `lock`) until ready() or until the deadline passes, or the
  // call of c is aborted.
  template <typename Ready>
  WaitEnd WaitUntil(std::unique_lock<std::mutex>& lock, Connection& c,
                    std::chrono::steady_clock::time_point deadline, Ready&& ready);
  // Whether link lid may use its device now: no error, 11 (another link holds the lock,
  // after waiting up to lockTimeoutMs when wait is set) or 23 (aborted). With take, the
  // link takes the lock.
  std::int32_t AwaitLock(Connection& c, std::int32_t lid, int device, bool wait,
                         std::uint32_t lockTimeoutMs, bool take);
  // Gives back the locks of links that go (connMutex_ held).
  void ReleaseLocks(std::int32_t lid);
  bool Aborted(Connection& c);

  bus::Bus& bus_;
  std::mutex& busMutex_;
  GatewayOptions options_;
  std::mutex faultMutex_;
  std::vector<AdapterFault> faults_;
  std::atomic<bool> silent_{false};
  bool half_ = false;
  std::chrono::steady_clock::time_point slowUntil_{};

  // One call to a portmapper: SET (1) or UNSET (2) of the core channel's mapping.
  bool Portmap(int port, std::uint32_t procedure, std::string& error);

  int coreListen_ = -1, portmapListen_ = -1, abortListen_ = -1, portmapUdp_ = -1;
  int registeredWith_ = 0;  // the system portmapper's port while registered
  int corePort_ = 0, portmapPort_ = 0, abortPort_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptThread_, srqThread_, udpThread_;
  std::mutex connMutex_;  // connections, their links, calls and interrupt channels; locks
  std::condition_variable changed_;  // a lock given back, a call aborted, the end
  std::list<Connection> connections_;
  std::map<int, std::int32_t> lockedBy_;  // device (pad, -1 the interface) -> link
  std::atomic<std::int32_t> nextLid_{1};
  // The interface's state that its commands set and its bus status reports.
  struct InterfaceState {
    bool ren = true, atn = false;
    int address = 0;
    std::uint32_t listeners = 0;  // bit per address, as the command bytes left them
  };
  std::mutex interfaceMutex_;
  InterfaceState interface_;
};

}  // namespace hfcal_bench
