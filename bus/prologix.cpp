// The Prologix-protocol bus: adapter commands, the settings mirror, reads with a host
// deadline above the adapter's per-character timeout, listener probes and serial polls.
#include "bus/prologix.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "bus/address_text.hpp"
#include "bus/bus_facts.hpp"
#include "bus/wait.hpp"

namespace bus {
namespace {

constexpr char kEsc = 27;
// Allowance for the link's own delay on top of the adapter's timeouts.
constexpr auto kLinkSlack = std::chrono::milliseconds(150);
// What the bus may take at its end to hand the instruments back to their front panels.
constexpr auto kCloseTime = std::chrono::milliseconds(500);
// A line of an answer longer than this is garbage; only its end is kept.
constexpr std::size_t kMaxLine = 1024;

// The protocol has no SRQ notification, so a wait asks "++srq" again and again: often
// at first, where a request is most likely (an instrument finishing the command just
// sent), then more slowly, since every ask keeps the adapter's microcontroller busy.
// Never more than one ask per millisecond.
Duration SrqPollInterval(Duration waited) {
  using std::chrono::milliseconds;
  if (waited < milliseconds(100)) return milliseconds(1);
  if (waited < milliseconds(1000)) return milliseconds(5);
  if (waited < milliseconds(10000)) return milliseconds(20);
  return milliseconds(50);
}

Duration Seconds(double s) {
  return base::FromSeconds(s);
}

// A serial-poll answer: decimal 0..255 and nothing else.
bool ParseStatusByte(std::string_view s, std::uint8_t& status) {
  if (s.empty() || s.size() > 3) return false;
  int v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < 0 || v > 255) return false;
  status = static_cast<std::uint8_t>(v);
  return true;
}

bool AllDigits(std::string_view s, int& v) {
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

// An answer to the listener search: the addresses found, separated by commas
// ("3,5:1,22", a secondary address after the colon); an empty line when nobody is
// there. Any other text is a message of a firmware that lacks the search.
enum class ListenerList { Listed, NotListed, NotAList };

ListenerList ParseListenerList(std::string_view s, int pad) {
  bool listed = false;
  while (!s.empty()) {
    const auto sep = s.find_first_of(", \t");
    const std::string_view item = s.substr(0, sep);
    s = sep == std::string_view::npos ? std::string_view{} : s.substr(sep + 1);
    if (item.empty()) continue;
    const auto colon = item.find(':');
    int primary = 0, secondary = 0;
    if (!AllDigits(item.substr(0, colon), primary) || primary > bus::kLastPad ||
        (colon != std::string_view::npos && !AllDigits(item.substr(colon + 1), secondary))) {
      return ListenerList::NotAList;
    }
    if (primary == pad) listed = true;
  }
  return listed ? ListenerList::Listed : ListenerList::NotListed;
}

Result WithOutcome(Outcome outcome) {
  Result r;
  r.outcome = outcome;
  return r;
}

Outcome OutcomeOf(WaitEnd end) {
  return end == WaitEnd::Interrupted ? Outcome::Interrupted : Outcome::Timeout;
}

// A note of an earlier call's recovery in front of this call's own detail.
Result Noted(const std::string& note, Result r) {
  if (!note.empty()) r.detail = r.detail.empty() ? note : note + "; " + r.detail;
  return r;
}

Result BadAddress(int pad) {
  Result r = WithOutcome(Outcome::Error);
  r.osError = EINVAL;
  r.detail = "address " + std::to_string(pad) + " out of range";
  return r;
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Marks the adapter as possibly busy unless the exchange completes: a timeout, a link
// failure or an interrupt (Ctrl-C) in the middle leaves answers that may still come.
class InFlight {
 public:
  explicit InFlight(bool& needResync) : needResync_(needResync) {}
  ~InFlight() {
    if (!done_) needResync_ = true;
  }
  void Done() { done_ = true; }

 private:
  bool& needResync_;
  bool done_ = false;
};

}  // namespace

std::string PrologixEscape(std::string_view data) {
  std::string out;
  out.reserve(data.size() + 8);
  for (char c : data) {
    if (c == '\r' || c == '\n' || c == kEsc || c == '+') out += kEsc;
    out += c;
  }
  return out;
}

PrologixBus::PrologixBus(std::unique_ptr<Link> link, PrologixOptions options, Clock& clock)
    : link_(std::move(link)), options_(options), clock_(&clock) {}

PrologixBus::~PrologixBus() {
  // Going back to local is the driver's, traced, before the bus closes: nothing more is
  // sent from here but what the last write still needs.
  if (!link_ || !link_->IsOpen() || needResync_ || streaming_) return;
  // After Ctrl-C every wait ends at once: the close then sends what it can and goes.
  const Deadline close = Deadline::After(*clock_, kCloseTime);
  Result ignored;
  // The last write returned as sent: it is seen through before the link closes.
  if (unconfirmed_) SettleWrite(ignored, close);
}

void PrologixBus::Log(char direction, std::string_view bytes) {
  // The trace shows what went out on the link; what came back is the call's data.
  if (direction == '>') wireLog_ += bytes;
}

std::string PrologixBus::TakeWireLog() {
  return std::exchange(wireLog_, {});
}

int PrologixBus::TimeoutMs(const Deadline& by) const {
  if (by.Unlimited()) return options_.maxReadTimeoutMs;
  // What is left, to the nearest millisecond: the adapter gives up with the call.
  const auto ms = std::chrono::round<std::chrono::milliseconds>(by.Left()).count();
  return static_cast<int>(std::clamp<long long>(ms, 1, options_.maxReadTimeoutMs));
}

Result PrologixBus::UpFailure(const std::string& error, int osError) {
  Result r = WithOutcome(osError == EINTR ? Outcome::Interrupted : Outcome::Error);
  r.osError = osError ? osError : EIO;
  r.detail = error;
  return r;
}

Result PrologixBus::LinkFailure(LinkResult r, std::string_view what) {
  Result out;
  if (r.status == LinkStatus::Interrupted) {
    // Whatever was under way may still answer: the next call resynchronises first.
    out.outcome = Outcome::Interrupted;
    out.detail = "interrupted (" + std::string(what) + ")";
    needResync_ = true;
    return out;
  }
  if (r.status == LinkStatus::Timeout) {
    out.outcome = Outcome::Timeout;
    out.detail = link_->Describe() + ": no answer from the adapter (" + std::string(what) + ")";
    needResync_ = true;
    return out;
  }
  out.outcome = Outcome::Error;
  out.osError = r.osError ? r.osError : EIO;
  out.detail = link_->Describe() + ": " +
               (r.status == LinkStatus::Closed ? std::string("connection closed")
                                               : std::string(std::strerror(out.osError))) +
               " (" + std::string(what) + ")";
  link_->Close();
  return out;
}

bool PrologixBus::SendWire(std::string_view bytes, const Deadline& by, Result& failure) {
  Log('>', bytes);
  const LinkResult r = link_->Send(bytes, by);
  if (r.status == LinkStatus::Ok) return true;
  failure = LinkFailure(r, "send");
  return false;
}

LinkStatus PrologixBus::ReadLine(std::string& line, const Deadline& by, Result& failure) {
  for (;;) {
    const auto nl = rx_.find('\n');
    if (nl != std::string::npos) {
      const std::size_t from = nl > kMaxLine ? nl - kMaxLine : 0;
      line.assign(rx_, from, nl - from);
      rx_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return LinkStatus::Ok;
    }
    // A line that never ends keeps only its end.
    if (rx_.size() > kMaxLine) rx_.erase(0, rx_.size() - kMaxLine);
    const LinkResult r = link_->Receive(rx_, by);
    if (r.status != LinkStatus::Ok) {
      failure = LinkFailure(r, "reply");
      return r.status;
    }
  }
}

bool PrologixBus::Identify(const Deadline& by, std::string& error, int& osError) {
  // Arduino-based adapters restart when the serial port opens and ignore input for
  // about a second; ask until the same version line comes back twice.
  const Deadline limit = by.AtMost(Seconds(options_.connectSeconds));
  std::string previous, first;
  int asks = 0, answers = 0;
  bool mixed = false;  // lines other than the version came: more may be on their way
  rx_.clear();
  while (!limit.Passed()) {
    Result failure;
    if (!SendWire("++ver\n", limit, failure)) {
      error = failure.detail;
      osError = failure.outcome == Outcome::Interrupted ? EINTR : failure.osError;
      return false;
    }
    ++asks;
    std::string line;
    const LinkStatus s = ReadLine(line, limit.AtMost(std::chrono::milliseconds(400)), failure);
    if (s == LinkStatus::Interrupted) {
      error = link_->Describe() + ": interrupted";
      osError = EINTR;
      return false;
    }
    if (s == LinkStatus::Closed || s == LinkStatus::Error) {
      error = failure.detail;
      osError = failure.osError;
      return false;
    }
    if (s == LinkStatus::Ok && !line.empty()) {
      if (++answers == 1) first = line;
      mixed = mixed || line != first;
      // Every ask answered with the same line on a link whose far end does not restart:
      // nothing more is on its way. Otherwise answers to earlier asks may still come:
      // let the line go quiet, but not for longer than the connect may take (a line that
      // never goes quiet, e.g. a firmware left reading continuously, would hold the
      // start-up for ever).
      const bool settled = answers >= asks && !mixed && !link_->ResetsOnOpen();
      if (line == previous) {
        std::string late;
        while (!settled &&
               link_->Receive(late, limit.AtMost(std::chrono::milliseconds(100))).status ==
                   LinkStatus::Ok) {
          late.clear();
        }
        version_ = line;
        arduino_ = line.find("AR488") != std::string::npos;
        fndl_ = options_.probe == ListenerProbe::ListenerSearch ||
                (options_.probe == ListenerProbe::Auto && arduino_);
        needResync_ = false;
        rx_.clear();
        link_->Discard();
        return true;
      }
      previous = line;
    }
  }
  if (base::Interrupted()) {
    error = link_->Describe() + ": interrupted";
    osError = EINTR;
    return false;
  }
  error = link_->Describe() + ": the adapter does not answer \"++ver\"";
  osError = ETIMEDOUT;
  link_->Close();
  return false;
}

bool PrologixBus::ConfirmsAddress(std::string_view line, int pad) {
  // "++addr" answers the primary address, and a secondary one behind it when set.
  int v = -1;
  return AllDigits(line.substr(0, line.find(' ')), v) && v == pad;
}

void PrologixBus::Forget() {
  mirror_ = {};
  unconfirmed_.reset();
  markersPending_ = 0;
  needResync_ = false;
  present_.fill(false);
  streaming_.reset();
  rx_.clear();
}

bool PrologixBus::Reidentify(const Deadline& by, std::string& error, int& osError) {
  Forget();
  return Identify(by, error, osError);
}

bool PrologixBus::Reconnect(const Deadline& by, std::string& error, int& osError) {
  Forget();
  const Deadline limit = by.AtMost(Seconds(options_.connectSeconds));
  if (!link_->Open(limit, error, osError)) return false;
  return Identify(limit, error, osError);
}

bool PrologixBus::Connect(const Deadline& by, std::string& error) {
  int osError = 0;
  return Reconnect(by, error, osError);
}

bool PrologixBus::IsMarker(std::string_view line) {
  if (!EndsWith(line, version_)) return false;
  if (markersPending_ > 0) --markersPending_;
  return true;
}

bool PrologixBus::SendMarked(std::string wire, const Deadline& by, Result& failure) {
  wire += "++ver\n";
  ++markersPending_;
  if (markersPending_ == 1) markerSince_ = by.clock().Now();
  return SendWire(wire, by, failure);
}

bool PrologixBus::Resync(Result& failure, const Deadline& by) {
  rx_.clear();
  // Every "++ver" still unanswered is waited for; a new one when none is, so the
  // adapter is known to have worked through everything sent before it.
  if (markersPending_ == 0 && !SendMarked({}, by, failure)) return false;
  // The adapter may still be inside a read: it answers once its timeout has run. That
  // long, and no longer, an unanswered adapter is waited for across calls.
  const double busy = std::max(mirror_.readTmoMs, 0) / 1000.0;
  const TimePoint giveUp = markerSince_ + Seconds(options_.resyncSeconds + busy);
  const Deadline wait = by.Sooner(giveUp);
  while (markersPending_ > 0) {
    std::string line;
    if (ReadLine(line, wait, failure) != LinkStatus::Ok) {
      if (failure.outcome == Outcome::Timeout && by.clock().Now() >= giveUp) {
        // An adapter that does not even answer "++ver" is as good as gone.
        failure.outcome = Outcome::Error;
        failure.osError = ETIMEDOUT;
        failure.detail = link_->Describe() + ": the adapter does not answer \"++ver\"";
        link_->Close();
      }
      return false;
    }
    IsMarker(line);
  }
  needResync_ = false;
  // Whatever went wrong may have been a restart: settings are sent afresh.
  mirror_ = {};
  return true;
}

bool PrologixBus::Begin(Result& failure, const Deadline& by, bool readFollows) {
  if (streaming_) {
    // The adapter is still sending the last reply: the marker of the resync ends it, and
    // what still comes of it is thrown away.
    streaming_.reset();
    needResync_ = true;
  }
  std::string note;
  if (unconfirmed_) {
    // The read sends its command at once and finds the answer ahead of its reply; the
    // input is left as it is, since the answer may be in it already.
    if (readFollows && link_->IsOpen() && !needResync_) return true;
    if (!SettleWrite(failure, by)) return false;
    note = std::exchange(failure.detail, {});
  }
  const bool ok = BeginQuiet(failure, by);
  failure = Noted(note, std::move(failure));
  return ok;
}

Deadline PrologixBus::ConfirmBy(const Deadline& by) const {
  const Duration half = by.Unlimited() ? Duration::max() : by.Left() / 2;
  return by.AtMost(std::min(half, Seconds(options_.resyncSeconds)));
}

bool PrologixBus::TakeConfirmation(const Deadline& by, std::string& what, Result& failure) {
  std::string line;
  const LinkStatus s = ReadLine(line, by, failure);
  if (s == LinkStatus::Ok && ConfirmsAddress(line, unconfirmed_->pad)) {
    unconfirmed_.reset();
    return true;
  }
  what = s == LinkStatus::Ok ? "answered \"" + line + "\" for its address" : failure.detail;
  return false;
}

bool PrologixBus::SettleWrite(Result& out, const Deadline& by) {
  std::string what = "the link was closed";
  Result failure;
  if (link_->IsOpen() && TakeConfirmation(ConfirmBy(by), what, failure)) return true;
  if (failure.outcome == Outcome::Interrupted) {
    // Ctrl-C, not a restart: the write stays unconfirmed.
    out = failure;
    return false;
  }
  return RecoverWrite(what, by, out);
}

bool PrologixBus::RecoverWrite(const std::string& what, const Deadline& by, Result& out) {
  const Unconfirmed lost = std::move(*unconfirmed_);
  unconfirmed_.reset();
  // Taken for a restart: what the adapter was told is forgotten, as after a reconnect.
  // The write belongs to an earlier call, but it is seen through within this one's time.
  std::string error;
  int osError = 0;
  const bool up = link_->IsOpen() ? Reidentify(by, error, osError) : Reconnect(by, error, osError);
  if (!up) {
    out = UpFailure(error, osError);
    return false;
  }
  Result r;
  if (!BeginQuiet(r, by)) {
    out = r;
    return false;
  }
  r = SendData(lost.pad, lost.data, by, true);
  if (r.outcome != Outcome::Ok) {
    out = r;
    return false;
  }
  out = {};
  out.detail = "adapter restarted (" + what + "); write to address " + std::to_string(lost.pad) +
               " sent again";
  return true;
}

bool PrologixBus::BeginQuiet(Result& failure, const Deadline& by) {
  bool reconnected = false;
  auto reconnect = [&]() {
    std::string error;
    int osError = 0;
    reconnected = true;
    if (Reconnect(by, error, osError)) return true;
    failure = UpFailure(error, osError);
    return false;
  };
  if (!link_->IsOpen() && !reconnect()) return false;
  std::string stale = std::exchange(rx_, {});
  const LinkResult d = link_->Discard(&stale);
  // An adapter that keeps talking: whatever it sends is waited out in the resync.
  if (d.status == LinkStatus::Ok && d.osError == EMSGSIZE) needResync_ = true;
  // A timed-out exchange may have been answered meanwhile: its "++ver" markers among
  // the thrown-away bytes count, or the resync would wait for answers already gone and
  // close a healthy link.
  for (std::size_t from = 0; markersPending_ > 0;) {
    const auto nl = stale.find('\n', from);
    if (nl == std::string::npos) break;
    std::string_view line(stale.data() + from, nl - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    IsMarker(line);
    from = nl + 1;
  }
  if (d.status != LinkStatus::Ok) {
    link_->Close();
    // One reconnect per call; a link that was just opened and failed again is reported.
    if (reconnected || !reconnect()) {
      if (failure.detail.empty()) failure = LinkFailure(d, "link");
      return false;
    }
  }
  if (needResync_ && !Resync(failure, by)) return false;
  return true;
}

void PrologixBus::Reassert() {
  // An adapter that restarted while the port stayed open is back at its power-on
  // settings without a sign on the line: in each call that moves data, the address and
  // the end-of-message settings are stated again, whatever the mirror says.
  mirror_ = {};
}

std::string PrologixBus::SyncCommands(int addr, int readTmoMs) {
  std::string out;
  auto set = [&out](int& have, int want, std::string_view cmd) {
    if (have == want) return;
    out += cmd;
    out += ' ';
    out += std::to_string(want);
    out += '\n';
    have = want;
  };
  // The original adapters store every setting in EEPROM unless told not to; an address
  // change per transaction would wear it out. (On the Arduino firmwares "++savecfg"
  // means "save now", so they are left alone.)
  if (!arduino_) set(mirror_.saveCfg, 0, "++savecfg");
  set(mirror_.mode, 1, "++mode");
  set(mirror_.autoMode, 0, "++auto");
  set(mirror_.eoi, 1, "++eoi");
  set(mirror_.eos, 3, "++eos");
  set(mirror_.eotEnable, 1, "++eot_enable");
  set(mirror_.eotChar, static_cast<unsigned char>(options_.eotChar), "++eot_char");
  if (addr >= 0) set(mirror_.addr, addr, "++addr");
  if (readTmoMs > 0) set(mirror_.readTmoMs, readTmoMs, "++read_tmo_ms");
  return out;
}

PrologixBus::ProbeAnswer PrologixBus::PollWithMarker(int pad, int tmoMs, bool listenerSearch,
                                                     const Deadline& by) {
  ProbeAnswer answer;
  std::string wire = SyncCommands(pad, tmoMs);
  if (listenerSearch) {
    // The search leaves the found device listening and changes the read timeout.
    wire += "++fndl " + std::to_string(pad) + "\n++unl\n";
    mirror_.readTmoMs = -1;
  } else {
    wire += "++spoll " + std::to_string(pad) + "\n";
  }
  InFlight inFlight(needResync_);
  if (!SendMarked(std::move(wire), by, answer.failure)) return answer;
  std::vector<std::string> lines;
  for (;;) {
    std::string line;
    if (ReadLine(line, by, answer.failure) != LinkStatus::Ok) return answer;
    // A poll answers one line: anything more is garbage, and a flood of it must not pile up.
    if (lines.size() > 4) lines.erase(lines.begin());
    if (IsMarker(line)) {
      const std::string_view prefix =
          std::string_view(line).substr(0, line.size() - version_.size());
      if (!prefix.empty()) lines.emplace_back(prefix);
      break;
    }
    lines.push_back(std::move(line));
  }
  inFlight.Done();
  if (lines.empty()) {
    // A search answers even when nobody is there (an empty line); no line at all means
    // the firmware does not know the command.
    answer.kind = listenerSearch ? Probe::Unknown : Probe::Absent;
  } else if (listenerSearch) {
    switch (ParseListenerList(lines.front(), pad)) {
      case ListenerList::Listed:
        answer.kind = Probe::Present;
        break;
      case ListenerList::NotListed:
        answer.kind = Probe::Absent;
        break;
      case ListenerList::NotAList:
        // E.g. "Unrecognized command": taken for "nobody", every address would look
        // empty. The serial poll takes over.
        answer.kind = Probe::Unknown;
        break;
    }
  } else if (lines.size() == 1 && ParseStatusByte(lines.front(), answer.status)) {
    answer.kind = Probe::Present;
  } else {
    answer.kind = Probe::Garbled;
  }
  return answer;
}

Result PrologixBus::InterfaceClear(const Deadline& by) {
  Result settled;
  if (!Begin(settled, by)) return settled;
  present_.fill(false);
  // The "++ver" behind it proves the adapter took the command.
  InFlight inFlight(needResync_);
  Result failure;
  if (!SendMarked(SyncCommands(-1, -1) + "++ifc\n", by, failure)) {
    return Noted(settled.detail, std::move(failure));
  }
  for (;;) {
    std::string line;
    if (ReadLine(line, by, failure) != LinkStatus::Ok) {
      return Noted(settled.detail, std::move(failure));
    }
    if (IsMarker(line)) {
      inFlight.Done();
      return settled;
    }
  }
}

Result PrologixBus::Write(int pad, std::string_view data, const Deadline& by) {
  if (!bus::ValidPad(pad)) return BadAddress(pad);
  Result settled;
  if (!Begin(settled, by)) return settled;
  return Noted(settled.detail, SendData(pad, data, by, false));
}

Result PrologixBus::SendData(int pad, std::string_view data, const Deadline& by, bool confirmNow) {
  Reassert();
  if (!present_[pad]) {
    // The probe's own short limit is the adapter's timeout; its answer is waited for
    // within the call's deadline.
    ProbeAnswer probe = PollWithMarker(pad, options_.probeTimeoutMs, fndl_, by);
    if (probe.kind == Probe::Unknown) {
      fndl_ = false;  // from now on the serial poll
      probe = PollWithMarker(pad, options_.probeTimeoutMs, false, by);
    }
    if (probe.kind == Probe::Failed) return probe.failure;
    if (probe.kind != Probe::Present) {
      Result r = WithOutcome(Outcome::NoListener);
      r.detail = "no listener at address " + std::to_string(pad);
      return r;
    }
    present_[pad] = true;
  }
  // The address asked for behind the data proves the adapter passed the data on to
  // that address and did not restart meanwhile (a restart loses what it was sent).
  InFlight inFlight(needResync_);
  Result failure;
  const std::string wire = SyncCommands(pad, -1) + PrologixEscape(data) + "\n++addr\n";
  if (!SendWire(wire, by, failure)) return failure;
  Result r;
  r.count = data.size();
  unconfirmed_ = Unconfirmed{pad, std::string(data)};
  std::string what;
  if (!confirmNow || TakeConfirmation(by, what, failure)) {
    inFlight.Done();
    return r;
  }
  unconfirmed_.reset();
  if (failure.outcome == Outcome::Interrupted) return failure;
  const bool answered = failure.outcome == Outcome::Ok;  // but with another address
  r = WithOutcome(answered ? Outcome::Error : failure.outcome);
  r.osError = answered ? EPROTO : failure.osError;
  r.detail = "the write to address " + std::to_string(pad) +
             " was not confirmed after the adapter restarted (" + what + ")";
  return r;
}

Result PrologixBus::Read(int pad, std::size_t maxBytes, const Deadline& by) {
  if (!bus::ValidPad(pad)) return BadAddress(pad);
  if (streaming_ && streaming_->pad == pad && link_->IsOpen()) {
    // The rest of a reply longer than the previous read's count: still coming.
    const Streaming s = *std::exchange(streaming_, std::nullopt);
    return Collect(pad, maxBytes, by, s);
  }
  Result settled;
  if (!Begin(settled, by, true)) return settled;
  std::string lostWrite;
  Result r = ReadMessage(pad, maxBytes, by, lostWrite);
  if (lostWrite.empty()) return Noted(settled.detail, std::move(r));
  // The write before this read went with a restart: it is sent again, and the read made
  // afresh, in what is left of this call's time.
  Result recovered;
  if (!RecoverWrite(lostWrite, by, recovered)) return recovered;
  Result again;
  if (!Begin(again, by)) return Noted(recovered.detail, std::move(again));
  std::string none;
  return Noted(recovered.detail, ReadMessage(pad, maxBytes, by, none));
}

Result PrologixBus::ReadMessage(int pad, std::size_t maxBytes, const Deadline& by,
                                std::string& lostWrite) {
  Result r;
  Reassert();
  const int tmoMs = TimeoutMs(by);
  InFlight inFlight(needResync_);
  if (!SendWire(SyncCommands(pad, tmoMs) + "++read eoi\n", by, r)) {
    if (unconfirmed_ && r.outcome != Outcome::Interrupted) lostWrite = r.detail;
    return r;
  }
  // The adapter answers the write's "++addr" before it starts the read.
  if (unconfirmed_ && !TakeConfirmation(ConfirmBy(by), lostWrite, r)) {
    if (r.outcome == Outcome::Interrupted) lostWrite.clear();
    return r;
  }
  inFlight.Done();
  return Collect(pad, maxBytes, by, Streaming{pad, tmoMs, by.clock().Now()});
}

Result PrologixBus::Collect(int pad, std::size_t maxBytes, const Deadline& by, Streaming s) {
  Result r;
  InFlight inFlight(needResync_);
  std::string message;  // never more than maxBytes
  for (;;) {
    const auto eot = rx_.find(options_.eotChar);
    const std::size_t before = eot == std::string::npos ? rx_.size() : eot;
    const std::size_t take = std::min(before, maxBytes - message.size());
    message.append(rx_, 0, take);
    rx_.erase(0, take);
    if (take == before && eot != std::string::npos) {
      // Anything behind the end mark was not asked for.
      rx_.clear();
      r.end = true;
      break;
    }
    if (message.size() == maxBytes) {
      // The end mark may be waiting just behind the count: what has come is taken
      // without waiting, so that a reply of exactly the count still ends.
      if (rx_.empty()) link_->Discard(&rx_, kReceiveChunk);
      if (!rx_.empty() && rx_.front() == options_.eotChar) {
        rx_.clear();
        r.end = true;
        break;
      }
      // The count is full before the end: the rest stays with the adapter, and what one
      // receive brought beyond the count waits in rx_ for the next read of this address.
      streaming_ = s;
      break;
    }
    // The adapter gives up after tmoMs without a character; past that it is idle and a
    // new "++read" continues the message.
    const TimePoint adapterIdle = s.lastActivity + std::chrono::milliseconds(s.tmoMs) + kLinkSlack;
    const LinkResult lr = link_->Receive(rx_, by.Sooner(adapterIdle));
    if (lr.status == LinkStatus::Ok) {
      s.lastActivity = by.clock().Now();
      continue;
    }
    if (lr.status == LinkStatus::Interrupted) {
      Result f = LinkFailure(lr, "read");
      f.data = std::move(message);
      f.count = f.data.size();
      return f;
    }
    if (lr.status != LinkStatus::Timeout) {
      Result f = LinkFailure(lr, "read");
      f.data = std::move(message);
      f.count = f.data.size();
      present_[pad] = false;
      return f;
    }
    if (by.Passed()) {
      // The instrument was there and still is: a slow answer is no reason to probe it
      // again (the serial poll of the probe would take its service request).
      r.outcome = Outcome::Timeout;
      r.data = std::move(message);
      r.count = r.data.size();
      r.detail = "read timeout at address " + std::to_string(pad);
      // The adapter's own timeout never exceeds ours, so it gives up the read about now:
      // the "++ver" sent now is answered once it has, and the next call waits for that
      // answer before it goes on (it tells a silent instrument from an adapter gone).
      Result ignored;
      SendMarked({}, by, ignored);
      return r;
    }
    s.tmoMs = TimeoutMs(by);
    if (!SendWire(SyncCommands(pad, s.tmoMs) + "++read eoi\n", by, r)) return r;
    s.lastActivity = by.clock().Now();
  }
  inFlight.Done();
  present_[pad] = true;
  r.count = message.size();
  r.data = std::move(message);
  return r;
}

Result PrologixBus::SerialPoll(int pad, const Deadline& by) {
  if (!bus::ValidPad(pad)) return BadAddress(pad);
  Result settled;
  if (!Begin(settled, by)) return settled;
  const ProbeAnswer answer = PollWithMarker(pad, TimeoutMs(by), false, by);
  Result r;
  switch (answer.kind) {
    case Probe::Failed:
      r = answer.failure;
      if (r.outcome == Outcome::Timeout) {
        r.detail = "no serial-poll answer from address " + std::to_string(pad);
      }
      break;
    case Probe::Present:
      present_[pad] = true;
      r.status = answer.status;
      break;
    case Probe::Absent:
    case Probe::Unknown:
      // A listener found since the last interface clear stays found: a poll it did not
      // answer in time says nothing about whether it listens.
      r.outcome = Outcome::Timeout;
      r.detail = "no serial-poll answer from address " + std::to_string(pad);
      break;
    case Probe::Garbled:
      r.outcome = Outcome::Error;
      r.osError = EPROTO;
      r.detail = "garbled serial-poll answer from address " + std::to_string(pad);
      break;
  }
  return Noted(settled.detail, std::move(r));
}

Result PrologixBus::WaitSrq(const Deadline& by) {
  const TimePoint start = by.clock().Now();
  Result settled;
  if (!Begin(settled, by)) return settled;
  for (;;) {
    const TimePoint asked = by.clock().Now();
    Result failure;
    if (!Begin(failure, by)) return Noted(settled.detail, std::move(failure));
    InFlight inFlight(needResync_);
    if (!SendWire(SyncCommands(-1, -1) + "++srq\n", by, failure)) {
      return Noted(settled.detail, std::move(failure));
    }
    // The adapter answers at once; one that does not within resyncSeconds is taken for
    // gone (an error, not the end of the wait's time).
    std::string line;
    if (ReadLine(line, by.AtMost(Seconds(options_.resyncSeconds)), failure) != LinkStatus::Ok) {
      if (failure.outcome == Outcome::Timeout && !by.Passed()) {
        failure.outcome = Outcome::Error;
        failure.osError = ETIMEDOUT;
        failure.detail = link_->Describe() + ": the adapter does not answer \"++srq\"";
      }
      return Noted(settled.detail, std::move(failure));
    }
    inFlight.Done();
    if (line == "1") return settled;
    if (line != "0") {
      needResync_ = true;
      Result r = WithOutcome(Outcome::Error);
      r.osError = EPROTO;
      r.detail = "garbled \"++srq\" answer";
      return Noted(settled.detail, std::move(r));
    }
    const WaitEnd w = by.Sooner(asked + SrqPollInterval(asked - start)).Pause();
    if (w == WaitEnd::Interrupted || by.Passed()) {
      return Noted(settled.detail, WithOutcome(OutcomeOf(w)));
    }
  }
}

Result PrologixBus::DeviceClear(int pad, const Deadline& by) {
  if (!bus::ValidPad(pad)) return BadAddress(pad);
  Result settled;
  if (!Begin(settled, by)) return settled;
  Reassert();
  Result failure;
  if (!SendWire(SyncCommands(pad, -1) + "++clr\n", by, failure)) {
    return Noted(settled.detail, std::move(failure));
  }
  return settled;
}

Result PrologixBus::GoToLocal(int pad, const Deadline& by) {
  if (!bus::ValidPad(pad)) return BadAddress(pad);
  Result settled;
  if (!Begin(settled, by)) return settled;
  Reassert();
  Result failure;
  if (!SendWire(SyncCommands(pad, -1) + "++loc\n", by, failure)) {
    return Noted(settled.detail, std::move(failure));
  }
  return settled;
}

// --- configuration and descriptors -------------------------------------------------

bool ParsePrologixAddress(std::string_view text, bool serial, PrologixAddress& out,
                          std::string& error) {
  out = PrologixAddress{};
  std::string_view address, query;
  SplitAddressQuery(text, address, query);
  if (serial) {
    if (address.empty() || address.front() != '/') {
      error = "a serial adapter needs a device path such as /dev/ttyUSB0";
      return false;
    }
    out.host = address;
  } else {
    std::string_view port;
    if (!SplitHostPort(address, "adapter", out.host, port, error)) return false;
    if (!port.empty() && !AddressNumber("port", port, 1, 65535, out.port, error)) return false;
  }
  return ForEachOption(query, [&](std::string_view key, std::string_view value) {
    if (serial && key == "baud") {
      const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), out.baud);
      if (ec != std::errc() || p != value.data() + value.size() || !IsSerialBaudRate(out.baud)) {
        error = "baud must be one of";
        const char* sep = " ";
        for (const int rate : SerialBaudRates()) {
          error += sep + std::to_string(rate);
          sep = ", ";
        }
        error += ", not \"" + std::string(value) + "\"";
        return false;
      }
    } else if (key == "probe_ms") {
      return AddressNumber(key, value, 1, 3000, out.options.probeTimeoutMs, error);
    } else if (key == "probe") {
      if (value == "auto") {
        out.options.probe = ListenerProbe::Auto;
      } else if (value == "spoll") {
        out.options.probe = ListenerProbe::SerialPoll;
      } else if (value == "fndl") {
        out.options.probe = ListenerProbe::ListenerSearch;
      } else {
        error = "probe must be auto, spoll or fndl, not \"" + std::string(value) + "\"";
        return false;
      }
    } else if (key == "read_tmo_max") {
      return AddressNumber(key, value, 1, 32000, out.options.maxReadTimeoutMs, error);
    } else {
      error = "unknown adapter option \"" + std::string(key) + "\"";
      return false;
    }
    return true;
  });
}

namespace {

std::string CheckPrologix(std::string_view address, bool serial) {
  PrologixAddress a;
  std::string error;
  return ParsePrologixAddress(address, serial, a, error) ? std::string() : error;
}

std::unique_ptr<Bus> OpenPrologix(std::string_view address, bool serial, const Deadline& by,
                                  std::string& error) {
  PrologixAddress a;
  if (!ParsePrologixAddress(address, serial, a, error)) return nullptr;
  auto link = serial ? MakeSerialLink(a.host, a.baud) : MakeTcpLink(a.host, a.port);
  auto bus = std::make_unique<PrologixBus>(std::move(link), a.options, by.clock());
  if (!bus->Connect(by, error)) return nullptr;
  return bus;
}

}  // namespace

const Descriptor& PrologixTcpDescriptor() {
  static const Descriptor d{
      .scheme = "prologix-tcp",
      .name = "Prologix-protocol adapter over TCP",
      .open = [](std::string_view address, const BoardConfig&, const Deadline& by,
                 std::string& error) { return OpenPrologix(address, false, by, error); },
      .checkAddress = [](std::string_view address) { return CheckPrologix(address, false); },
  };
  return d;
}

const Descriptor& PrologixSerialDescriptor() {
  static const Descriptor d{
      .scheme = "prologix-serial",
      .name = "Prologix-protocol adapter on a serial port",
      .open = [](std::string_view address, const BoardConfig&, const Deadline& by,
                 std::string& error) { return OpenPrologix(address, true, by, error); },
      .checkAddress = [](std::string_view address) { return CheckPrologix(address, true); },
  };
  return d;
}

}  // namespace bus
