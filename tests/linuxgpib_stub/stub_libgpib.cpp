// A stand-in for the system's libgpib.so.0: the calls hfcal's linux-gpib bus uses,
// carried out on whatever Bus a test attaches (the simulated bench). Built as a shared
// library and loaded through the same dlopen path as the real one.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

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

struct State {
  bus::Bus* bus = nullptr;
  base::Clock* clock = nullptr;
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
  return g.bus && ud == g.board;
}

// The deadline of a call with the descriptor's timeout code, on the attached clock. Only
// what the headers define is used here: the test program holds the rest.
base::Deadline Limit(const Descriptor* d) {
  const double seconds = bus::TimeoutSeconds(d ? d->code : bus::kTimeout3s);
  if (seconds <= 0) return base::Deadline::Never(*g.clock);
  return {*g.clock, g.clock->Now() +
                        std::chrono::round<base::Duration>(std::chrono::duration<double>(seconds))};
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
  if (!g.bus || !Find(ud)) {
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
  return FromResult(
      g.bus->Write(d->pad, std::string_view(static_cast<const char*>(data), count), Limit(d)));
}

int ibrd(int ud, void* buffer, long count) {
  g.calls += "rd ";
  Descriptor* d = Find(ud);
  if (!d || d->pad < 0) return Set(kErr, kEarg);
  const Result r = g.bus->Read(d->pad, static_cast<std::size_t>(count), Limit(d));
  std::memcpy(buffer, r.data.data(), std::min(r.data.size(), static_cast<std::size_t>(count)));
  return FromResult(r, r.end ? kEnd : 0);
}

int ibrsp(int ud, char* status) {
  g.calls += "rsp ";
  Descriptor* d = Find(ud);
  if (!d || d->pad < 0) return Set(kErr, kEarg);
  const Result r = g.bus->SerialPoll(d->pad, Limit(d));
  *status = static_cast<char>(r.status);
  return FromResult(r);
}

int ibsic(int ud) {
  g.calls += "sic ";
  if (!Board(ud)) return Set(kErr, kEarg);
  return FromResult(g.bus->InterfaceClear(Limit(Find(ud))));
}

int ibwait(int ud, int mask) {
  g.calls += "wait ";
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
  return FromResult(g.bus->DeviceClear(d->pad, Limit(d)));
}

int ibloc(int ud) {
  g.calls += "loc ";
  Descriptor* d = Find(ud);
  if (!d || d->pad < 0) return Set(kErr, kEarg);
  return FromResult(g.bus->GoToLocal(d->pad, Limit(d)));
}

}  // extern "C"
