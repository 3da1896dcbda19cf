// A stand-in for the system's libgpib.so.0: the calls hfcal's linux-gpib bus uses (and
// ibask and ibln, which hfcal-probe asks), carried out on whatever Bus a test attaches
// (the simulated bench). Built as a shared library and loaded through the same dlopen
// path as the real one.
//
// A program that loads it with no test to attach a bus (hfcal-probe in the end-to-end
// tests) gets a board of its own from the environment:
//   HFCAL_STUB_BENCH="4=ID QRT80,V1.01;9=ID SIMCOUNTER,V2.0"
//       board 0 with listeners at 4 and 9, each answering any message with its text
//       (LF and END); a read or serial poll of anyone else waits out its timeout
//   HFCAL_STUB_ASK="0xa=0"  ibask answers of the board other than the usual ones
//   HFCAL_STUB_LOG=FILE     one line per call ("wrt 4 ID?", "rsp 30", "dev PAD UD",
//                           "onl UD 0", ...)
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "bus/backend.hpp"
#include "bus/bus_facts.hpp"

namespace {

using bus::Outcome;
using bus::Result;

using bus::kCmpl;
using bus::kEabo;
using bus::kEarg;
using bus::kEdvr;
using bus::kEnd;
using bus::kEnol;
using bus::kErr;
using bus::kSrqi;
using bus::kTimo;

struct Descriptor {
  int pad = -1;  // -1: a board
  int code = bus::kTimeout3s;
};

// The board of HFCAL_STUB_BENCH: who listens, what each answers, what is waiting.
struct Standalone {
  std::map<int, std::string> answers;
  std::map<int, std::string> pending;  // an answer not read yet
  std::map<int, int> ask;              // ibask of the board by option
  FILE* log = nullptr;
};

struct State {
  bus::Bus* bus = nullptr;
  base::Clock* clock = nullptr;
  Standalone* own = nullptr;
  int board = 0;
  int sta = 0, err = 0, cnt = 0;
  std::map<int, Descriptor> uds;
  int next = 16;  // board descriptors are the board indexes 0..15
  std::string calls;
  int noisy = 0;  // calls made while the library would print its errors to stderr
} g;

int Set(int sta, int err = 0, int cnt = 0) {
  g.sta = sta;
  g.err = err;
  g.cnt = cnt;
  return sta;
}

int FromResult(const Result& r, int extra = 0) {
  switch (r.outcome) {
    case Outcome::Ok:
      return Set(kCmpl | extra, 0, static_cast<int>(r.count));
    case Outcome::NoListener:
      return Set(kErr, kEnol, 0);
    case Outcome::Timeout:
      return Set(kErr | kTimo, kEabo, static_cast<int>(r.count));
    default:
      return Set(kErr, kEdvr, r.osError ? r.osError : EIO);
  }
}

Descriptor* Find(int ud) {
  const auto it = g.uds.find(ud);
  return it == g.uds.end() ? nullptr : &it->second;
}

bool Board(int ud) {
  return (g.bus || g.own) && ud == g.board;
}

double Seconds(const Descriptor* d) {
  return bus::TimeoutSeconds(d ? d->code : bus::kTimeout3s);
}

// The deadline of a call with the descriptor's timeout code, on the attached clock. Only
// what the headers define is used here: the test program holds the rest.
base::Deadline Limit(const Descriptor* d) {
  const double seconds = Seconds(d);
  if (seconds <= 0) return base::Deadline::Never(*g.clock);
  return {*g.clock, g.clock->Now() +
                        std::chrono::round<base::Duration>(std::chrono::duration<double>(seconds))};
}

int Number(const std::string& text) {
  return static_cast<int>(std::strtol(text.c_str(), nullptr, 0));
}

// Set up on the first call of a program that attached nothing, when the environment asks.
Standalone* Own() {
  static Standalone* own = []() -> Standalone* {
    const char* bench = std::getenv("HFCAL_STUB_BENCH");
    if (!bench) return nullptr;
    auto* s = new Standalone;
    std::string text = bench;
    for (std::size_t from = 0; from < text.size();) {
      const std::size_t end = std::min(text.find(';', from), text.size());
      const std::string item = text.substr(from, end - from);
      const std::size_t eq = item.find('=');
      if (eq != std::string::npos) s->answers[Number(item.substr(0, eq))] = item.substr(eq + 1);
      from = end + 1;
    }
    // A system controller at address 0 with linux-gpib's defaults.
    s->ask = {{0x1, 0}, {0x2, 0}, {0x3, bus::kTimeout3s},
              {0x4, 1}, {0x7, 0}, {0xa, 1},
              {0xb, 1}, {0xc, 0}, {0xd, 0},
              {0xf, 0}, {0x11, 1}};
    if (const char* ask = std::getenv("HFCAL_STUB_ASK")) {
      std::string a = ask;
      for (std::size_t from = 0; from < a.size();) {
        const std::size_t end = std::min(a.find(',', from), a.size());
        const std::string item = a.substr(from, end - from);
        const std::size_t eq = item.find('=');
        if (eq != std::string::npos)
          s->ask[Number(item.substr(0, eq))] = Number(item.substr(eq + 1));
        from = end + 1;
      }
    }
    if (const char* log = std::getenv("HFCAL_STUB_LOG")) s->log = std::fopen(log, "a");
    return s;
  }();
  if (own && !g.bus && !g.own) {
    g.own = own;
    g.board = 0;
    g.uds[0] = Descriptor{};
  }
  return g.bus ? nullptr : g.own;
}

void Log(const std::string& line) {
  if (g.own && g.own->log) {
    std::fprintf(g.own->log, "%s\n", line.c_str());
    std::fflush(g.own->log);
  }
}

// A wait of the board's: an answer that never comes.
int TimedOut(const Descriptor* d) {
  std::this_thread::sleep_for(std::chrono::duration<double>(Seconds(d)));
  return Set(kErr | kTimo, kEabo, 0);
}

}  // namespace

extern "C" {

// Test hooks: attach a bus as board `board`, whose waits run on `clock`; the calls made
// so far, one letter each.
__attribute__((visibility("default"))) void hfcal_stub_attach(bus::Bus* bus, int board,
                                                              base::Clock* clock) {
  g = State{};
  g.bus = bus;
  g.clock = clock;
  g.board = board;
  g.uds[board] = Descriptor{};
}
__attribute__((visibility("default"))) const char* hfcal_stub_calls() {
  return g.calls.c_str();
}
__attribute__((visibility("default"))) int hfcal_stub_noisy_calls() {
  return g.noisy;
}

int ThreadIbsta() {
  return g.sta;
}
int ThreadIberr() {
  return g.err;
}
int ThreadIbcnt() {
  return g.cnt;
}

// The real library prints its errors on standard error, whatever the caller wants.
void Complain(const char* call) {
  ++g.noisy;
  std::fprintf(stderr, "libgpib: %s error\n", call);
}

int ibonl(int ud, int online) {
  g.calls += "onl ";
  if (Own()) Log("onl " + std::to_string(ud) + " " + std::to_string(online));
  if ((!g.bus && !g.own) || !Find(ud)) {
    Complain("ibonl");
    return Set(kErr, kEdvr, ENODEV);
  }
  if (!online && ud != g.board) g.uds.erase(ud);
  return Set(kCmpl);
}

int ibdev(int board, int pad, int, int timeout, int, int) {
  g.calls += "dev ";

  if (!Board(board) || !bus::ValidPad(pad) || !bus::ValidTimeoutCode(timeout)) {
    Complain("ibdev");
    Set(kErr, kEarg);
    return -1;
  }
  const int ud = g.next++;
  g.uds[ud] = Descriptor{pad, timeout};
  Set(kCmpl);
  if (Own()) Log("dev " + std::to_string(pad) + " " + std::to_string(ud));
  return ud;
}

int ibtmo(int ud, int timeout) {
  g.calls += "tmo ";
  Descriptor* d = Find(ud);
  if (!d || !bus::ValidTimeoutCode(timeout)) return Set(kErr, kEarg);
  const int previous = d->code;
  d->code = timeout;
  return Set(kCmpl, previous);
}

int ibwrt(int ud, const void* data, long count) {
  g.calls += "wrt ";
  Descriptor* d = Find(ud);
  if (!d || d->pad < 0) return Set(kErr, kEarg);
  const std::string_view bytes(static_cast<const char*>(data), static_cast<std::size_t>(count));
  if (Standalone* own = Own()) {
    Log("wrt " + std::to_string(d->pad) + " " + std::string(bytes));
    const auto it = own->answers.find(d->pad);
    if (it == own->answers.end()) return Set(kErr, kEnol, 0);
    own->pending[d->pad] = it->second + "\n";
    return Set(kCmpl, 0, static_cast<int>(count));
  }
  return FromResult(g.bus->Write(d->pad, bytes, Limit(d)));
}

int ibrd(int ud, void* buffer, long count) {
  g.calls += "rd ";
  Descriptor* d = Find(ud);
  if (!d || d->pad < 0) return Set(kErr, kEarg);
  if (Standalone* own = Own()) {
    Log("rd " + std::to_string(d->pad));
    std::string& pending = own->pending[d->pad];
    if (pending.empty()) return TimedOut(d);
    const std::size_t n = std::min(pending.size(), static_cast<std::size_t>(count));
    std::memcpy(buffer, pending.data(), n);
    pending.erase(0, n);
    return Set(kCmpl | (pending.empty() ? kEnd : 0), 0, static_cast<int>(n));
  }
  const Result r = g.bus->Read(d->pad, static_cast<std::size_t>(count), Limit(d));
  std::memcpy(buffer, r.data.data(), std::min(r.data.size(), static_cast<std::size_t>(count)));
  return FromResult(r, r.end ? kEnd : 0);
}

int ibrsp(int ud, char* status) {
  g.calls += "rsp ";
  Descriptor* d = Find(ud);
  if (!d || d->pad < 0) return Set(kErr, kEarg);
  if (Standalone* own = Own()) {
    Log("rsp " + std::to_string(d->pad));
    if (!own->answers.count(d->pad)) return TimedOut(d);
    *status = static_cast<char>(own->pending[d->pad].empty() ? 0 : bus::kMav);
    return Set(kCmpl);
  }
  const Result r = g.bus->SerialPoll(d->pad, Limit(d));
  *status = static_cast<char>(r.status);
  return FromResult(r);
}

int ibsic(int ud) {
  g.calls += "sic ";
  if (Own()) {
    Log("sic");
    if (ud != g.board) return Set(kErr, kEarg);
    for (auto& [pad, pending] : g.own->pending) pending.clear();
    return Set(kCmpl);
  }
  if (!Board(ud)) return Set(kErr, kEarg);
  return FromResult(g.bus->InterfaceClear(Limit(Find(ud))));
}

int ibwait(int ud, int mask) {
  g.calls += "wait ";
  if (Own()) {
    // Nobody here requests service; mask 0 gives the status at once.
    Descriptor* d = Find(ud);
    if (ud != g.board || !d) return Set(kErr, kEarg);
    if (mask & kTimo) return TimedOut(d);
    return Set(kCmpl | 0x0020);  // CIC
  }
  Descriptor* d = Find(ud);
  if (!Board(ud) || !d) return Set(kErr, kEarg);
  const Result r = g.bus->WaitSrq((mask & kTimo) ? Limit(d) : base::Deadline::Never(*g.clock));
  if (r.outcome == Outcome::Ok) return Set(kSrqi | kCmpl);
  if (r.outcome == Outcome::Timeout) return Set(kTimo);
  return FromResult(r);
}

int ibclr(int ud) {
  g.calls += "clr ";
  Descriptor* d = Find(ud);
  if (!d || d->pad < 0) return Set(kErr, kEarg);
  if (Standalone* own = Own()) {
    Log("clr " + std::to_string(d->pad));
    own->pending[d->pad].clear();
    return own->answers.count(d->pad) ? Set(kCmpl) : Set(kErr, kEnol);
  }
  return FromResult(g.bus->DeviceClear(d->pad, Limit(d)));
}

int ibloc(int ud) {
  g.calls += "loc ";
  Descriptor* d = Find(ud);
  if (!d || d->pad < 0) return Set(kErr, kEarg);
  if (Standalone* own = Own()) {
    Log("loc " + std::to_string(d->pad));
    return own->answers.count(d->pad) ? Set(kCmpl) : Set(kErr, kEnol);
  }
  return FromResult(g.bus->GoToLocal(d->pad, Limit(d)));
}

int ibask(int ud, int option, int* result) {
  g.calls += "ask ";
  Standalone* own = Own();
  if (own) Log("ask " + std::to_string(option));
  Descriptor* d = Find(ud);
  if ((!g.bus && !own) || !d || !result) return Set(kErr, kEarg);
  if (d->pad >= 0) {
    // A device descriptor: its own address and timeout.
    if (option == 0x1)
      *result = d->pad;
    else if (option == 0x3)
      *result = d->code;
    else
      return Set(kErr, kEarg);
    return Set(kCmpl);
  }
  if (own) {
    const auto it = own->ask.find(option);
    if (it == own->ask.end()) return Set(kErr, kEarg);
    *result = it->second;
    return Set(kCmpl);
  }
  switch (option) {
    case 0x1:
      *result = 0;
      break;  // primary address
    case 0x3:
      *result = d->code;
      break;  // timeout code
    case 0xa:
      *result = 1;
      break;  // system controller
    default:
      return Set(kErr, kEarg);
  }
  return Set(kCmpl);
}

// Whether anyone listens at pad: on the bench, whoever answers a serial poll.
int ibln(int ud, int pad, int, short* found) {
  g.calls += "ln ";
  Standalone* own = Own();
  if (own) Log("ln " + std::to_string(pad));
  if ((!g.bus && !own) || ud != g.board || !bus::ValidPad(pad) || !found) return Set(kErr, kEarg);
  if (own) {
    *found = own->answers.count(pad) ? 1 : 0;
  } else {
    *found = g.bus->SerialPoll(
                      pad, base::Deadline(*g.clock, g.clock->Now() + std::chrono::milliseconds(10)))
                         .outcome == Outcome::Ok
                 ? 1
                 : 0;
  }
  return Set(kCmpl);
}

}  // extern "C"
