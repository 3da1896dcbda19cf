#include "prologix_check.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/bus_facts.hpp"
#include "common.hpp"
#include "signals.hpp"

namespace probe {
namespace {

constexpr char kEot = 4;  // what hfcal has the adapter append when EOI comes
constexpr std::size_t kMaxLine = 4096;
constexpr std::size_t kMaxLines = 64;
// Bytes beyond this are still read from the link, so the marker is found, but they are not kept.
constexpr std::size_t kMaxReply = 65536;
constexpr double kAnswerSeconds = 1.5;  // an adapter command's answer, busy reads aside
constexpr int kRoundTrips = 50;
constexpr int kSrqAsks = 20;

// The whole text must be a number: "5 96", "+5" and "" fail. On "12x" the result is false although
// v already holds 12, so look at v only after true.
bool ParseInt(std::string_view s, int& v) {
  if (s.empty()) return false;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

std::string Quoted(std::string_view text) {
  return "\"" + LogText(text) + "\"";
}

// Several answer lines become one report value, as in "a / b"; no lines give an empty string.
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += " / ";
    out += LogText(l);
  }
  return out;
}

// The adapter's link seen as lines: commands out, answer lines in, and a "++ver" behind
// each command whose answer marks the end of the command's own.
class AdapterLine {
 public:
  // Keeps a reference: the link must outlive this object.
  explicit AdapterLine(bus::Link& link) : link_(link) {}

  // With neither flag set the time ran out, and `lines` may hold the part of the answer that came
  // before.
  struct Answer {
    bool marked = false;  // the marker's answer came: `lines` is the whole answer
    bool lost = false;    // the link failed
    std::vector<std::string> lines;
    double ms = 0;  // from sending to the marker's answer
  };
  enum class Got { Line, Timeout, Lost };

  const std::string& Version() const { return version_; }
  const std::string& LostReason() const { return lostReason_; }

  // False leaves the cause in LostReason. An interrupted send does not return: Lose throws.
  bool Send(std::string_view bytes, Clock::time_point deadline) {
    const bus::LinkResult r = link_.Send(bytes, By(deadline));
    if (r.status == bus::LinkStatus::Ok) return true;
    Lose(r, "send");
    return false;
  }

  // Serves lines already in rx_ before it touches the link. On a timeout an unfinished line stays
  // in rx_ and is completed by a later read. The line comes without its newline and without one
  // carriage return before it.
  Got ReadLine(std::string& line, Clock::time_point deadline) {
    for (;;) {
      const auto nl = rx_.find('\n');
      if (nl != std::string::npos || rx_.size() >= kMaxLine) {
        // A line longer than any answer is cut: what follows makes lines of its own.
        const std::size_t end = nl != std::string::npos ? nl : kMaxLine;
        line.assign(rx_, 0, std::min(end, kMaxLine));
        rx_.erase(0, nl != std::string::npos ? nl + 1 : end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return Got::Line;
      }
      const bus::LinkResult r = link_.Receive(rx_, By(deadline));
      if (r.status == bus::LinkStatus::Timeout) return Got::Timeout;
      if (r.status != bus::LinkStatus::Ok) {
        Lose(r, "receive");
        return Got::Lost;
      }
    }
  }

  // "++ver" until the same line comes back twice; lines before it that are not the
  // version are the adapter's banner.
  bool Identify(double seconds, std::vector<std::string>& banner, std::string& error) {
    const auto limit = After(seconds);
    std::vector<std::string> seen;
    int asks = 0;
    // Input and markers from before this point belong to an earlier state of the adapter and must
    // not be counted against the new asks.
    rx_.clear();
    pendingMarkers_ = 0;
    while (Clock::now() < limit) {
      if (!Send("++ver\n", limit)) {
        error = lostReason_;
        return false;
      }
      ++asks;
      // Each ask gets at most 0.4 s, so an adapter that is still starting and drops the first asks
      // is asked again until the overall limit.
      const auto wait = std::min(limit, After(0.4));
      for (;;) {
        std::string line;
        const Got g = ReadLine(line, wait);
        if (g == Got::Timeout) break;
        if (g == Got::Lost) {
          error = lostReason_;
          return false;
        }
        // Skipping blank lines also keeps the version from being empty, which the marker test
        // depends on.
        if (line.empty()) continue;
        // Example: "Ready", "V1", "V1" come in answer to three asks. "Ready" has nothing before it
        // and "V1" differs from it, so both lead to another ask; the second "V1" repeats the line
        // before and becomes the version, while "Ready" goes to the banner.
        const bool again = !seen.empty() && seen.back() == line;
        if (seen.size() < kMaxLines) seen.push_back(line);
        if (!again) break;  // ask once more: a banner is not repeated
        version_ = line;
        int answers = 0;
        for (const auto& l : seen) {
          if (l == version_) {
            ++answers;
          } else if (banner.size() < kMaxLines) {
            banner.push_back(l);
          }
        }
        // In that example three asks have had two answers, so one may still be on its way and has
        // to be taken out before the first real command.
        Settle(asks, answers, banner);
        return true;
      }
    }
    error = link_.Describe() + ": no answer to \"++ver\" within " +
            std::to_string(static_cast<int>(seconds)) + " s";
    return false;
  }

  // One command that is answered by one line, timed from sending to its answer. A late
  // answer is fenced off by a marker, so it is taken for no later command's.
  std::optional<std::string> RoundTrip(std::string_view cmd, double& ms,
                                       double seconds = kAnswerSeconds) {
    // Markers still owed by earlier commands are read first. If they do not come in time Resync
    // has wiped the slate and the command goes out all the same; only a failed link ends the call
    // here.
    Answer ignored;
    if (!Resync(After(kAnswerSeconds), ignored) && ignored.lost) return std::nullopt;
    const auto deadline = After(seconds);
    const auto sent = Clock::now();
    if (!Send(std::string(cmd) + "\n", deadline)) return std::nullopt;
    std::string line;
    // No marker is sent with the command, so the time is that of one command and one line. The
    // first line counts as the answer whatever it says, and `ms` is left alone when none comes.
    if (ReadLine(line, deadline) == Got::Line) {
      ms = MsSince(sent);
      return line;
    }
    // The marker is counted as pending, so the next command's Resync reads up to it and drops the
    // late answer on the way.
    if (Send("++ver\n", After(seconds))) ++pendingMarkers_;
    return std::nullopt;
  }

  // cmd, and a marker behind it; the lines until the marker's answer.
  Answer Ask(std::string_view cmd, double seconds = kAnswerSeconds) {
    Answer a;
    Clock::time_point sent, deadline;
    // False only when the link failed, and then `a.lost` is already set.
    if (!SendMarked(std::string(cmd) + "\n", seconds, a, sent, deadline)) return a;
    for (;;) {
      std::string line;
      const Got g = ReadLine(line, deadline);
      // The marker stays pending here: the next command waits for it before it sends its own.
      if (g == Got::Timeout) return a;
      if (g == Got::Lost) {
        a.lost = true;
        return a;
      }
      if (IsMarker(line)) {
        --pendingMarkers_;
        // An answer without a newline runs into the marker. With version "V1" the line "12V1" is
        // the answer "12" and the marker in one.
        const std::string_view before =
            std::string_view(line).substr(0, line.size() - version_.size());
        if (!before.empty()) a.lines.emplace_back(before);
        a.marked = true;
        a.ms = MsSince(sent);
        return a;
      }
      // Lines beyond the limit are dropped, but reading goes on, since stopping early would leave
      // the marker for the next command.
      if (a.lines.size() < kMaxLines) a.lines.push_back(std::move(line));
    }
  }

  // wire (data and "++read eoi"), and a marker once the reply's end mark has come (a
  // command sent during the read would end it) or the time is up; every byte until the
  // marker's answer goes to `reply` (at most kMaxReply of them).
  Answer AskData(std::string_view wire, double seconds, std::string& reply) {
    Answer a;
    reply.clear();
    Clock::time_point sent, deadline;
    if (!Resync(After(kAnswerSeconds), a) && a.lost) return a;
    deadline = After(seconds);
    sent = Clock::now();
    if (!Send(wire, deadline)) {
      a.lost = true;
      return a;
    }
    while (rx_.find(kEot) == std::string::npos) {
      const bus::LinkResult r = link_.Receive(rx_, By(deadline));
      if (r.status == bus::LinkStatus::Timeout) break;
      if (r.status != bus::LinkStatus::Ok) {
        Lose(r, "receive");
        a.lost = true;
        return a;
      }
    }
    deadline = std::max(deadline, After(kAnswerSeconds));
    if (!Send("++ver\n", deadline)) {
      a.lost = true;
      return a;
    }
    ++pendingMarkers_;
    const std::string mark = version_ + "\r\n";
    for (;;) {
      const auto at = rx_.find(mark);
      if (at != std::string::npos) {
        Keep(reply, std::string_view(rx_).substr(0, at));
        rx_.erase(0, at + mark.size());
        --pendingMarkers_;
        a.marked = true;
        a.ms = MsSince(sent);
        return a;
      }
      if (rx_.size() > mark.size()) {
        // All but a possible start of the marker is reply.
        const std::size_t n = rx_.size() - mark.size();
        Keep(reply, std::string_view(rx_).substr(0, n));
        rx_.erase(0, n);
      }
      const bus::LinkResult r = link_.Receive(rx_, By(deadline));
      if (r.status == bus::LinkStatus::Timeout) return a;
      if (r.status != bus::LinkStatus::Ok) {
        Lose(r, "receive");
        a.lost = true;
        return a;
      }
    }
  }

  // Drops whatever has come and is not asked for.
  void Forget() {
    // The markers' count must go together with the bytes: answers thrown away here can no longer
    // be waited for.
    rx_.clear();
    pendingMarkers_ = 0;
    link_.Discard();
  }

 private:
  // Appends what still fits: a reply of 65530 bytes takes 6 more. The min keeps the unsigned
  // subtraction from wrapping round once the reply is full.
  static void Keep(std::string& reply, std::string_view bytes) {
    reply.append(bytes.substr(0, kMaxReply - std::min(kMaxReply, reply.size())));
  }

  // After the markers of earlier commands: wire with a marker behind it, the answer to
  // be in by `seconds` from now. False with `a` saying why when it did not go out.
  bool SendMarked(std::string wire, double seconds, Answer& a, Clock::time_point& sent,
                  Clock::time_point& deadline) {
    // A timeout while waiting for old markers is no reason to stop, since Resync has then reset
    // the state; a lost link is.
    if (!Resync(After(kAnswerSeconds), a) && a.lost) return false;
    deadline = After(seconds);
    // Taken after the old markers are dealt with, so waiting for them does not count in the
    // measured time.
    sent = Clock::now();
    if (!Send(wire + "++ver\n", deadline)) {
      a.lost = true;
      return false;
    }
    // Counted only once the bytes went out; whoever reads the marker's answer counts it down
    // again.
    ++pendingMarkers_;
    return true;
  }

  // Compares the end of the line, as an answer without a newline stands in front of the version.
  // An empty version would match any line, hence the first test.
  bool IsMarker(std::string_view line) const {
    return !version_.empty() && line.size() >= version_.size() &&
           line.substr(line.size() - version_.size()) == version_;
  }

  // The markers of earlier commands whose answers were not waited for: their lines are
  // no answer of the next command. False when they did not all come (or the link failed).
  bool Resync(Clock::time_point deadline, Answer& a) {
    // Reads and drops lines until the count of pending markers is zero. False with `a.lost` unset
    // means they did not come in time; the count and buffer are then cleared and the caller may go
    // on.
    while (pendingMarkers_ > 0) {
      std::string line;
      const Got g = ReadLine(line, deadline);
      if (g == Got::Lost) a.lost = true;
      if (g == Got::Timeout) {
        // Markers an adapter lost (it restarted, it dropped input) never come: the next
        // command starts afresh.
        pendingMarkers_ = 0;
        rx_.clear();
      }
      if (g != Got::Line) return false;
      if (IsMarker(line)) --pendingMarkers_;
    }
    return true;
  }

  // Answers to the asks that were sent while the adapter was not ready may still come.
  void Settle(int asks, int answers, std::vector<std::string>& banner) {
    // Waits up to 0.15 s for each further line and 1 s in total, and stops as soon as there are as
    // many answers as asks. Late banner lines met on the way are kept for the report.
    const auto limit = After(1.0);
    while (answers < asks && Clock::now() < limit) {
      std::string line;
      if (ReadLine(line, std::min(limit, After(0.15))) != Got::Line) break;
      if (line == version_) {
        ++answers;
      } else if (!line.empty() && banner.size() < kMaxLines) {
        banner.push_back(line);
      }
    }
    // Whatever is left, half a line included, would otherwise be read as part of the first
    // command's answer.
    rx_.clear();
    link_.Discard();
  }

  // Link failures of this class all come through here. An ending signal is not a lost link: it
  // leaves by exception, so that PrologixProbe::Run can still set the adapter back.
  void Lose(const bus::LinkResult& r, std::string_view what) {
    if (r.status == bus::LinkStatus::Interrupted) throw Interrupted{EndingSignal()};
    lostReason_ = link_.Describe() + ": " + std::string(what) + " failed";
    if (r.osError) lostReason_ += std::string(" (") + std::strerror(r.osError) + ")";
  }

  bus::Link& link_;
  // Bytes received and not yet handed out. ReadLine and AskData both take from it, so one can go
  // on where the other stopped.
  std::string rx_;
  // Empty until Identify has succeeded. It is also the text that is recognised as the marker's
  // answer.
  std::string version_;
  // "++ver" commands sent as markers whose answers have not been read. It must match what the
  // adapter still owes: too high makes the next command wait in vain, too low lets an old line
  // pass as a new answer.
  int pendingMarkers_ = 0;
  std::string lostReason_;
};

// What the query form of a setting gave.
struct Reading {
  // Lost is the default, so a setting that was not asked counts as one that could not be read.
  enum Kind { Value, Silent, Text, Lost } kind = Lost;
  // Meaningful for Value only; a failed parse may leave a number here under another kind.
  int value = 0;
  std::string text;  // Value: the answer as it came ("5 96"); Text: what came instead

  std::string Describe() const {
    switch (kind) {
      case Value:
        return text;  // digits and a blank only
      case Silent:
        return "no answer";
      case Text:
        return "answered \"" + text + "\"";
      case Lost:
        break;
    }
    return "the adapter did not go on";
  }
};

// Sorts an answer into a kind: no marker is Lost, a marker with no lines is Silent, a single line
// of one or two numbers is Value, and the rest is Text. "5 96" splits at the blank and gives value
// 5 with text "5 96"; "5 x" and two-line answers are Text.
Reading ReadingOf(const AdapterLine::Answer& a) {
  Reading r;
  if (!a.marked) return r;
  if (a.lines.empty()) {
    r.kind = Reading::Silent;
    return r;
  }
  const std::string& first = a.lines.front();
  // "++addr" answers the primary address and, when set, the secondary one behind it.
  const auto blank = first.find(' ');
  int secondary = 0;
  if (a.lines.size() == 1 && ParseInt(std::string_view(first).substr(0, blank), r.value) &&
      (blank == std::string::npos ||
       ParseInt(std::string_view(first).substr(blank + 1), secondary))) {
    r.kind = Reading::Value;
    r.text = first;
    return r;
  }
  r.kind = Reading::Text;
  r.text = Join(a.lines);
  return r;
}

// The settings read first, in the order they are set back (the mode before the saving of
// settings is turned on again, so nothing of the run is stored).
constexpr std::string_view kSettings[] = {"addr",     "auto",        "eoi",  "eos",    "eot_enable",
                                          "eot_char", "read_tmo_ms", "mode", "savecfg"};

class PrologixProbe {
 public:
  // line_ refers to the link owned by t_, which works because t_ is declared before line_: it is
  // built first and destroyed last. The options and the report are held by reference and must
  // outlive the probe.
  PrologixProbe(PrologixTarget target, const Options& options, Report& report)
      : t_(std::move(target)), o_(options), r_(report), line_(*t_.link) {}

  void Run() {
    try {
      // Nothing has been changed yet if connecting fails, so there is nothing to set back.
      if (!Connect()) return;
      Checks();
    } catch (const Interrupted&) {
      // Ctrl-C ends the probe at once: the settings go back in one send, unanswered.
      StopWatchingSignals();
      Restore(true);
      // Passed on so that main can end with the exit status for the signal.
      throw;
    }
    Restore(false);
  }

 private:
  Section& Relied() { return r_["hfcal relies on"]; }

  // A check's verdict; one the link was lost in the middle of tells nothing, and the
  // check is counted as not made.
  Line& Check(std::string name, Verdict verdict, std::string detail, std::string meaning = {}) {
    if (lost_) {
      discarded_ = Line{};
      return discarded_;
    }
    return Relied().Check(std::move(name), verdict, std::move(detail), std::move(meaning));
  }

  // The checks this adapter gets, for those not reached when the link was lost.
  std::vector<std::string> CheckNames() const {
    std::vector<std::string> names = {"++addr answers the address", "++eot_enable/++eot_char kept",
                                      "++ifc (interface clear)"};
    if (ListenerSearchUsed()) names.emplace_back("++fndl (listener search)");
    names.emplace_back("++read_tmo_ms honoured");
    if (!ar488_) names.emplace_back("++savecfg present");
    names.emplace_back("++srq answered");
    return names;
  }

  bool Alive() const { return !lost_; }

  // Once the adapter is lost this returns an empty, unmarked answer without sending. The remaining
  // checks thus run through quickly and take it for silence, with no tests of their own.
  AdapterLine::Answer Ask(std::string_view cmd, double seconds = kAnswerSeconds) {
    if (lost_) return {};
    AdapterLine::Answer a = line_.Ask(cmd, seconds);
    if (a.lost) Lose(line_.LostReason());
    Answered(a.marked, cmd);
    return a;
  }

  // One command answered by one line, timed (see AdapterLine::RoundTrip).
  std::optional<std::string> RoundTrip(std::string_view cmd, double& ms) {
    // Gives no answer at once when the adapter is lost, as Ask does.
    if (lost_) return std::nullopt;
    auto answer = line_.RoundTrip(cmd, ms);
    Answered(answer.has_value(), cmd);
    return answer;
  }

  void Answered(bool answered, std::string_view cmd) {
    // An adapter that answers nothing twice running is gone for the checks: the rest
    // would each wait out their time.
    unanswered_ = answered ? 0 : unanswered_ + 1;
    if (unanswered_ == 1) checksAtSilence_ = Relied().lines.size();
    if (unanswered_ >= 2 && !lost_) {
      Lose("the adapter stopped answering (\"" + LogText(cmd) + "\" and the command before it)");
      // A check made since the first unanswered command judged an adapter that was
      // already gone: it is not made.
      auto& lines = Relied().lines;
      while (lines.size() > checksAtSilence_) {
        if (eotLine_ == &lines.back()) eotLine_ = nullptr;
        lines.pop_back();
      }
    }
  }

  void Lose(std::string reason) {
    // The first reason is kept, since failures after it are mostly its consequences.
    if (!lost_) lostReason_ = std::move(reason);
    lost_ = true;
  }

  Reading Query(std::string_view name) { return ReadingOf(Ask("++" + std::string(name))); }

  // "++name value"; what the adapter said to it, if anything, is kept for the report.
  bool Set(std::string_view name, std::string_view value) {
    const std::string key(name);
    // Noted before the command goes out: if a signal ends the wait for its answer, the adapter may
    // already have taken the value, and Restore must know of it. A name is listed once however
    // often it is set.
    if (std::find(changed_.begin(), changed_.end(), key) == changed_.end()) changed_.push_back(key);
    lastSet_[key] = std::string(value);
    const std::string cmd = "++" + key + " " + std::string(value);
    const AdapterLine::Answer a = Ask(cmd);
    if (a.marked && !a.lines.empty()) answersToSets_.push_back(Quoted(cmd) + ": " + Join(a.lines));
    // True says that the adapter went on after the command, not that it took the value; checks
    // that need to know ask the setting back.
    return a.marked;
  }
  bool Set(std::string_view name, int value) { return Set(name, std::to_string(value)); }

  bool Connect() {
    Section& transport = r_["transport"];
    transport.Add("link", t_.link->Describe());
    Progress("opening " + t_.link->Describe());
    const auto start = Clock::now();
    std::string error;
    int osError = 0;
    if (!t_.link->Open(By(After(5.0)), error, osError)) {
      CheckInterrupt();
      r_.SetCannotOpen(error);
      return false;
    }
    const double openMs = MsSince(start);
    std::vector<std::string> banner;
    // A serial adapter on an Arduino restarts when its port opens: it may take seconds.
    if (!line_.Identify(t_.serial ? 5.0 : 3.0, banner, error)) {
      r_.SetCannotOpen(error);
      return false;
    }
    const double connectMs = MsSince(start);
    // hfcal takes an adapter for ready once two "++ver" in a row are answered alike: a
    // banner, or an answer to a command from before, is no version.
    Line& c = transport.Add("connect time",
                            Ms(connectMs) + " (link open " + Ms(openMs) + ", then " +
                                Ms(connectMs - openMs) +
                                " until the adapter answered \"++ver\" alike twice in a row, as "
                                "hfcal waits for before its first command)");
    c.figures = {{"connect_ms", connectMs}, {"open_ms", openMs}};

    Section& identity = r_["identity"];
    identity.Add("++ver", Quoted(line_.Version()));
    ar488_ = line_.Version().find("AR488") != std::string::npos;
    identity.Add("firmware", ar488_ ? "an AR488 (Arduino-based) firmware: hfcal finds listeners "
                                      "with ++fndl and leaves ++savecfg alone"
                                    : "a Prologix-protocol adapter: hfcal finds listeners by "
                                      "serial poll and turns ++savecfg off");
    identity.Add("banner", banner.empty() ? "none" : Join(banner));
    return true;
  }

  void ReadFound() {
    Progress("reading the adapter's settings");
    std::string list;
    // Has to run before the first Set, as these readings are what Restore puts back. Unreadable
    // settings are stored too, so that Restore can list them.
    for (const std::string_view name : kSettings) {
      // On the Arduino firmwares "++savecfg" stores the settings in EEPROM.
      if (name == "savecfg" && ar488_) continue;
      const Reading r = Query(name);
      found_[std::string(name)] = r;
      if (!list.empty()) list += ", ";
      list +=
          std::string(name) + " " + (r.kind == Reading::Value ? r.text : "(" + r.Describe() + ")");
    }
    r_["identity"].Add("settings found", list);
  }

  // A setting that was not asked gives a shared Lost reading, so callers need not test for a
  // missing entry.
  const Reading& Found(std::string_view name) {
    static const Reading none;
    const auto it = found_.find(std::string(name));
    return it == found_.end() ? none : it->second;
  }
  // False for an unreadable setting as well, so a caller that sets a value unless it is found
  // already there sets it in that case too.
  bool FoundIs(std::string_view name, int value) {
    const Reading& r = Found(name);
    return r.kind == Reading::Value && r.value == value;
  }

  void Checks() {
    const std::function<void()> steps[] = {
        [&] { ReadFound(); },
        [&] {
          // Nothing of the run may be stored by an adapter that saves every setting: off
          // first, as hfcal has it, and the mode hfcal needs.
          if (!ar488_ && !FoundIs("savecfg", 0)) Set("savecfg", 0);
          if (!FoundIs("mode", 1)) Set("mode", 1);
        },
        [&] { CheckAddress(); },
        [&] { CheckEndOfMessage(); },
        [&] {
          // hfcal's own settings for what follows: no read after write, EOI on the last
          // byte, no terminator added.
          Set("auto", 0);
          Set("eoi", 1);
          Set("eos", 3);
        },
        [&] { CheckInterfaceClear(); },
        [&] { CheckListenerSearch(); },
        [&] { FindListeners(); },
        [&] { RoundTrips(); },
        [&] { CheckReadTimeout(); },
        [&] { CheckSaveCfg(); },
        [&] { CheckSrq(); },
        [&] { PollFigures(); },
        [&] {
          if (o_.askGiven) AskListeners();
        },
        [&] {
          if (o_.restartTest) RestartTest();
        },
    };
    // Every command has its limit, and an adapter that stops answering ends the checks: a
    // run takes at most the sum of the limits of the commands before it stopped, plus two.
    for (const auto& step : steps) {
      if (lost_) break;
      step();
    }
    if (!lost_) return;
    std::string notMade;
    for (const std::string& name : CheckNames()) {
      const bool made = std::any_of(Relied().lines.begin(), Relied().lines.end(),
                                    [&](const Line& l) { return l.name == name; });
      if (!made) notMade += (notMade.empty() ? "" : ", ") + name;
    }
    Relied().Check("link stays up", Verdict::Lost,
                   lostReason_ + "; the checks ended there" +
                       (notMade.empty() ? "" : ", not made: " + notMade));
  }

  // The address test: set, then asked back.
  void CheckAddress() {
    const int was = Found("addr").kind == Reading::Value ? Found("addr").value : -1;
    const int test = was == 1 ? 2 : 1;
    Set("addr", test);
    const Reading r = Query("addr");
    const std::string asked = "after \"++addr " + std::to_string(test) + "\"";
    if (r.kind == Reading::Value && r.value == test) {
      Check("++addr answers the address", Verdict::Ok, "answered " + Quoted(r.text) + " " + asked);
    } else if (r.kind == Reading::Value || r.kind == Reading::Text) {
      const std::string said =
          r.kind == Reading::Value ? "answered " + Quoted(r.text) : r.Describe();
      Check("++addr answers the address", Verdict::Missing, said + " " + asked,
            "\"++addr\" does not answer the address just set: hfcal confirms every data "
            "write by it, takes each for one lost in a restart, and the write fails");
    } else {
      Check("++addr answers the address", Verdict::Missing, r.Describe() + " " + asked,
            "no answer to ++addr: a restarted adapter cannot be told from a working "
            "one, and hfcal, which confirms every data write by it, fails each write");
    }
  }

  void CheckEndOfMessage() {
    Set("eot_enable", 1);
    Set("eot_char", static_cast<int>(kEot));
    const Reading enable = Query("eot_enable");
    const Reading ch = Query("eot_char");
    const std::string detail = "++eot_enable " + enable.Describe() + ", ++eot_char " +
                               ch.Describe() + " after setting 1 and 4";
    if (enable.kind == Reading::Value && ch.kind == Reading::Value) {
      if (enable.value == 1 && ch.value == kEot) {
        eotLine_ = &Check("++eot_enable/++eot_char kept", Verdict::Ok, detail);
      } else {
        Check("++eot_enable/++eot_char kept", Verdict::Missing, detail,
              "the adapter does not keep ++eot_enable 1 and ++eot_char 4: hfcal cannot "
              "see where a reply ends (EOI), and every read runs to its time limit");
      }
    } else {
      eotLine_ = &Check("++eot_enable/++eot_char kept", Verdict::Unknown,
                        detail + ": the settings cannot be asked back");
    }
  }

  void CheckInterfaceClear() {
    const AdapterLine::Answer a = Ask("++ifc");
    if (a.marked && a.lines.empty()) {
      Check("++ifc (interface clear)", Verdict::Ok, "taken, the adapter went on");
    } else if (a.marked) {
      Check("++ifc (interface clear)", Verdict::Missing, "answered " + Join(a.lines),
            "the adapter refuses ++ifc: hfcal's interface clear at start-up fails");
    } else {
      Check("++ifc (interface clear)", Verdict::Missing, "the adapter did not go on",
            "the adapter does not go on after ++ifc: hfcal's start-up fails");
    }
  }

  // The listener search of the Arduino firmwares, where hfcal uses it.
  bool ListenerSearchUsed() const {
    return (ar488_ || t_.options.probe == bus::ListenerProbe::ListenerSearch) &&
           t_.options.probe != bus::ListenerProbe::SerialPoll;
  }

  void CheckListenerSearch() {
    if (!ListenerSearchUsed()) {
      Relied().Add("++fndl (listener search)",
                   "not asked: hfcal finds listeners on this adapter by serial poll");
      return;
    }
    const AdapterLine::Answer a = Ask("++fndl 1\n++unl");
    // The search changes the read timeout.
    if (std::find(changed_.begin(), changed_.end(), "read_tmo_ms") == changed_.end()) {
      changed_.push_back("read_tmo_ms");
    }
    // The first line answers the search ("++unl" behind it answers nothing, or a
    // firmware's word about it).
    const bool list = a.marked && !a.lines.empty() &&
                      std::all_of(a.lines[0].begin(), a.lines[0].end(), [](char c) {
                        return (c >= '0' && c <= '9') || c == ',' || c == ':' || c == ' ';
                      });
    if (list) {
      fndl_ = true;
      Check("++fndl (listener search)", Verdict::Ok, "\"++fndl 1\" answered " + Quoted(a.lines[0]));
    } else {
      Check("++fndl (listener search)", Verdict::Missing,
            "\"++fndl 1\" " + (a.marked ? (a.lines.empty() ? std::string("had no answer")
                                                           : "answered " + Join(a.lines))
                                        : std::string("left the adapter silent")),
            "no ++fndl listener search: hfcal finds listeners by serial poll instead, "
            "where a device without serial-poll capability looks absent and a pending "
            "service request is taken");
    }
  }

  void FindListeners() {
    Progress(std::string("looking for listeners at 1 to 30 (") + (fndl_ ? "++fndl" : "++spoll") +
             ")");
    Section& listeners = r_["listeners"];
    const int probeMs = t_.options.probeTimeoutMs;
    // The polls below depend on this timeout. With the search it is set afterwards instead,
    // because the search itself changes it.
    if (!fndl_) Set("read_tmo_ms", probeMs);
    std::vector<std::string> notes;
    for (int pad = bus::kFirstInstrumentPad; pad <= bus::kLastPad && Alive(); ++pad) {
      if (fndl_) {
        const AdapterLine::Answer a = Ask("++fndl " + std::to_string(pad) + "\n++unl");
        if (a.marked && !a.lines.empty() && ListsAddress(a.lines[0], pad)) {
          found_pads_.push_back(pad);
        } else {
          // Overwritten at each empty address, so the last one stays: with listeners at 5 and 30
          // out of 1 to 30 it ends as 29. One is enough for the timeout test.
          empty_ = pad;
        }
        continue;
      }
      // An empty address keeps the adapter busy for its read timeout before it gets to the marker,
      // so that time is added: a probe of 200 ms allows 1.7 s.
      const AdapterLine::Answer a =
          Ask("++spoll " + std::to_string(pad), kAnswerSeconds + probeMs / 1000.0);
      int status = 0;
      if (a.marked && a.lines.size() == 1 && ParseInt(a.lines[0], status) && status >= 0 &&
          status <= 255) {
        found_pads_.push_back(pad);
        status_[pad] = status;
      } else if (a.marked && !a.lines.empty()) {
        // Text, or a number outside 0 to 255, is no status byte. The address then counts neither
        // as a listener nor as empty, and the answer is kept as a note.
        notes.push_back(std::to_string(pad) + " answered " + Join(a.lines) + " to ++spoll");
      } else {
        empty_ = pad;
      }
    }
    if (fndl_) {
      // The status bytes of those the search found.
      Set("read_tmo_ms", probeMs);
      // A device the search found stays a listener even if it does not answer the poll; it is then
      // reported without a status byte.
      for (const int pad : found_pads_) {
        const AdapterLine::Answer a =
            Ask("++spoll " + std::to_string(pad), kAnswerSeconds + probeMs / 1000.0);
        int status = 0;
        if (a.marked && a.lines.size() == 1 && ParseInt(a.lines[0], status)) status_[pad] = status;
      }
    }
    listeners.Add("found by", fndl_ ? "++fndl at each address"
                                    : "++spoll at each address with ++read_tmo_ms " +
                                          std::to_string(probeMs) + " (hfcal's probe)");
    Line& count = listeners.Add("count", std::to_string(found_pads_.size()));
    count.figures = {{"count", static_cast<double>(found_pads_.size())}};
    for (const auto& n : notes) listeners.Add("note", n);
  }

  static bool ListsAddress(std::string_view list, int pad) {
    // "3,5:1,11": primary addresses, a secondary one behind a colon.
    std::size_t from = 0;
    // Looks for pad 5 in "3,5:1,11" as "3", then "5" after the part from the colon is cut. Whole
    // numbers are compared, so pad 1 matches neither the secondary address 1 nor 11.
    while (from <= list.size()) {
      // Without a further comma the item runs to the end, and `from` then passes the end and stops
      // the loop; an empty list gives one empty item that does not parse.
      const std::size_t comma = std::min(list.find(',', from), list.size());
      std::string_view item = list.substr(from, comma - from);
      item = item.substr(0, item.find(':'));
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      int v = -1;
      if (ParseInt(item, v) && v == pad) return true;
      from = comma + 1;
    }
    return false;
  }

  void RoundTrips() {
    std::vector<double> ms;
    for (int i = 0; i < kRoundTrips && Alive(); ++i) {
      double took = 0;
      // Queries without an answer are left out of the figures, and the count in the report shows
      // how many came.
      if (RoundTrip("++ver", took)) ms.push_back(took);
    }
    const Spread s = SpreadOf(ms);
    // The median is used as the cost of a query, so that a single slow answer does not distort the
    // poll times it is taken from.
    rttMs_ = s.median;
    Line& l = r_["round trips"].Add("adapter query (++ver)",
                                    s.count ? "median " + Ms(s.median) + ", worst " + Ms(s.worst) +
                                                  " of " + std::to_string(s.count)
                                            : "no answers");
    l.figures = {{"median_ms", s.median}, {"worst_ms", s.worst}, {"count", double(s.count)}};
  }

  // How long a serial poll of an empty address takes with a read timeout: from sending it
  // to the answer of the marker behind it, less one round trip.
  std::optional<double> EmptyPoll(int tmoMs, std::string& what) {
    // No value means there is no usable time, and `what` then says why, worded to follow "the
    // serial poll of empty address N".
    Set("read_tmo_ms", tmoMs);
    // The wait is far longer than the timeout asked for, 5 s for 250 ms, so that an adapter that
    // keeps a longer timeout of its own is measured and not cut off.
    const AdapterLine::Answer a =
        Ask("++spoll " + std::to_string(empty_), kAnswerSeconds + 2 * tmoMs / 1000.0 + 3.0);
    if (!a.marked) {
      what = "the adapter did not go on";
      return std::nullopt;
    }
    // Something answered, so the poll did not run into its timeout and its duration says nothing
    // about it.
    if (!a.lines.empty()) {
      what = "answered " + Join(a.lines);
      return std::nullopt;
    }
    // With a round trip of 12 ms, a marker after 262 ms gives 250 ms. The max keeps a very quick
    // poll from coming out negative.
    return std::max(0.0, a.ms - rttMs_);
  }

  void CheckReadTimeout() {
    const std::string name = "++read_tmo_ms honoured";
    if (empty_ < 0) {
      Check(name, Verdict::Unknown, "no empty address to time a serial poll at");
      return;
    }
    std::string what;
    const int probeMs = t_.options.probeTimeoutMs;
    const auto atProbe = EmptyPoll(probeMs, what);
    if (atProbe) {
      Line& l = r_["round trips"].Add(
          "serial poll, empty address " + std::to_string(empty_),
          Ms(*atProbe) + " with ++read_tmo_ms " + std::to_string(probeMs) + " (no answer)");
      l.figures = {{"ms", *atProbe}, {"read_tmo_ms", double(probeMs)}};
    }
    std::string detail;
    Verdict verdict = Verdict::Ok;
    std::vector<std::pair<std::string, double>> figures;
    for (const int asked : {50, 250}) {
      const auto took = EmptyPoll(asked, what);
      if (!detail.empty()) detail += "; ";
      if (!took) {
        detail += "asked " + std::to_string(asked) + " ms: the serial poll of empty address " +
                  std::to_string(empty_) + " " + what;
        verdict = Verdict::Unknown;
        continue;
      }
      detail += "asked " + std::to_string(asked) + " ms, took " + Ms(*took);
      figures.emplace_back("asked_" + std::to_string(asked) + "_ms", *took);
      // Generous: a loaded host adds to every figure; an adapter that keeps its own timeout
      // (500 ms, 1200 ms) is far outside.
      if (*took < asked * 0.5) {
        if (verdict == Verdict::Ok) verdict = Verdict::Unknown;
      } else if (*took > asked * 1.5 + 100) {
        verdict = Verdict::Missing;
      }
    }
    Line& l = verdict == Verdict::Missing
                  ? Check(name, verdict, detail,
                          "the adapter does not keep the read timeout hfcal sets: listener "
                          "probes and reads wait the adapter's own time instead, so a bus "
                          "call can end long after its time limit")
                  : Check(name, verdict,
                          verdict == Verdict::Unknown
                              ? detail + " (the serial poll ended before its timeout)"
                              : detail);
    l.figures = figures;
  }

  void CheckSaveCfg() {
    const std::string name = "++savecfg present";
    if (ar488_) {
      Relied().Add(name,
                   "not asked: on this firmware it stores the settings in EEPROM, and "
                   "hfcal leaves it alone");
      return;
    }
    const Reading& r = Found("savecfg");
    if (r.kind == Reading::Value) {
      Check(name, Verdict::Ok,
            "answered " + Quoted(r.text) + " (saving settings " + (r.value ? "on" : "off") + ")");
    } else if (r.kind == Reading::Text) {
      Check(name, Verdict::Missing, r.Describe(),
            "no ++savecfg: hfcal cannot stop the adapter storing every setting it "
            "changes; an adapter that stores them wears its EEPROM with each address "
            "change");
    } else {
      Check(name, Verdict::Unknown, r.Describe() + " to \"++savecfg\"");
    }
  }

  void CheckSrq() {
    const std::string name = "++srq answered";
    const Reading first = Query("srq");
    if (first.kind != Reading::Value || (first.value != 0 && first.value != 1)) {
      Check(name, Verdict::Missing, first.Describe() + " to \"++srq\"",
            "no usable answer to ++srq: hfcal cannot see service requests, and every "
            "wait for one fails");
      return;
    }
    // How often hfcal can ask: each ask on its own, timed to its answer.
    std::vector<double> ms;
    std::string last = first.text;
    for (int i = 0; i < kSrqAsks && Alive(); ++i) {
      double took = 0;
      const auto answer = RoundTrip("++srq", took);
      if (!answer) break;
      ms.push_back(took);
      last = *answer;
    }
    const Spread s = SpreadOf(ms);
    Line& l = Check(name, Verdict::Ok,
                    "SRQ line " + std::string(last == "1" ? "asserted" : "not asserted") +
                        "; an ask took median " + Ms(s.median) + ", worst " + Ms(s.worst) + " of " +
                        std::to_string(s.count));
    l.figures = {{"median_ms", s.median}, {"worst_ms", s.worst}, {"count", double(s.count)}};
  }

  void PollFigures() {
    if (found_pads_.empty()) return;
    const int pad = found_pads_.front();
    // CheckReadTimeout may have left its last test value behind, so the probe's own timeout is set
    // again.
    Set("read_tmo_ms", t_.options.probeTimeoutMs);
    double ms = 0;
    const auto answer = RoundTrip("++spoll " + std::to_string(pad), ms);
    int status = 0;
    // Without a number there is no line in the report, and a status byte from the search stays in
    // place.
    if (!answer || !ParseInt(*answer, status)) return;
    Line& l = r_["round trips"].Add("serial poll, listener " + std::to_string(pad),
                                    Ms(ms) + ", status " + Hex(status));
    l.figures = {{"ms", ms}, {"status", double(status)}};
    status_[pad] = status;
  }

  static std::string Hex(int v) {
    // The mask keeps the value to two digits, so "0x40" with its closing zero takes 5 of the 8
    // bytes.
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", v & 0xff);
    return buf;
  }

  void AskListeners() {
    // hfcal reads with ++read eoi; the answer ends with the end mark set above.
    Set("read_tmo_ms", std::min(1000, t_.options.maxReadTimeoutMs));
    for (const int pad : found_pads_) {
      if (!Alive()) break;
      Progress("asking " + std::to_string(pad) + " " + Quoted(o_.ask));
      Set("addr", pad);
      std::string reply;
      const AdapterLine::Answer a =
          line_.AskData(bus::PrologixEscape(o_.ask) + "\n++read eoi\n", 5.0, reply);
      // AskData is called on the line itself, past this class's Ask, so the loss and the count of
      // silent commands have to be taken over by hand.
      if (a.lost) Lose(line_.LostReason());
      Answered(a.marked, o_.ask);
      std::string text;
      if (!a.marked) {
        text = "no end to the answer (the adapter did not go on)";
      } else if (!reply.empty() && reply.back() == kEot) {
        // The adapter appends this byte when EOI comes, so it proves a proper end of the message.
        // It is not part of the instrument's answer and is taken off before the text is shown.
        reply.pop_back();
        eotSeen_ = true;
        text = Quoted(Trimmed(reply));
      } else if (reply.empty()) {
        text = "no answer";
      } else {
        text = Quoted(Trimmed(reply)) + " (without EOI)";
      }
      // Stored by address and written later, when WriteListeners joins it with the status byte on
      // one line.
      answers_[pad] = text;
      // Back to local operation, as hfcal leaves an instrument at its end.
      Ask("++loc");
    }
    // Without an eotLine_ the adapter was already found not to keep the setting, and there is no
    // line to add to.
    if (eotSeen_ && eotLine_) eotLine_->value += "; an answer to --ask ended with it";
  }

  static std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

  // Merges what several checks gathered for an address: the list from the search, the latest
  // status byte, and the answer to --ask if one was asked for.
  void WriteListeners() {
    Section& listeners = r_["listeners"];
    for (const int pad : found_pads_) {
      std::string value;
      const auto st = status_.find(pad);
      value = st != status_.end() ? "status " + Hex(st->second) : "no status byte";
      const auto ans = answers_.find(pad);
      if (ans != answers_.end()) value += ", answer to " + Quoted(o_.ask) + ": " + ans->second;
      Line& l = listeners.Add(std::to_string(pad), value);
      l.figures = {{"address", double(pad)}};
      if (st != status_.end()) l.figures.emplace_back("status", st->second);
    }
  }

  // ---- the restart test --------------------------------------------------------------

  void RestartTest() {
    Section& restart = r_["restart"];
    const std::string name = "restart noticed by hfcal";
    if (!t_.serial) {
      restart.Add("restart test", "only for serial adapters");
      return;
    }
    // The address hfcal would have set: a restart that loses it shows in "++addr", asked
    // as hfcal asks it behind every write. It is set once the wait has begun.
    const int was = Found("addr").kind == Reading::Value ? Found("addr").value : -1;
    // Differs from the address found, 29 if that was 30, so an adapter that returns to its earlier
    // address after a restart shows it.
    const int marker = was == 30 ? 29 : 30;
    if (std::find(changed_.begin(), changed_.end(), "addr") == changed_.end()) {
      // The marker address goes out directly on the link and not through Set, so the change is
      // recorded here for Restore.
      changed_.push_back("addr");
    }
    restart.Add("address before", std::to_string(marker) + " (set by the probe)");
    const bool tty = isatty(STDIN_FILENO);
    Progress("restart test: unplug the adapter and plug it back in, or switch it off and on");
    Progress(std::string(tty ? "press Enter once it is back; " : "") + "waiting up to " +
             std::to_string(static_cast<int>(o_.restartWaitSeconds)) + " s");
    // From here the loop reads the link itself into its own buffer, so nothing may be left waiting
    // in line_.
    line_.Forget();
    const auto start = Clock::now();
    const auto limit = After(o_.restartWaitSeconds);
    std::string how;
    std::vector<std::string> banner;
    bool reopened = false;
    std::string wire = "++addr " + std::to_string(marker) + "\n";
    auto lastAnswer = Clock::now();
    auto nextBeat = Clock::now();
    std::optional<Clock::time_point> silentSince;  // no answer for a while since then
    std::string rx;
    // Watches for one of several signs of a restart: the port reopened, Enter pressed, another
    // address, an answer after silence, or text that is no address. The first to fill `how` ends
    // the wait.
    while (how.empty() && Clock::now() < limit) {
      bus::Link& link = *t_.link;
      if (!link.IsOpen()) {
        // The silence is dated back to the last answer, not to the moment the closed port is
        // noticed.
        if (!silentSince) silentSince = lastAnswer;
        // Unplugged: the port comes back when the adapter does (under the same name).
        std::string error;
        int osError = 0;
        if (link.Open(By(After(1.0)), error, osError)) {
          reopened = true;
          how = "the port closed and opened again";
          break;
        }
        PauseUntil(std::min(limit, After(0.25)));
        continue;
      }
      if (Clock::now() >= nextBeat) {
        // The first send carries the marker address and a query behind it; later ones are the
        // query alone, about 0.3 s apart.
        wire += "++addr\n";
        if (link.Send(wire, By(After(0.5))).status != bus::LinkStatus::Ok) {
          // A failed send is taken for an unplugged adapter: closing the link makes the next turn
          // try to open it again.
          link.Close();
          continue;
        }
        wire.clear();
        nextBeat = After(0.3);
      }
      // Descriptor -1 is ignored by poll, so without a terminal on standard input only the link is
      // watched.
      pollfd fds[2] = {{link.Fd(), POLLIN, 0}, {tty ? STDIN_FILENO : -1, POLLIN, 0}};
      // Ends at the next beat at the latest, so the queries go on even when nothing comes in.
      const int n = WaitFds(fds, 2, std::min(limit, nextBeat));
      // A pause counts as silence after a second and is dated back: a last answer at 4.0 s noticed
      // as missing at 5.1 s gives a start of 4.0 s.
      if (MsSince(lastAnswer) > 1000 && !silentSince) silentSince = lastAnswer;
      if (n <= 0) continue;
      if (fds[1].revents) {
        char buf[256];
        if (::read(STDIN_FILENO, buf, sizeof buf) > 0) how = "the operator said it is back";
        continue;
      }
      const bus::LinkResult got = link.Receive(rx, By(After(0.1)));
      // A receive that merely timed out falls through, and what is in the buffer is still searched
      // for lines.
      if (got.status == bus::LinkStatus::Closed || got.status == bus::LinkStatus::Error) {
        link.Close();
        continue;
      }
      for (auto nl = rx.find('\n'); nl != std::string::npos && how.empty(); nl = rx.find('\n')) {
        std::string text = rx.substr(0, std::min<std::size_t>(nl, kMaxLine));
        rx.erase(0, nl + 1);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty()) continue;
        // Wrapped as a complete one-line answer, so that ReadingOf decides between an address and
        // other text by the same rules as elsewhere.
        AdapterLine::Answer a;
        a.marked = true;
        a.lines = {text};
        const Reading r = ReadingOf(a);
        if (r.kind == Reading::Value) {
          // With marker 30, answers of "30" just move lastAnswer on. A "1" means the address was
          // lost, while a "30" that follows a silence shows an adapter that is back and kept its
          // address.
          if (r.value != marker) {
            if (!silentSince) silentSince = lastAnswer;
            how = "\"++addr\" answered " + Quoted(r.text) + " instead of " + std::to_string(marker);
          } else if (silentSince) {
            how = "it answered again";
          }
          lastAnswer = Clock::now();
        } else {
          if (!silentSince) silentSince = lastAnswer;
          if (banner.size() < kMaxLines) banner.push_back(text);
          // Text that is no address is taken for the adapter's greeting, as the loop asks for
          // nothing but the address.
          how = "it sent a banner";
        }
      }
      if (rx.size() > kMaxLine) rx.clear();
    }
    if (how.empty()) {
      // Not seeing a restart says nothing about how one would be noticed, so the verdict stays
      // open. The marker address is put back by Restore.
      restart.Check(name, Verdict::Unknown,
                    "no restart seen within " +
                        std::to_string(static_cast<int>(o_.restartWaitSeconds)) + " s");
      return;
    }
    const double backMs = MsSince(start);
    const double silentMs = silentSince ? MsSince(*silentSince) : 0;
    Progress("the adapter is back (" + how + ")");
    // The adapter may still be starting: identified afresh, as hfcal does after a restart.
    line_.Forget();
    std::vector<std::string> more;
    std::string error;
    const std::string came = how + ", " + Ms(backMs) + " after the prompt" +
                             (silentSince ? "; silent for " + Ms(silentMs) : "");
    if (!line_.Identify(5.0, more, error)) {
      restart.Add("came back", came);
      restart.Check(name, Verdict::Unknown, "the adapter does not answer \"++ver\" since");
      // Marks the adapter as lost, so that Restore says the settings were not all set back.
      Lose(error);
      return;
    }
    // An adapter lost in an earlier check has just identified itself, so the flag and the count
    // are cleared; otherwise the queries below and the setting back would send nothing.
    lost_ = false;
    unanswered_ = 0;
    banner.insert(banner.end(), more.begin(), more.end());
    Line& back = restart.Add("came back", came);
    back.figures = {{"after_ms", backMs}, {"silent_ms", silentMs}};
    restart.Add("banner", banner.empty() ? "none" : Join(banner));
    restart.Add("++ver", Quoted(line_.Version()));
    // Asked before anything sets the address again, or the answer would show the new setting and
    // not what survived the restart.
    const Reading addr = Query("addr");
    restart.Add("address", addr.Describe());
    restart.Add("end settings", "++eot_enable " + Query("eot_enable").Describe() + ", ++eot_char " +
                                    Query("eot_char").Describe() + " (hfcal sets 1 and 4)");
    restart.Add("other settings", "++auto " + Query("auto").Describe() + ", ++eoi " +
                                      Query("eoi").Describe() + ", ++eos " +
                                      Query("eos").Describe() + ", ++read_tmo_ms " +
                                      Query("read_tmo_ms").Describe());
    // Tested first because a port that closed is a sign of its own, whatever address the adapter
    // came back with.
    if (reopened) {
      restart.Check(name, Verdict::Ok,
                    "the port closed: hfcal opens it again and identifies the adapter anew");
    } else if (addr.kind == Reading::Value && addr.value != marker) {
      restart.Check(name, Verdict::Ok,
                    "the adapter lost the address: the answer to the \"++addr\" behind a "
                    "write shows the restart, and hfcal sends the write again");
    } else if (addr.kind == Reading::Value) {
      restart.Check(
          name, Verdict::Missing,
          "the adapter came back at the address set before (" + std::to_string(marker) + ")",
          "a data write lost in a restart of this adapter goes unnoticed: it comes "
          "back at the address hfcal had set");
    } else {
      restart.Check(name, Verdict::Unknown,
                    "the address cannot be asked since: " + addr.Describe());
    }
  }

  // ---- setting back ------------------------------------------------------------------

  void Restore(bool quick) {
    Section& left = r_["adapter left"];
    std::vector<std::string> order;
    for (const std::string_view name : kSettings) {
      if (std::find(changed_.begin(), changed_.end(), std::string(name)) != changed_.end()) {
        order.emplace_back(name);
      }
    }
    std::string wire;
    std::vector<std::string> unknown;
    for (const auto& name : order) {
      const Reading& r = Found(name);
      if (r.kind == Reading::Value) {
        wire += "++" + name + " " + r.text + "\n";
      } else {
        unknown.push_back(name);
      }
    }
    if (!t_.link->IsOpen()) {
      if (!order.empty()) left.Add("settings", "not set back: the link is closed");
      return;
    }
    if (quick) {
      t_.link->Send(wire, By(After(0.3)));
      return;
    }
    const auto setByProbe = lastSet_;
    // One at a time, each confirmed: the Arduino firmwares' input buffer is small.
    std::vector<std::string> notTaken;
    for (const auto& name : order) {
      const Reading& r = Found(name);
      if (r.kind == Reading::Value && !Set(name, r.text)) notTaken.push_back(name);
    }
    if (!answersToSets_.empty()) {
      r_["identity"].Add("answers to settings", [&] {
        std::string all;
        for (const auto& a : answersToSets_) all += (all.empty() ? "" : "; ") + a;
        return all;
      }());
    }
    // What the probe last set, for the settings it leaves so.
    const auto leftAt = [&](const std::vector<std::string>& names) {
      std::string text;
      for (const auto& n : names) {
        const auto set = setByProbe.find(n);
        text += (text.empty() ? "" : ", ") + n + " " +
                (set != setByProbe.end() ? set->second : std::string("as it was"));
      }
      return text;
    };
    if (!notTaken.empty()) {
      std::string names;
      for (const auto& n : notTaken) names += (names.empty() ? "" : ", ") + n;
      left.Add("not set back",
               names + " (" + (lost_ ? lostReason_ : std::string("the adapter did not go on")) +
                   "); presumably left at " + leftAt(notTaken) + ", as the probe set them");
    }
    std::string now, differ;
    for (const auto& name : order) {
      const Reading& was = Found(name);
      if (was.kind != Reading::Value || lost_) continue;
      if (std::find(notTaken.begin(), notTaken.end(), name) != notTaken.end()) continue;
      const Reading is = Query(name);
      now += (now.empty() ? "" : ", ") + name + " " + is.Describe();
      if (is.kind != Reading::Value || is.text != was.text) {
        differ += (differ.empty() ? "" : ", ") + name + " was " + was.text;
      }
    }
    if (!now.empty()) left.Add("set back", now + (differ.empty() ? " (as found)" : ""));
    if (!differ.empty()) left.Add("differs", differ);
    if (!unknown.empty()) {
      // What a setting was before the run is not known when its query form gave nothing
      // usable: it cannot be set back, only said.
      std::string why;
      for (const auto& n : unknown) {
        why += (why.empty() ? "" : ", ") + std::string("\"++") + n + "\" " + Found(n).Describe();
      }
      left.Add("left as the probe set them",
               leftAt(unknown) +
                   " (not set back: what they were before the run could not be read: " + why + ")");
    }
    if (order.empty()) left.Add("settings", "nothing changed");
  }

 public:
  void Finish() { WriteListeners(); }

 private:
  PrologixTarget t_;
  const Options& o_;
  Report& r_;
  AdapterLine line_;
  bool ar488_ = false;
  bool fndl_ = false;
  bool lost_ = false;
  std::string lostReason_;
  int unanswered_ = 0;               // commands in a row whose marker did not come
  Line discarded_;                   // the verdict of a check the link was lost in
  std::size_t checksAtSilence_ = 0;  // lines of the checks when unanswered_ became 1
  bool eotSeen_ = false;
  // Points into the report's section, so that line has to stay where it is while later lines are
  // added.
  Line* eotLine_ = nullptr;
  double rttMs_ = 0;
  std::map<std::string, Reading> found_;
  // Names of settings that may differ from how they were found; Restore goes by this list, so a
  // change made past Set must be added to it.
  std::vector<std::string> changed_;
  std::map<std::string, std::string> lastSet_;  // what each setting was last set to
  std::vector<std::string> answersToSets_;
  std::vector<int> found_pads_;
  std::map<int, int> status_;
  std::map<int, std::string> answers_;
  // -1 while no empty address has been seen, which makes the timeout check report Unknown.
  int empty_ = -1;
};

}  // namespace

// Finish comes second because it writes what Run has gathered. If Run ends by an exception the
// listener lines are not written.
void CheckPrologix(PrologixTarget target, const Options& options, Report& report) {
  PrologixProbe p(std::move(target), options, report);
  p.Run();
  p.Finish();
}

}  // namespace probe
