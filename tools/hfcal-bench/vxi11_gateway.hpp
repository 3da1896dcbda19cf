#pragma once
// A LAN/GPIB gateway in software: the VXI-11 core channel (ONC RPC over TCP) in front of
// a bus::Bus (the simulated bench), with a minimal portmapper of its own, so tests
// need no system rpcbind. Each connection has its own links ("gpib0" for the interface,
// "gpib0,PAD" per device); the interrupt channel is opened back to the host when it
// asks, and carries a device_intr_srq for every link with service requests enabled each
// time the bus's SRQ line rises.
//
// What it answers, as gateways do: device_write to an address without a listener gives
// error 17 (I/O error) with nothing moved; device_read gives error 15 (I/O timeout) when
// no reply comes within io_timeout, END as reason 4; device_docmd does IFC control and
// the SRQ bus status (or error 8 with docmd off); create_intr_chan error 8 with the
// interrupt channel off; with linkChecksListener, create_link of an empty address gives
// error 3 (device not accessible).
//
// Faults fire on the first call whose text contains `match` (a device_write's data, else
// the procedure's name): drop (the connection closes unanswered), silence (the gateway
// answers nothing more, the portmapper included), slow:MS (replies of the instrument
// are MS late, so a read times out inside io_timeout as it would), rpcerror (the call
// gets an RPC system error and is not carried out), garbage (an unreadable reply), half
// (the next read gives half the reply without END), reset (as drop).
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adapter_emulator.hpp"
#include "bus/backend.hpp"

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
  // Listens on 127.0.0.1 (0: free ports); the portmapper answers for the core port.
  bool Start(int corePort, int portmapPort, std::string& error);
  int CorePort() const { return corePort_; }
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
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void Serve(Connection& c);
  void ServePortmap(int fd);
  void SrqLoop();
  // Handles one call; false when the connection must end (a drop fault).
  bool Handle(Connection& c, const std::string& record);
  std::string Dispatch(Connection& c, std::uint32_t procedure, const std::string& args, bool& ok);
  void Log(std::string_view text);
  void Send(int fd, std::string_view record);
  void WaitSlow(std::uint32_t ioTimeoutMs, bool& late);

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

  int coreListen_ = -1, portmapListen_ = -1;
  int registeredWith_ = 0;  // the system portmapper's port while registered
  int corePort_ = 0, portmapPort_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptThread_, srqThread_;
  std::mutex connMutex_;  // connections, their links and interrupt channels
  std::list<Connection> connections_;
  std::atomic<std::int32_t> nextLid_{1};
};

}  // namespace hfcal_bench
