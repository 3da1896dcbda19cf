/*
 * Plays tone sequences through the speaker, the Linux console, a sound card or the bell, or keeps
 * silent for as long as they last. SoundPlayer picks an output at its first Play, from options
 * that FromEnvironment merges out of settings and environment, and swaps in the bell when that
 * output fails. The outputs defined here time tones from one start instant on the caller's clock
 * and wait through SoundWait, so an ending signal cuts a sequence short. Reasons for a fallback
 * are collected in the console's state instead of being printed while the screen is in use.
 */
#include "console/sound.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "console/console.hpp"
#include "console/run.hpp"
#include "console/settings.hpp"

namespace console {

namespace {

base::TimePoint After(base::TimePoint start, double seconds) {
  return start + base::FromSeconds(seconds);
}

// Waits until `until` (never returns before it, whatever the wait does); false when
// Ctrl-C ended the wait.
bool WaitUntil(base::Clock& clock, base::TimePoint until) {
  // SoundWait may return early with true, after a resize for example, so the clock is checked
  // again each time. A moment already past returns true without looking for a signal.
  while (clock.Now() < until) {
    if (!SoundWait(clock, until)) return false;
  }
  return true;
}

// Passes the time of tones [from, end) of a sequence that began at `start`.
bool KeepTime(base::Clock& clock, base::TimePoint start, std::span<const Tone> tones) {
  double total = 0;
  // Negative durations count as zero, as they do in the outputs' own Play loops, so both arrive at
  // the same end.
  for (const Tone& t : tones) total += std::max(t.seconds, 0.0);
  return WaitUntil(clock, After(start, total));
}

std::string Errno(int error) {
  return std::strerror(error);
}

// ---- the PC speaker's input device ------------------------------------------------------

input_event ToneEvent(int hertz, double seconds) {
  input_event e{};
  const double whole = std::floor(seconds);
  // The time is split into whole seconds and microseconds: 2.25 becomes 2 and 250000.
  e.input_event_sec = static_cast<decltype(e.input_event_sec)>(whole);
  e.input_event_usec = static_cast<decltype(e.input_event_usec)>((seconds - whole) * 1e6);
  e.type = EV_SND;
  e.code = SND_TONE;
  e.value = hertz;
  return e;
}

class Speaker final : public SoundOutput {
 public:
  // Publishing the descriptor lets every way out silence the speaker. There is one such slot, so
  // two live Speakers would overwrite each other's entry.
  Speaker(int fd, bool own) : fd_(fd), own_(own) { State().signal.speakerFd = fd_; }
  ~Speaker() override {
    Send(0, 0);
    // Withdrawn before the close, so that a signal handler cannot write to a descriptor number
    // that is closed or already reused.
    State().signal.speakerFd = -1;
    if (own_) close(fd_);
  }
  const char* Name() const override { return "speaker"; }

  Played Play(std::span<const Tone> tones, base::Clock& clock) override {
    // Each boundary is the sequence's start plus the durations before it, so a late
    // wake-up moves one boundary, not every one after it.
    const base::TimePoint start = clock.Now();
    double at = 0;
    // -1 stands for "nothing sent yet": a sequence that begins with a pause still sends its 0.
    int sounding = -1;
    for (const Tone& t : tones) {
      const base::TimePoint begin = After(start, at);
      if (!WaitUntil(clock, begin)) return Stop(clock);
      // The driver would play 32000 Hz as a tone: a pause is no tone at all.
      const int value = Audible(t.hertz) ? static_cast<int>(std::lround(t.hertz)) : 0;
      // Neighbouring tones that round to the same value run on without a new event: 440.2 Hz and
      // 439.8 Hz are both 440.
      if (value != sounding) {
        if (!Send(value, clock.Seconds())) return Failed();
        sounding = value;
      }
      at += std::max(t.seconds, 0.0);
    }
    if (!WaitUntil(clock, After(start, at))) return Stop(clock);
    // A trailing pause has already sent the 0. An empty sequence still holds -1 here and sends
    // one.
    if (sounding != 0 && !Send(0, clock.Seconds())) return Failed();
    return Played::Done;
  }

 private:
  bool Send(int hertz, double now) {
    const input_event e = ToneEvent(hertz, now);
    for (;;) {
      const ssize_t n = write(fd_, &e, sizeof e);
      if (n == static_cast<ssize_t>(sizeof e)) return true;
      if (n < 0 && errno == EINTR) continue;
      // The first reason is kept: the silencing attempt in Failed may fail as well and must not
      // replace the original cause.
      if (why_.empty())
        why_ = n < 0 ? "the speaker cannot be written: " + Errno(errno) : "short write";
      return false;
    }
  }
  Played Stop(base::Clock& clock) {
    Send(0, clock.Seconds());
    return Played::Interrupted;
  }
  Played Failed() {
    Send(0, 0);
    return Played::Failed;
  }

  int fd_;
  bool own_;
};

bool HasToneCapability(int fd) {
  unsigned long bits[1] = {0};
  if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), bits) < 0) return false;
  // The mask has one bit per sound code and SND_TONE is 2, so a mask of 6 (binary 110) qualifies
  // and 2 does not.
  return (bits[0] >> SND_TONE) & 1u;
}

}  // namespace

// Returns the device path of the first event node whose capability mask includes tones, or an
// empty string when the directory cannot be opened or no node qualifies. Nodes whose mask cannot
// be read are passed over.
std::string FindSpeakerNode(const std::string& sys, const std::string& dev) {
  DIR* dir = opendir(sys.c_str());
  if (dir == nullptr) return {};
  std::vector<std::string> names;
  while (const dirent* d = readdir(dir)) {
    if (std::strncmp(d->d_name, "event", 5) == 0) names.emplace_back(d->d_name);
  }
  closedir(dir);
  // In the kernel's order: event2 before event10.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  for (const std::string& name : names) {
    const std::string caps = sys + "/" + name + "/device/capabilities/snd";
    const int fd = open(caps.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char hex[32] = {};
    // One byte is held back so that the zeroed buffer stays terminated for strtoul.
    const ssize_t n = read(fd, hex, sizeof hex - 1);
    close(fd);
    if (n <= 0) continue;
    const unsigned long bits = std::strtoul(hex, nullptr, 16);
    if ((bits >> SND_TONE) & 1u) return dev + "/" + name;
  }
  return {};
}

namespace {

// ---- the Linux console ------------------------------------------------------------------

class ConsoleTone final : public SoundOutput {
 public:
  // The descriptor is borrowed: the destructor silences the console but does not close it.
  explicit ConsoleTone(int fd) : fd_(fd) {}
  ~ConsoleTone() override { ioctl(fd_, KDMKTONE, 0); }
  const char* Name() const override { return "console"; }

  Played Play(std::span<const Tone> tones, base::Clock& clock) override {
    const base::TimePoint start = clock.Now();
    double at = 0;
    for (const Tone& t : tones) {
      if (!WaitUntil(clock, After(start, at))) return Off(Played::Interrupted);
      if (ioctl(fd_, KDMKTONE, Argument(t.hertz, t.seconds)) < 0) {
        why_ = "the console refuses tones: " + Errno(errno);
        return Off(Played::Failed);
      }
      at += std::max(t.seconds, 0.0);
    }
    const bool done = WaitUntil(clock, After(start, at));
    return Off(done ? Played::Done : Played::Interrupted);
  }

  // The kernel's tone: the timer's count in the low half, milliseconds in the high half.
  // It ends each tone itself, a little after the next should have replaced it, so that a
  // program that dies leaves nothing sounding; 0 is silence.
  static unsigned long Argument(double hertz, double seconds) {
    if (!Audible(hertz)) return 0;
    // For 440 Hz over 0.5 s the count is 1193182 / 440, rounded to 2712, and the length 500 + 20 =
    // 520 ms, giving 0x02080A98. The upper clamp keeps the length within its 16 bits.
    const long count = std::lround(1193182.0 / hertz);
    const long ms = std::clamp<long>(std::lround(std::ceil(seconds * 1000)) + 20, 21, 0xffff);
    return (static_cast<unsigned long>(ms) << 16) | static_cast<unsigned long>(count & 0xffff);
  }

 private:
  // Every return from Play passes through here, which also cuts off the extra 20 ms that Argument
  // gives the last tone.
  Played Off(Played how) {
    ioctl(fd_, KDMKTONE, 0);
    return how;
  }
  int fd_;
};

// ---- the bell and nothing ---------------------------------------------------------------

class Bell final : public SoundOutput {
 public:
  explicit Bell(std::function<void()> ring) : ring_(std::move(ring)) {}
  const char* Name() const override { return "bell"; }
  Played Play(std::span<const Tone> tones, base::Clock& clock) override {
    // Taken before the ring, so the time ringing takes counts as part of the sequence. The bell
    // rings once, however many tones are audible.
    const base::TimePoint start = clock.Now();
    if (ring_ &&
        std::any_of(tones.begin(), tones.end(), [](const Tone& t) { return Audible(t.hertz); }))
      ring_();
    return KeepTime(clock, start, tones) ? Played::Done : Played::Interrupted;
  }

 private:
  std::function<void()> ring_;
};

class Silent final : public SoundOutput {
 public:
  const char* Name() const override { return "off"; }
  Played Play(std::span<const Tone> tones, base::Clock& clock) override {
    return KeepTime(clock, clock.Now(), tones) ? Played::Done : Played::Interrupted;
  }
};

}  // namespace

// False means that the program is asked to end. True means only that the wait is over, by time or
// by a harmless wake-up, so callers have to compare the clock themselves.
bool SoundWait(base::Clock& clock, base::TimePoint until) {
  // The console's own wake-up beside whatever the clock watches: a program that never
  // started the driver has set no interrupt source for the clock.
  pollfd p{InterruptFd(), POLLIN, 0};
  const base::WaitEnd end = clock.WaitFds(&p, p.fd >= 0 ? 1 : 0, until);
  if (end == base::WaitEnd::Interrupted) return false;
  // Passing true empties the wake-up pipe, which would otherwise stay readable and end every later
  // wait at once. A Ctrl-Z is acted on here too.
  if (end == base::WaitEnd::Ready && Interrupted(true)) return false;
  // Catches an ending signal that the wait itself did not report, for instance when there was no
  // descriptor to watch.
  return !InterruptPending();
}

// Compares with the names SoundWayName gives, so parsing and printing cannot drift apart. The
// match is exact: "Bell" yields nullopt.
std::optional<SoundWay> ParseSoundWay(std::string_view text) {
  static constexpr SoundWay kAll[] = {SoundWay::Auto, SoundWay::Speaker, SoundWay::Console,
                                      SoundWay::Card, SoundWay::Bell,    SoundWay::Off};
  for (SoundWay way : kAll)
    if (text == SoundWayName(way)) return way;
  return std::nullopt;
}

const char* SoundWayName(SoundWay way) {
  switch (way) {
    case SoundWay::Auto:
      return "auto";
    case SoundWay::Speaker:
      return "speaker";
    case SoundWay::Console:
      return "console";
    case SoundWay::Card:
      return "card";
    case SoundWay::Bell:
      return "bell";
    case SoundWay::Off:
      return "off";
  }
  return "auto";
}

// With `own` false the caller keeps the descriptor and must leave it open until the output is
// destroyed, since the destructor still writes a silence to it.
std::unique_ptr<SoundOutput> SpeakerOn(int fd, bool own) {
  return std::make_unique<Speaker>(fd, own);
}

// An empty `node` starts a search. `why` is written only when nullptr is returned.
std::unique_ptr<SoundOutput> OpenSpeaker(const std::string& node, std::string& why) {
  const std::string path = node.empty() ? FindSpeakerNode() : node;
  if (path.empty()) {
    why = "no PC speaker found in /sys/class/input";
    return nullptr;
  }
  // Non-blocking: a FIFO without a reader fails at once instead of holding the program.
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = "the speaker \"" + path + "\" cannot be opened: " + Errno(errno);
    return nullptr;
  }
  struct stat st {};
  const bool fifo = fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
  // A FIFO is accepted without the capability query, which only an event device can answer. A
  // regular file opens without error and is turned away here.
  if (!fifo && !(S_ISCHR(st.st_mode) && HasToneCapability(fd))) {
    close(fd);
    why = "\"" + path + "\" is no event device that plays tones";
    return nullptr;
  }
  return SpeakerOn(fd, true);
}

std::unique_ptr<SoundOutput> OpenConsoleTone(int fd, std::string& why) {
  int mode = 0;
  // The query serves as a probe: its success identifies a Linux console, and the mode it returns
  // is not used.
  if (fd < 0 || ioctl(fd, KDGETMODE, &mode) < 0) {
    why = "the terminal is no Linux console";
    return nullptr;
  }
  return std::make_unique<ConsoleTone>(fd);
}

std::unique_ptr<SoundOutput> BellOutput(std::function<void()> ring) {
  return std::make_unique<Bell>(std::move(ring));
}

std::unique_ptr<SoundOutput> SilentOutput() {
  return std::make_unique<Silent>();
}

std::vector<std::int16_t> Synthesize(std::span<const Tone> tones, int rate) {
  constexpr double kAmplitude = 0.4 * 32767;
  std::vector<std::int16_t> out;
  double at = 0;
  // The phase carries over from one audible tone to the next, so a change of pitch makes no jump
  // in the waveform.
  double phase = 0;
  for (std::size_t k = 0; k < tones.size(); ++k) {
    const Tone& t = tones[k];
    // Boundaries are rounded from the running total, so rounding errors do not add up. At a rate
    // of 1000, three tones of 0.0004 s end at samples 0, 1 and 1; rounded one by one they would
    // give none.
    const auto first = static_cast<std::size_t>(std::llround(at * rate));
    at += std::max(t.seconds, 0.0);
    const auto end = static_cast<std::size_t>(std::llround(at * rate));
    // The new samples are zero, which is all a pause needs.
    out.resize(end, 0);
    if (!Audible(t.hertz)) {
      phase = 0;  // the next tone starts from silence without a jump
      continue;
    }
    // Only a tone followed by silence or by the end fades out. The fade takes at most half of the
    // tone, so a short one keeps some full-strength samples.
    const bool fadeOut = k + 1 == tones.size() || !Audible(tones[k + 1].hertz);
    const std::size_t length = end - first;
    const std::size_t fade =
        fadeOut ? std::min<std::size_t>(std::llround(kCardFade * rate), length / 2) : 0;
    const double step = 2 * std::numbers::pi * t.hertz / rate;
    for (std::size_t n = first; n < end; ++n) {
      double v = std::sin(phase);
      // `left` counts down to 1 at the last sample. With a fade of 3 the factors are about 0.85,
      // 0.5 and 0.15.
      if (const std::size_t left = end - n; left <= fade)
        v *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(left) / (fade + 1));
      out[n] = static_cast<std::int16_t>(std::lround(v * kAmplitude));
      phase = std::fmod(phase + step, 2 * std::numbers::pi);
    }
  }
  return out;
}

// A non-empty environment variable wins over the setting. An unknown HFCAL_SOUND leaves a note and
// the setting stands; an unknown setting becomes Auto without a note.
SoundPlayer::Options SoundPlayer::FromEnvironment(int terminalFd, std::function<void()> ring) {
  Options o;
  o.terminalFd = terminalFd;
  o.ring = std::move(ring);
  std::string way = settings.SoundWay;
  if (const char* env = std::getenv("HFCAL_SOUND"); env && *env) {
    if (ParseSoundWay(env))
      way = env;
    else
      SoundNotes().push_back(std::string("HFCAL_SOUND=\"") + env +
                             "\" is none of auto, speaker, console, card, bell, off; left aside");
  }
  o.way = ParseSoundWay(way).value_or(SoundWay::Auto);
  o.device = settings.SoundDevice;
  if (const char* env = std::getenv("HFCAL_SOUND_DEVICE"); env && *env) o.device = env;
  const char* ssh = std::getenv("SSH_CONNECTION");
  // In a remote session Auto skips the devices of this machine, which would sound here and not
  // where the operator sits.
  o.remote = ssh && *ssh;
  return o;
}

void SoundPlayer::Note(std::string text) {
  SoundNotes().push_back(std::move(text));
}

void SoundPlayer::Choose() {
  // Set before anything is tried, so the search happens once per player, whatever comes of it.
  chosen_ = true;
  const Options& o = options_;
  std::string why;
  switch (o.way) {
    case SoundWay::Off:
      out_ = SilentOutput();
      return;
    case SoundWay::Bell:
      out_ = BellOutput(o.ring);
      return;
    case SoundWay::Speaker:
      out_ = OpenSpeaker(o.device, why);
      break;
    case SoundWay::Console:
      out_ = OpenConsoleTone(o.terminalFd, why);
      break;
    case SoundWay::Card:
      out_ = OpenCard(o.device, why);
      break;
    case SoundWay::Auto:
      // Where nothing is found the bell is what was always heard: nothing to say.
      if (!o.remote) {
        // Each way is tried only if the one before gave nothing. The speaker is searched for
        // rather than given the configured device, which in this mode goes to the card alone.
        if (!(out_ = OpenSpeaker({}, why)))
          if (!(out_ = OpenConsoleTone(o.terminalFd, why))) out_ = OpenCard(o.device, why);
      }
      if (!out_) out_ = BellOutput(o.ring);
      return;
  }
  // A way that was asked for by name leaves a note when it fails, unlike Auto. Either way `out_`
  // is set when Choose returns, and Play relies on that.
  if (!out_) {
    Note(std::string("sound: ") + why + "; the terminal bell was used");
    out_ = BellOutput(o.ring);
  }
}

// Returns true once the sequence's time has passed, even if its tones could not be played, and
// false when an ending signal cut it short.
bool SoundPlayer::Play(std::span<const Tone> tones, base::Clock& clock) {
  const base::TimePoint start = clock.Now();
  if (!chosen_) {
    Choose();
    // A way that took its time to fail (a card that never opened) has used up part of
    // this sequence's time: the bell keeps what is left of it.
    if (out_->Name() == std::string("bell")) {
      if (options_.ring &&
          std::any_of(tones.begin(), tones.end(), [](const Tone& t) { return Audible(t.hertz); }))
        options_.ring();
      // Counted from before Choose: if opening took 0.5 s of a 2 s sequence, 1.5 s are left to
      // wait.
      return KeepTime(clock, start, tones);
    }
  }
  const Played played = out_->Play(tones, clock);
  if (played == Played::Interrupted) return false;
  if (played == Played::Failed) {
    // The reason has to be fetched before the next line, which destroys the failed output along
    // with its text.
    Note(std::string("sound: ") + out_->Why() + "; the terminal bell was used from then on");
    out_ = BellOutput(options_.ring);
    // The rest of this sequence's time, and its ring if it had none yet.
    double total = 0;
    for (const Tone& t : tones) total += std::max(t.seconds, 0.0);
    if (options_.ring &&
        std::any_of(tones.begin(), tones.end(), [](const Tone& t) { return Audible(t.hertz); }))
      options_.ring();
    // A failure 0.3 s into a 1 s sequence leaves 0.7 s to wait, so the caller's timing holds.
    return WaitUntil(clock, After(start, total));
  }
  return true;
}

std::vector<std::string>& SoundNotes() {
  return State().soundNotes;
}

// The result says whether the key belongs to sound at all, not whether its value was good: a bad
// value returns true with `error` filled and the setting unchanged. A device name is only checked
// for being non-empty.
bool ReadSoundKey(std::string_view key, std::string_view value, std::string& error) {
  error.clear();
  if (key == "sound") {
    if (ParseSoundWay(value))
      settings.SoundWay = std::string(value);
    else
      error = "\"" + std::string(value) + "\" is none of auto, speaker, console, card, bell, off";
    return true;
  }
  if (key == "sound_device") {
    if (value.empty())
      error = "no device";
    else
      settings.SoundDevice = std::string(value);
    return true;
  }
  return false;
}

}  // namespace console
