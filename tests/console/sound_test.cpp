// The sound layer: the card's samples read back by the tone analyser (in memory and
// through the real libasound's file PCM), the speaker's event stream on a pipe, the
// choice of a way and the fallback to the bell, the settings.
#include "console/sound.hpp"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "console/routines.hpp"
#include "fixture.hpp"
#include "tone_analysis.hpp"

namespace console {
namespace {

using tones::Analysis;

// A folder of the test's own, removed with what it holds.
struct TempDir {
  std::string dir;
  TempDir() {
    char pattern[] = "/tmp/hfcal-sound-XXXXXX";
    if (mkdtemp(pattern)) dir = pattern;
  }
  ~TempDir() {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
  const std::string& path() const { return dir; }
};

// The tones a console routine plays, as the headless console records them.
std::vector<Tone> TonesOf(const std::function<void()>& routine) {
  Headless().ClearTones();
  routine();
  std::vector<Tone> out;
  for (const ToneRecord& r : Headless().Tones()) out.push_back({r.hertz, r.seconds});
  Headless().ClearTones();
  return out;
}

struct Sequence {
  const char* name;
  std::function<void()> play;
};
const Sequence kSequences[] = {
    {"Alarm", [] { Alarm(); }},
    {"Alert", [] { Alert(); }},
    {"menu error", [] { Sound(1200, 2); }},
    {"two Alarms",
     [] {
       Alarm();
       Alarm();
     }},
};

// The analysis against the tones: count and order exact, each frequency within 0.1 %,
// each tone and pause within 0.25 ms, the whole within 0.5 ms. Leading and trailing
// pauses are silence the analysis does not count; a pause after a pause is one pause.
void ExpectTones(const Analysis& a, const std::vector<Tone>& tones) {
  std::vector<Tone> want;
  for (const Tone& t : tones) {
    const bool pause = !Audible(t.hertz);
    if (pause && (want.empty() || !Audible(want.back().hertz))) {
      if (!want.empty()) want.back().seconds += t.seconds;
      continue;
    }
    want.push_back({pause ? 0 : t.hertz, t.seconds});
  }
  while (!want.empty() && want.back().hertz == 0) want.pop_back();
  double total = 0;
  for (const Tone& t : want) total += t.seconds;
  SCOPED_TRACE(tones::Describe(a));
  ASSERT_EQ(a.segments.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("segment " + std::to_string(i));
    if (want[i].hertz == 0) {
      EXPECT_EQ(a.segments[i].hertz, 0);
    } else {
      EXPECT_NEAR(a.segments[i].hertz, want[i].hertz, want[i].hertz * 0.001);
    }
    EXPECT_NEAR(a.segments[i].seconds, want[i].seconds, 0.00025);
  }
  EXPECT_NEAR(a.total, total, 0.0005);
}

class SoundLayerTest : public testing::ConsoleTest {};

TEST_F(SoundLayerTest, SynthesisReadsBackAsTheTones) {
  for (const Sequence& s : kSequences) {
    SCOPED_TRACE(s.name);
    const std::vector<Tone> tones = TonesOf(s.play);
    ExpectTones(tones::Analyse(Synthesize(tones), kCardRate), tones);
  }
}

TEST_F(SoundLayerTest, FadesOnlyBeforeAPauseAndAtTheEnd) {
  for (const Sequence& s : kSequences) {
    SCOPED_TRACE(s.name);
    const Analysis a = tones::Analyse(Synthesize(TonesOf(s.play)), kCardRate);
    ASSERT_FALSE(a.segments.empty());
    for (std::size_t i = 0; i < a.segments.size(); ++i) {
      const bool beforePause = i + 1 == a.segments.size() || a.segments[i + 1].hertz == 0;
      if (a.segments[i].hertz > 0) {
        EXPECT_EQ(a.segments[i].fadedOut, beforePause) << i << "\n" << tones::Describe(a);
      }
    }
  }
}

TEST_F(SoundLayerTest, ToneBoundariesAreAccumulatedNotRoundedOneByOne) {
  // 60 tones of 1.01 samples each would lose a sample per tone if each length were
  // rounded by itself.
  std::vector<Tone> many(60, Tone{1000, 1.01 / kCardRate});
  many.push_back({2000, 0.01});
  EXPECT_EQ(Synthesize(many).size(),
            static_cast<std::size_t>(std::llround((60 * 1.01 / kCardRate + 0.01) * kCardRate)));
}

// ---- the card, through the real library --------------------------------------------

std::string FilePcm(const std::string& wav) {
  return "file:FILE=" + wav + ",FORMAT=wav";
}

TEST_F(SoundLayerTest, CardWritesTheTonesAt48kHzMono) {
  TempDir dir;
  for (const Sequence& s : kSequences) {
    SCOPED_TRACE(s.name);
    const std::vector<Tone> tones = TonesOf(s.play);
    const std::string wav = dir.path() + "/a.wav";
    std::remove(wav.c_str());
    {
      std::string why;
      const auto opened = std::chrono::steady_clock::now();
      std::unique_ptr<SoundOutput> card = OpenCard(FilePcm(wav), why);
      ASSERT_TRUE(card) << why;
      const auto ready = std::chrono::steady_clock::now();
      // Each routine's sequences as the routine gives them (two Alarms: two sequences).
      std::size_t at = 0;
      const bool two = s.name == std::string("two Alarms");
      const std::size_t alarm = two ? 12 : tones.size();
      while (at < tones.size()) {
        const std::size_t n = std::min(alarm, tones.size() - at);
        EXPECT_EQ(card->Play({tones.data() + at, n}, base::SteadyClock()), Played::Done);
        at += n;
      }
      std::printf("[ figure ] %s: open %.2f ms\n", s.name,
                  std::chrono::duration<double, std::milli>(ready - opened).count());
    }
    const tones::Wav w = tones::ReadWav(wav);
    EXPECT_EQ(w.rate, kCardRate);
    EXPECT_EQ(w.channels, 1);
    const Analysis a = tones::Analyse(w.samples, w.rate);
    // A few ms of silence come first, so that the device is playing when the tones come.
    EXPECT_NEAR(a.leadIn, kCardLeadIn, 0.00025);
    std::vector<Tone> want = tones;
    // The second Alarm found the stream run dry (this device plays at once): it starts
    // afresh, after the same silence.
    if (s.name == std::string("two Alarms")) want.insert(want.begin() + 12, Tone{0, kCardLeadIn});
    ExpectTones(a, want);
  }
}

TEST_F(SoundLayerTest, CardThatCannotBeOpenedFallsBackToTheBellAtOnceAndSilently) {
  TempDir dir;
  // Standard error to a file for the while: libasound says nothing of its failures.
  const std::string err = dir.path() + "/stderr";
  const int saved = dup(STDERR_FILENO);
  const int file = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, STDERR_FILENO);
  close(file);
  int rings = 0;
  SoundPlayer::Options o;
  o.way = SoundWay::Card;
  o.device = "hw:99";
  o.ring = [&] { ++rings; };
  SoundPlayer sound(o);
  base::VirtualClock clock;
  const std::vector<Tone> alarm = TonesOf([] { Alarm(); });
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(sound.Play(alarm, clock));
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  EXPECT_TRUE(sound.Play(alarm, clock));
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_LT(took, 0.050);
  EXPECT_EQ(sound.WayInUse(), "bell");
  EXPECT_EQ(rings, 2) << "one ring per sequence";
  EXPECT_NEAR(clock.Seconds(), 2 * 1.95 / kTicksPerSecond, 1e-6) << "the tones' time kept";
  std::FILE* f = std::fopen(err.c_str(), "r");
  ASSERT_TRUE(f);
  EXPECT_EQ(std::fgetc(f), EOF) << "nothing on standard error";
  std::fclose(f);
  ASSERT_EQ(SoundNotes().size(), 1u) << "said once";
  EXPECT_NE(SoundNotes()[0].find("\"hw:99\""), std::string::npos) << SoundNotes()[0];
}

// ---- the speaker --------------------------------------------------------------------

// A clock whose waits end exactly at their time, except one that ends late.
class LateClock final : public base::Clock {
 public:
  int lateWait = -1;  // which wait (0 first) ends late
  base::Duration lateness = std::chrono::milliseconds(5);
  base::TimePoint Now() const override { return now_; }
  base::WaitEnd WaitFds(::pollfd*, std::size_t, base::TimePoint until) override {
    if (until > now_) now_ = until + (waits_++ == lateWait ? lateness : base::Duration::zero());
    return base::WaitEnd::TimedOut;
  }

 private:
  base::TimePoint now_{};
  int waits_ = 0;
};

struct Event {
  int value;
  double at;
};

std::vector<Event> ReadEvents(int fd) {
  std::vector<Event> out;
  input_event e{};
  while (read(fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
    EXPECT_EQ(e.type, EV_SND);
    EXPECT_EQ(e.code, SND_TONE);
    out.push_back({e.value, static_cast<double>(e.input_event_sec) +
                                static_cast<double>(e.input_event_usec) / 1e6});
  }
  return out;
}

TEST_F(SoundLayerTest, SpeakerSendsEachToneAtItsAccumulatedTime) {
  struct Case {
    const char* name;
    std::function<void()> play;
    std::vector<int> values;
  };
  const Case cases[] = {
      {"Alarm",
       [] { Alarm(); },
       {250, 500, 750, 1000, 1250, 1500, 1750, 2000, 2250, 2500, 2750, 3000, 0}},
      // The 32000 Hz pause is no tone (the driver would play it); the end after a pause
      // needs nothing more.
      {"Alert",
       [] { Alert(); },
       {1000, 1500, 1000, 1500, 1000, 1500, 0, 1000, 1500, 1000, 1500, 1000, 1500, 0}},
      {"menu error", [] { Sound(1200, 2); }, {1200, 0}},
  };
  for (const Case& c : cases) {
    for (int late : {-1, 4}) {
      SCOPED_TRACE(std::string(c.name) + " late start of tone " + std::to_string(late));
      const std::vector<Tone> tones = TonesOf(c.play);
      int pipeFds[2];
      ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK), 0);
      LateClock clock;
      clock.lateWait = late < 0 ? -1 : late - 1;  // the first tone needs no wait
      {
        auto speaker = SpeakerOn(pipeFds[1], false);
        EXPECT_EQ(speaker->Play(tones, clock), Played::Done);
      }
      const std::vector<Event> events = ReadEvents(pipeFds[0]);
      close(pipeFds[0]);
      close(pipeFds[1]);
      std::vector<int> values;
      for (const Event& e : events) values.push_back(e.value);
      // The writer's end sends 0 once more, whatever the last event was.
      ASSERT_FALSE(values.empty());
      EXPECT_EQ(values.back(), 0);
      values.pop_back();
      EXPECT_EQ(values, c.values);
      // Each event at the start of its tone: never early, and a late wake-up moves only
      // the boundary it belongs to.
      double at = 0;
      std::size_t e = 0;
      int sounding = -1;
      for (std::size_t k = 0; k <= tones.size() && e < values.size(); ++k) {
        const int value =
            k == tones.size() || !Audible(tones[k].hertz) ? 0 : static_cast<int>(tones[k].hertz);
        if (value != sounding) {
          const double lateBy = static_cast<int>(k) == late ? 0.005 : 0;
          EXPECT_NEAR(events[e].at, at + lateBy, 2e-6) << "event " << e;
          EXPECT_GE(events[e].at, at - 0.0001) << "event " << e;
          sounding = value;
          ++e;
        }
        if (k < tones.size()) at += tones[k].seconds;
      }
      EXPECT_EQ(e, values.size());
    }
  }
}

TEST_F(SoundLayerTest, SpeakerThatCannotBeUsedFallsBackToTheBell) {
  TempDir dir;
  const std::string plain = dir.path() + "/plain";
  std::fclose(std::fopen(plain.c_str(), "w"));
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string node;
  } cases[] = {
      {"missing", dir.path() + "/none"},
      {"no event device", plain},
      {"a FIFO nobody reads", fifo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoundNotes().clear();
    int rings = 0;
    SoundPlayer::Options o;
    o.way = SoundWay::Speaker;
    o.device = c.node;
    o.ring = [&] { ++rings; };
    SoundPlayer sound(o);
    base::VirtualClock clock;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(sound.Play(TonesOf([] { Sound(1200, 2); }), clock));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count(),
              0.050);
    EXPECT_EQ(sound.WayInUse(), "bell");
    EXPECT_EQ(rings, 1);
    ASSERT_EQ(SoundNotes().size(), 1u);
    EXPECT_NE(SoundNotes()[0].find(c.node), std::string::npos) << SoundNotes()[0];
  }
}

TEST_F(SoundLayerTest, SpeakerIsTheFirstEventDeviceThatPlaysTones) {
  // capabilities/snd as the kernel writes it: hex, SND_CLICK 0, SND_BELL 1, SND_TONE 2.
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> devices;  // event node, snd bits
    const char* found;
  } cases[] = {
      {"the speaker among others", {{"event0", "0"}, {"event1", "2"}, {"event4", "6"}}, "event4"},
      {"the first of two", {{"event10", "4"}, {"event3", "4"}, {"event7", "6"}}, "event3"},
      {"a bell only", {{"event2", "2"}}, ""},
      {"none at all", {}, ""},
      {"no snd capabilities", {{"event5", nullptr}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir sys;
    for (const auto& [node, bits] : c.devices) {
      const std::string device = sys.path() + "/" + node + "/device/capabilities";
      ASSERT_EQ(std::system(("mkdir -p '" + device + "'").c_str()), 0);
      if (bits) {
        std::FILE* f = std::fopen((device + "/snd").c_str(), "w");
        std::fprintf(f, "%s\n", bits);
        std::fclose(f);
      }
    }
    const std::string found = FindSpeakerNode(sys.path(), "/dev/input");
    EXPECT_EQ(found, *c.found ? std::string("/dev/input/") + c.found : "");
  }
}

// ---- choosing ------------------------------------------------------------------------

TEST_F(SoundLayerTest, RemoteSessionRingsTheBellAndOffOnlyKeepsTheTime) {
  const struct {
    SoundWay way;
    bool remote;
    const char* uses;
    int rings;
  } cases[] = {
      {SoundWay::Auto, true, "bell", 2},
      {SoundWay::Bell, false, "bell", 2},
      {SoundWay::Off, false, "off", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SoundWayName(c.way));
    int rings = 0;
    SoundPlayer::Options o;
    o.way = c.way;
    o.remote = c.remote;
    o.ring = [&] { ++rings; };
    SoundPlayer sound(o);
    base::VirtualClock clock;
    const std::vector<Tone> alarm = TonesOf([] { Alarm(); });
    // Two Alarms 108 ms apart: two sequences, two rings (the bell once for each).
    EXPECT_TRUE(sound.Play(alarm, clock));
    clock.Advance(std::chrono::microseconds(900));
    EXPECT_TRUE(sound.Play(alarm, clock));
    EXPECT_EQ(sound.WayInUse(), c.uses);
    EXPECT_EQ(rings, c.rings);
    EXPECT_NEAR(clock.Seconds(), 2 * 1.95 / kTicksPerSecond + 0.0009, 1e-6);
    EXPECT_TRUE(SoundNotes().empty());
  }
}

TEST_F(SoundLayerTest, SettingsKeysAndTheEnvironment) {
  const struct {
    const char* key;
    const char* value;
    bool isSound;
    const char* error;
  } keys[] = {
      {"sound", "card", true, ""},
      {"sound", "Card", true, "\"Card\" is none of auto, speaker, console, card, bell, off"},
      {"sound", "", true, "\"\" is none of auto, speaker, console, card, bell, off"},
      {"sound_device", "hw:1,0", true, ""},
      {"sound_device", "", true, "no device"},
      {"record", "x.csv", false, ""},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(std::string(k.key) + " = " + k.value);
    std::string error = "stale";
    EXPECT_EQ(ReadSoundKey(k.key, k.value, error), k.isSound);
    EXPECT_EQ(error, k.error);
  }
  EXPECT_EQ(settings.SoundWay, "card");
  EXPECT_EQ(settings.SoundDevice, "hw:1,0");
  // The environment wins over the file; an unknown way is said and auto taken.
  setenv("HFCAL_SOUND", "speaker", 1);
  setenv("HFCAL_SOUND_DEVICE", "/dev/input/event9", 1);
  SoundPlayer::Options o = SoundPlayer::FromEnvironment(-1, nullptr);
  EXPECT_EQ(o.way, SoundWay::Speaker);
  EXPECT_EQ(o.device, "/dev/input/event9");
  setenv("HFCAL_SOUND", "loud", 1);
  unsetenv("HFCAL_SOUND_DEVICE");
  o = SoundPlayer::FromEnvironment(-1, nullptr);
  EXPECT_EQ(o.way, SoundWay::Card);
  EXPECT_EQ(o.device, "hw:1,0");
  unsetenv("HFCAL_SOUND");
  ASSERT_EQ(SoundNotes().size(), 1u);
  EXPECT_NE(SoundNotes()[0].find("HFCAL_SOUND=\"loud\""), std::string::npos);
}

}  // namespace
}  // namespace console
