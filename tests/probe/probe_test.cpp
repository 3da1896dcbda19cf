// hfcal-probe in process: the report's two forms, and the Prologix checks against scripted
// adapters that behave as hfcal-bench never does (firmwares without the query forms, one
// that answers another address, one that keeps its own read timeout, one that refuses
// ++ifc or forgets the end mark, one that comes back from a restart at the address set).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "bus/link_stream.hpp"
#include "cli.hpp"
#include "common.hpp"
#include "prologix_check.hpp"
#include "report.hpp"

namespace {

using probe::Report;
using probe::Verdict;
using Clock = std::chrono::steady_clock;

// ---- the report ------------------------------------------------------------------------

TEST(ProbeReport, VerdictsMakeTheSummaryAndTheExitStatus) {
  struct Case {
    std::vector<Verdict> verdicts;
    bool cannotOpen;
    int status;
    std::string result;
    std::string nothingToCheck = {};
  };
  const Case cases[] = {
      {{Verdict::Ok, Verdict::Ok},
       false,
       0,
       "everything hfcal relies on is there (2 ok, 0 missing, 0 unknown)"},
      // What cannot be told fails nothing, but it is not "there" either.
      {{Verdict::Ok, Verdict::Unknown},
       false,
       0,
       "nothing hfcal relies on is missing, but 1 thing could not be told here (1 ok, 0 "
       "missing, 1 unknown)"},
      {{Verdict::Unknown, Verdict::Unknown},
       false,
       0,
       "nothing hfcal relies on is missing, but 2 things could not be told here (0 ok, 0 "
       "missing, 2 unknown)"},
      // A link lost during the checks ends them: nothing is said of what they did not reach.
      {{Verdict::Ok, Verdict::Lost},
       false,
       4,
       "the checks ended early: the link to the interface was lost (1 ok, 0 missing, 0 unknown, "
       "1 lost)"},
      {{Verdict::Missing, Verdict::Lost},
       false,
       4,
       "the checks ended early: the link to the interface was lost; before that 1 thing hfcal "
       "relies on is missing (0 ok, 1 missing, 0 unknown, 1 lost)"},
      {{},
       false,
       0,
       "no checks apply to the simulated bench",
       "no checks apply to the simulated bench"},
      {{Verdict::Missing, Verdict::Unknown, Verdict::Missing},
       false,
       1,
       "2 things hfcal relies on are missing (0 ok, 2 missing, 1 unknown)"},
      {{}, true, 3, "the interface cannot be opened: nobody there"},
  };
  for (const Case& c : cases) {
    Report r;
    int n = 0;
    for (const Verdict v : c.verdicts) {
      const std::string k = std::to_string(++n);
      r["checks"].Check("check " + k, v, "detail", "meaning " + k);
    }
    if (c.cannotOpen) r.SetCannotOpen("nobody there");
    if (!c.nothingToCheck.empty()) r.SetNothingToCheck(c.nothingToCheck);
    r.Conclude();
    r.Conclude();  // once only
    EXPECT_EQ(r.ExitStatus(), c.status);
    const std::string text = r.Text();
    EXPECT_NE(text.find("\nresult: " + c.result + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nexit status: " + std::to_string(c.status) + "\n"), std::string::npos);
    EXPECT_EQ(r.Missing().size(), static_cast<std::size_t>(std::count(
                                      c.verdicts.begin(), c.verdicts.end(), Verdict::Missing)));
    for (const auto* l : r.Missing()) {
      EXPECT_NE(text.find("missing: " + l->name + " - " + l->meaning + "\n"), std::string::npos);
    }
    for (const auto* l : r.Lost()) {
      EXPECT_NE(text.find("lost: " + l->name + " - " + l->value + "\n"), std::string::npos);
    }
    const std::string json = r.Json("1.01");
    EXPECT_NE(json.find("\"exit_status\": " + std::to_string(c.status) + "}"), std::string::npos);
    const bool lost = std::count(c.verdicts.begin(), c.verdicts.end(), Verdict::Lost) > 0;
    EXPECT_EQ(json.find("\"lost\": []") == std::string::npos, lost) << json;
  }
}

TEST(ProbeReport, PeerBytesStayOnTheirLineInBothForms) {
  const std::string odd = std::string("A\r\n\"\\", 5) + std::string("\x04\xff\x00", 3);
  EXPECT_EQ(probe::LogText(odd), "A\\x0d\\x0a\"\\\\\\x04\\xff\\x00");
  Report r;
  r["identity"].Add("++ver", "\"" + probe::LogText(odd) + "\"");
  r["empty"];  // laid out, never filled: in neither form
  const std::string text = r.Text();
  EXPECT_EQ(text, "[identity]\n++ver: \"A\\x0d\\x0a\"\\\\\\x04\\xff\\x00\"\n");
  const std::string json = r.Json("1.01");
  EXPECT_NE(json.find(R"({"name": "++ver", "value": "\"A\\x0d\\x0a\"\\\\\\x04\\xff\\x00\""})"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("empty"), std::string::npos);
  for (const unsigned char c : json) EXPECT_TRUE(c == '\n' || (c >= 32 && c < 127)) << int(c);
  // A text that is not printable (none should reach it) still makes a sound string.
  EXPECT_EQ(probe::JsonString(std::string("a\x01", 2)), "\"a\\u0001\"");
}

// ---- scripted adapters -------------------------------------------------------------------

// A Prologix-protocol adapter on one end of a socket pair: it keeps its settings, answers
// their query forms and "++ver", serial-polls its one listener (4) and waits out its read
// timeout for anyone else. A case changes it with a hook (seeing every line first; an
// answer or "" takes the line, nullopt leaves it to the adapter) and a tick.
class FakeAdapter {
 public:
  using Hook = std::function<std::optional<std::string>(FakeAdapter&, const std::string&)>;

  explicit FakeAdapter(Hook hook = {}, std::function<void(FakeAdapter&)> tick = {})
      : hook_(std::move(hook)), tick_(std::move(tick)) {
    ResetSettings();
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeAdapter() {
    stop_ = true;
    thread_.join();
    ::close(fds_[1]);
  }
  // The probe's end; the link owns it.
  std::unique_ptr<bus::Link> Link() { return bus::MakeFdLink(fds_[0], "fake adapter"); }

  void Send(const std::string& bytes) {
    if (::write(fds_[1], bytes.data(), bytes.size()) < 0) ADD_FAILURE() << "write";
  }
  void ResetSettings() {
    settings = {{"addr", 0},          {"auto", 0},       {"eoi", 1},
                {"eos", 0},           {"eot_enable", 0}, {"eot_char", 0},
                {"read_tmo_ms", 500}, {"mode", 1},       {"savecfg", 0}};
  }
  std::vector<std::string> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // Set by a test before the probe runs, read after it: the adapter's thread has them
  // meanwhile.
  std::map<std::string, int> settings;
  std::string version = "Fake Prologix GPIB-ETHERNET version 01.06.06.00";

 private:
  void Serve() {
    std::string rx;
    while (!stop_) {
      if (tick_) tick_(*this);
      pollfd p{fds_[1], POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(fds_[1], buf, sizeof buf);
      if (n <= 0) return;
      rx.append(buf, static_cast<std::size_t>(n));
      for (auto nl = rx.find('\n'); nl != std::string::npos; nl = rx.find('\n')) {
        std::string line = rx.substr(0, nl);
        rx.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        {
          std::lock_guard lock(mutex_);
          received_.push_back(line);
        }
        if (hook_) {
          if (const auto answer = hook_(*this, line)) {
            if (!answer->empty()) Send(*answer);
            continue;
          }
        }
        Default(line);
      }
    }
  }

  void Default(const std::string& line) {
    if (!line.starts_with("++")) return;  // data: to the bus, unanswered
    const auto blank = line.find(' ');
    const std::string name = line.substr(2, blank == std::string::npos ? blank : blank - 2);
    const std::string arg = blank == std::string::npos ? "" : line.substr(blank + 1);
    int v = 0;
    const bool number =
        std::from_chars(arg.data(), arg.data() + arg.size(), v).ec == std::errc() && !arg.empty();
    if (name == "ver") {
      Send(version + "\r\n");
    } else if (settings.count(name)) {
      if (arg.empty()) {
        Send(std::to_string(settings[name]) + "\r\n");
      } else if (number) {
        settings[name] = v;
      }
    } else if (name == "spoll") {
      if (v == 4) {
        Send("0\r\n");
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(settings["read_tmo_ms"]));
      }
    } else if (name == "srq") {
      Send("0\r\n");
    }
  }

  Hook hook_;
  std::function<void(FakeAdapter&)> tick_;
  int fds_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// The line of that name, in the section of that name when one is given ("" any).
const probe::Line* Find(const Report& r, const std::string& name, const std::string& section = {}) {
  for (const auto& s : r.Sections()) {
    if (!section.empty() && s.name != section) continue;
    for (const auto& l : s.lines) {
      if (l.name == name) return &l;
    }
  }
  return nullptr;
}

// The probe's checks against the adapter; listener probes kept short.
Report Check(FakeAdapter& adapter, bool serial = false, probe::Options options = {}) {
  probe::PrologixTarget t;
  t.link = adapter.Link();
  t.serial = serial;
  t.options.probeTimeoutMs = 5;
  Report r;
  probe::CheckPrologix(std::move(t), options, r);
  r.Conclude();
  return r;
}

// The line of that name has the verdict and holds the fragment in its value.
void ExpectLine(const Report& r, const std::string& name, Verdict verdict,
                const std::string& fragment, const std::string& section = {}) {
  const probe::Line* l = Find(r, name, section);
  if (!l) {
    ADD_FAILURE() << "no line " << name << "\n" << r.Text();
    return;
  }
  EXPECT_EQ(l->verdict, verdict) << name << ": " << l->value;
  EXPECT_NE(l->value.find(fragment), std::string::npos) << name << ": " << l->value;
}

TEST(ProbePrologix, AGoodAdapterHasEverythingAndGetsItsSettingsBack) {
  FakeAdapter adapter;
  adapter.settings["addr"] = 7;
  const Report r = Check(adapter);
  EXPECT_EQ(r.ExitStatus(), 0) << r.Text();
  ExpectLine(r, "++savecfg present", Verdict::Ok, "answered \"0\" (saving settings off)");
  ExpectLine(r, "set back", Verdict::None,
             "addr 7, auto 0, eoi 1, eos 0, eot_enable 0, eot_char 0, read_tmo_ms 500 (as found)");
  EXPECT_EQ(adapter.settings["addr"], 7);
  EXPECT_EQ(adapter.settings["eot_enable"], 0);
  // Never more than one command and its marker in one go, and no data line at all.
  for (const std::string& line : adapter.Received()) EXPECT_TRUE(line.starts_with("++")) << line;
}

TEST(ProbePrologix, SavingSettingsIsOffForTheRunAndOnAgainAfterIt) {
  FakeAdapter adapter;
  adapter.settings["savecfg"] = 1;
  const Report r = Check(adapter);
  const auto got = adapter.Received();
  const auto off = std::find(got.begin(), got.end(), "++savecfg 0");
  ASSERT_NE(off, got.end());
  // Off before the first setting changes, on again after the last is set back.
  const auto firstSet = std::find_if(got.begin(), got.end(), [](const std::string& l) {
    return l.find(' ') != std::string::npos && l != "++savecfg 0";
  });
  EXPECT_LT(off, firstSet);
  EXPECT_EQ(adapter.settings["savecfg"], 1);
  const auto on = std::find(got.rbegin(), got.rend(), "++savecfg 1");
  ASSERT_NE(on, got.rend());
  for (auto it = got.rbegin(); it != on; ++it) EXPECT_EQ(it->find(' '), std::string::npos) << *it;
}

TEST(ProbePrologix, AnAr488IsNeverSentSavecfg) {
  FakeAdapter adapter;
  adapter.version = "AR488 GPIB controller, ver. 0.51.29";
  const Report r = Check(adapter);
  for (const std::string& line : adapter.Received())
    EXPECT_FALSE(line.starts_with("++savecfg")) << line;
  ExpectLine(r, "++fndl (listener search)", Verdict::Missing, "\"++fndl 1\" had no answer");
}

TEST(ProbePrologix, VerdictsOfAdaptersTheBenchIsNot) {
  struct Case {
    const char* what;
    FakeAdapter::Hook hook;
    const char* name;
    Verdict verdict;
    const char* fragment;
  };
  const Case cases[] = {
      {"no query forms",
       [](FakeAdapter& a, const std::string& l) -> std::optional<std::string> {
         const bool query = l.starts_with("++") && l.find(' ') == std::string::npos;
         if (query && l != "++ver" && l != "++srq") return "";
         (void)a;
         return std::nullopt;
       },
       "++addr answers the address", Verdict::Missing, "no answer after \"++addr 1\""},
      {"no query forms: end settings",
       [](FakeAdapter&, const std::string& l) -> std::optional<std::string> {
         if (l == "++eot_enable" || l == "++eot_char") return "";
         return std::nullopt;
       },
       "++eot_enable/++eot_char kept", Verdict::Unknown, "cannot be asked back"},
      {"another address",
       [](FakeAdapter&, const std::string& l) -> std::optional<std::string> {
         if (l == "++addr") return std::string("0\r\n");
         return std::nullopt;
       },
       "++addr answers the address", Verdict::Missing, "answered \"0\" after \"++addr 1\""},
      {"end mark forgotten",
       [](FakeAdapter&, const std::string& l) -> std::optional<std::string> {
         if (l == "++eot_char") return std::string("0\r\n");
         return std::nullopt;
       },
       "++eot_enable/++eot_char kept", Verdict::Missing, "++eot_char 0 after setting 1 and 4"},
      {"own read timeout",
       [](FakeAdapter&, const std::string& l) -> std::optional<std::string> {
         // The empty address the read timeout is timed at.
         if (l == "++spoll 30") {
           std::this_thread::sleep_for(std::chrono::milliseconds(700));
           return "";
         }
         return std::nullopt;
       },
       "++read_tmo_ms honoured", Verdict::Missing, "asked 250 ms, took"},
      {"refuses ++ifc",
       [](FakeAdapter&, const std::string& l) -> std::optional<std::string> {
         if (l == "++ifc") return std::string("Unrecognized command\r\n");
         return std::nullopt;
       },
       "++ifc (interface clear)", Verdict::Missing, "answered Unrecognized command"},
      {"garbled ++srq",
       [](FakeAdapter&, const std::string& l) -> std::optional<std::string> {
         if (l == "++srq") return std::string("?\r\n");
         return std::nullopt;
       },
       "++srq answered", Verdict::Missing, "answered \"?\" to \"++srq\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeAdapter adapter(c.hook);
    const Report r = Check(adapter);
    ExpectLine(r, c.name, c.verdict, c.fragment);
    EXPECT_EQ(r.ExitStatus(), c.verdict == Verdict::Missing ? 1 : 0) << r.Text();
  }
}

TEST(ProbePrologix, SettingsThatCannotBeReadAreNamedAtTheEnd) {
  FakeAdapter adapter([](FakeAdapter&, const std::string& l) -> std::optional<std::string> {
    if (l == "++read_tmo_ms" || l == "++mode") return "";
    return std::nullopt;
  });
  const Report r = Check(adapter);
  // What each was left at: the last the probe set (the listener probe's read timeout), and
  // why it could not be set back.
  ExpectLine(r, "left as the probe set them", Verdict::None,
             "read_tmo_ms 5, mode 1 (not set back: what they were before the run could not be "
             "read: \"++read_tmo_ms\" no answer, \"++mode\" no answer)");
}

// An adapter that stops answering ends the checks at once (each later command would wait
// out its limit): the checks it did not reach are named, nothing is set back, and what
// the adapter was left with is said.
TEST(ProbePrologix, AnAdapterThatStopsAnsweringEndsTheChecks) {
  std::atomic<bool> silent{false};
  FakeAdapter adapter([&](FakeAdapter&, const std::string& l) -> std::optional<std::string> {
    if (l == "++ifc") silent = true;
    if (silent) return "";
    return std::nullopt;
  });
  const auto start = Clock::now();
  const Report r = Check(adapter);
  // Generous: two commands' limits of 1.5 s, where each of some 150 commands waited before.
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 15.0);
  EXPECT_EQ(r.ExitStatus(), probe::kLost) << r.Text();
  ExpectLine(r, "link stays up", Verdict::Lost,
             "the adapter stopped answering (\"++read_tmo_ms 5\" and the command before it); the "
             "checks ended there, not made: ++ifc (interface clear), ++read_tmo_ms honoured, "
             "++savecfg present, ++srq answered");
  EXPECT_EQ(Find(r, "++ifc (interface clear)"), nullptr);
  ExpectLine(r, "not set back", Verdict::None,
             "addr, auto, eoi, eos, eot_enable, eot_char, read_tmo_ms (the adapter stopped "
             "answering");
  ExpectLine(r, "not set back", Verdict::None,
             "presumably left at addr 1, auto 0, eoi 1, eos 3, eot_enable 1, eot_char 4, "
             "read_tmo_ms 5, as the probe set them");
  EXPECT_EQ(Find(r, "set back"), nullptr);
  EXPECT_EQ(r.Text().find("everything hfcal relies on is there"), std::string::npos);
}

TEST(ProbePrologix, ARestartThatKeepsTheAddressGoesUnnoticed) {
  // At the address the restart test sets, the adapter restarts: silent for a while, then
  // a banner, its settings at power-on except the address, which it stored.
  std::atomic<bool> restarting{false};
  std::atomic<long long> backAt{0};
  FakeAdapter adapter(
      [&](FakeAdapter&, const std::string& l) -> std::optional<std::string> {
        if (restarting) return "";
        if (l == "++addr 30") {
          backAt =
              Clock::now().time_since_epoch().count() +
              std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(1300)).count();
          restarting = true;
        }
        return std::nullopt;
      },
      [&](FakeAdapter& a) {
        if (restarting && Clock::now().time_since_epoch().count() >= backAt) {
          a.ResetSettings();
          a.settings["addr"] = 30;
          a.Send("Fake adapter ready\r\n");
          restarting = false;
        }
      });
  probe::Options options;
  options.restartTest = true;
  options.restartWaitSeconds = 10;
  const Report r = Check(adapter, true, options);
  ExpectLine(r, "came back", Verdict::None, "it sent a banner");
  ExpectLine(r, "banner", Verdict::None, "Fake adapter ready", "restart");
  ExpectLine(r, "restart noticed by hfcal", Verdict::Missing,
             "came back at the address set before (30)");
  EXPECT_EQ(r.ExitStatus(), 1);
  EXPECT_EQ(adapter.settings["addr"], 0);  // as found, once more
}

}  // namespace

// ---- on a virtual clock ------------------------------------------------------------------

// The good adapter of FakeAdapter, answering on the virtual clock the probe waits on: it
// acts only while the probe waits, so a probe that waited on a clock of its own would
// hear nothing from it. A serial poll of an address nobody answers holds it for its read
// timeout, as the real firmware does.
class VirtualAdapter : public base::VirtualClock::Party {
 public:
  explicit VirtualAdapter(base::VirtualClock& clock) : clock_(clock) {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    clock.Join(*this);
  }
  ~VirtualAdapter() override {
    clock_.Leave(*this);
    ::close(fds_[1]);
  }
  std::unique_ptr<bus::Link> Link() { return bus::MakeFdLink(fds_[0], "virtual adapter"); }

  Turn Act(base::TimePoint now) override {
    char buf[512];
    for (ssize_t n; (n = ::recv(fds_[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
      rx_.append(buf, static_cast<std::size_t>(n));
    }
    Turn t;
    for (auto nl = rx_.find('\n'); nl != std::string::npos && now >= busyUntil_;
         nl = rx_.find('\n')) {
      std::string line = rx_.substr(0, nl);
      rx_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      t.sent |= Answer(line, now);
    }
    if (now < busyUntil_) t.next = busyUntil_;
    return t;
  }

  std::map<std::string, int> settings = {{"addr", 7},          {"auto", 0},       {"eoi", 1},
                                         {"eos", 0},           {"eot_enable", 0}, {"eot_char", 0},
                                         {"read_tmo_ms", 500}, {"mode", 1},       {"savecfg", 0}};

 private:
  bool Answer(const std::string& line, base::TimePoint now) {
    if (!line.starts_with("++")) return false;
    const auto blank = line.find(' ');
    const std::string name = line.substr(2, blank == std::string::npos ? blank : blank - 2);
    const std::string arg = blank == std::string::npos ? "" : line.substr(blank + 1);
    int v = 0;
    const bool number =
        std::from_chars(arg.data(), arg.data() + arg.size(), v).ec == std::errc() && !arg.empty();
    if (name == "ver") return Send("Fake Prologix GPIB-ETHERNET version 01.06.06.00\r\n");
    if (settings.count(name)) {
      if (arg.empty()) return Send(std::to_string(settings[name]) + "\r\n");
      if (number) settings[name] = v;
      return false;
    }
    if (name == "spoll") {
      if (v == 4) return Send("0\r\n");
      busyUntil_ = now + std::chrono::milliseconds(settings["read_tmo_ms"]);
      return false;
    }
    if (name == "srq") return Send("0\r\n");
    return false;
  }
  bool Send(const std::string& bytes) {
    return ::send(fds_[1], bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0;
  }

  base::VirtualClock& clock_;
  int fds_[2] = {-1, -1};
  std::string rx_;
  base::TimePoint busyUntil_{};
};

// The probe's checks wait and measure on the clock they are given: on a virtual one a
// good adapter's report comes out as on the steady clock, in virtual time only.
TEST(ProbeOnAVirtualClock, AGoodAdapterHasEverythingAndGetsItsSettingsBack) {
  base::VirtualClock clock;
  probe::UseClock(clock);
  VirtualAdapter adapter(clock);
  probe::PrologixTarget t;
  t.link = adapter.Link();
  t.options.probeTimeoutMs = 5;
  Report r;
  const auto start = std::chrono::steady_clock::now();
  probe::CheckPrologix(std::move(t), {}, r);
  r.Conclude();
  const auto took = std::chrono::steady_clock::now() - start;
  probe::UseClock(base::SteadyClock());
  EXPECT_EQ(r.ExitStatus(), 0) << r.Text();
  ExpectLine(r, "++savecfg present", Verdict::Ok, "answered \"0\" (saving settings off)");
  ExpectLine(r, "set back", Verdict::None,
             "addr 7, auto 0, eoi 1, eos 0, eot_enable 0, eot_char 0, read_tmo_ms 500 (as found)");
  EXPECT_EQ(adapter.settings["addr"], 7);
  // The waits passed virtual time, not real time.
  EXPECT_GT(clock.Now(), base::TimePoint{});
  EXPECT_LT(took, std::chrono::seconds(5));
}
