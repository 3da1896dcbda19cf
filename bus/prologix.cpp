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

// The protocol has no SRQ notification, so a wait asks "++srq" again and again: often
// at first, where a request is most likely (an instrument finishing the command just
// sent), then more slowly, since every ask keeps the adapter's microcontroller busy.
// Never more than one ask per millisecond.
Clock::duration SrqPollInterval(Clock::duration waited) {
  using std::chrono::milliseconds;
  if (waited < milliseconds(100)) return milliseconds(1);
  if (waited < milliseconds(1000)) return milliseconds(5);
  if (waited < milliseconds(10000)) return milliseconds(20);
  return milliseconds(50);
}

Clock::time_point After(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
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

PrologixBus::PrologixBus(std::unique_ptr<Link> link, PrologixOptions options)
    : link_(std::move(link)), options_(options) {}

PrologixBus::~PrologixBus() {
  // Going back to local is the driver's, traced, before the bus closes: nothing more is
  // sent from here.
  if (!link_ || !link_->IsOpen() || needResync_) return;
  try {
    Result ignored;
    // The last write returned as sent: it is seen through before the link closes.
    if (unconfirmed_) SettleWrite(ignored, After(options_.resyncSeconds));
  } catch (...) {
    // An interrupt while closing must not escape a destructor.
  }
}

void PrologixBus::Log(char direction, std::string_view bytes) {
  // The trace shows what went out on the link; what came back is the call's data.
  if (direction == '>') wireLog_ += bytes;
}

std::string PrologixBus::TakeWireLog() {
  return std::exchange(wireLog_, {});
}

int PrologixBus::TimeoutMs(double seconds) const {
  if (seconds <= 0) return options_.maxReadTimeoutMs;
  const double ms = std::ceil(seconds * 1000.0);
  return static_cast<int>(std::clamp(ms, 1.0, static_cast<double>(options_.maxReadTimeoutMs)));
}

Result PrologixBus::LinkFailure(LinkResult r, std::string_view what) {
  Result out;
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

bool PrologixBus::SendWire(std::string_view bytes, Clock::time_point deadline, Result& failure) {
  Log('>', bytes);
  const LinkResult r = link_->Send(bytes, deadline);
  if (r.status == LinkStatus::Ok) return true;
  failure = LinkFailure(r, "send");
  return false;
}

LinkStatus PrologixBus::ReadLine(std::string& line, Clock::time_point deadline, Result& failure) {
  for (;;) {
    const auto nl = rx_.find('\n');
    if (nl != std::string::npos) {
      line.assign(rx_, 0, nl);
      rx_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return LinkStatus::Ok;
    }
    const std::size_t before = rx_.size();
    const LinkResult r = link_->Receive(rx_, deadline);
    if (r.status != LinkStatus::Ok) {
      failure = LinkFailure(r, "reply");
      return r.status;
    }
    Log('<', std::string_view(rx_).substr(before));
  }
}

bool PrologixBus::Identify(std::string& error, int& osError) {
  // Arduino-based adapters restart when the serial port opens and ignore input for
  // about a second; ask until the same version line comes back twice.
  const auto limit = After(options_.connectSeconds);
  std::string previous, first;
  int asks = 0, answers = 0;
  bool mixed = false;  // lines other than the version came: more may be on their way
  rx_.clear();
  while (Clock::now() < limit) {
    Result failure;
    if (!SendWire("++ver\n", limit, failure)) {
      error = failure.detail;
      osError = failure.osError;
      return false;
    }
    ++asks;
    std::string line;
    const auto wait = std::min(limit, Clock::now() + std::chrono::milliseconds(400));
    const LinkStatus s = ReadLine(line, wait, failure);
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
        while (!settled && Clock::now() < limit &&
               link_->Receive(late, std::min(limit, Clock::now() + std::chrono::milliseconds(100)))
                       .status == LinkStatus::Ok) {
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
  pending_.clear();
  pendingPad_ = -1;
  rx_.clear();
}

bool PrologixBus::Reidentify(std::string& error, int& osError) {
  Forget();
  return Identify(error, osError);
}

bool PrologixBus::Reconnect(std::string& error, int& osError) {
  Forget();
  if (!link_->Open(After(options_.connectSeconds), error, osError)) return false;
  return Identify(error, osError);
}

bool PrologixBus::Connect(std::string& error) {
  int osError = 0;
  return Reconnect(error, osError);
}

bool PrologixBus::IsMarker(std::string_view line) {
  if (!EndsWith(line, version_)) return false;
  if (markersPending_ > 0) --markersPending_;
  return true;
}

bool PrologixBus::SendMarked(std::string wire, Clock::time_point deadline, Result& failure) {
  wire += "++ver\n";
  ++markersPending_;
  if (markersPending_ == 1) markerSince_ = Clock::now();
  return SendWire(wire, deadline, failure);
}

bool PrologixBus::Resync(Result& failure, Clock::time_point callerDeadline) {
  rx_.clear();
  // Every "++ver" still unanswered is waited for; a new one when none is, so the
  // adapter is known to have worked through everything sent before it.
  if (markersPending_ == 0 && !SendMarked({}, After(options_.resyncSeconds), failure)) {
    return false;
  }
  // The adapter may still be inside a read: it answers once its timeout has run. That
  // long, and no longer, an unanswered adapter is waited for across calls.
  const double busy = std::max(mirror_.readTmoMs, 0) / 1000.0;
  const auto giveUp =
      markerSince_ + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(options_.resyncSeconds + busy));
  const auto deadline =
      std::min(giveUp, std::max(callerDeadline, Clock::now() + std::chrono::milliseconds(50)));
  while (markersPending_ > 0) {
    std::string line;
    if (ReadLine(line, deadline, failure) != LinkStatus::Ok) {
      if (failure.outcome == Outcome::Timeout && Clock::now() >= giveUp) {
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

bool PrologixBus::Settle(Clock::time_point deadline) {
  Result ignored;
  if (!SendMarked({}, deadline, ignored)) return false;
  while (markersPending_ > 0) {
    std::string line;
    if (ReadLine(line, deadline, ignored) != LinkStatus::Ok) return false;
    IsMarker(line);
  }
  needResync_ = false;
  return true;
}

bool PrologixBus::Begin(Result& failure, Clock::time_point callerDeadline, bool readFollows) {
  std::string note;
  if (unconfirmed_) {
    // The read sends its command at once and finds the answer ahead of its reply; the
    // input is left as it is, since the answer may be in it already.
    if (readFollows && link_->IsOpen() && !needResync_) return true;
    if (!SettleWrite(failure, callerDeadline)) return false;
    note = std::exchange(failure.detail, {});
  }
  const bool ok = BeginQuiet(failure, callerDeadline);
  failure = Noted(note, std::move(failure));
  return ok;
}

Clock::time_point PrologixBus::ConfirmBy(Clock::time_point deadline) const {
  const auto now = Clock::now();
  const auto most =
      std::min<Clock::duration>((std::max(deadline, now) - now) / 2,
                                std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options_.resyncSeconds)));
  return now + most;
}

bool PrologixBus::TakeConfirmation(Clock::time_point by, std::string& what, Result& failure) {
  std::string line;
  const LinkStatus s = ReadLine(line, by, failure);
  if (s == LinkStatus::Ok && ConfirmsAddress(line, unconfirmed_->pad)) {
    unconfirmed_.reset();
    return true;
  }
  what = s == LinkStatus::Ok ? "answered \"" + line + "\" for its address" : failure.detail;
  return false;
}

bool PrologixBus::SettleWrite(Result& out, Clock::time_point deadline) {
  std::string what = "the link was closed";
  Result failure;
  if (link_->IsOpen() && TakeConfirmation(ConfirmBy(deadline), what, failure)) return true;
  return RecoverWrite(what, deadline, out);
}

bool PrologixBus::RecoverWrite(const std::string& what, Clock::time_point deadline, Result& out) {
  const Unconfirmed lost = std::move(*unconfirmed_);
  unconfirmed_.reset();
  // Taken for a restart: what the adapter was told is forgotten, as after a reconnect.
  std::string error;
  int osError = 0;
  const bool up = link_->IsOpen() ? Reidentify(error, osError) : Reconnect(error, osError);
  if (!up) {
    out = WithOutcome(Outcome::Error);
    out.osError = osError ? osError : EIO;
    out.detail = error;
    return false;
  }
  // The write belongs to an earlier call; it gets time of its own.
  const auto by = std::max(deadline, After(options_.resyncSeconds));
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

bool PrologixBus::BeginQuiet(Result& failure, Clock::time_point callerDeadline) {
  bool reconnected = false;
  auto reconnect = [&]() {
    std::string error;
    int osError = 0;
    reconnected = true;
    if (Reconnect(error, osError)) return true;
    failure = WithOutcome(Outcome::Error);
    failure.osError = osError ? osError : EIO;
    failure.detail = error;
    return false;
  };
  if (!link_->IsOpen() && !reconnect()) return false;
  std::string stale = std::exchange(rx_, {});
  const LinkResult d = link_->Discard(&stale);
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
  if (needResync_ && !Resync(failure, callerDeadline)) return false;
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

PrologixBus::ProbeAnswer PrologixBus::PollWithMarker(int pad, int tmoMs, bool listenerSearch) {
  ProbeAnswer answer;
  std::string wire = SyncCommands(pad, tmoMs);
  if (listenerSearch) {
    // The search leaves the found device listening and changes the read timeout.
    wire += "++fndl " + std::to_string(pad) + "\n++unl\n";
    mirror_.readTmoMs = -1;
  } else {
    wire += "++spoll " + std::to_string(pad) + "\n";
  }
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(tmoMs) + std::chrono::milliseconds(1000);
  InFlight inFlight(needResync_);
  if (!SendMarked(std::move(wire), deadline, answer.failure)) return answer;
  std::vector<std::string> lines;
  for (;;) {
    std::string line;
    if (ReadLine(line, deadline, answer.failure) != LinkStatus::Ok) return answer;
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

Result PrologixBus::InterfaceClear() {
  Result settled;
  if (!Begin(settled)) return settled;
  present_.fill(false);
  pending_.clear();
  pendingPad_ = -1;
  const auto deadline = After(options_.resyncSeconds);
  // The "++ver" behind it proves the adapter took the command.
  InFlight inFlight(needResync_);
  Result failure;
  if (!SendMarked(SyncCommands(-1, -1) + "++ifc\n", deadline, failure)) {
    return Noted(settled.detail, std::move(failure));
  }
  for (;;) {
    std::string line;
    if (ReadLine(line, deadline, failure) != LinkStatus::Ok) {
      return Noted(settled.detail, std::move(failure));
    }
    if (IsMarker(line)) {
      inFlight.Done();
      return settled;
    }
  }
}

Result PrologixBus::Write(int pad, std::string_view data, double timeoutSeconds) {
  if (!bus::ValidPad(pad)) return BadAddress(pad);
  const auto deadline = timeoutSeconds > 0 ? After(timeoutSeconds) : After(10.0);
  Result settled;
  if (!Begin(settled, deadline)) return settled;
  return Noted(settled.detail, SendData(pad, data, deadline, false));
}

Result PrologixBus::SendData(int pad, std::string_view data, Clock::time_point deadline,
                             bool confirmNow) {
  Reassert();
  pending_.clear();
  pendingPad_ = -1;
  if (!present_[pad]) {
    ProbeAnswer probe = PollWithMarker(pad, options_.probeTimeoutMs, fndl_);
    if (probe.kind == Probe::Unknown) {
      fndl_ = false;  // from now on the serial poll
      probe = PollWithMarker(pad, options_.probeTimeoutMs, false);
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
  if (!SendWire(wire, deadline, failure)) return failure;
  Result r;
  r.count = data.size();
  unconfirmed_ = Unconfirmed{pad, std::string(data)};
  std::string what;
  if (!confirmNow || TakeConfirmation(deadline, what, failure)) {
    inFlight.Done();
    return r;
  }
  unconfirmed_.reset();
  const bool answered = failure.outcome == Outcome::Ok;  // but with another address
  r = WithOutcome(answered ? Outcome::Error : failure.outcome);
  r.osError = answered ? EPROTO : failure.osError;
  r.detail = "the write to address " + std::to_string(pad) +
             " was not confirmed after the adapter restarted (" + what + ")";
  return r;
}

Result PrologixBus::Read(int pad, std::size_t maxBytes, double timeoutSeconds) {
  if (!bus::ValidPad(pad)) return BadAddress(pad);
  Result r;
  if (pendingPad_ == pad && !pending_.empty()) {
    // The rest of a message that did not fit the previous buffer.
    const std::size_t n = std::min(maxBytes, pending_.size());
    r.data = pending_.substr(0, n);
    pending_.erase(0, n);
    r.count = n;
    r.end = pending_.empty();
    if (r.end) pendingPad_ = -1;
    return r;
  }
  pending_.clear();
  pendingPad_ = -1;
  const bool limited = timeoutSeconds > 0;
  auto callDeadline = [&] { return limited ? After(timeoutSeconds) : Clock::time_point::max(); };
  auto deadline = callDeadline();
  Result settled;
  if (!Begin(settled, deadline, true)) return settled;
  std::string lostWrite;
  r = ReadMessage(pad, maxBytes, deadline, limited, lostWrite);
  if (lostWrite.empty()) return Noted(settled.detail, std::move(r));
  // The write before this read went with a restart: it is sent again, and the read made
  // afresh with the whole of its time (the recovery is the earlier call's).
  Result recovered;
  if (!RecoverWrite(lostWrite, deadline, recovered)) return recovered;
  deadline = callDeadline();
  Result again;
  if (!Begin(again, deadline)) return Noted(recovered.detail, std::move(again));
  std::string none;
  return Noted(recovered.detail, ReadMessage(pad, maxBytes, deadline, limited, none));
}

Result PrologixBus::ReadMessage(int pad, std::size_t maxBytes, Clock::time_point deadline,
                                bool limited, std::string& lostWrite) {
  Result r;
  Reassert();

  auto remainingMs = [&]() {
    if (!limited) return options_.maxReadTimeoutMs;
    const auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
    return TimeoutMs(std::max(left, 0.001));
  };
  int tmoMs = remainingMs();
  InFlight inFlight(needResync_);
  if (!SendWire(SyncCommands(pad, tmoMs) + "++read eoi\n", deadline, r)) {
    if (unconfirmed_) lostWrite = r.detail;
    return r;
  }
  // The adapter answers the write's "++addr" before it starts the read.
  if (unconfirmed_ && !TakeConfirmation(ConfirmBy(deadline), lostWrite, r)) return r;
  auto lastActivity = Clock::now();
  std::string message;
  for (;;) {
    const auto eot = rx_.find(options_.eotChar);
    if (eot != std::string::npos) {
      message.append(rx_, 0, eot);
      // Anything behind the end mark was not asked for.
      rx_.clear();
      break;
    }
    message += rx_;
    rx_.clear();
    // The adapter gives up after tmoMs without a character; past that it is idle and a
    // new "++read" continues the message.
    const auto adapterIdle = lastActivity + std::chrono::milliseconds(tmoMs) + kLinkSlack;
    const auto wait = std::min(deadline, adapterIdle);
    std::string chunk;
    const LinkResult lr = link_->Receive(chunk, wait);
    if (lr.status == LinkStatus::Ok) {
      Log('<', chunk);
      rx_ += chunk;
      lastActivity = Clock::now();
      continue;
    }
    if (lr.status != LinkStatus::Timeout) {
      Result f = LinkFailure(lr, "read");
      f.data = message.substr(0, std::min(maxBytes, message.size()));
      f.count = f.data.size();
      present_[pad] = false;
      return f;
    }
    if (Clock::now() >= deadline) {
      // The instrument was there and still is: a slow answer is no reason to probe it
      // again (the serial poll of the probe would take its service request).
      r.outcome = Outcome::Timeout;
      r.data = message.substr(0, std::min(maxBytes, message.size()));
      r.count = r.data.size();
      r.detail = "read timeout at address " + std::to_string(pad);
      // The adapter's own timeout never exceeds ours, so it has given up the read by
      // now: a "++ver" tells a silent instrument from an adapter that is gone, and puts
      // the link back in step (else the next transaction resynchronises first).
      if (Settle(After(std::chrono::duration<double>(kLinkSlack).count() + 0.1))) {
        inFlight.Done();
      } else {
        r.detail += "; the adapter does not answer \"++ver\"";
      }
      return r;
    }
    tmoMs = remainingMs();
    if (!SendWire(SyncCommands(pad, tmoMs) + "++read eoi\n", deadline, r)) return r;
    lastActivity = Clock::now();
  }
  inFlight.Done();
  present_[pad] = true;
  const std::size_t n = std::min(maxBytes, message.size());
  r.data = message.substr(0, n);
  r.count = n;
  if (n < message.size()) {
    pending_ = message.substr(n);
    pendingPad_ = pad;
    r.end = false;
  } else {
    r.end = true;
  }
  return r;
}

Result PrologixBus::SerialPoll(int pad, double timeoutSeconds) {
  if (!bus::ValidPad(pad)) return BadAddress(pad);
  Result settled;
  if (!Begin(settled, timeoutSeconds > 0 ? After(timeoutSeconds) : After(10.0))) return settled;
  const ProbeAnswer answer = PollWithMarker(pad, TimeoutMs(timeoutSeconds), false);
  Result r;
  switch (answer.kind) {
    case Probe::Failed:
      r = answer.failure;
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

Result PrologixBus::WaitSrq(double timeoutSeconds) {
  const bool limited = timeoutSeconds > 0;
  const auto start = Clock::now();
  const auto deadline = limited ? After(timeoutSeconds) : Clock::time_point::max();
  Result settled;
  if (!Begin(settled, deadline)) return settled;
  for (;;) {
    const auto asked = Clock::now();
    Result failure;
    if (!Begin(failure, deadline)) return Noted(settled.detail, std::move(failure));
    const auto replyBy = std::min(deadline, After(options_.resyncSeconds));
    InFlight inFlight(needResync_);
    if (!SendWire(SyncCommands(-1, -1) + "++srq\n", replyBy, failure)) {
      return Noted(settled.detail, std::move(failure));
    }
    std::string line;
    if (ReadLine(line, After(options_.resyncSeconds), failure) != LinkStatus::Ok) {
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
    if (Clock::now() >= deadline) return Noted(settled.detail, WithOutcome(Outcome::Timeout));
    PauseUntil(std::min(deadline, asked + SrqPollInterval(asked - start)));
  }
}

Result PrologixBus::DeviceClear(int pad) {
  if (!bus::ValidPad(pad)) return BadAddress(pad);
  Result settled;
  if (!Begin(settled)) return settled;
  Reassert();
  pending_.clear();
  pendingPad_ = -1;
  Result failure;
  if (!SendWire(SyncCommands(pad, -1) + "++clr\n", After(options_.resyncSeconds), failure)) {
    return Noted(settled.detail, std::move(failure));
  }
  return settled;
}

Result PrologixBus::GoToLocal(int pad) {
  if (!bus::ValidPad(pad)) return BadAddress(pad);
  Result settled;
  if (!Begin(settled)) return settled;
  Reassert();
  Result failure;
  if (!SendWire(SyncCommands(pad, -1) + "++loc\n", After(options_.resyncSeconds), failure)) {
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

std::unique_ptr<Bus> OpenPrologix(std::string_view address, bool serial, std::string& error) {
  PrologixAddress a;
  if (!ParsePrologixAddress(address, serial, a, error)) return nullptr;
  auto link = serial ? MakeSerialLink(a.host, a.baud) : MakeTcpLink(a.host, a.port);
  auto bus = std::make_unique<PrologixBus>(std::move(link), a.options);
  if (!bus->Connect(error)) return nullptr;
  return bus;
}

}  // namespace

const Descriptor& PrologixTcpDescriptor() {
  static const Descriptor d{
      .scheme = "prologix-tcp",
      .name = "Prologix-protocol adapter over TCP",
      .open = [](std::string_view address, const BoardConfig&,
                 std::string& error) { return OpenPrologix(address, false, error); },
      .checkAddress = [](std::string_view address) { return CheckPrologix(address, false); },
  };
  return d;
}

const Descriptor& PrologixSerialDescriptor() {
  static const Descriptor d{
      .scheme = "prologix-serial",
      .name = "Prologix-protocol adapter on a serial port",
      .open = [](std::string_view address, const BoardConfig&,
                 std::string& error) { return OpenPrologix(address, true, error); },
      .checkAddress = [](std::string_view address) { return CheckPrologix(address, true); },
  };
  return d;
}

}  // namespace bus
