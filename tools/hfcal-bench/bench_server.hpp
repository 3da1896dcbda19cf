#pragma once
// Puts an AdapterEmulator on a loopback TCP port and on a pseudo-terminal, each served
// by its own thread, one connection at a time (a real adapter takes one host).
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "adapter_emulator.hpp"

namespace hfcal_bench {

class TcpServer {
 public:
  explicit TcpServer(AdapterEmulator& emulator) : emulator_(emulator) {}
  ~TcpServer();
  // Listens on 127.0.0.1:port (0: any free port). False with error on failure.
  bool Start(int port, std::string& error);
  int Port() const { return port_; }
  void Stop();

 private:
  void Run();
  AdapterEmulator& emulator_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class PtyServer {
 public:
  explicit PtyServer(AdapterEmulator& emulator) : emulator_(emulator) {}
  ~PtyServer();
  // Opens a pseudo-terminal pair; the client opens SlavePath().
  bool Start(std::string& error);
  const std::string& SlavePath() const { return slavePath_; }
  void Stop();

 private:
  void Run();
  AdapterEmulator& emulator_;
  int masterFd_ = -1;
  int slaveKeepFd_ = -1;  // held open so the master never sees a hang-up between clients
  std::string slavePath_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace hfcal_bench
