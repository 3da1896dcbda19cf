// hfcal-bench: the simulated bench behind a Prologix-protocol adapter, on a loopback TCP
// port and on a pseudo-terminal, and behind a VXI-11 LAN/GPIB gateway with its own
// portmapper, for end-to-end tests and for trying hfcal without hardware. Prints
// "tcp 127.0.0.1:PORT", "pty PATH", "vxi11 127.0.0.1:PORT" and "portmap 127.0.0.1:PORT"
// for what it serves once it listens, then serves until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adapter_emulator.hpp"
#include "base/options.hpp"
#include "bench_server.hpp"
#include "bus/bus_facts.hpp"
#include "gpib/config.hpp"
#include "sim/bench.hpp"
#include "sim/transport.hpp"
#include "vxi11_gateway.hpp"

namespace {

// The only state shared between the signal handler and main. It goes from 0 to 1 once and is never
// cleared; main tests it before each wait, so a signal that was handled while the servers were
// still being set up also ends the program.
volatile sig_atomic_t gStop = 0;
// Does nothing but set the flag, because a handler may run between any two instructions, where
// locking, allocating or stream output is not allowed. The stopping itself happens in main once
// its wait returns.
void OnSignal(int) {
  gStop = 1;
}

// Printed as it stands by --help. The option names, defaults and ranges here are plain text, so a
// change to the parsing in main has to be repeated here by hand.
const char kUsage[] =
    "usage: hfcal-bench [--port N] [--pty] [--log FILE] [--fault KIND@TEXT]... [--conf FILE]\n"
    "                   [--mainframe PAD] [--instrument PAD:ID]... [--plugins L,C,R]\n"
    "                   [--strap] [--sim PAD:silent|garbage|slow=S|vanish=N]...\n"
    "                   [--adapter-version TEXT] [--listener-search] [--boot-ms MS]\n"
    "                   [--vxi11] [--vxi11-port N] [--portmap-port N] [--no-docmd]\n"
    "                   [--no-intr] [--link-checks-listener] [--register]\n"
    "                   [--power-on-addr PAD] [--baud N] [--latency-ms MS]\n"
    "       hfcal-bench -h|--help | -V|--version\n"
    "  --port N        serve TCP on 127.0.0.1:N (0: a free port, printed)\n"
    "  --pty           serve on a pseudo-terminal (its path is printed)\n"
    "  --vxi11         serve a VXI-11 gateway (interface gpib0, with its abort channel)\n"
    "                  and its portmapper (TCP and UDP, versions 2-4) on 127.0.0.1 (free\n"
    "                  ports unless --vxi11-port/--portmap-port; printed)\n"
    "  --no-docmd      the gateway answers device_docmd with \"operation not supported\"\n"
    "  --no-intr       the gateway refuses the interrupt channel\n"
    "  --link-checks-listener  create_link of an empty address gives error 3\n"
    "  --register      also register the gateway with the system portmapper (rpcbind)\n"
    "                  on 127.0.0.1:111, taken back at the end\n"
    "  --fault         adapter or gateway fault: drop, reset, restart, half, garbage,\n"
    "                  silence, slow:MS, lag:MS (adapter), rpcerror and stall (gateway),\n"
    "                  fired by the first received line (gateway: the first call's\n"
    "                  written data or procedure name) containing TEXT\n"
    "  --conf          take the bench from a driver configuration's SIM sections\n"
    "  --sim           instrument fault of the simulated bench\n"
    "  --boot-ms       each connection starts as a restarting adapter: input is\n"
    "                  ignored for MS, then a banner line comes\n"
    "  --power-on-addr the address the adapter has after a (re)start (default 0)\n"
    "  --baud N        the pty is a serial line of N baud: 10 bit times a byte each way\n"
    "  --latency-ms MS and the adapter's USB-serial chip holds what it sends until its\n"
    "                  latency timer ticks (every MS) or 62 bytes have come\n"
    "  --adapter-version TEXT  the adapter's answer to ++ver\n";

const char kVersion[] = "hfcal-bench 1.01 (bench of 73K19 HF Calibration - Version 1.01 / QZ)\n";

// True only when the whole text is one decimal number that fits an int: "12" gives 12, while "",
// "+5", " 5", "12x" and an overflowing number fail. On "12x" v has already become 12 when false is
// returned, so callers must not use v after a failure.
bool Int(std::string_view s, int& v) {
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// The same whole-text rule for a floating-point number. from_chars ignores the locale, so "0.25"
// reads the same whatever decimal sign the user's locale has.
bool Real(std::string_view s, double& v) {
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// A command-line error: one line and where the usage is, as in every program of the tool.
int Fail(const std::string& message) {
  // Goes to stderr because stdout carries the address lines that a calling program reads.
  std::cerr << "hfcal-bench: " << message << " (see hfcal-bench --help)\n";
  return 2;
}

// What went wrong while starting to serve (a port in use, a file that cannot be written):
// the command line was right, so no usage.
int Error(const std::string& message) {
  std::cerr << "hfcal-bench: " << message << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // -1 means that TCP was not asked for, since 0 is a valid request for any free port.
  int port = -1;
  bool pty = false;
  bool vxi11 = false;
  bool registerGateway = false;
  int vxi11Port = 0, portmapPort = 0;
  hfcal_bench::GatewayOptions gatewayOptions;
  std::string logPath;
  std::vector<hfcal_bench::AdapterFault> faults;
  hfcal_bench::EmulatorOptions options;
  int baud = 0, latencyMs = 0;
  // The bench served when no option describes another one; --conf replaces it whole, --mainframe
  // and --instrument replace its instruments.
  sim::Setup setup = sim::DefaultSetup();
  bool customInstruments = false;
  std::vector<std::string> simFaults;
  bool strap = false;
  std::array<std::string, 3> plugins{};
  bool customPlugins = false;

  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Takes the argument after the current option and moves i onto it, so the loop's own ++i then
    // steps past both. When nothing follows, it returns false and leaves out as it was. The next
    // argument is taken whatever it looks like: "--log --pty" names a log file "--pty".
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--port") {
      if (!value(v) || !Int(v, port) || port < 0 || port > 65535) return Fail("bad --port");
    } else if (a == "--pty") {
      pty = true;
    } else if (a == "--vxi11") {
      vxi11 = true;
    } else if (a == "--vxi11-port" || a == "--portmap-port") {
      // A reference, so that one branch parses and checks both options and the number lands
      // directly in the chosen variable. Giving either port also turns the gateway on.
      int& p = a == "--vxi11-port" ? vxi11Port : portmapPort;
      if (!value(v) || !Int(v, p) || p < 0 || p > 65535) return Fail("bad " + std::string(a));
      vxi11 = true;
    } else if (a == "--no-docmd") {
      gatewayOptions.docmd = false;
    } else if (a == "--no-intr") {
      gatewayOptions.interruptChannel = false;
    } else if (a == "--link-checks-listener") {
      gatewayOptions.linkChecksListener = true;
    } else if (a == "--register") {
      registerGateway = true;
      vxi11 = true;
    } else if (a == "--log") {
      if (!value(logPath)) return Fail("--log needs a file");
    } else if (a == "--fault") {
      hfcal_bench::AdapterFault f;
      std::string error;
      if (!value(v) || !hfcal_bench::ParseFault(v, f, error)) return Fail(error);
      faults.push_back(f);
    } else if (a == "--conf") {
      // The bench of a driver configuration file's SIM sections.
      if (!value(v)) return Fail("--conf needs a file");
      sim::RegisterTransport();
      try {
        // Replaces the whole setup, so instruments named before --conf are lost, while those named
        // after it are added to the file's.
        setup = sim::SetupOf(gpib::LoadConfigFile(v).Settings("sim"));
      } catch (const std::exception& e) {
        return Error(e.what());
      }
      customInstruments = true;
    } else if (a == "--mainframe" || a == "--instrument") {
      if (!value(v)) return Fail(std::string(a) + " needs a value");
      // The first of these options throws the default instruments away; from then on each one adds
      // to the list, so "--mainframe 5 --instrument 9:X" gives a bench of exactly two.
      if (!customInstruments) setup.instruments.clear();
      customInstruments = true;
      int pad = 0;
      if (a == "--mainframe") {
        if (!Int(v, pad) || pad < bus::kFirstInstrumentPad || pad > bus::kLastPad)
          return Fail("bad --mainframe address");
        setup.instruments.push_back(sim::Mainframe(pad));
      } else {
        const auto colon = v.find(':');
        // Only the first colon separates: "9:A:B" is address 9 with the identity "A:B". The npos
        // test must come first, as the colon's position is used as a length right after it.
        if (colon == std::string::npos || !Int(std::string_view(v).substr(0, colon), pad) ||
            pad < bus::kFirstInstrumentPad || pad > bus::kLastPad) {
          return Fail("--instrument needs PAD:ID");
        }
        setup.instruments.push_back(sim::OtherInstrument(pad, v.substr(colon + 1)));
      }
    } else if (a == "--plugins") {
      if (!value(v)) return Fail("--plugins needs L,C,R");
      customPlugins = true;
      // Splits at commas into at most three fields, which may be empty: "A,,B" takes "A" from 0,
      // "" from 2 and "B" from 3. At the last field comma is npos and the count becomes huge,
      // which substr cuts to the end of the text. Fields that are not given keep their value.
      std::size_t k = 0, start = 0;
      for (; k < 3; ++k) {
        const auto comma = v.find(',', start);
        plugins[k] = v.substr(start, comma - start);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (a == "--strap") {
      strap = true;
    } else if (a == "--sim") {
      if (!value(v)) return Fail("--sim needs PAD:FAULT");
      // Kept as text until all options are read, because the instrument it refers to may be named
      // later on the command line.
      simFaults.push_back(v);
    } else if (a == "--adapter-version") {
      if (!value(options.version)) return Fail("--adapter-version needs a text");
    } else if (a == "--boot-ms") {
      if (!value(v) || !Int(v, options.bootMs) || options.bootMs < 0) return Fail("bad --boot-ms");
      // Set here alone, so without --boot-ms the banner stays empty and none is printed.
      options.banner = "AR488 GPIB controller ready";
    } else if (a == "--power-on-addr") {
      if (!value(v) || !Int(v, options.powerOnAddr) || !bus::ValidPad(options.powerOnAddr))
        return Fail("bad --power-on-addr");
    } else if (a == "--baud") {
      if (!value(v) || !Int(v, baud) || baud < 50 || baud > 4000000) return Fail("bad --baud");
    } else if (a == "--latency-ms") {
      if (!value(v) || !Int(v, latencyMs) || latencyMs < 0 || latencyMs > 255)
        return Fail("bad --latency-ms (0 to 255)");
    } else if (a == "--listener-search") {
      options.listenerSearch = true;
      options.maxReadTimeoutMs = 32000;
    } else if (base::HelpOption(a)) {
      // Options are handled in order, so a bad option before --help is reported and the help is
      // not reached.
      std::cout << kUsage;
      return 0;
    } else if (base::VersionOption(a)) {
      std::cout << kVersion;
      return 0;
    } else {
      return Fail("unknown option " + std::string(a));
    }
  }
  // With no transport chosen the program serves TCP on a free port. --vxi11 or --pty alone
  // therefore opens no TCP port.
  if (port < 0 && !pty && !vxi11) port = 0;
  // Checked after the loop, so that --baud may stand before --pty.
  if ((baud > 0 || latencyMs > 0) && !pty)
    return Fail("--baud and --latency-ms pace the --pty line");
  if (latencyMs > 0 && baud == 0) return Fail("--latency-ms needs --baud");

  // Applied once the instrument list is final, so --strap and --plugins work whether they come
  // before or after --mainframe. Other instruments are passed over.
  for (auto& inst : setup.instruments) {
    if (!inst.mainframe) continue;
    inst.strap = strap;
    if (customPlugins) inst.plugins = plugins;
  }
  for (const auto& entry : simFaults) {
    const auto colon = entry.find(':');
    int pad = 0;
    if (colon == std::string::npos || !Int(std::string_view(entry).substr(0, colon), pad)) {
      return Fail("--sim needs PAD:FAULT");
    }
    // Points into setup.instruments, which no longer grows at this stage. The search does not stop
    // at the first match, so the last instrument at an address gets the fault.
    sim::InstrumentSetup* inst = nullptr;
    for (auto& s : setup.instruments) {
      if (s.pad == pad) inst = &s;
    }
    if (!inst) return Fail("--sim: no instrument at " + std::to_string(pad));
    // For "5:slow=0.5" the colon is at 1, pad is 5 and kind is "slow=0.5"; dropping the 5
    // characters of "slow=" leaves "0.5". Several --sim entries for one address add up, as each
    // sets only its own field.
    const std::string_view kind = std::string_view(entry).substr(colon + 1);
    if (kind == "silent") {
      inst->faults.silent = true;
    } else if (kind == "garbage") {
      inst->faults.garbage = true;
    } else if (kind.starts_with("slow=")) {
      if (!Real(kind.substr(5), inst->faults.slow)) return Fail("--sim PAD:slow=SECONDS");
    } else if (kind.starts_with("vanish=")) {
      if (!Int(kind.substr(7), inst->faults.vanishAfter)) return Fail("--sim PAD:vanish=N");
    } else {
      return Fail("unknown --sim fault " + std::string(kind));
    }
  }

  std::ofstream logFile;
  std::mutex logMutex;
  if (!logPath.empty()) {
    // Append mode keeps the lines of earlier runs; the time stamps start again from zero with each
    // run.
    logFile.open(logPath, std::ios::app);
    if (!logFile) return Error("cannot write " + logPath);
  }
  const auto t0 = std::chrono::steady_clock::now();
  // Called from the servers' threads through copies held in their options, but all copies capture
  // the same file, mutex and start time by reference. Those locals must therefore stay declared
  // before the emulators and servers, so that they are destroyed after them.
  options.log = [&](std::string_view line) {
    if (!logFile.is_open()) return;
    std::lock_guard lock(logMutex);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%10.3f ", t);
    // Flushed line by line, so a test can read the log while the bench is still running.
    logFile << stamp << line << '\n' << std::flush;
  };

  // Real time: a slow instrument is slow on the wire too.
  sim::Bench bench(setup, &base::SteadyClock());
  // One mutex for the three front ends, as they all drive the same simulated bus. Like the bench
  // it is held by reference and has to outlive them.
  std::mutex busMutex;
  // One emulator per transport: each connection has its own adapter settings.
  hfcal_bench::AdapterEmulator tcpEmulator(bench, busMutex, options);
  // The line speed goes into this copy only, so TCP is never paced.
  hfcal_bench::EmulatorOptions ptyOptions = options;
  ptyOptions.baud = baud;
  ptyOptions.latencyMs = latencyMs;
  hfcal_bench::AdapterEmulator ptyEmulator(bench, busMutex, ptyOptions);
  gatewayOptions.log = options.log;
  hfcal_bench::Vxi11Gateway gateway(bench, busMutex, gatewayOptions);
  // Each front end gets its own copy, so a fault that has fired on one can still fire on another.
  for (auto& f : faults) {
    tcpEmulator.AddFault(f);
    ptyEmulator.AddFault(f);
    gateway.AddFault(f);
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Without this, writing to a client that has closed its connection would kill the process; now
  // the write fails with EPIPE instead.
  signal(SIGPIPE, SIG_IGN);
  // The servers' threads inherit a mask that blocks the ending signals, so they reach
  // the main thread alone, which takes them only inside sigsuspend: a signal before the
  // wait is kept pending and ends it at once (pause() could miss it, or sleep on while
  // another thread took it).
  sigset_t ending, waiting;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  // Must stay ahead of the Start calls below, since a thread takes its mask from its creator. The
  // old mask is saved in waiting, and both signals are then removed from it, in case the program
  // was started with them already blocked.
  pthread_sigmask(SIG_BLOCK, &ending, &waiting);
  sigdelset(&waiting, SIGINT);
  sigdelset(&waiting, SIGTERM);

  hfcal_bench::TcpServer tcp(tcpEmulator);
  hfcal_bench::PtyServer ptyServer(ptyEmulator);
  std::string error;
  if (port >= 0) {
    if (!tcp.Start(port, error)) return Error(error);
    // Port() is asked after Start because a request for port 0 is only then a real number. endl
    // flushes, so a program reading through a pipe sees the address at once.
    std::cout << "tcp 127.0.0.1:" << tcp.Port() << std::endl;
  }
  if (pty) {
    if (!ptyServer.Start(error)) return Error(error);
    std::cout << "pty " << ptyServer.SlavePath() << std::endl;
  }
  if (vxi11) {
    if (!gateway.Start(vxi11Port, portmapPort, error)) return Error(error);
    std::cout << "vxi11 127.0.0.1:" << gateway.CorePort() << std::endl;
    // Registers with the system's portmapper on its standard port 111, not with the gateway's own
    // one. It follows Start, when the gateway's port is known.
    if (registerGateway && !gateway.RegisterWithPortmapper(111, error)) return Error(error);
    std::cout << "portmap 127.0.0.1:" << gateway.PortmapPort() << std::endl;
  }
  while (!gStop) ::sigsuspend(&waiting);
  // Stop is called on all three, including those that were never started, so each Stop has to cope
  // with that.
  tcp.Stop();
  ptyServer.Stop();
  gateway.Stop();
  return 0;
}
