/*
 * Simulates the instruments of a GPIB bus in memory, with time passing only as the callers' clocks
 * report it. Bench finds the addressed instrument and hands it each written message, which Receive
 * splits at ';' and Command carries out piece by piece, changing state and collecting replies. The
 * replies are joined into one output buffer with a ready time, and later reads drain it. Status
 * bytes travel separately: some are queued at once, others scheduled for a moment, and Advance
 * moves the due ones into the queue that serial polls and the SRQ checks look at. Advance
 * therefore has to run with the current time before that queue is examined.
 */
#include "sim/bench.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/text.hpp"
#include "console/console.hpp"
#include "console/numtext.hpp"

namespace sim {

using bus::Outcome;
using bus::Result;

namespace {

using base::Trim;
using base::Upper;

// A text shorter than the prefix gives a shorter substr, so it compares unequal and needs no
// length check.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A whole text that is one decimal number (sign, digits, point, exponent), blanks around.
std::optional<double> StrictNumber(std::string_view text) {
  text = Trim(text);
  if (text.empty() || text.size() > 40) return std::nullopt;
  std::string s(text);
  // strtod also accepts "inf", "nan" and hexadecimal forms; restricting the characters first keeps
  // those out.
  for (char c : s) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' ||
          c == 'e' || c == 'E'))
      return std::nullopt;
  }
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // Stopping early means leftover text: "1.5-2" passes the character test, but strtod ends at the
  // second sign and the text is refused.
  if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<int> StrictInt(std::string_view text) {
  text = Trim(text);
  // Five digits at most keep the sum at 99999 or below, so it cannot overflow an int. Signs are
  // refused by the digit test.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int v = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Gives the letter's index in kCompartmentLetters, which is also the index of the per-compartment
// arrays: 'L' is 0, 'R' is 2, and an unknown letter -1.
int CompartmentOf(char letter) {
  auto p = kCompartmentLetters.find(base::UpperChar(letter));
  return p == std::string_view::npos ? -1 : static_cast<int>(p);
}

// "\"L1\"" -> "L1" when the compartment letter and channel digit are valid.
std::optional<std::string> QuotedChannel(std::string_view text) {
  text = Trim(text);
  if (text.size() != 4 || text[0] != '"' || text[3] != '"') return std::nullopt;
  if (CompartmentOf(text[1]) < 0 || (text[2] != '1' && text[2] != '2')) return std::nullopt;
  return std::string(text.substr(1, 2));
}

}  // namespace

InstrumentSetup Mainframe(int pad, std::string id, std::array<std::string, 3> plugins) {
  InstrumentSetup s;
  s.pad = pad;
  s.mainframe = true;
  s.id = std::move(id);
  s.plugins = std::move(plugins);
  return s;
}

InstrumentSetup OtherInstrument(int pad, std::string id) {
  InstrumentSetup s;
  s.pad = pad;
  s.id = std::move(id);
  return s;
}

Setup DefaultSetup() {
  Setup s;
  s.instruments.push_back(Mainframe(4));
  s.instruments.push_back(OtherInstrument(9, "ID SIMCOUNTER,V2.0"));
  return s;
}

// The first six values of a row become constants 53 to 58 and the last six 181 to 186. In
// compartment 0, constant 56 is .7 (index 3) and 181 is -.35 (index 6). Any other model gets an
// empty map, so it has no constants to read or write unless the setup supplies some.
std::map<int, float> FactoryConstants(std::string_view model, int compartment) {
  if (model != kModel73K19) return {};
  // Distinct per compartment, so a test can tell which one answered.
  static const std::array<std::array<float, 12>, 3> values = {{
      {.35f, -.2f, .5f, .7f, 1.f, .05f, -.35f, .3f, .15f, 1.05f, 0.f, .9f},
      {.1f, .25f, -.45f, .6f, .8f, -.05f, .4f, -.7f, .95f, .2f, -1.f, .55f},
      {.65f, -.3f, .05f, .85f, -.15f, .45f, .75f, .1f, -.6f, .35f, .5f, -.25f},
  }};
  std::map<int, float> out;
  const auto& v = values[static_cast<std::size_t>(std::clamp(compartment, 0, 2))];
  for (int i = 0; i < 6; ++i) {
    out[53 + i] = v[static_cast<std::size_t>(i)];
    out[181 + i] = v[static_cast<std::size_t>(i + 6)];
  }
  return out;
}

// ---- Instrument ----

Instrument::Instrument(const InstrumentSetup& setup) : setup_(setup) {
  // The setup's own constants are laid over the factory ones: they win on a shared number, and a
  // number the factory map lacks becomes known too. Command accepts only numbers present in this
  // merged map.
  for (int c = 0; c < kCompartments; ++c) {
    auto& mine = setup_.constants[static_cast<std::size_t>(c)];
    auto merged = FactoryConstants(setup_.plugins[static_cast<std::size_t>(c)], c);
    for (const auto& [n, v] : mine) merged[n] = v;
    mine = std::move(merged);
  }
}

void Instrument::SetPlugin(int compartment, std::string model) {
  if (compartment < 0 || compartment >= kCompartments) return;
  auto i = static_cast<std::size_t>(compartment);
  // Replaces the whole map, so earlier writes and setup overrides are lost. It must come before
  // the move below, which leaves `model` unusable for the lookup.
  setup_.constants[i] = FactoryConstants(model, compartment);
  setup_.plugins[i] = std::move(model);
}

// An index out of range reads as an empty compartment. The static string gives the returned
// reference something that outlives the call.
const std::string& Instrument::plugin(int compartment) const {
  static const std::string none;
  if (compartment < 0 || compartment >= kCompartments) return none;
  return setup_.plugins[static_cast<std::size_t>(compartment)];
}

std::optional<float> Instrument::Constant(char letter, int number) const {
  int c = CompartmentOf(letter);
  if (c < 0) return std::nullopt;
  const auto& m = setup_.constants[static_cast<std::size_t>(c)];
  auto it = m.find(number);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

void Instrument::QueueStatus(std::uint8_t byte) {
  status_.push_back(byte);
}

// The key is built the way Command stores it, upper-case letter then digit, such as "L1". No value
// is returned until that channel has been set since the last INIT.
std::optional<double> Instrument::sensitivity(char letter, int channel) const {
  auto it = sens_.find(std::string{base::UpperChar(letter), static_cast<char>('0' + channel)});
  if (it == sens_.end()) return std::nullopt;
  return it->second;
}

std::optional<double> Instrument::offset(char letter, int channel) const {
  auto it = offs_.find(std::string{base::UpperChar(letter), static_cast<char>('0' + channel)});
  if (it == offs_.end()) return std::nullopt;
  return it->second;
}

// Sorting by time puts the due bytes in front, so one search finds the split point. The sort is
// stable, so bytes due at the same moment enter the queue in the order they were scheduled. A byte
// due exactly at `now` counts as due.
void Instrument::Advance(double now) {
  if (scheduled_.empty()) return;
  std::stable_sort(scheduled_.begin(), scheduled_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto due = std::find_if(scheduled_.begin(), scheduled_.end(),
                          [now](const auto& e) { return e.first > now; });
  for (auto it = scheduled_.begin(); it != due; ++it) status_.push_back(it->second);
  scheduled_.erase(scheduled_.begin(), due);
}

// Only the front byte counts: a byte without kRqs at the front hides a request behind it until a
// serial poll removes it.
bool Instrument::RequestingService() const {
  return present_ && !status_.empty() && (status_.front() & kRqs) != 0;
}

// Bytes without kRqs are passed over, since their arrival cannot raise a request and WaitSrq would
// wake for nothing.
std::optional<double> Instrument::NextRequestAt() const {
  std::optional<double> best;
  for (const auto& [t, byte] : scheduled_)
    if ((byte & kRqs) && (!best || t < *best)) best = t;
  return best;
}

void Instrument::Reset(double now) {
  output_.clear();
  status_.clear();
  // Dropping scheduled bytes means an INIT sent during an earlier one cancels that one's
  // completion, so only the later kInitDone arrives.
  scheduled_.clear();
  pendingEvent_.reset();
  pathOn_ = true;
  timebase_ = 0;
  tra_.clear();
  trm_.clear();
  sens_.clear();
  offs_.clear();
  busyUntil_ = now + std::max(0.0, setup_.initBusy);
  // Uses the same moment as busyUntil_: Busy turns false and Advance releases the byte at the same
  // time, so a caller woken by the request finds the instrument ready.
  scheduled_.emplace_back(busyUntil_, kInitDone);
}

std::string Instrument::Garble(std::string_view reply) {
  std::string out;
  // Even a very short reply becomes at least three bytes.
  std::size_t n = std::max<std::size_t>(reply.size(), 3);
  for (std::size_t i = 0; i < n; ++i) {
    // The seed is a member and carries on from reply to reply, so successive replies differ while
    // a fresh instrument repeats the same sequence. The result below lies between 0x21 and 0xFE.
    garbageSeed_ ^= garbageSeed_ << 13;
    garbageSeed_ ^= garbageSeed_ >> 17;
    garbageSeed_ ^= garbageSeed_ << 5;
    char c = static_cast<char>(0x21 + garbageSeed_ % 0xDE);  // never LF
    out.push_back(c);
  }
  return out;
}

void Instrument::Receive(std::string_view message, double now) {
  ++messages_;
  remote_ = true;
  received_.emplace_back(message);
  output_.clear();
  replyDelay_ = 0;
  std::vector<std::string> replies;
  std::size_t start = 0;
  // `start` may equal the size after a trailing ';' or for an empty message; substr then yields an
  // empty part, which is skipped.
  while (start <= message.size()) {
    std::size_t semi = message.find(';', start);
    std::string_view part = message.substr(
        start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    part = Trim(part);
    if (!part.empty()) Command(part, now, replies);
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  // A silent instrument has already carried out the commands at this point; only the answer is
  // withheld.
  if (!replies.empty() && !setup_.faults.silent) {
    std::string reply;
    // All answers of one message form a single reply joined by ';', so "ID?;CONFIG?" is read back
    // as one line.
    for (std::size_t i = 0; i < replies.size(); ++i) reply += (i ? ";" : "") + replies[i];
    if (setup_.faults.garbage) reply = Garble(reply);
    output_ = reply + "\n";
    outputReadyAt_ = now + std::max(0.0, setup_.faults.slow) + replyDelay_;
  }
  // Checked last, so the final message still takes effect but its reply is lost. Blank messages
  // count towards the limit as well.
  if (setup_.faults.vanishAfter > 0 && messages_ >= setup_.faults.vanishAfter) {
    present_ = false;
    output_.clear();
  }
}

void Instrument::Command(std::string_view command, double now, std::vector<std::string>& replies) {
  const std::string up = Upper(command);
  auto error = [&] {
    // output_ is filled only after the whole message has run, so the collected replies tell
    // whether one will wait. "ID?;XYZ" queues the error with kMav, while "XYZ;ID?" queues it
    // without.
    bool replyWaiting = !replies.empty() && !setup_.faults.silent;
    status_.push_back(static_cast<std::uint8_t>(kCommandError | (replyWaiting ? kMav : 0)));
  };
  auto header = [&](std::string h) { return pathOn_ ? h : std::string(); };

  if (up == "ID?") {
    replies.push_back(setup_.id);
    return;
  }
  // Everything below belongs to the mainframe; any other instrument answers "ID?" and queues an
  // error byte for the rest.
  if (!setup_.mainframe) return error();
  if (up == "INIT") return Reset(now);
  if (up == "CONFIG?") {
    std::string body;
    for (int c = 0; c < kCompartments; ++c) {
      const std::string& model = setup_.plugins[static_cast<std::size_t>(c)];
      body += (c ? "," : "") + std::string(1, kCompartmentLetters[static_cast<std::size_t>(c)]) +
              (model.empty() ? "EMPTY" : model);
    }
    replies.push_back(header("CONFIG ") + body);
    return;
  }
  if (up == "EVENT?") {
    // Busy takes precedence and leaves a pending event in place. After a write refused by the
    // strap, EVENT? gives 0 until calBusy has passed, then 243 once, then 400.
    int code = kEventReady;
    if (Busy(now)) {
      code = kEventBusy;
      // A busy mainframe is slow to answer: a caller polling EVENT? lets time pass.
      replyDelay_ = std::max(replyDelay_, kBusyReplyDelay);
    } else if (pendingEvent_) {
      code = *pendingEvent_;
      pendingEvent_.reset();
    }
    replies.push_back(header("EVENT") + console::NumText(code));
    return;
  }
  if (StartsWith(up, "PATH ")) {
    std::string_view arg = Trim(std::string_view(up).substr(5));
    if (arg == "ON") {
      pathOn_ = true;
    } else if (arg == "OFF") {
      pathOn_ = false;
    } else {
      error();
    }
    return;
  }
  if (StartsWith(up, "TBM ")) {
    std::string_view arg = Trim(std::string_view(up).substr(4));
    auto v = StartsWith(arg, "TIM:") ? StrictNumber(arg.substr(4)) : std::nullopt;
    if (!v || *v <= 0) return error();
    timebase_ = *v;
    return;
  }
  if (StartsWith(up, "TRA1 DES:") || StartsWith(up, "TRM SOU:")) {
    // The third letter tells the two commands apart, and their prefixes are 9 and 8 characters
    // long. Both need a plug-in in the named compartment.
    bool tra = up[1] == 'R' && up[2] == 'A';
    auto ch = QuotedChannel(std::string_view(up).substr(tra ? 9 : 8));
    if (!ch || plugin(CompartmentOf((*ch)[0])).empty()) return error();
    (tra ? tra_ : trm_) = *ch;
    return;
  }
  if (up.size() > 4 && up[0] == 'C' && up[1] == 'H' && CompartmentOf(up[2]) >= 0 &&
      (up[3] == '1' || up[3] == '2')) {
    // For "CHL1 SENS:2" the key is "L1" and the rest "SENS:2", so sens_["L1"] becomes 2. The size
    // test above makes the fixed indexes valid.
    std::string key = up.substr(2, 2);
    std::string_view rest = Trim(std::string_view(up).substr(4));
    bool sens = StartsWith(rest, "SENS:");
    if (!sens && !StartsWith(rest, "OFFS:")) return error();
    auto v = StrictNumber(rest.substr(5));
    if (!v || plugin(CompartmentOf(up[2])).empty()) return error();
    (sens ? sens_ : offs_)[key] = *v;
    return;
  }
  // The compartment letter comes first here: "LCAL? 56" leaves "? 56" as the rest, and "LCAL
  // 56:.35" leaves " 56:.35", split at the colon. StrictInt and StrictNumber trim the blanks.
  int compartment = up.empty() ? -1 : CompartmentOf(up[0]);
  if (compartment >= 0 && StartsWith(std::string_view(up).substr(1), "CAL")) {
    auto& constants = setup_.constants[static_cast<std::size_t>(compartment)];
    std::string_view rest = std::string_view(up).substr(4);
    if (!rest.empty() && rest[0] == '?') {
      auto n = StrictInt(rest.substr(1));
      // An unknown number must be refused before constants[*n] is used below, because indexing the
      // map would create it with value 0.
      if (!n || !constants.count(*n)) return error();
      const auto& tail = setup_.trailing[static_cast<std::size_t>(compartment)];
      const auto extra = tail.find(*n);
      replies.push_back(header(up.substr(0, 4) + console::NumText(*n) + ":") +
                        console::NumText(constants[*n]) +
                        (extra == tail.end() ? std::string() : " " + extra->second));
      return;
    }
    auto colon = rest.find(':');
    if (colon == std::string_view::npos) return error();
    auto n = StrictInt(rest.substr(0, colon));
    auto v = StrictNumber(rest.substr(colon + 1));
    if (!n || !v || !constants.count(*n) || std::fabs(*v) > 1e6) return error();
    // The maximum keeps a write from shortening a longer busy time already running, such as that
    // of INIT. The time is charged even when the strap refuses the write or the value is ignored.
    busyUntil_ = std::max(busyUntil_, now + std::max(0.0, setup_.calBusy));
    const auto c = static_cast<std::size_t>(compartment);
    // The strap is tested first, so a protected mainframe stores nothing, rounded or not.
    // Otherwise the value changes at once, without waiting for the busy time to end.
    if (setup_.strap) {
      pendingEvent_ = kEventCalProtected;
    } else if (setup_.roundsToTenth[c].count(*n)) {
      // Writing .3725 gives 3.725, rounded to 4, and stores .4. Halves round away from zero.
      constants[*n] = static_cast<float>(std::round(*v * 10) / 10);
    } else if (!setup_.ignoresWrites[c].count(*n)) {
      constants[*n] = static_cast<float>(*v);
    }
    return;
  }
  error();
}

// ---- Bench ----

Bench::Bench(const Setup& setup, base::Clock* clock) : clock_(clock) {
  for (const auto& s : setup.instruments) Add(s);
}

base::Clock& Bench::OwnClock() const {
  return clock_ ? *clock_ : console::TheClock();
}

// Instrument's constructor is private and open to Bench as a friend, which make_unique is not,
// hence the plain new. Replacing an instrument destroys the old one, so pointers to it from At or
// Add become invalid; those to other addresses stay good.
Instrument& Bench::Add(const InstrumentSetup& setup) {
  auto inst = std::unique_ptr<Instrument>(new Instrument(setup));
  auto& slot = instruments_[setup.pad];
  slot = std::move(inst);
  return *slot;
}

void Bench::Remove(int pad) {
  instruments_.erase(pad);
}

Instrument* Bench::At(int pad) {
  auto it = instruments_.find(pad);
  return it == instruments_.end() ? nullptr : it->second.get();
}

// The map is ordered by address, so the lowest one wins. A mainframe that has vanished from the
// bus is still returned.
Instrument* Bench::MainframeInstrument() {
  for (auto& [pad, inst] : instruments_)
    if (inst->mainframe()) return inst.get();
  return nullptr;
}

// A vanished instrument stays in the map and can be inspected through At, but bus calls treat it
// as absent.
Instrument* Bench::Listener(int pad) {
  Instrument* inst = At(pad);
  return inst && inst->present() ? inst : nullptr;
}

void Bench::AdvanceAll(double now) {
  for (auto& [pad, inst] : instruments_) inst->Advance(now);
}

bool Bench::SrqAsserted() {
  AdvanceAll(Seconds(OwnClock()));
  for (auto& [pad, inst] : instruments_)
    if (inst->RequestingService()) return true;
  return false;
}

Result Bench::TimedOut(const base::Deadline& by) {
  Result r;
  r.outcome = by.Pause() == base::WaitEnd::Interrupted ? Outcome::Interrupted : Outcome::Timeout;
  return r;
}

// Changes no instrument: unread replies and queued status bytes survive.
Result Bench::InterfaceClear(const base::Deadline&) {
  return {};
}

Result Bench::Write(int pad, std::string_view data, const base::Deadline& by) {
  Instrument* inst = Listener(pad);
  // A missing listener is reported at once, whereas Read and SerialPoll use up the deadline before
  // they report a timeout.
  if (!inst) {
    Result r;
    r.outcome = Outcome::NoListener;
    return r;
  }
  double now = Seconds(by.clock());
  log_.push_back({now, pad, std::string(data)});
  // Bytes already due must enter the queue before the message runs, so they stand ahead of any
  // error it queues, and an INIT clears them too.
  inst->Advance(now);
  inst->Receive(data, now);
  Result r;
  r.count = data.size();
  return r;
}

Result Bench::Read(int pad, std::size_t maxBytes, const base::Deadline& by) {
  Instrument* inst = Listener(pad);
  if (!inst || inst->output_.empty()) return TimedOut(by);
  const double now = Seconds(by.clock());
  if (inst->outputReadyAt_ > now) {
    // The reply is ready later: waited for up to the deadline.
    const base::Deadline ready =
        by.Sooner(by.clock().Now() + base::FromSeconds(inst->outputReadyAt_ - now));
    if (ready.Pause() == base::WaitEnd::Interrupted) return TimedOut(ready);
    // The deadline came before the reply was ready; the reply stays in place for a later read.
    if (Seconds(by.clock()) < inst->outputReadyAt_) return TimedOut(by);
    inst = Listener(pad);
    if (!inst || inst->output_.empty()) return TimedOut(by);
  }
  Result r;
  // A 10-byte reply read 4 bytes at a time comes as 4, 4 and 2, and only the last part has `end`
  // set.
  std::size_t n = std::min(maxBytes, inst->output_.size());
  r.data = inst->output_.substr(0, n);
  inst->output_.erase(0, n);
  r.count = n;
  r.end = inst->output_.empty();
  return r;
}

Result Bench::SerialPoll(int pad, const base::Deadline& by) {
  Instrument* inst = Listener(pad);
  if (!inst) return TimedOut(by);
  double now = Seconds(by.clock());
  inst->Advance(now);
  Result r;
  // Each poll removes one byte, which may uncover another request behind it. With an empty queue,
  // a reply shows as kMav only from its ready time on, and polling does not consume it.
  if (!inst->status_.empty()) {
    r.status = inst->status_.front();
    inst->status_.pop_front();
  } else {
    r.status = (!inst->output_.empty() && inst->outputReadyAt_ <= now) ? kMav : 0;
  }
  return r;
}

Result Bench::WaitSrq(const base::Deadline& by) {
  auto asserted = [&] {
    AdvanceAll(Seconds(by.clock()));
    for (auto& [pad, inst] : instruments_)
      if (inst->RequestingService()) return true;
    return false;
  };
  // A request already standing is reported without any wait.
  if (asserted()) return {};
  const double now = Seconds(by.clock());
  std::optional<double> next;
  for (auto& [pad, inst] : instruments_) {
    if (!inst->present()) continue;
    auto t = inst->NextRequestAt();
    if (t && (!next || *t < *next)) next = t;
  }
  // Sleeping straight to the earliest scheduled request avoids polling the clock. The check is
  // repeated afterwards because the new byte may sit behind one without kRqs; the rest of the
  // deadline then runs out.
  if (next) {
    const base::Deadline at = by.Sooner(by.clock().Now() + base::FromSeconds(*next - now));
    if (at.Pause() == base::WaitEnd::Interrupted) return TimedOut(at);
    if (asserted()) return {};
  }
  // Nothing to come before the deadline (on a virtual clock without one, a test that
  // waits for ever fails).
  return TimedOut(by);
}

Result Bench::DeviceClear(int pad, const base::Deadline&) {
  Instrument* inst = Listener(pad);
  Result r;
  if (!inst) {
    r.outcome = Outcome::NoListener;
    return r;
  }
  // Only the unread reply is dropped; status bytes, scheduled ones and the busy time remain.
  inst->output_.clear();
  return r;
}

Result Bench::GoToLocal(int pad, const base::Deadline&) {
  Result r;
  Instrument* inst = Listener(pad);
  if (!inst) {
    r.outcome = Outcome::NoListener;
    return r;
  }
  // Lasts until the next message, since Receive sets remote_ again.
  inst->remote_ = false;
  return r;
}

}  // namespace sim
