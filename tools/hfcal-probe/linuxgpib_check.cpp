/*
 * Checks a linux-gpib board through the library's C calls and writes what it finds into the
 * report. The library and board are opened first; the later checks build on each other, since the
 * listener search yields the listeners and the empty address that the timing checks, round trips
 * and questions work with. Timed calls share one cached descriptor per address and judge the
 * outcome by the thread's status words. The descriptors are given back after Ctrl-C too, and the
 * line of each listener is written last, when its status bytes and answer are known.
 */
#include "linuxgpib_check.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/interrupt.hpp"
#include "bus/bus_facts.hpp"
#include "bus/linux_gpib.hpp"
#include "common.hpp"
#include "signals.hpp"

namespace probe {
namespace {

constexpr int kRoundTrips = 50;
// Bounds what is kept of one answer, so a device that talks on without END cannot hold
// AskListeners in its loop.
constexpr std::size_t kMaxReply = 65536;
constexpr int kNoSad = 0;  // ibdev/ibln: no secondary address

// ibask options (linux-gpib's documented values).
struct AskOption {
  int option;
  const char* name;
  const char* what;
};
// The order here is the order of the report's lines. ReadSettings treats two rows specially: the
// timeout code gets its time added, and IbaSC also gives a verdict.
constexpr AskOption kBoardOptions[] = {
    {0x1, "IbaPAD", "primary address"},
    {0x2, "IbaSAD", "secondary address"},
    {0x3, "IbaTMO", "timeout code"},
    {0x4, "IbaEOT", "EOI with the last byte"},
    {0x7, "IbaAUTOPOLL", "automatic serial polls"},
    {0xa, "IbaSC", "system controller"},
    {0xb, "IbaSRE", "REN asserted"},
    {0xc, "IbaEOSrd", "reads end at the EOS byte"},
    {0xd, "IbaEOSwrt", "EOI with the EOS byte"},
    {0xf, "IbaEOSchar", "EOS byte"},
    {0x11, "IbaTIMING", "bus timing"},
};
// Must equal the IbaSC row of the table, or the system controller verdict is never given.
constexpr int kIbaSC = 0xa;

std::string Quoted(std::string_view text) {
  return "\"" + LogText(text) + "\"";
}

// Masks first, to a byte for two digits and to 16 bits otherwise, so a negative int does not widen
// the text: Hex(-1, 4) is "0xffff".
std::string Hex(int v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*x", digits, v & (digits == 2 ? 0xff : 0xffff));
  return buf;
}

// Serves one run. It holds references to the options and the report, which must outlive it.
class LinuxGpibProbe {
 public:
  LinuxGpibProbe(int board, const Options& options, Report& report)
      : board_(board), o_(options), r_(report) {}

  void Run() {
    try {
      // Open makes no device descriptors, so nothing has to be released when it fails.
      if (!Open()) return;
      Checks();
    } catch (const Interrupted&) {
      StopWatchingSignals();
      // The descriptors go back before the exception travels on; the listener lines are not
      // written in this case.
      Release();
      throw;
    }
    Release();
    WriteListeners();
  }

 private:
  Section& Relied() { return r_["hfcal relies on"]; }

  // These give the state after this thread's latest library call. Read them, or Status(), before
  // making another call, or the result in question is lost.
  int Sta() const { return api_->ThreadIbsta(); }
  int Err() const { return api_->ThreadIberr(); }
  int Cnt() const { return api_->ThreadIbcnt(); }
  bool Failed() const { return (Sta() & bus::kErr) != 0; }
  std::string Status() const {
    std::string s = "ibsta " + Hex(Sta(), 4);
    if (Failed()) {
      s += ", iberr " + std::to_string(Err());
      // With EDVR the library puts the errno of the failed system call in ibcnt, hence strerror on
      // a count.
      if (Err() == bus::kEdvr && Cnt() != 0) s += std::string(" (") + std::strerror(Cnt()) + ")";
    }
    return s;
  }

  bool Open() {
    Section& transport = r_["transport"];
    const std::string path = bus::LinuxGpibLibraryPath();
    transport.Add("library", path);
    Progress("loading " + path);
    // Started before loading, so the connect time covers the library as well as the first board
    // query.
    const auto start = Clock::now();
    std::string error;
    api_ = bus::LoadLinuxGpib(error);
    if (!api_) {
      r_.SetCannotOpen("linux-gpib is not installed or cannot be loaded: " + error);
      return false;
    }
    // The calls hfcal does not use; the library stays loaded, so the handle is the same.
    if (void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      // dlsym gives null for a name the library lacks. Both pointers are tested before use:
      // without ibask the settings are left out, without ibln the listeners are sought by serial
      // polls.
      ibask_ = reinterpret_cast<int (*)(int, int, int*)>(::dlsym(h, "ibask"));
      ibln_ = reinterpret_cast<int (*)(int, int, int, short*)>(::dlsym(h, "ibln"));
    }
    // Mask 0: the board's status at once, no wait.
    api_->ibwait(board_, 0);
    const double ms = MsSince(start);
    if (Failed()) {
      r_.SetCannotOpen("linux-gpib: board " + std::to_string(board_) + " is not available (" +
                       Status() + ")");
      return false;
    }
    transport.Add("board", std::to_string(board_) + " (/dev/gpib" + std::to_string(board_) + ")");
    Line& c = transport.Add("connect time", Ms(ms) + " (library loaded, board status read)");
    c.figures = {{"connect_ms", ms}};
    Relied().Check("board answers", Verdict::Ok, "ibwait with mask 0 gave " + Status());
    return true;
  }

  // The order matters: FindListeners sets pads_ and empty_ for everything after it, and
  // CheckTimeouts sets emptyMs_, which RoundTrips reports.
  void Checks() {
    ReadSettings();
    CheckInterfaceClear();
    FindListeners();
    CheckTimeouts();
    RoundTrips();
    if (o_.askGiven) AskListeners();
    // Asks the board afresh, because the status words still belong to the last call, which may
    // have been on a device descriptor.
    api_->ibwait(board_, 0);
    if (!Failed()) {
      r_["identity"].Add("SRQ line", (Sta() & bus::kSrqi) ? "asserted" : "not asserted");
    }
  }

  void ReadSettings() {
    Section& identity = r_["identity"];
    if (!ibask_) {
      identity.Add("ibask", "not in this library");
      // Unknown rather than Missing: without ibask nothing shows that the board is not system
      // controller.
      Relied().Check("system controller (IbaSC)", Verdict::Unknown, "the library has no ibask");
      return;
    }
    std::string list;
    for (const AskOption& a : kBoardOptions) {
      int value = 0;
      ibask_(board_, a.option, &value);
      // An option that fails costs only its own line; the loop goes on with the next.
      if (Failed()) {
        identity.Add(std::string(a.name) + " (" + a.what + ")", "not answered (" + Status() + ")");
        if (a.option == kIbaSC)
          Relied().Check("system controller (IbaSC)", Verdict::Unknown, Status());
        continue;
      }
      std::string text = std::to_string(value);
      if (a.option == 0x3) {
        // A positive time is shown beside the code, zero means no limit, and a negative result
        // adds nothing. Code 8, for instance, is T30ms.
        const double s = bus::TimeoutSeconds(value);
        text += s > 0 ? " (" + Ms(s * 1000) + ")" : s == 0 ? " (no limit)" : "";
      }
      Line& l = identity.Add(std::string(a.name) + " (" + a.what + ")", text);
      l.figures = {{"value", double(value)}};
      if (a.option == kIbaSC) {
        if (value) {
          Relied().Check("system controller (IbaSC)", Verdict::Ok,
                         "the board is system controller");
        } else {
          Relied().Check("system controller (IbaSC)", Verdict::Missing, "IbaSC is 0",
                         "the board is not system controller: the interface clear at hfcal's "
                         "start-up (ibsic) fails, and hfcal cannot take the bus");
        }
      }
    }
  }

  void CheckInterfaceClear() {
    const auto start = Clock::now();
    // Pulses IFC, which only the system controller may do, so a board with IbaSC 0 is expected to
    // fail here too.
    api_->ibsic(board_);
    const double ms = MsSince(start);
    if (Failed()) {
      Relied().Check("interface clear (ibsic)", Verdict::Missing, Status(),
                     "ibsic fails: hfcal clears the interface with it at start-up");
    } else {
      Relied().Check("interface clear (ibsic)", Verdict::Ok, "taken in " + Ms(ms));
    }
  }

  // A device descriptor of the probe's own for an address (-1 when ibdev refuses).
  int Device(int pad) {
    // One descriptor per address, made on first use and kept in uds_ for Release to close. A
    // refusal is not remembered, so the next call tries ibdev again.
    const auto it = uds_.find(pad);
    if (it != uds_.end()) return it->second;
    // The 3 s is only a starting value, since users of the descriptor set ibtmo themselves. The 1
    // asks for EOI with the last byte written, the 0 for no EOS handling.
    const int ud = api_->ibdev(board_, pad, kNoSad, bus::kTimeout3s, 1, 0);
    if (ud < 0) return -1;
    uds_[pad] = ud;
    return ud;
  }

  // The outcome of one timed call: `what` holds the error when `answered` is false, and `ms` stays
  // 0 when no descriptor could be had.
  struct Poll {
    bool answered = false;
    std::uint8_t status = 0;
    double ms = 0;
    std::string what;
  };
  // A call on the device descriptor of pad with timeout code `code`, timed.
  Poll Timed(int pad, int code, const std::function<void(int ud, Poll&)>& call) {
    // The library's calls block (each for at most its timeout, a second here): Ctrl-C is
    // taken between them.
    CheckInterrupt();
    Poll p;
    const int ud = Device(pad);
    if (ud < 0) {
      p.what = "ibdev failed (" + Status() + ")";
      return p;
    }
    // Set before the clock starts, so that it is not part of the measured time. The code stays on
    // the shared descriptor until the next ibtmo.
    api_->ibtmo(ud, code);
    const auto start = Clock::now();
    call(ud, p);
    p.ms = MsSince(start);
    // The callbacks set `answered` without looking at the status; an error withdraws it here. This
    // works only while the callback's library call is the last one made.
    if (Failed()) {
      p.what = Status();
      p.answered = false;
    }
    return p;
  }

  Poll SerialPoll(int pad, int code) {
    return Timed(pad, code, [this](int ud, Poll& p) {
      char status = 0;
      api_->ibrsp(ud, &status);
      p.answered = true;
      // char may be signed: a status byte of 0xc0 would otherwise turn up as -64 instead of 192.
      p.status = static_cast<std::uint8_t>(status);
    });
  }

  // Tries ibln first, which senses the bus lines and needs no answer from the device. If the
  // function is absent or fails at any address, the whole range is searched again by serial polls.
  void FindListeners() {
    Section& listeners = r_["listeners"];
    if (ibln_) {
      Progress("looking for listeners at 1 to 30 (ibln)");
      for (int pad = bus::kFirstInstrumentPad; pad <= bus::kLastPad; ++pad) {
        CheckInterrupt();
        short found = 0;
        ibln_(board_, pad, kNoSad, &found);
        if (Failed()) {
          // The text doubles as the flag that ibln was given up, and is quoted in the report as
          // the reason for polling.
          lnFailure_ = "ibln of " + std::to_string(pad) + ": " + Status();
          break;
        }
        if (found) {
          pads_.push_back(pad);
        } else {
          // Ends up as the highest empty address; the timing checks need just one.
          empty_ = pad;
        }
      }
    }
    const bool byPoll = !ibln_ || !lnFailure_.empty();
    if (byPoll) {
      Progress("looking for listeners at 1 to 30 (serial polls)");
      // Drops what ibln found before it failed, or those addresses would be listed twice.
      pads_.clear();
      for (int pad = bus::kFirstInstrumentPad; pad <= bus::kLastPad; ++pad) {
        // The short limit keeps the search quick: 30 empty addresses take about 0.9 s, against 30
        // s with a limit of 1 s.
        const Poll p = SerialPoll(pad, 8);  // T30ms
        if (p.answered) {
          pads_.push_back(pad);
          status_[pad] = p.status;
        } else {
          empty_ = pad;
        }
      }
    } else {
      for (const int pad : pads_) {
        // These are known listeners, so a full second is allowed. One that gives no status byte
        // stays in pads_ and is reported without it.
        const Poll p = SerialPoll(pad, bus::kTimeout1s);
        if (p.answered) status_[pad] = p.status;
      }
    }
    listeners.Add("found by",
                  byPoll ? "ibrsp at each address with T30ms" +
                               (lnFailure_.empty() ? std::string(" (no ibln in the library)")
                                                   : " (" + lnFailure_ + ")")
                         : std::string("ibln at each address (the bus lines)"));
    Line& count = listeners.Add("count", std::to_string(pads_.size()));
    count.figures = {{"count", double(pads_.size())}};
  }

  // A read of one byte from an empty address: nobody talks, so it ends at the timeout.
  Poll EmptyRead(int code) {
    // Needs empty_ to be set, which CheckTimeouts tests before calling. The expected end is an
    // error, so `answered` stays true only if the read succeeded after all.
    return Timed(empty_, code, [this](int ud, Poll& p) {
      char byte = 0;
      api_->ibrd(ud, &byte, 1);
      p.answered = true;
    });
  }

  // The timeout codes as the board keeps them: calls on an empty address, each timed.
  void CheckTimeouts(const std::string& name, const std::string& what,
                     const std::vector<int>& codes, Poll (LinuxGpibProbe::*call)(int),
                     const std::string& meaning) {
    // Happens when no searched address was found empty: a timeout cannot be provoked where
    // something may answer.
    if (empty_ < 0) {
      Relied().Check(name, Verdict::Unknown, "no empty address to time " + what + " at");
      return;
    }
    std::string detail;
    Verdict verdict = Verdict::Ok;
    std::vector<std::pair<std::string, double>> figures;
    for (const int code : codes) {
      const double asked = bus::TimeoutSeconds(code) * 1000;
      const Poll p = (this->*call)(code);
      if (!detail.empty()) detail += "; ";
      detail += "code " + std::to_string(code) + " (" + Ms(asked) + "): ";
      // An answer means the address was not empty after all, so its time says nothing about the
      // timeout and is left out of the figures.
      if (p.answered) {
        detail += "answered";
        verdict = Verdict::Unknown;
        continue;
      }
      detail += Ms(p.ms);
      figures.emplace_back("code_" + std::to_string(code) + "_ms", p.ms);
      // Neither the TIMO bit nor EABO: something other than the timeout ended the call. The status
      // words are still those of that call, as nothing has called the library since.
      if (!(Sta() & bus::kTimo) && Err() != bus::kEabo) {
        detail += " ended by " + p.what;
        if (verdict == Verdict::Ok) verdict = Verdict::Unknown;
      } else if (p.ms > asked * 1.5 + 100) {
        // The limit is half as long again plus 100 ms for overhead: code 8 asks 30 ms and may take
        // 145 ms, code 10 asks 300 ms and may take 550 ms.
        verdict = Verdict::Missing;
      } else if (p.ms < asked * 0.5 && verdict == Verdict::Ok) {
        // Ending in under half the time, below 15 ms for code 8, leaves the matter open but does
        // not replace a Missing already found.
        verdict = Verdict::Unknown;
      }
    }
    detail = what + " of empty address " + std::to_string(empty_) + ": " + detail;
    Line& l = verdict == Verdict::Missing ? Relied().Check(name, verdict, detail, meaning)
                                          : Relied().Check(name, verdict, detail);
    l.figures = figures;
  }

  void CheckTimeouts() {
    // T10ms, T30ms, T100ms, T300ms
    CheckTimeouts("timeout table", "reads", {7, 8, 9, 10}, &LinuxGpibProbe::EmptyRead,
                  "the board does not end reads at linux-gpib's timeout codes: hfcal's reads "
                  "end long after their time limits");
    // A library with a serial-poll timeout of its own shows here: if that were 1 s, the poll with
    // code 8 would take some 1000 ms, far above the 145 ms allowed.
    CheckTimeouts("serial polls keep ibtmo", "serial polls", {8, 9}, &LinuxGpibProbe::EmptyPoll,
                  "serial polls do not end at the timeout hfcal sets with ibtmo (the library "
                  "may keep a serial-poll timeout of its own): a poll of an absent device "
                  "holds a bus call past its time limit");
  }

  // Besides the timing for CheckTimeouts, keeps the T30ms result for RoundTrips, which then need
  // not poll the empty address again.
  Poll EmptyPoll(int code) {
    const Poll p = SerialPoll(empty_, code);
    if (code == 8 && !p.answered) emptyMs_ = p.ms;
    return p;
  }

  void RoundTrips() {
    Section& rt = r_["round trips"];
    std::vector<double> ms;
    for (int i = 0; i < kRoundTrips; ++i) {
      CheckInterrupt();
      const auto start = Clock::now();
      api_->ibwait(board_, 0);
      // Failed queries are left out, so the count in the report can be below kRoundTrips.
      if (!Failed()) ms.push_back(MsSince(start));
    }
    const Spread s = SpreadOf(ms);
    Line& l =
        rt.Add("board query (ibwait, mask 0)", "median " + Ms(s.median) + ", worst " + Ms(s.worst) +
                                                   " of " + std::to_string(s.count));
    l.figures = {{"median_ms", s.median}, {"worst_ms", s.worst}, {"count", double(s.count)}};
    if (!pads_.empty()) {
      const Poll p = SerialPoll(pads_.front(), bus::kTimeout1s);
      if (p.answered) {
        Line& lp = rt.Add("serial poll, listener " + std::to_string(pads_.front()),
                          Ms(p.ms) + ", status " + Hex(p.status, 2));
        lp.figures = {{"ms", p.ms}, {"status", double(p.status)}};
      }
    }
    // emptyMs_ is still 0 when the poll was never made or was answered; there is nothing to report
    // then.
    if (empty_ > 0 && emptyMs_ > 0) {
      Line& le = rt.Add("serial poll, empty address " + std::to_string(empty_),
                        Ms(emptyMs_) + " with T30ms (no answer)");
      le.figures = {{"ms", emptyMs_}};
    }
  }

  void AskListeners() {
    for (const int pad : pads_) {
      const int ud = Device(pad);
      if (ud < 0) continue;
      Progress("asking " + std::to_string(pad) + " " + Quoted(o_.ask));
      CheckInterrupt();
      // Set again because the descriptor keeps whatever code its last user gave it.
      api_->ibtmo(ud, bus::kTimeout1s);
      // Sent as typed, with no line end added; EOI on the last byte marks the end of the message.
      api_->ibwrt(ud, o_.ask.data(), static_cast<long>(o_.ask.size()));
      std::string text;
      if (Failed()) {
        text = "not sent: ibwrt " + Status();
      } else {
        std::string data;
        for (;;) {
          CheckInterrupt();
          std::string buf(4096, '\0');
          api_->ibrd(ud, buf.data(), static_cast<long>(buf.size()));
          const bool failed = Failed();
          // A failed read can still have delivered bytes, for example before a timeout, and these
          // are kept. With EDVR the count is an errno, so it is taken as 0; the clamp keeps any
          // count within the buffer.
          const int n = failed && Err() == bus::kEdvr ? 0 : std::clamp(Cnt(), 0, 4096);
          // Takes only what fits under kMaxReply: with 65000 bytes held, 536 more are kept of a
          // full buffer.
          data.append(buf, 0,
                      std::min<std::size_t>(n, kMaxReply - std::min(kMaxReply, data.size())));
          if (failed) {
            text = data.empty() ? "no answer: ibrd " + Status()
                                : Quoted(data) + " (then ibrd " + Status() + ")";
            break;
          }
          // Ends at END, at the size limit, or at a read that succeeded with no bytes, which would
          // otherwise repeat without end. Trailing line ends are dropped from the quoted answer.
          if ((Sta() & bus::kEnd) || data.size() >= kMaxReply || n == 0) {
            while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.pop_back();
            text = Quoted(data) + ((Sta() & bus::kEnd) ? "" : " (without END)");
            break;
          }
        }
      }
      answers_[pad] = text;
      // Kept apart from the status byte of the search, so the report can show both, before and
      // after the question.
      const Poll after = SerialPoll(pad, bus::kTimeout1s);
      if (after.answered) statusAfter_[pad] = after.status;
      // Back to local operation, as hfcal leaves an instrument at its end.
      api_->ibloc(ud);
    }
  }

  void Release() {
    // ibonl with 0 closes a descriptor. Clearing the map afterwards keeps a closed one from being
    // used or closed again.
    for (const auto& [pad, ud] : uds_) api_->ibonl(ud, 0);
    uds_.clear();
  }

  // Runs after Release and so works only from what was gathered, without a library call. The
  // lookups use find because an address may lack a status byte or an answer.
  void WriteListeners() {
    Section& listeners = r_["listeners"];
    for (const int pad : pads_) {
      const auto st = status_.find(pad);
      std::string value = st != status_.end() ? "status " + Hex(st->second, 2) : "no status byte";
      const auto ans = answers_.find(pad);
      if (ans != answers_.end()) value += ", answer to " + Quoted(o_.ask) + ": " + ans->second;
      const auto after = statusAfter_.find(pad);
      if (after != statusAfter_.end()) value += ", status after it " + Hex(after->second, 2);
      Line& l = listeners.Add(std::to_string(pad), value);
      l.figures = {{"address", double(pad)}};
      if (st != status_.end()) l.figures.emplace_back("status", st->second);
    }
    r_["board left"].Add("settings", "only read; the probe's device descriptors given back");
  }

  int board_;
  const Options& o_;
  Report& r_;
  // Null until Open succeeds; the status helpers go through it, so none of them may be used
  // earlier.
  const bus::LinuxGpibApi* api_ = nullptr;
  int (*ibask_)(int, int, int*) = nullptr;
  int (*ibln_)(int, int, int, short*) = nullptr;
  std::map<int, int> uds_;
  std::vector<int> pads_;
  std::map<int, std::uint8_t> status_, statusAfter_;
  std::map<int, std::string> answers_;
  std::string lnFailure_;
  // -1 while no empty address is known.
  int empty_ = -1;
  double emptyMs_ = 0;
};

}  // namespace

// Interrupted leaves through here after the descriptors are closed; the caller has to catch it.
void CheckLinuxGpib(int board, const Options& options, Report& report) {
  LinuxGpibProbe(board, options, report).Run();
}

}  // namespace probe
