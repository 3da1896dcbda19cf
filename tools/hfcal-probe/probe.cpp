/*
 * Finds the interface to probe, picks the checks by its scheme and hands them the report to fill.
 * Run leads through FindTarget and Dispatch; a reason the interface cannot be used is stored in
 * the report, not thrown, and Run adds where the interface was configured. The clock, waits and
 * progress lines that the checks share are also defined here, and an ending signal during one of
 * these waits leaves as Interrupted, which main turns into the exit status.
 */
#include "probe.hpp"

#include <poll.h>

#include <charconv>
#include <cstdio>
#include <string>

#include "base/text.hpp"
#include "bus/backend.hpp"
#include "bus/link_stream.hpp"
#include "bus/prologix.hpp"
#include "bus/vxi11.hpp"
#include "common.hpp"
#include "gpib/config.hpp"
#include "linuxgpib_check.hpp"
#include "prologix_check.hpp"
#include "vxi11_check.hpp"

namespace probe {

void Progress(std::string_view text) {
  // A string_view need not end in a zero byte, so the length goes along as the precision, which
  // printf wants as an int.
  std::fprintf(stderr, "hfcal-probe: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

namespace {

// Turns the end of a wait into poll's kind of result: with two descriptors of which one has events
// it gives 1, at the deadline 0, on failure -1.
int Count(base::WaitEnd end, ::pollfd* fds, std::size_t count) {
  switch (end) {
    case base::WaitEnd::Ready: {
      int ready = 0;
      // Any event bit counts, also a hang-up or error that was not asked for, so the caller goes
      // on to the descriptor and meets the failure there.
      for (std::size_t i = 0; i < count; ++i) ready += fds[i].revents != 0;
      return ready;
    }
    case base::WaitEnd::TimedOut:
      return 0;
    case base::WaitEnd::Interrupted:
      throw Interrupted{EndingSignal()};
    case base::WaitEnd::Failed:
      break;
  }
  return -1;
}

}  // namespace

namespace {

// The probe's shared state: the clock its checks run on.
struct State {
  base::Clock* clock = &base::SteadyClock();
} state;

}  // namespace

base::Clock& TheClock() {
  return *state.clock;
}

// Only the address is kept: the clock must outlive its use here. Time points taken on the clock
// before do not fit the new one, so switch before a check starts.
void UseClock(base::Clock& clock) {
  state.clock = &clock;
}

void PauseUntil(Clock::time_point until) {
  // Only an interruption is told apart; a pause that ends in another way simply returns.
  if (By(until).Pause() == base::WaitEnd::Interrupted) throw Interrupted{EndingSignal()};
}

int WaitFds(::pollfd* fds, std::size_t count, Clock::time_point until) {
  // The wait runs while the arguments are evaluated, so revents is filled in before Count reads
  // it.
  return Count(By(until).WaitFds(fds, count), fds, count);
}

int WaitFd(int fd, short events, Clock::time_point until) {
  ::pollfd p{fd, events, 0};
  return Count(By(until).WaitFds(&p, 1), &p, 1);
}

namespace {

// What is to be checked, and where it was configured.
struct Target {
  // Stays empty with --interface, which is how Placed knows there is no configuration to point to.
  std::string board;
  std::string interface;
  std::string place;  // "FILE:LINE" of the interface key; "" for --interface or built-in
};

// On false the report already holds the reason, and t is not to be used.
bool FindTarget(const Options& o, Target& t, Report& report) {
  Section& transport = report["transport"];
  if (!o.interface.empty()) {
    // Returns before the configuration is loaded, so a broken configuration does not keep
    // --interface from working.
    t.interface = o.interface;
    transport.Add("board", "none (--interface)");
    transport.Add("interface", LogText(t.interface));
    return true;
  }
  gpib::Config config;
  try {
    config = gpib::LoadConfig();
  } catch (const bus::ConfigError& e) {
    transport.Add("board", LogText(o.board));
    report.SetCannotOpen(std::string("the driver configuration cannot be used: ") + e.what());
    return false;
  }
  const std::string file = config.source.empty() ? "the built-in configuration" : config.source;
  for (const auto& b : config.boards) {
    // Letter case is ignored, so "gpib0" finds GPIB0; the first match wins, and the report shows
    // the configuration's spelling.
    if (base::Upper(b.name) != base::Upper(o.board)) continue;
    t.board = b.name;
    t.interface = b.interface;
    if (!b.file.empty())
      t.place = b.file + ":" + std::to_string(b.interfaceLine ? b.interfaceLine : b.line);
    transport.Add("board", t.board);
    transport.Add("configuration", t.place.empty() ? file : t.place);
    transport.Add("interface", LogText(t.interface));
    return true;
  }
  transport.Add("board", LogText(o.board));
  transport.Add("configuration", file);
  std::string boards;
  for (const auto& b : config.boards) boards += (boards.empty() ? "" : ", ") + b.name;
  // Lists the boards that do exist, so a mistyped name can be corrected from the message.
  report.SetCannotOpen("no board " + LogText(o.board) + " in " + file +
                       (boards.empty() ? "" : " (boards: " + boards + ")"));
  return false;
}

// The reason with where the interface is configured, as hfcal says it.
std::string Placed(const Target& t, const std::string& reason) {
  // With board GPIB0, place "f.conf:12" and reason "no link" this gives "GPIB0 (f.conf:12): no
  // link"; without a place, "GPIB0: no link".
  if (t.board.empty()) return reason;
  return t.board + (t.place.empty() ? "" : " (" + t.place + ")") + ": " + reason;
}

// The transport's checks; a reason it cannot open goes into the report as it is.
void Dispatch(const Options& o, const Target& t, Report& report) {
  std::string scheme, address;
  gpib::SplitInterface(t.interface, scheme, address);
  Section& transport = report["transport"];
  const bool serial = scheme == "prologix-serial";
  // Only a note: the other checks of the transport still run.
  if (o.restartTest && !serial) {
    report["restart"].Add("restart test", "only for serial adapters (prologix-serial)");
  }
  // Returns nothing, so "return cannot(...)" can record the reason and leave Dispatch in one
  // statement.
  auto cannot = [&](const std::string& reason) { report.SetCannotOpen(reason); };
  if (scheme == "prologix-tcp" || serial) {
    bus::PrologixAddress a;
    std::string error;
    if (!bus::ParsePrologixAddress(address, serial, a, error)) return cannot(error);
    PrologixTarget target;
    target.serial = serial;
    target.options = a.options;
    // The link is only made here; CheckPrologix takes it over with the target and opens it, so a
    // failure to open is reported from there.
    target.link = serial ? bus::MakeSerialLink(a.host, a.baud) : bus::MakeTcpLink(a.host, a.port);
    transport.Add("transport", serial ? "Prologix protocol, serial" : "Prologix protocol, TCP");
    CheckPrologix(std::move(target), o, report);
  } else if (scheme == "vxi11") {
    bus::Vxi11Address a;
    std::string error;
    if (!bus::ParseVxi11Address(address, a, error)) return cannot(error);
    transport.Add("transport", "VXI-11 (ONC RPC over TCP)");
    CheckVxi11(a.host, a.options, o, report);
  } else if (scheme == "linux-gpib") {
    int board = -1;
    const auto [p, ec] = std::from_chars(address.data(), address.data() + address.size(), board);
    // An empty address fails in ec, "0x" leaves an unread "x", and "-1" and "16" parse but fall
    // outside the range.
    if (ec != std::errc() || p != address.data() + address.size() || board < 0 || board > 15) {
      return cannot("linux-gpib needs a board index 0 to 15, as in linux-gpib:0, not \"" +
                    LogText(address) + "\"");
    }
    transport.Add("transport", "linux-gpib");
    CheckLinuxGpib(board, o, report);
  } else if (scheme == "sim") {
    transport.Add("transport", "the simulated bench inside hfcal");
    report["hfcal relies on"].Add(
        "checks",
        "none: the simulated bench is part of hfcal; name a real interface in the "
        "driver configuration or with --interface");
    // Kept apart from the cannot-open reason, so Run adds no place to it.
    report.SetNothingToCheck("no checks apply to the simulated bench");
  } else {
    // Starts with "sim" and skips it in the registry, so it is named once whether or not it is
    // registered.
    std::string known = "sim";
    for (const auto& d : bus::Registry()) {
      if (d.scheme != "sim") known += ", " + std::string(d.scheme);
    }
    cannot("unknown interface \"" + LogText(scheme) + "\" (known: " + known + ")");
  }
}

}  // namespace

void Run(const Options& o, Report& report) {
  for (const char* name :
       {"transport", "identity", "hfcal relies on", "round trips", "listeners", "restart"}) {
    report[name];
  }
  Target t;
  if (!FindTarget(o, t, report)) return;
  Dispatch(o, t, report);
  // Only reasons from Dispatch get the board and place in front; those of FindTarget speak of the
  // configuration themselves and have returned above.
  if (!report.CannotOpen().empty()) report.SetCannotOpen(Placed(t, report.CannotOpen()));
}

}  // namespace probe
