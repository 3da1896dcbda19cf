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
#include "bus/poll_pace.hpp"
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
// A reply's end mark comes with its last byte. One still missing this long after the
// last byte (longer than a USB-serial adapter's latency timer holds bytes back) is asked
// about: the adapter may have restarted and stopped appending it.
constexpr auto kEndMarkGap = std::chrono::milliseconds(100);
// The end of a serial poll's or a listener search's answer: two settings the same wire
// has just stated, asked back ("1" and "3"). Their answers are three bytes each where
// "++ver"'s is a line of text, which on a USB-serial adapter often spans the latency
// timer's tick and waits for the next one; and a restarted adapter answers them otherwise.
constexpr std::string_view kPollMarks = "++eoi\n++eos\n";
// A read timeout in force is kept while it is at most this much longer than what a call
// has left (the adapter then gives up a little after the call; a resync allows for it),
// or at most a quarter shorter (a slow answer then takes a second "++read").
constexpr int kKeepTimeoutAboveMs = 100;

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

// What a recovery before this call's own work left (its note, the write it sent again),
// carried into the call's result.
Result Noted(const Result& before, Result r) {
  if (!before.detail.empty())
    r.detail = r.detail.empty() ? before.detail : before.detail + "; " + r.detail;
  if (before.resent && !r.resent) r.resent = before.resent;
  return r;
}

// A decimal address 0..30 at the start of an answer ("4", or "4 96" with a secondary
// address); -1 for anything else.
int AnsweredAddress(std::string_view line) {
  int v = -1;
  return AllDigits(line.substr(0, line.find(' ')), v) && bus::ValidPad(v) ? v : -1;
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

int PrologixBus::ReadTimeoutFor(const Deadline& by) const {
  const int want = TimeoutMs(by);
  const int have = mirror_.readTmoMs;
  if (have > 0 && have <= want + kKeepTimeoutAboveMs && 4 * have >= 3 * want) return have;
  return want;
}

int PrologixBus::PollTimeoutFor(const Deadline& by) const {
  const int want = TimeoutMs(by);
  const int have = mirror_.readTmoMs;
  if (have >= std::min(options_.probeTimeoutMs, want) && have <= want + kKeepTimeoutAboveMs) {
    return have;
  }
  return want;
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
      // (An Arduino-based firmware on a port that resets it is waited out all the same:
      // what it buffered while it started may still come.)
      const bool settled = answers >= asks && !mixed &&
                           (!link_->ResetsOnOpen() || line.find("AR488") == std::string::npos);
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
  marks_ = Marks::Unknown;  // perhaps another adapter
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

void PrologixBus::CountMarker(const Deadline& by) {
  if (++markersPending_ == 1) markerSince_ = by.clock().Now();
}

bool PrologixBus::SendMarked(std::string wire, const Deadline& by, Result& failure) {
  wire += "++ver\n";
  CountMarker(by);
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
  Result settled;
  if (unconfirmed_) {
    // The read sends its command at once and finds the answer ahead of its reply; the
    // input is left as it is, since the answer may be in it already.
    if (readFollows && link_->IsOpen() && !needResync_) return true;
    if (!SettleWrite(settled, by)) {
      failure = std::move(settled);
      return false;
    }
  }
  Result quiet;
  const bool ok = BeginQuiet(quiet, by);
  failure = Noted(settled, std::move(quiet));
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
  if (s == LinkStatus::Ok) {
    // Another address: the one the adapter came back with.
    unconfirmed_->answeredPad = AnsweredAddress(line);
    what = "answered \"" + line + "\" for its address";
  } else {
    what = failure.detail;
  }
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
  ResentWrite resent{lost.data, lost.pad, lost.answeredPad, false};
  Result r;
  if (!RecoverAdapter(by, r)) {
    r.resent = resent;
    out = std::move(r);
    return false;
  }
  // Where the first sending may have gone: the address the adapter has now, before
  // anything sets it (its power-on address), unless its answer to the check said so.
  if (resent.adapterPad < 0) resent.adapterPad = AskAddress(by);
  // An answer that did not come in time may still come: it is waited out first.
  if (needResync_ && !BeginQuiet(r, by)) {
    r.resent = resent;
    out = std::move(r);
    return false;
  }
  r = SendData(lost.pad, lost.data, by, true);
  resent.sent = r.outcome == Outcome::Ok;
  if (!resent.sent) {
    r.resent = resent;
    out = std::move(r);
    return false;
  }
  out = {};
  out.detail = "adapter restarted (" + what + "); write to address " + std::to_string(lost.pad) +
               " sent again";
  out.resent = resent;
  return true;
}

bool PrologixBus::RecoverAdapter(const Deadline& by, Result& out) {
  std::string error;
  int osError = 0;
  const bool up = link_->IsOpen() ? Reidentify(by, error, osError) : Reconnect(by, error, osError);
  if (!up) {
    out = UpFailure(error, osError);
    return false;
  }
  return BeginQuiet(out, by);
}

int PrologixBus::AskAddress(const Deadline& by) {
  InFlight inFlight(needResync_);
  Result failure;
  if (!SendWire("++addr\n", by, failure)) return -1;
  std::string line;
  if (ReadLine(line, by.AtMost(Seconds(options_.resyncSeconds)), failure) != LinkStatus::Ok) {
    return -1;
  }
  inFlight.Done();
  return AnsweredAddress(line);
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

std::string PrologixBus::SyncCommands(int addr, int readTmoMs, bool stateAddress) {
  // A listener the search left listening is unaddressed before anything else goes out.
  std::string out = std::exchange(unlistenDue_, false) ? "++unl\n" : "";
  if (stateAddress) mirror_.addr = -1;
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
                                                     const Deadline& by, bool versionMark) {
  ProbeAnswer answer;
  std::string wire;
  if (listenerSearch) {
    // The search changes the read timeout, and leaves a device it found listening (see
    // unlistenDue_).
    wire = SyncCommands(-1, -1) + "++fndl " + std::to_string(pad) + "\n";
  } else {
    wire = SyncCommands(-1, tmoMs) + "++spoll " + std::to_string(pad) + "\n";
  }
  if (listenerSearch) mirror_.readTmoMs = -1;
  // The manuals do not say whether a poll or a search of another address moves the
  // adapter's own: the next command that needs it states it again.
  if (mirror_.addr != pad) mirror_.addr = -1;
  InFlight inFlight(needResync_);
  const TimePoint sent = by.clock().Now();
  // The first poll after connecting learns whether the adapter answers the settings
  // asked back: they go out with a "++ver" behind them that time.
  const bool shortMarks = marks_ == Marks::Settings && !versionMark;
  const bool learning = marks_ == Marks::Unknown && !versionMark;
  if (shortMarks) {
    // Not counted as markers: a poll that fails leaves a resync behind, whose own "++ver"
    // comes after these answers.
    if (!SendWire(wire + std::string(kPollMarks), by, answer.failure)) return answer;
  } else if (!SendMarked(learning ? wire + std::string(kPollMarks) : std::move(wire), by,
                         answer.failure)) {
    return answer;
  }
  // The answer and the marker come within the adapter's own timeout; an adapter silent
  // for resyncSeconds longer lost them (it restarted, or stopped).
  const int busyMs = listenerSearch ? 0 : std::max(tmoMs, 0);
  const Deadline wait = by.Sooner(sent + std::chrono::milliseconds(busyMs) + kLinkSlack +
                                  Seconds(options_.resyncSeconds));
  std::vector<std::string> lines;
  for (;;) {
    std::string line;
    if (ReadLine(line, wait, answer.failure) != LinkStatus::Ok) {
      if (answer.failure.outcome == Outcome::Timeout && !by.Passed()) {
        answer.kind = Probe::Lost;
        answer.failure.outcome = Outcome::Error;
        answer.failure.osError = ETIMEDOUT;
        answer.failure.detail = link_->Describe() + ": the adapter does not answer \"" +
                                (shortMarks ? "++eoi\" and \"++eos" : "++ver") + "\" after \"" +
                                (listenerSearch ? "++fndl " : "++spoll ") + std::to_string(pad) +
                                "\"";
      }
      return answer;
    }
    // A poll answers one line: anything more is garbage, and a flood of it must not pile up.
    if (lines.size() > 4) lines.erase(lines.begin());
    if (shortMarks) {
      lines.push_back(std::move(line));
      const std::size_t n = lines.size();
      // The pair can only be the marks: a poll's or a search's answer comes before them
      // (garbage without a line end may stand in front of the first, as an answer).
      if (n >= 2 && lines[n - 1] == "3" && EndsWith(lines[n - 2], "1")) {
        std::string before = lines[n - 2].substr(0, lines[n - 2].size() - 1);
        lines.resize(n - 2);
        if (!before.empty()) lines.push_back(std::move(before));
        break;
      }
      continue;
    }
    if (IsMarker(line)) {
      const std::string_view prefix =
          std::string_view(line).substr(0, line.size() - version_.size());
      if (!prefix.empty()) lines.emplace_back(prefix);
      break;
    }
    lines.push_back(std::move(line));
  }
  inFlight.Done();
  if (learning) {
    const std::size_t n = lines.size();
    if (n >= 2 && lines[n - 1] == "3" && EndsWith(lines[n - 2], "1")) {
      std::string before = lines[n - 2].substr(0, lines[n - 2].size() - 1);
      lines.resize(n - 2);
      if (!before.empty()) lines.push_back(std::move(before));
      marks_ = Marks::Settings;
    } else {
      marks_ = Marks::Version;
      // Whatever it answered them with is mixed with the poll's answer: asked again.
      if (n > 1) return PollWithMarker(pad, tmoMs, listenerSearch, by, true);
    }
  }
  if (lines.empty() && !listenerSearch &&
      by.clock().Now() - sent > 2 * std::chrono::milliseconds(busyMs) + kLinkSlack) {
    // Nobody answered, and the adapter took far longer than the read timeout it was given:
    // it has another (it restarted). Its settings are stated afresh with the next command.
    mirror_ = {};
  }
  if (lines.empty()) {
    // A search answers even when nobody is there (an empty line); no line at all means
    // the firmware does not know the command.
    answer.kind = listenerSearch ? Probe::Unknown : Probe::Absent;
  } else if (listenerSearch) {
    switch (ParseListenerList(lines.front(), pad)) {
      case ListenerList::Listed:
        answer.kind = Probe::Present;
        unlistenDue_ = true;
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

PrologixBus::ProbeAnswer PrologixBus::ProbeListener(int pad, const Deadline& by, bool versionMark) {
  ProbeAnswer probe = PollWithMarker(pad, options_.probeTimeoutMs, fndl_, by, versionMark);
  if (probe.kind == Probe::Unknown) {
    fndl_ = false;  // from now on the serial poll
    probe = PollWithMarker(pad, options_.probeTimeoutMs, false, by, versionMark);
  }
  return probe;
}

Result PrologixBus::InterfaceClear(const Deadline& by) {
  Result settled;
  if (!Begin(settled, by)) return settled;
  present_.fill(false);
  // The marks behind it (as behind a poll) prove the adapter took the command.
  InFlight inFlight(needResync_);
  Result failure;
  const std::string wire = SyncCommands(-1, -1) + "++ifc\n";
  // Before the first poll it learns, as that does, whether the adapter answers them.
  const bool marks = marks_ == Marks::Settings;
  const bool learning = marks_ == Marks::Unknown;
  const bool sent = marks
                        ? SendWire(wire + std::string(kPollMarks), by, failure)
                        : SendMarked(learning ? wire + std::string(kPollMarks) : wire, by, failure);
  if (!sent) return Noted(settled, std::move(failure));
  std::string before, previous;
  for (;;) {
    std::string line;
    if (ReadLine(line, by, failure) != LinkStatus::Ok) return Noted(settled, std::move(failure));
    if (marks ? previous == "1" && line == "3" : IsMarker(line)) {
      if (learning) {
        marks_ =
            before == "1" && previous == "3" && line == version_ ? Marks::Settings : Marks::Version;
      }
      inFlight.Done();
      return settled;
    }
    before = std::exchange(previous, std::move(line));
  }
}

Result PrologixBus::Write(int pad, std::string_view data, const Deadline& by) {
  if (!bus::ValidPad(pad)) return BadAddress(pad);
  Result settled;
  if (!Begin(settled, by)) return settled;
  return Noted(settled, SendData(pad, data, by, false));
}

Result PrologixBus::SendData(int pad, std::string_view data, const Deadline& by, bool confirmNow) {
  if (!present_[pad]) {
    // The probe's own short limit is the adapter's timeout; its answer is waited for
    // within the call's deadline.
    ProbeAnswer probe = ProbeListener(pad, by);
    if (probe.kind == Probe::Lost) {
      // No answer where one always comes: the adapter is identified afresh (or the link
      // opened again) and asked once more, its answer marked by "++ver".
      Result up;
      if (!RecoverAdapter(by, up)) return up;
      probe = ProbeListener(pad, by, true);
    }
    if (probe.kind == Probe::Failed || probe.kind == Probe::Lost) return probe.failure;
    if (probe.kind != Probe::Present) {
      Result r = WithOutcome(Outcome::NoListener);
      r.detail = "no listener at address " + std::to_string(pad);
      return r;
    }
    present_[pad] = true;
  }
  // The address goes with every write, whatever the mirror says: no data ever goes to an
  // address the adapter may have forgotten since it was stated. The address asked for
  // behind the data proves the adapter passed the data on to that address and did not
  // restart meanwhile (a restart loses what it was sent).
  InFlight inFlight(needResync_);
  Result failure;
  const std::string wire = SyncCommands(pad, -1, true) + PrologixEscape(data) + "\n++addr\n";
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
    Streaming s = *std::exchange(streaming_, std::nullopt);
    s.checked = false;
    return Collect(pad, maxBytes, by, s);
  }
  Result settled;
  if (!Begin(settled, by, true)) return settled;
  std::string lostWrite;
  Result r = ReadMessage(pad, maxBytes, by, lostWrite);
  if (lostWrite.empty()) return Noted(settled, std::move(r));
  // The write before this read went with a restart: it is sent again, and the read made
  // afresh, in what is left of this call's time.
  Result recovered;
  if (!RecoverWrite(lostWrite, by, recovered)) return recovered;
  Result again;
  if (!Begin(again, by)) return Noted(recovered, std::move(again));
  std::string none;
  return Noted(recovered, ReadMessage(pad, maxBytes, by, none));
}

Result PrologixBus::ReadMessage(int pad, std::size_t maxBytes, const Deadline& by,
                                std::string& lostWrite) {
  Result r;
  const int tmoMs = ReadTimeoutFor(by);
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

Result PrologixBus::Collect(int pad, std::size_t maxBytes, const Deadline& by, Streaming s,
                            std::string message) {
  Result r;
  InFlight inFlight(needResync_);
  // message: never more than maxBytes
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
    const TimePoint adapterIdle =
        s.stopped ? s.lastActivity
                  : s.lastActivity + std::chrono::milliseconds(s.tmoMs) + kLinkSlack;
    // A reply that has stopped without its end mark is asked about once per call.
    const bool askDue = !s.checked && !s.confirming && !message.empty();
    const TimePoint until =
        askDue ? std::min(adapterIdle, s.lastActivity + kEndMarkGap) : adapterIdle;
    const LinkResult lr = link_->Receive(rx_, by.Sooner(until));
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
      // The adapter's own timeout never exceeds ours by much, so it gives up the read
      // about now: the "++ver" sent now is answered once it has, and the next call waits
      // for that answer before it goes on (it tells a silent instrument from an adapter
      // gone).
      Result ignored;
      SendMarked({}, by, ignored);
      return r;
    }
    if (s.confirming) {
      // Nothing more of a reply read by a restarted adapter: it was whole.
      r.end = true;
      break;
    }
    if (askDue && by.clock().Now() < adapterIdle) {
      s.checked = true;
      Result failure;
      switch (CheckEndMark(pad, maxBytes, by, message, failure)) {
        case EndMark::Ended:
          r.end = true;
          break;
        case EndMark::GoesOn:
          // The adapter has stopped: what it sent is taken first, then a new "++read"
          // goes on with the message.
          s.stopped = true;
          if (!rx_.empty()) continue;
          break;
        case EndMark::Restarted:
          // Read from this address by the restarted adapter (it said so): what may still
          // come of it is read with a short limit, and the reply then ends.
          s.confirming = true;
          s.tmoMs = options_.probeTimeoutMs;
          if (!SendWire(SyncCommands(pad, s.tmoMs) + "++read eoi\n", by, r)) return r;
          s.lastActivity = by.clock().Now();
          continue;
        case EndMark::Failed:
          // What was taken goes with a timeout; a reply not taken was dropped.
          failure.data = std::move(message);
          failure.count = failure.data.size();
          return failure;
      }
      if (r.end) break;
    }
    s.tmoMs = ReadTimeoutFor(by);
    if (!SendWire(SyncCommands(pad, s.tmoMs) + "++read eoi\n", by, r)) return r;
    s.lastActivity = by.clock().Now();
    s.stopped = false;
  }
  inFlight.Done();
  present_[pad] = true;
  r.count = message.size();
  r.data = std::move(message);
  return r;
}

PrologixBus::EndMark PrologixBus::CheckEndMark(int pad, std::size_t maxBytes, const Deadline& by,
                                               std::string& message, Result& failure) {
  // "++ver" first marks where the reply's bytes end (a command also stops a read still
  // in progress); then the end mark's settings and the address, and "++ver" again.
  InFlight inFlight(needResync_);
  const TimePoint sent = by.clock().Now();
  CountMarker(by);
  if (!SendMarked("++ver\n++eot_enable\n++eot_char\n++addr\n", by, failure)) return EndMark::Failed;
  // The adapter may finish a read in progress first (up to its timeout).
  const int busyMs = std::max(mirror_.readTmoMs, 0);
  const Deadline wait = by.Sooner(sent + std::chrono::milliseconds(busyMs) + kLinkSlack +
                                  Seconds(options_.resyncSeconds));
  auto gone = [&] {
    if (failure.outcome == Outcome::Timeout && !by.Passed()) {
      failure.outcome = Outcome::Error;
      failure.osError = ETIMEDOUT;
      failure.detail = link_->Describe() + ": the adapter does not answer \"++ver\"";
    } else if (failure.outcome == Outcome::Timeout) {
      failure.detail = "read timeout at address " + std::to_string(pad);
    }
    return EndMark::Failed;
  };
  // The reply's last bytes, up to the first marker's answer: what the count has room for
  // and one receive more, as a read keeps; beyond that a reply that went on is thrown
  // away as it comes.
  const std::size_t room = maxBytes - message.size();
  std::string tail;
  for (;;) {
    const auto at = rx_.find(version_);
    if (at != std::string::npos) {
      const auto nl = rx_.find('\n', at);
      if (nl != std::string::npos) {
        tail.append(rx_, 0, at);
        rx_.erase(0, nl + 1);
        if (markersPending_ > 0) --markersPending_;
        break;
      }
    }
    // Bytes that cannot hold the start of the marker's answer are the reply's.
    if (rx_.size() > version_.size() + 2) {
      const std::size_t keep = version_.size() + 2;
      tail.append(rx_, 0, rx_.size() - keep);
      rx_.erase(0, rx_.size() - keep);
    }
    if (tail.size() > room + kReceiveChunk) tail.resize(room + kReceiveChunk);
    const LinkResult lr = link_->Receive(rx_, wait);
    if (lr.status != LinkStatus::Ok) {
      failure = LinkFailure(lr, "end mark");
      return gone();
    }
  }
  std::string answers[3];
  for (std::string& a : answers) {
    if (ReadLine(a, wait, failure) != LinkStatus::Ok) return gone();
  }
  for (;;) {
    std::string line;
    if (ReadLine(line, wait, failure) != LinkStatus::Ok) return gone();
    if (IsMarker(line)) break;
  }
  inFlight.Done();
  const auto eot = tail.find(options_.eotChar);
  const bool kept = answers[0] == "1" &&
                    answers[1] == std::to_string(static_cast<unsigned char>(options_.eotChar));
  if (kept) {
    mirror_.addr = AnsweredAddress(answers[2]);
    if (eot != std::string::npos && eot <= room) {
      message.append(tail, 0, eot);
      return EndMark::Ended;
    }
    // The message goes on. What came beyond the count waits for the next read, as
    // after a count filled up; the adapter has stopped sending.
    message.append(tail, 0, room);
    if (tail.size() > room) {
      rx_.insert(0, tail, room, eot == std::string::npos ? std::string::npos : eot + 1 - room);
    }
    return EndMark::GoesOn;
  }
  // The adapter no longer has the end mark's settings: it restarted, and everything it
  // was told is gone. It read from this address if it still has it (set by the write
  // before, after the restart, or as its power-on address); from any other, the reply
  // is another instrument's, or the beginning of this one's: not taken.
  mirror_ = {};
  const int at = AnsweredAddress(answers[2]);
  if (at == pad) return EndMark::Restarted;
  message.clear();
  // What this address may still hold of its reply is read and thrown away, so the next
  // query does not get it.
  const int tmoMs = options_.probeTimeoutMs;
  if (SendWire(SyncCommands(pad, tmoMs) + "++read eoi\n", by, failure)) {
    Streaming s{pad, tmoMs, by.clock().Now()};
    s.confirming = true;
    Result rest = Collect(pad, maxBytes, by, s);
    if (rest.outcome == Outcome::Interrupted) {
      failure = std::move(rest);
      return EndMark::Failed;
    }
  }
  failure = WithOutcome(Outcome::Error);
  failure.osError = EPROTO;
  failure.detail = "the adapter restarted during the read (its address came back as " +
                   (at >= 0 ? std::to_string(at) : std::string("unknown")) +
                   "): the reply may be another instrument's and was not taken";
  return EndMark::Failed;
}

Result PrologixBus::SerialPoll(int pad, const Deadline& by) {
  if (!bus::ValidPad(pad)) return BadAddress(pad);
  Result settled;
  if (!Begin(settled, by)) return settled;
  const int tmoMs = PollTimeoutFor(by);
  ProbeAnswer answer = PollWithMarker(pad, tmoMs, false, by);
  if (answer.kind == Probe::Absent && tmoMs < TimeoutMs(by) && !by.Passed()) {
    // Not answered within the shorter read timeout in force: once more with the call's.
    answer = PollWithMarker(pad, TimeoutMs(by), false, by);
  }
  Result r;
  switch (answer.kind) {
    case Probe::Failed:
    case Probe::Lost:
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
      // Garbage may be a restarted adapter's: its settings are stated afresh.
      needResync_ = true;
      r.outcome = Outcome::Error;
      r.osError = EPROTO;
      r.detail = "garbled serial-poll answer from address " + std::to_string(pad);
      break;
  }
  return Noted(settled, std::move(r));
}

Result PrologixBus::WaitSrq(const Deadline& by) {
  // The protocol has no SRQ notification: the wait asks "++srq" at the paced rule's
  // rate (bus/poll_pace.hpp), and an ask sent before the deadline is answered.
  const TimePoint start = by.clock().Now();
  Result settled;
  if (!Begin(settled, by)) return settled;
  for (;;) {
    const TimePoint asked = by.clock().Now();
    Result failure;
    if (!Begin(failure, by)) return Noted(settled, std::move(failure));
    InFlight inFlight(needResync_);
    if (!SendWire(SyncCommands(-1, -1) + "++srq\n", by, failure)) {
      return Noted(settled, std::move(failure));
    }
    // The adapter answers at once; one that does not within resyncSeconds is taken for
    // gone (an error, not the end of the wait's time).
    const Deadline answerBy = PollExchangeBy(by).AtMost(Seconds(options_.resyncSeconds));
    std::string line;
    if (ReadLine(line, answerBy, failure) != LinkStatus::Ok) {
      if (failure.outcome == Outcome::Timeout && !by.Passed()) {
        failure.outcome = Outcome::Error;
        failure.osError = ETIMEDOUT;
        failure.detail = link_->Describe() + ": the adapter does not answer \"++srq\"";
      }
      return Noted(settled, std::move(failure));
    }
    inFlight.Done();
    if (line != "0" && line != "1") {
      needResync_ = true;
      Result r = WithOutcome(Outcome::Error);
      r.osError = EPROTO;
      r.detail = "garbled \"++srq\" answer";
      return Noted(settled, std::move(r));
    }
    // A request that came with an answer after the deadline is still there for the
    // next wait or poll: this wait has ended.
    if (by.Passed()) return Noted(settled, WithOutcome(Outcome::Timeout));
    if (line == "1") return settled;
    const WaitEnd w = by.Sooner(asked + PollPause(asked - start)).Pause();
    if (w == WaitEnd::Interrupted || by.Passed()) {
      return Noted(settled, WithOutcome(OutcomeOf(w)));
    }
  }
}

Result PrologixBus::AddressedCommand(int pad, std::string_view command, const Deadline& by) {
  if (!bus::ValidPad(pad)) return BadAddress(pad);
  Result settled;
  if (!Begin(settled, by)) return settled;
  // Addressed like a write, for the same reason.
  Result failure;
  if (!SendWire(SyncCommands(pad, -1, true) + std::string(command), by, failure)) {
    return Noted(settled, std::move(failure));
  }
  return settled;
}

Result PrologixBus::DeviceClear(int pad, const Deadline& by) {
  return AddressedCommand(pad, "++clr\n", by);
}

Result PrologixBus::GoToLocal(int pad, const Deadline& by) {
  return AddressedCommand(pad, "++loc\n", by);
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
