// The sound card through ALSA's PCM interface, loaded at the first tone with dlopen, so
// that hfcal links nothing of it and runs where it is absent. Only the documented calls
// are used, declared here as the library exports them.
//
// Samples are handed over a little ahead of the program's clock (kLead), never the whole
// sequence at once: Ctrl-C then drops at most that much, and a stalled sound server can
// hold nothing but our own waits, which end at the sequence's end plus a small bound. The
// stream is never drained (a drain may hold the program past a signal).
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "console/sound.hpp"

namespace console {

namespace {

struct snd_pcm;
using Frames = long;
using Handler = void (*)(const char*, int, const char*, int, const char*, ...);

// The values of the documented enumerations.
constexpr int kPlayback = 0;       // SND_PCM_STREAM_PLAYBACK
constexpr int kNonBlock = 1;       // SND_PCM_NONBLOCK
constexpr int kS16 = 2;            // SND_PCM_FORMAT_S16_LE
constexpr int kInterleaved = 3;    // SND_PCM_ACCESS_RW_INTERLEAVED
constexpr int kStateRunning = 3;   // SND_PCM_STATE_RUNNING
constexpr int kStatePrepared = 2;  // SND_PCM_STATE_PREPARED

// How far ahead of the clock samples are handed over, how long the device's buffer is,
// the silence before the first tone of a fresh stream (so that short first tones are not
// lost while the device starts), how often the loop looks, how long a device may make no
// progress, and how long past a sequence's end it may keep the program.
constexpr double kLead = 0.030;
constexpr unsigned kBufferMicroseconds = 60000;
constexpr double kLook = 0.005;
constexpr double kStall = 0.200;
constexpr double kGrace = 0.050;

struct Alsa {
  int (*open)(snd_pcm**, const char*, int, int);
  int (*setParams)(snd_pcm*, int, int, unsigned, unsigned, int, unsigned);
  Frames (*writei)(snd_pcm*, const void*, unsigned long);
  Frames (*availUpdate)(snd_pcm*);
  int (*delay)(snd_pcm*, Frames*);
  int (*start)(snd_pcm*);
  int (*drop)(snd_pcm*);
  int (*prepare)(snd_pcm*);
  int (*recover)(snd_pcm*, int, int);
  int (*state)(snd_pcm*);
  int (*close)(snd_pcm*);
  const char* (*strerror)(int);
  int (*setErrorHandler)(Handler);
};

void Quiet(const char*, int, const char*, int, const char*, ...) {}

// The library once per process; never unloaded (a plugin may have left threads in it).
const Alsa* LoadAlsa(std::string& why) {
  static Alsa alsa{};
  static bool tried = false;
  static std::string failure;
  if (!tried) {
    tried = true;
    void* h = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* e = dlerror();
      failure = std::string("libasound cannot be loaded: ") + (e ? e : "unknown reason");
    } else {
      bool all = true;
      auto get = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
        if (fn == nullptr) all = false;
      };
      get(alsa.open, "snd_pcm_open");
      get(alsa.setParams, "snd_pcm_set_params");
      get(alsa.writei, "snd_pcm_writei");
      get(alsa.availUpdate, "snd_pcm_avail_update");
      get(alsa.delay, "snd_pcm_delay");
      get(alsa.start, "snd_pcm_start");
      get(alsa.drop, "snd_pcm_drop");
      get(alsa.prepare, "snd_pcm_prepare");
      get(alsa.recover, "snd_pcm_recover");
      get(alsa.state, "snd_pcm_state");
      get(alsa.close, "snd_pcm_close");
      get(alsa.strerror, "snd_strerror");
      get(alsa.setErrorHandler, "snd_lib_error_set_handler");
      if (!all) {
        failure = "libasound lacks a call hfcal uses";
      } else {
        // Its messages would land on the screen: the failure is said at the end instead.
        alsa.setErrorHandler(Quiet);
      }
    }
  }
  if (!failure.empty()) {
    why = failure;
    return nullptr;
  }
  return &alsa;
}

class Card final : public SoundOutput {
 public:
  Card(const Alsa& alsa, snd_pcm* pcm, std::string device)
      : a_(alsa), pcm_(pcm), device_(std::move(device)) {}
  ~Card() override {
    a_.drop(pcm_);
    a_.close(pcm_);
  }
  const char* Name() const override { return "card"; }

  Played Play(std::span<const Tone> tones, base::Clock& clock) override {
    std::vector<std::int16_t> samples = Synthesize(tones, kCardRate);
    const base::TimePoint now = clock.Now();
    // A stream still playing the previous sequence goes on with this one; one that ran
    // dry starts afresh, after a moment of silence.
    Frames queued = 0;
    const bool going =
        a_.state(pcm_) == kStateRunning && a_.delay(pcm_, &queued) == 0 && queued > 0;
    if (!going) {
      a_.drop(pcm_);
      if (const int e = a_.prepare(pcm_); e < 0) return Fail("cannot be prepared", e);
      samples.insert(samples.begin(), static_cast<std::size_t>(kCardLeadIn * kCardRate), 0);
      queued = 0;
    }
    // Where sample 0 of this sequence plays on the program's clock.
    const base::TimePoint zero = now + base::FromSeconds(static_cast<double>(queued) / kCardRate);
    const auto total = static_cast<Frames>(samples.size());
    const base::TimePoint end = zero + base::FromSeconds(static_cast<double>(total) / kCardRate);
    Frames written = 0;
    base::TimePoint progress = now;
    bool started = going;
    for (;;) {
      const base::TimePoint t = clock.Now();
      const double ahead = base::ToSeconds(t - zero) + kLead;
      const Frames due =
          std::min<Frames>(total, static_cast<Frames>(std::max(ahead, 0.0) * kCardRate));
      if (written < due) {
        Frames room = a_.availUpdate(pcm_);
        if (room < 0) {
          if (a_.recover(pcm_, static_cast<int>(room), 1) < 0)
            return Fail("stopped", static_cast<int>(room));
          started = false;
          room = a_.availUpdate(pcm_);
        }
        const Frames n = std::min<Frames>(std::max<Frames>(room, 0), due - written);
        if (n > 0) {
          const Frames done =
              a_.writei(pcm_, samples.data() + written, static_cast<unsigned long>(n));
          if (done > 0) {
            written += done;
            progress = t;
          } else if (done < 0 && done != -EAGAIN) {
            if (a_.recover(pcm_, static_cast<int>(done), 1) < 0)
              return Fail("refuses samples", static_cast<int>(done));
            started = false;
          }
        }
        if (!started && written > 0) {
          if (a_.state(pcm_) == kStatePrepared) a_.start(pcm_);
          started = true;
        }
      } else if (written < total) {
        progress = t;  // nothing was due: no progress asked of the device
      }
      if (written == total && t >= end) return Played::Done;
      if (t - progress >= base::FromSeconds(kStall)) {
        a_.drop(pcm_);
        why_ = Named("made no progress for 200 ms");
        return Played::Failed;
      }
      if (t >= end + base::FromSeconds(kGrace)) {
        a_.drop(pcm_);
        why_ = Named("falls behind the tones");
        return Played::Failed;
      }
      base::TimePoint wake = t + base::FromSeconds(kLook);
      if (written == total) wake = std::min(wake, end);
      if (!SoundWait(clock, wake)) {
        a_.drop(pcm_);  // what was handed over ends now, not when it has played
        return Played::Interrupted;
      }
    }
  }

 private:
  std::string Named(const std::string& what) const {
    return "the sound card \"" + device_ + "\" " + what;
  }
  Played Fail(const char* what, int error) {
    a_.drop(pcm_);
    why_ = Named(std::string(what) + " (" + a_.strerror(error) + ")");
    return Played::Failed;
  }

  const Alsa& a_;
  snd_pcm* pcm_;
  std::string device_;
};

}  // namespace

std::unique_ptr<SoundOutput> OpenCard(const std::string& device, std::string& why) {
  const Alsa* alsa = LoadAlsa(why);
  if (alsa == nullptr) return nullptr;
  const std::string name = device.empty() ? "default" : device;
  snd_pcm* pcm = nullptr;
  if (const int e = alsa->open(&pcm, name.c_str(), kPlayback, kNonBlock); e < 0) {
    why = "the sound card \"" + name + "\" cannot be opened (" + alsa->strerror(e) + ")";
    return nullptr;
  }
  // Resampled by the library where the device has no 48 kHz.
  if (const int e = alsa->setParams(pcm, kS16, kInterleaved, 1, kCardRate, 1, kBufferMicroseconds);
      e < 0) {
    why = "the sound card \"" + name + "\" takes no 48 kHz mono (" + alsa->strerror(e) + ")";
    alsa->close(pcm);
    return nullptr;
  }
  return std::make_unique<Card>(*alsa, pcm, name);
}

}  // namespace console
