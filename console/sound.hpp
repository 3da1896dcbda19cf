#pragma once
// The sound layer of the terminal backend: plays a sequence of tones, each a frequency for
// a duration, strictly one after another, and returns when the last has ended; Ctrl-C
// ends it at once. The way it sounds is chosen once, at the first sequence (a program that
// never sounds opens nothing), as the first of these that works:
//   - a remote session (SSH_CONNECTION): the terminal bell, once per sequence; a speaker
//     or a sound card would sound on the bench PC, not where the technician sits;
//   - the PC speaker's input device (EV_SND / SND_TONE), found through /sys;
//   - the Linux console (KDMKTONE), when the program's terminal is one;
//   - the sound card, through libasound loaded at that moment;
//   - the terminal bell;
//   - nothing.
// `sound =` (settings.SoundWay, overridden by HFCAL_SOUND) forces one; `off` keeps the
// tones' time in silence. A way that fails is left for the bell, and the reason kept for
// the end of the run (Notes), when the terminal is no longer the screen.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"

namespace console {

// One tone of a sequence. A frequency of 0 or above hearing (the 32000 Hz of the alert's
// pauses) is a pause.
struct Tone {
  double hertz = 0;
  double seconds = 0;
};
inline constexpr double kAudibleLimit = 20000;
inline bool Audible(double hertz) {
  return hertz > 0 && hertz < kAudibleLimit;
}

enum class SoundWay { Auto, Speaker, Console, Card, Bell, Off };
std::optional<SoundWay> ParseSoundWay(std::string_view text);  // "auto" ... "off"
const char* SoundWayName(SoundWay way);

// The [hfcal] keys of the sound: true when `key` is one (sound, sound_device), with the
// value put in settings; `error` says what is wrong with a value that is not allowed.
bool ReadSoundKey(std::string_view key, std::string_view value, std::string& error);

// How a sequence ended.
enum class Played { Done, Interrupted, Failed };

// One way of sounding.
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Plays the tones from now on `clock`, returning when the last has ended (Done), when
  // the interrupt source ends the wait (Interrupted, silenced first) or when the way
  // fails (Failed, silenced, with Why() set; the caller keeps the rest of the time).
  virtual Played Play(std::span<const Tone> tones, base::Clock& clock) = 0;
  virtual const char* Name() const = 0;
  const std::string& Why() const { return why_; }

 protected:
  std::string why_;
};

// The ways, for the chooser and for tests. Each returns null with `why` set when it
// cannot be used.
// The speaker's event node `node` (empty: the first PC speaker found through /sys). A
// FIFO stands for the node (what the tests record); a character device must have
// SND_TONE.
std::unique_ptr<SoundOutput> OpenSpeaker(const std::string& node, std::string& why);
// The first event node under `dev` whose device in `sys` can play tones (SND_TONE in its
// capabilities), "" when there is none.
std::string FindSpeakerNode(const std::string& sys = "/sys/class/input",
                            const std::string& dev = "/dev/input");
// The speaker's writer on a descriptor already open; `own`: closed at the end.
std::unique_ptr<SoundOutput> SpeakerOn(int fd, bool own);
// The Linux console on descriptor fd (KDGETMODE must answer).
std::unique_ptr<SoundOutput> OpenConsoleTone(int fd, std::string& why);
// The sound card: libasound loaded now, PCM `device` (empty: "default").
std::unique_ptr<SoundOutput> OpenCard(const std::string& device, std::string& why);
// The bell: `ring` once per sequence that holds an audible tone.
std::unique_ptr<SoundOutput> BellOutput(std::function<void()> ring);
// Nothing: only the time passes.
std::unique_ptr<SoundOutput> SilentOutput();

// The card's samples: 48 kHz mono, phase-continuous sine tones, each tone's boundaries
// at the sample nearest its accumulated start; a short fade only before a pause and at
// the end, and a pause or the start of the sequence begins the sine at phase 0.
inline constexpr int kCardRate = 48000;
inline constexpr double kCardFade = 0.002;  // seconds
// The silence a fresh stream begins with, so that the device is playing when the first
// (perhaps very short) tone comes.
inline constexpr double kCardLeadIn = 0.005;
std::vector<std::int16_t> Synthesize(std::span<const Tone> tones, int rate = kCardRate);

// What plays the terminal backend's tones: the way chosen at the first sequence, the
// bell after a failure.
class SoundPlayer {
 public:
  struct Options {
    SoundWay way = SoundWay::Auto;
    std::string device;
    bool remote = false;         // SSH_CONNECTION
    int terminalFd = -1;         // for the console's tones
    std::function<void()> ring;  // one terminal bell
  };
  explicit SoundPlayer(Options options) : options_(std::move(options)) {}
  // Options from settings and the environment (HFCAL_SOUND, HFCAL_SOUND_DEVICE,
  // SSH_CONNECTION).
  static Options FromEnvironment(int terminalFd, std::function<void()> ring);

  // False when Ctrl-C ended it.
  bool Play(std::span<const Tone> tones, base::Clock& clock);
  // The way in use ("" before the first sequence).
  std::string WayInUse() const { return out_ ? out_->Name() : ""; }

 private:
  void Choose();
  void Note(std::string text);

  Options options_;
  std::unique_ptr<SoundOutput> out_;
  bool chosen_ = false;
};

// Waits until `until` or Ctrl-C (false), on `clock` and the console's signal wake-up.
bool SoundWait(base::Clock& clock, base::TimePoint until);

// What the run has to say about its sound, for standard error once the terminal is given
// back (each said once); cleared by ResetState.
std::vector<std::string>& SoundNotes();

}  // namespace console
