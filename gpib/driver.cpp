// The driver calls: descriptors, timeout codes, the one deadline of each call, the status
// words and the bus trace.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>

#include "base/clock.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "gpib/driver.hpp"
#include "gpib/driver_state.hpp"

namespace gpib {

namespace {

using base::Upper;
using bus::Outcome;
using bus::Result;

std::int16_t Clamp16(std::size_t n) {
  return static_cast<std::int16_t>(std::min<std::size_t>(n, 32767));
}

bool HasRequest(const DriverState::Unit& u) {
  return std::any_of(u.polled.begin(), u.polled.end(), bus::RequestsService);
}

// How long opening a board's transport may take (connect, identification).
constexpr double kOpenSeconds = 3.0;
// After another device's request, the line is looked at again this much later.
constexpr auto kOtherRequestPause = std::chrono::milliseconds(10);

// The one deadline of a call with this timeout code (0: no limit).
base::Deadline DeadlineOf(int timeoutCode) {
  return base::Deadline::AfterSeconds(DriverClock(), TimeoutSeconds(timeoutCode));
}

// One call in progress: collects its trace entry and sets the status words at the end.
struct Call {
  DriverState& g;
  TraceEntry e;
  DriverState::Unit* unit = nullptr;
  bus::Bus* bus = nullptr;
  // A write of a device message (not a presence probe): the instrument that takes any of
  // it is in remote operation, and goes back to local at the end.
  bool deviceMessage = false;
  std::optional<bus::ResentWrite> resent;  // an earlier write the bus had to send again

  Call(const char* name, std::int16_t ud) : g(Driver()), name(name) {
    // A call may wait on the bus for seconds: the program may have to show something
    // first (its screen).
    if (g.hooks.callStarts) g.hooks.callStarts();
    // The trace's zero is the first call after a reset: the program may change clocks
    // (virtual to terminal) between loading the configuration and using the bus.
    const double now = DriverClock().Seconds();
    if (!g.epochSet) {
      g.epoch = now;
      g.epochSet = true;
    }
    start = now;
    e.time = now - g.epoch;
    e.call = name;
    e.ud = ud;
  }
  double start = 0;
  std::string name;

  void Device(DriverState::Unit* u) {
    unit = u;
    if (u && !u->board) e.pad = u->pad;
  }

  // What the bus said besides its outcome: a write it sent again, and the note of a
  // recovery on a call that then went well (a failure's note is Failed's).
  const Result& Saw(const Result& r) {
    if (r.resent) resent = r.resent;
    if (r.outcome == Outcome::Ok && !r.detail.empty()) e.note = r.detail;
    return r;
  }

  // cnt: bytes moved by ibrd/ibwrt, or a driver failure code; none: ibcnt unchanged.
  std::int16_t Finish(int sta, int err, std::optional<std::size_t> cnt = std::nullopt) {
    auto ibsta = static_cast<std::int16_t>(sta);
    if (ibsta >= 0 && unit && !unit->board && HasRequest(*unit))
      ibsta = static_cast<std::int16_t>(ibsta | RQS);
    drv.ibsta = ibsta;
    drv.iberr = static_cast<std::int16_t>(err);
    if (cnt) drv.ibcnt = Clamp16(*cnt);
    e.ibsta = drv.ibsta;
    e.iberr = drv.iberr;
    e.ibcnt = drv.ibcnt;
    e.took = std::max(DriverClock().Seconds() - start, 0.0);
    if (bus) e.wire = bus->TakeWireLog();
    // An instrument that took a device message is in remote operation until the session
    // ends. One that only answered, or only saw the scan's probe, is not the run's to
    // give back.
    if (deviceMessage && (ibsta >= 0 || drv.ibcnt > 0) && bus::ValidPad(unit->pad))
      g.boards[unit->boardIndex].addressedBy[static_cast<std::size_t>(unit->pad - bus::kFirstPad)] =
          static_cast<std::int16_t>(e.ud);
    TraceRecord(g.trace, std::move(e));
    if (resent && g.resentNote) g.resentNote(*std::exchange(resent, std::nullopt));
    return drv.ibsta;
  }

  // A failure of the backend, as the status words a board would give.
  std::int16_t Failed(const Result& r, std::optional<std::size_t> moved = std::nullopt) {
    if (!r.detail.empty()) e.note = r.detail;
    switch (r.outcome) {
      case Outcome::Timeout:
        return Finish(ERR | TIMO | CMPL, EABO, moved);
      case Outcome::NoListener:
        return Finish(ERR | CMPL, ENOL, moved);
      case Outcome::Locked:
        return Finish(ERR | CMPL, ELCK, moved);
      case Outcome::Interrupted:
        // The line goes into the trace before the program ends.
        if (e.note.empty()) e.note = "interrupted";
        return Interrupted(Finish(ERR | TIMO | CMPL, EABO, moved));
      case Outcome::Unsupported:
        return Finish(ERR | CMPL, ECAP, moved);
      case Outcome::Error:
        if (r.osError && e.note.empty()) e.note = "errno " + std::to_string(r.osError);
        return Finish(ERR, EDVR, moved);
      case Outcome::Ok:
        break;
    }
    return Finish(CMPL, 0, moved);
  }

  // Ctrl-C ended a wait of the bus, after the call finished as `ibsta`: the session's end
  // of an interrupted call (the program's), from this one place.
  std::int16_t Interrupted(std::int16_t ibsta) {
    if (g.hooks.interrupted) g.hooks.interrupted(name);
    return ibsta;
  }
  // The same in a pause of ibwait's own, which the program's end leaves out of the trace.
  std::int16_t InterruptedPause() {
    if (g.hooks.interrupted) g.hooks.interrupted(name);
    e.note = "interrupted";
    return Finish(ERR | TIMO | CMPL, EABO);
  }

  std::int16_t NoDriver() { return Finish(ERR, EDVR, 6); }
  std::int16_t BadArgument() { return Finish(ERR | CMPL, EARG); }
};

void OpenBus(DriverState::Board& b) {
  b.error.clear();
  b.osError = 0;
  if (Driver().closed) {
    b.error = "the bus session has ended";
    return;
  }
  std::string scheme, address;
  SplitInterface(b.config.interface, scheme, address);
  const auto& registry = bus::Registry();
  auto it = std::find_if(registry.begin(), registry.end(),
                         [&](const bus::Descriptor& d) { return d.scheme == scheme; });
  if (it == registry.end()) {
    b.error = "unknown interface \"" + b.config.interface + "\"";
    return;
  }
  if (it->unavailable) {
    std::string why = it->unavailable();
    if (!why.empty()) {
      b.error = std::string(it->name) + " is not available: " + why;
      return;
    }
  }
  std::string error;
  const base::Deadline by = base::Deadline::AfterSeconds(DriverClock(), kOpenSeconds);
  b.bus = it->open ? it->open(address, b.config, by, error) : nullptr;
  if (!b.bus) b.error = error.empty() ? std::string(it->name) + " could not be opened" : error;
}

DriverState::Board* BoardNamed(std::string_view name) {
  std::string key = Upper(name);
  for (auto& b : Driver().boards)
    if (b.config.name == key) return &b;
  return nullptr;
}

DriverState::Unit* Opened(std::int16_t ud) {
  auto& d = Driver();
  if (ud <= 0 || static_cast<std::size_t>(ud) > d.units.size()) return nullptr;
  auto& u = d.units[static_cast<std::size_t>(ud - 1)];
  return u.opened ? &u : nullptr;
}

bus::Bus* BusOf(const DriverState::Unit& u) {
  return Driver().boards[u.boardIndex].bus.get();
}

// The device descriptor ud of a read or a write, with its bus in c.bus. nullptr when the
// call cannot go on (no such descriptor, a board, no bus): the call has then finished
// and `failed` holds its status.
DriverState::Unit* TransferUnit(Call& c, std::int16_t ud, std::int16_t& failed) {
  DriverState::Unit* u = Opened(ud);
  if (!u) {
    failed = c.NoDriver();
    return nullptr;
  }
  c.Device(u);
  if (u->board) {
    failed = c.BadArgument();
    return nullptr;
  }
  c.bus = BusOf(*u);
  if (!c.bus) {
    failed = c.Finish(ERR, ENEB, 0);
    return nullptr;
  }
  return u;
}

}  // namespace

base::Clock& DriverClock() {
  return *Driver().clock;
}

void StartDriver(DriverState& g, const Config& config, base::Clock* clock) {
  // The session's interrupt source, for every wait of the buses.
  base::SetInterruptSource(g.hooks.interrupts);
  g.initialised = true;
  g.closed = false;
  g.clock = clock ? clock : g.hooks.clock ? g.hooks.clock : &base::SteadyClock();
  g.epochSet = false;
  g.config = config;
  g.boards.clear();
  g.units.clear();
  for (auto b : g.config.boards) {
    DriverState::Board board;
    board.config = std::move(b);
    g.boards.push_back(std::move(board));
  }
  for (std::size_t i = 0; i < g.boards.size(); ++i) {
    DriverState::Unit u;
    u.name = g.boards[i].config.name;
    u.board = true;
    u.boardIndex = i;
    u.configuredPad = u.pad = g.boards[i].config.pad;
    g.units.push_back(u);
  }
  for (const auto& dev : g.config.devices) {
    auto board = std::find_if(g.boards.begin(), g.boards.end(),
                              [&](const auto& b) { return b.config.name == Upper(dev.board); });
    if (board == g.boards.end()) continue;  // the parser already refuses this
    DriverState::Unit u;
    u.name = Upper(dev.name);
    u.boardIndex = static_cast<std::size_t>(board - g.boards.begin());
    u.configuredPad = u.pad = dev.pad;
    u.configuredTimeout = u.timeout = dev.timeout;
    g.units.push_back(u);
  }
  drv = {};
  const char* trace = std::getenv("HFCAL_TRACE");
  TraceReset(g.trace, trace ? trace : "");
}

PresenceProbe::PresenceProbe() {
  ++Driver().probing;
}
PresenceProbe::~PresenceProbe() {
  --Driver().probing;
}

void CloseDriver() {
  auto& d = Driver();
  // Address by address: where two names point at one instrument, it gets one message.
  for (DriverState::Board& board : d.boards) {
    for (int pad = bus::kFirstPad; pad <= bus::kLastPad; ++pad) {
      std::int16_t& by = board.addressedBy[static_cast<std::size_t>(pad - bus::kFirstPad)];
      const std::int16_t ud = std::exchange(by, 0);
      if (ud <= 0 || !board.bus) continue;
      DriverState::Unit& u = d.units[static_cast<std::size_t>(ud - 1)];
      Call c("ibloc", ud);
      c.Device(&u);
      c.e.pad = pad;
      c.bus = board.bus.get();
      Result r = c.Saw(c.bus->GoToLocal(pad, DeadlineOf(u.timeout)));
      if (r.outcome == Outcome::Ok) {
        c.Finish(CMPL, 0);
      } else {
        c.Failed(r);
      }
    }
  }
  for (auto& u : d.units) u.opened = false;
}

bus::Bus* UseBus(std::unique_ptr<bus::Bus> bus, std::string_view board) {
  auto& d = Driver();
  DriverState::Board* b = BoardNamed(board);
  if (!b) {
    DriverState::Board nb;
    nb.config.name = Upper(board);
    nb.config.interface = "custom";
    d.boards.push_back(std::move(nb));
    b = &d.boards.back();
    DriverState::Unit u;
    u.name = b->config.name;
    u.board = true;
    u.boardIndex = d.boards.size() - 1;
    d.units.push_back(u);
  }
  b->bus = std::move(bus);
  b->error.clear();
  return b->bus.get();
}

bus::Bus* BoardBus(std::string_view board) {
  DriverState::Board* b = BoardNamed(board);
  if (!b) return nullptr;
  if (!b->bus) OpenBus(*b);
  return b->bus.get();
}

std::string BoardError(std::string_view board) {
  DriverState::Board* b = BoardNamed(board);
  return b ? b->error : "board \"" + std::string(board) + "\" is not configured";
}

std::string BoardPlace(std::string_view board) {
  DriverState::Board* b = BoardNamed(board);
  if (!b || b->config.file.empty()) return {};
  const int line = b->config.interfaceLine > 0 ? b->config.interfaceLine : b->config.line;
  return b->config.file + (line > 0 ? ":" + std::to_string(line) : std::string());
}

void OnResentWrite(ResentHandler handler) {
  Driver().resentNote = std::move(handler);
}

int DescriptorPad(std::int16_t ud) {
  auto* u = Opened(ud);
  return u ? u->pad : -1;
}

int DescriptorTimeout(std::int16_t ud) {
  auto* u = Opened(ud);
  return u ? u->timeout : -1;
}

// ---- The calls ----

std::int16_t ibfind(std::string_view name) {
  auto& d = Driver();
  std::string_view reaching = name.substr(0, 64);  // the rest never reaches the driver
  Call c("ibfind", -1);
  c.e.arg = "name=\"" + TraceEscape(reaching) + "\"";
  std::string key = Upper(reaching);
  auto it = std::find_if(d.units.begin(), d.units.end(),
                         [&](const DriverState::Unit& u) { return u.name == key; });
  if (it == d.units.end()) {
    c.Finish(ERR, EDVR, ENOENT);
    return -1;
  }
  auto ud = static_cast<std::int16_t>(it - d.units.begin() + 1);
  DriverState::Unit& u = *it;
  // The first open takes the configured address and timeout; opening again hands back
  // the same descriptor as it stands (a bound device keeps its binding's settings).
  if (!u.opened) {
    u.pad = u.configuredPad;
    u.timeout = u.configuredTimeout;
    u.polled.clear();
  }
  DriverState::Board& b = d.boards[u.boardIndex];
  if (!b.bus) OpenBus(b);
  c.bus = b.bus.get();
  if (!b.bus) {
    c.e.note = b.error;
    if (base::Interrupted()) {
      c.Interrupted(c.Finish(ERR, EABO, static_cast<std::size_t>(EINTR)));
      return -1;
    }
    if (u.board) {
      u.opened = false;
      c.Finish(ERR, ENEB, static_cast<std::size_t>(b.osError));
      return -1;
    }
  }
  u.opened = true;
  c.e.ud = ud;
  c.Finish(CMPL, 0);
  return ud;
}

std::int16_t ibsic(std::int16_t ud) {
  Call c("ibsic", ud);
  DriverState::Unit* u = Opened(ud);
  if (!u) return c.NoDriver();
  if (!u->board) return c.BadArgument();
  bus::Bus* bus = BusOf(*u);
  if (!bus) return c.Finish(ERR, ENEB);
  c.bus = bus;
  Result r = c.Saw(bus->InterfaceClear(DeadlineOf(u->timeout)));
  if (r.outcome != Outcome::Ok) return c.Failed(r);
  return c.Finish(CMPL, 0);
}

std::int16_t ibpad(std::int16_t ud, int pad) {
  Call c("ibpad", ud);
  c.e.arg = "pad=" + std::to_string(pad);
  DriverState::Unit* u = Opened(ud);
  if (!u) return c.NoDriver();
  c.Device(u);
  if (!bus::ValidPad(pad)) return c.BadArgument();
  int previous = u->pad;
  if (pad != u->pad) u->polled.clear();  // those requests came from the old address
  u->pad = pad;
  return c.Finish(CMPL, previous);
}

std::int16_t ibtmo(std::int16_t ud, int code) {
  Call c("ibtmo", ud);
  c.e.arg = "tmo=" + std::to_string(code);
  DriverState::Unit* u = Opened(ud);
  if (!u) return c.NoDriver();
  c.Device(u);
  if (!bus::ValidTimeoutCode(code)) return c.BadArgument();
  int previous = u->timeout;
  u->timeout = code;
  return c.Finish(CMPL, previous);
}

std::int16_t ibwait(std::int16_t ud, int mask) {
  Call c("ibwait", ud);
  char arg[24];
  std::snprintf(arg, sizeof arg, "mask=0x%04x", static_cast<unsigned>(mask & 0xffff));
  c.e.arg = arg;
  DriverState::Unit* u = Opened(ud);
  if (!u) return c.NoDriver();
  c.Device(u);
  const int allowed = u->board ? (TIMO | END | SRQI | CMPL) : (TIMO | END | RQS | CMPL);
  if ((mask & 0xffff & ~allowed) != 0) return c.BadArgument();
  bus::Bus* bus = BusOf(*u);
  if (!bus) return c.Finish(ERR, ENEB);
  c.bus = bus;
  const int want = u->board ? SRQI : RQS;
  const bool timed = (mask & TIMO) != 0 && u->timeout != 0;
  // Nothing to wait for (mask 0, CMPL or END alone): the status as it is.
  if ((mask & (want | TIMO)) == 0 || (mask & CMPL) != 0) return c.Finish(CMPL, 0);
  const base::Deadline deadline =
      timed ? DeadlineOf(u->timeout) : base::Deadline::Never(DriverClock());
  if ((mask & want) == 0) {
    // A plain wait for the time limit.
    if (deadline.Pause() == base::WaitEnd::Interrupted) return c.InterruptedPause();
    return c.Finish(TIMO | CMPL, 0);
  }
  // A long wait says so once, if the library asked for it (see WaitSRQ).
  const base::TimePoint noteAt = c.g.longWaitNote
                                     ? DriverClock().Now() + base::FromSeconds(c.g.longWaitAfter)
                                     : base::TimePoint::max();
  bool noted = !c.g.longWaitNote;
  while (true) {
    if (!u->board && HasRequest(*u)) return c.Finish(CMPL, 0);
    const base::Deadline waitBy = noted ? deadline : deadline.Sooner(noteAt);
    Result r = c.Saw(bus->WaitSrq(waitBy));
    if (r.outcome == Outcome::Ok) {
      if (u->board) return c.Finish(SRQI | CMPL, 0);
      // The line is up: poll the device, as the driver's automatic poll does, and keep
      // its status byte for the next ibrsp.
      Result p = c.Saw(bus->SerialPoll(u->pad, deadline));
      if (p.outcome == Outcome::Interrupted) return c.Failed(p);
      if (p.outcome == Outcome::Ok && bus::RequestsService(p.status)) {
        u->polled.push_back(p.status);
        return c.Finish(CMPL, 0);
      }
      // Another device asks for service: look again a little later.
      if (deadline.AtMost(kOtherRequestPause).Pause() == base::WaitEnd::Interrupted) {
        return c.InterruptedPause();
      }
      if (deadline.Passed()) return c.Finish(TIMO | CMPL, 0);
    } else if (r.outcome == Outcome::Timeout) {
      // The bus waited until what it was given: the call's deadline, or the note's.
      if (noted || deadline.Passed() || DriverClock().Now() < noteAt) {
        return c.Finish(TIMO | CMPL, 0);
      }
      noted = true;
      c.g.longWaitNote();
    } else {
      return c.Failed(r);
    }
  }
}

std::int16_t ibrsp(std::int16_t ud, std::uint8_t& status) {
  Call c("ibrsp", ud);
  DriverState::Unit* u = Opened(ud);
  status = 0;
  if (!u) return c.NoDriver();
  c.Device(u);
  if (u->board) return c.BadArgument();
  auto report = [&](std::uint8_t byte) {
    char data[16];
    std::snprintf(data, sizeof data, "spb=0x%02x", byte);
    c.e.arg = data;
  };
  if (!u->polled.empty()) {
    status = u->polled.front();
    u->polled.pop_front();
    report(status);
    return c.Finish(CMPL, 0);
  }
  bus::Bus* bus = BusOf(*u);
  if (!bus) return c.Finish(ERR, ENEB);
  c.bus = bus;
  Result r = c.Saw(bus->SerialPoll(u->pad, DeadlineOf(u->timeout)));
  if (r.outcome != Outcome::Ok) return c.Failed(r);
  status = r.status;
  report(status);
  return c.Finish(CMPL, 0);
}

std::int16_t ibrd(std::int16_t ud, std::string& buffer) {
  Call c("ibrd", ud);
  c.e.arg = "max=" + std::to_string(buffer.size());
  c.e.hasData = true;
  std::int16_t failed = 0;
  DriverState::Unit* u = TransferUnit(c, ud, failed);
  if (!u) return failed;
  bus::Bus* bus = c.bus;
  const std::size_t max = buffer.size();
  std::string got;
  auto store = [&] {
    buffer.replace(0, got.size(), got);
    c.e.data = got;
  };
  if (max == 0) return c.Finish(CMPL, 0, 0);
  const base::Deadline deadline = DeadlineOf(u->timeout);
  while (true) {
    const std::size_t room = max - got.size();
    Result r = c.Saw(bus->Read(u->pad, room, deadline));
    // Only bytes really delivered count, and never more than the buffer holds; a backend
    // that hands over more loses the excess, so the message cannot count as ended.
    const bool dropped = r.data.size() > room;
    got.append(r.data, 0, std::min(r.data.size(), room));
    if (r.outcome == Outcome::Ok) {
      if (r.end || got.size() >= max) {
        store();
        return c.Finish(CMPL | (r.end && !dropped ? END : 0), 0, got.size());
      }
      // Part of the message: the next read goes on with it, until the deadline.
      if (!deadline.Passed()) continue;
      r.outcome = Outcome::Timeout;
    }
    store();
    if (r.outcome == Outcome::Timeout) {
      Result timeout;
      timeout.outcome = Outcome::Timeout;
      timeout.detail = r.detail;
      return c.Failed(timeout, got.size());
    }
    return c.Failed(r, got.size());
  }
}

std::int16_t ibwrt(std::int16_t ud, std::string_view data) {
  Call c("ibwrt", ud);
  c.e.hasData = true;
  c.e.data = std::string(data);
  std::int16_t failed = 0;
  DriverState::Unit* u = TransferUnit(c, ud, failed);
  if (!u) return failed;
  c.deviceMessage = c.g.probing == 0;
  Result r = c.Saw(c.bus->Write(u->pad, data, DeadlineOf(u->timeout)));
  if (r.outcome == Outcome::Ok) return c.Finish(CMPL, 0, data.size());
  return c.Failed(r, std::min(r.count, data.size()));
}

// ---- Trace access ----

const std::deque<TraceEntry>& TraceEntries() {
  return Driver().trace.entries;
}

std::vector<std::string> TraceLines() {
  std::vector<std::string> out;
  for (const auto& e : Driver().trace.entries) out.push_back(FormatTrace(e));
  return out;
}

void ClearTrace() {
  Driver().trace.entries.clear();
}

std::string TraceFilePath() {
  const auto& trace = Driver().trace;
  return trace.file ? trace.path : std::string();
}

std::string TraceFileError() {
  const auto& trace = Driver().trace;
  return trace.openError.empty() ? trace.writeError : trace.openError;
}

std::vector<std::string> TracedWrites(int pad) {
  std::vector<std::string> out;
  for (const auto& e : Driver().trace.entries)
    if (e.call == "ibwrt" && (pad < 0 || e.pad == pad)) out.push_back(e.data);
  return out;
}

}  // namespace gpib
