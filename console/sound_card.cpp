// The sound card through ALSA's PCM interface, loaded at the first tone with dlopen, so
// that hfcal links nothing of it and runs where it is absent. Only the documented calls
// are used, declared here as the library exports them.
//
// Every call into the library is made by a thread of the card's own, signals blocked:
// a plugin may block inside a call (a sound server that stalls, a file that is a pipe
// nobody reads), and the program must not wait for it. The program's thread hands each
// sequence over and waits on its own clock, Ctrl-C included, for the sequence's time; a
// card that makes no progress for 200 ms, or is not done 50 ms after the sequence's
// end, is given up (its thread left to itself) and the bell takes over.
//
// Samples are handed to the device a little ahead of the clock (kLead), never the whole
// sequence at once: Ctrl-C then drops at most that much. The stream is never drained (a
// drain may hold the program past a signal).
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "console/run.hpp"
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
  static std::mutex once;
  static bool tried = false;
  static std::string failure;
  const std::lock_guard<std::mutex> lock(once);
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

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the program's thread and the card's thread share. The card's thread keeps it
// alive as long as it runs, also when the program has given it up.
struct Shared {
  std::mutex m;
  std::condition_variable cv;
  // To the card's thread.
  std::vector<std::int16_t> samples;
  bool job = false;
  std::atomic<bool> dropNow{false}, quit{false};
  // From it.
  bool openDone = false, opened = false, exited = false;
  std::string why;                          // a failure of the library's (set once)
  bool busy = false;                        // a sequence in hand
  std::int64_t endNs = 0;                   // steady time at which the sequence in hand has played
  std::atomic<std::int64_t> progressNs{0};  // the last time it wrote, or had nothing due
};

// The card's thread: opens the PCM, then plays each sequence handed to it.
class Worker {
 public:
  Worker(std::shared_ptr<Shared> s, const Alsa& a, std::string device)
      : s_(std::move(s)), a_(a), device_(std::move(device)) {}

  void Run() {
    std::string why;
    snd_pcm* pcm = nullptr;
    if (const int e = a_.open(&pcm, device_.c_str(), kPlayback, kNonBlock); e < 0) {
      why = Named("cannot be opened", e);
      pcm = nullptr;
    } else if (const int e2 =
                   a_.setParams(pcm, kS16, kInterleaved, 1, kCardRate, 1, kBufferMicroseconds);
               e2 < 0) {
      // Resampled by the library where the device has no 48 kHz: this is a real refusal.
      why = Named("takes no 48 kHz mono", e2);
      a_.close(pcm);
      pcm = nullptr;
    }
    {
      const std::lock_guard<std::mutex> lock(s_->m);
      s_->openDone = true;
      s_->opened = pcm != nullptr;
      s_->why = why;
    }
    s_->cv.notify_all();
    pcm_ = pcm;
    while (pcm_ != nullptr) {
      std::unique_lock<std::mutex> lock(s_->m);
      s_->cv.wait(lock, [&] { return s_->job || s_->quit; });
      if (s_->quit) break;
      std::vector<std::int16_t> samples = std::move(s_->samples);
      s_->job = false;
      lock.unlock();
      const std::string failure = Play(std::move(samples));
      lock.lock();
      s_->busy = false;
      if (!failure.empty() && s_->why.empty()) s_->why = failure;
      const bool stop = !s_->why.empty();
      lock.unlock();
      s_->cv.notify_all();
      if (stop) break;
    }
    if (pcm_ != nullptr) {
      a_.drop(pcm_);
      a_.close(pcm_);
    }
    {
      const std::lock_guard<std::mutex> lock(s_->m);
      s_->exited = true;
    }
    s_->cv.notify_all();
  }

 private:
  std::string Named(const char* what, int error) const {
    return "the sound card \"" + device_ + "\" " + what + " (" + a_.strerror(error) + ")";
  }

  // One sequence; the failure, or "".
  std::string Play(std::vector<std::int16_t> samples) {
    const std::int64_t now = SteadyNs();
    s_->progressNs = now;
    // A stream still playing the previous sequence goes on with this one; one that ran
    // dry starts afresh, after a moment of silence.
    Frames queued = 0;
    const bool going =
        a_.state(pcm_) == kStateRunning && a_.delay(pcm_, &queued) == 0 && queued > 0;
    if (!going) {
      a_.drop(pcm_);
      if (const int e = a_.prepare(pcm_); e < 0) return Named("cannot be prepared", e);
      samples.insert(samples.begin(), static_cast<std::size_t>(kCardLeadIn * kCardRate), 0);
      queued = 0;
    }
    const auto total = static_cast<Frames>(samples.size());
    // Where sample 0 of this sequence plays, and when its last has played.
    const std::int64_t zero = now + queued * 1000000000LL / kCardRate;
    const std::int64_t end = zero + total * 1000000000LL / kCardRate;
    {
      const std::lock_guard<std::mutex> lock(s_->m);
      s_->endNs = end;
    }
    s_->cv.notify_all();
    Frames written = 0;
    bool started = going;
    for (;;) {
      if (s_->dropNow || s_->quit) {
        a_.drop(pcm_);  // what was handed over ends now, not when it has played
        return {};
      }
      const std::int64_t t = SteadyNs();
      const double ahead = static_cast<double>(t - zero) / 1e9 + kLead;
      const Frames due =
          std::min<Frames>(total, static_cast<Frames>(std::max(ahead, 0.0) * kCardRate));
      if (written < due) {
        Frames room = a_.availUpdate(pcm_);
        if (room < 0) {
          if (const int e = a_.recover(pcm_, static_cast<int>(room), 1); e < 0)
            return Named("stopped", e);
          started = false;
          room = a_.availUpdate(pcm_);
        }
        const Frames n = std::min<Frames>(std::max<Frames>(room, 0), due - written);
        if (n > 0) {
          const Frames done =
              a_.writei(pcm_, samples.data() + written, static_cast<unsigned long>(n));
          if (done > 0) {
            written += done;
            s_->progressNs = SteadyNs();
          } else if (done < 0 && done != -EAGAIN) {
            if (const int e = a_.recover(pcm_, static_cast<int>(done), 1); e < 0)
              return Named("refuses samples", e);
            started = false;
          }
        }
        if (!started && written > 0) {
          if (a_.state(pcm_) == kStatePrepared) a_.start(pcm_);
          started = true;
        }
      } else {
        s_->progressNs = t;  // nothing was due: nothing asked of the device
      }
      if (written == total && t >= end) return {};
      if (t >= end + static_cast<std::int64_t>(kGrace * 1e9)) {
        a_.drop(pcm_);
        return {};  // the program's thread has given this sequence up already
      }
      std::unique_lock<std::mutex> lock(s_->m);
      auto wait = std::chrono::nanoseconds(static_cast<std::int64_t>(kLook * 1e9));
      if (written == total) wait = std::min(wait, std::chrono::nanoseconds(end - t));
      s_->cv.wait_for(lock, wait, [&] { return s_->dropNow || s_->quit; });
    }
  }

  std::shared_ptr<Shared> s_;
  const Alsa& a_;
  std::string device_;
  snd_pcm* pcm_ = nullptr;
};

class Card final : public SoundOutput {
 public:
  Card(std::shared_ptr<Shared> s, std::thread thread, std::string device)
      : s_(std::move(s)), thread_(std::move(thread)), device_(std::move(device)) {}
  ~Card() override {
    s_->quit = true;
    s_->cv.notify_all();
    // A thread stuck in the library is left to the end of the program; one that was given
    // up is not waited for at all.
    std::unique_lock<std::mutex> lock(s_->m);
    const bool exited = s_->cv.wait_for(lock, std::chrono::milliseconds(givenUp_ ? 0 : 100),
                                        [&] { return s_->exited; });
    lock.unlock();
    if (exited)
      thread_.join();
    else
      thread_.detach();
  }
  const char* Name() const override { return "card"; }

  Played Play(std::span<const Tone> tones, base::Clock& clock) override {
    std::vector<std::int16_t> samples = Synthesize(tones, kCardRate);
    {
      const std::lock_guard<std::mutex> lock(s_->m);
      if (!s_->why.empty()) return GiveUp(s_->why);
      s_->samples = std::move(samples);
      s_->job = true;
      s_->busy = true;
      s_->endNs = 0;
      s_->dropNow = false;
      s_->progressNs = SteadyNs();
    }
    s_->cv.notify_all();
    const auto stall = static_cast<std::int64_t>(kStall * 1e9);
    const auto grace = static_cast<std::int64_t>(kGrace * 1e9);
    for (;;) {
      std::int64_t end = 0;
      bool busy = false;
      std::string why;
      {
        const std::lock_guard<std::mutex> lock(s_->m);
        end = s_->endNs;
        busy = s_->busy;
        why = s_->why;
      }
      if (!why.empty()) return GiveUp(why);
      const std::int64_t now = SteadyNs();
      if (!busy) return Played::Done;
      if (now - s_->progressNs > stall) return GiveUp(Named("made no progress for 200 ms"));
      if (end != 0 && now > end + grace) return GiveUp(Named("falls behind the tones"));
      // Until the sequence has played, looking at the card's thread now and then.
      std::int64_t step = static_cast<std::int64_t>(kLook * 1e9);
      if (end != 0 && end > now) step = std::min(step, end - now);
      if (!SoundWait(clock,
                     clock.Now() + std::chrono::nanoseconds(std::max<std::int64_t>(step, 0)))) {
        s_->dropNow = true;
        s_->cv.notify_all();
        // The drop is the card's thread's business; a moment for it, not more.
        std::unique_lock<std::mutex> lock(s_->m);
        s_->cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return !s_->busy; });
        return Played::Interrupted;
      }
    }
  }

 private:
  std::string Named(const std::string& what) const {
    return "the sound card \"" + device_ + "\" " + what;
  }
  Played GiveUp(const std::string& why) {
    givenUp_ = true;
    s_->quit = true;
    s_->cv.notify_all();
    why_ = why;
    return Played::Failed;
  }

  std::shared_ptr<Shared> s_;
  std::thread thread_;
  std::string device_;
  bool givenUp_ = false;
};

}  // namespace

std::unique_ptr<SoundOutput> OpenCard(const std::string& device, std::string& why) {
  const Alsa* alsa = LoadAlsa(why);
  if (alsa == nullptr) return nullptr;
  const std::string name = device.empty() ? "default" : device;
  auto shared = std::make_shared<Shared>();
  // The card's thread takes no signal: they are the program's thread's business.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  std::thread thread([shared, alsa, name] { Worker(shared, *alsa, name).Run(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The open, for as long as a card may make no progress; Ctrl-C ends the wait.
  std::unique_lock<std::mutex> lock(shared->m);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (!shared->openDone && std::chrono::steady_clock::now() < until && !InterruptPending())
    shared->cv.wait_for(lock, std::chrono::milliseconds(5));
  const bool done = shared->openDone, opened = shared->opened;
  if (done && !opened) why = shared->why;
  lock.unlock();
  if (done && opened) return std::make_unique<Card>(shared, std::move(thread), name);
  if (!done) why = "the sound card \"" + name + "\" did not open within 200 ms";
  shared->quit = true;
  shared->cv.notify_all();
  if (done)
    thread.join();
  else
    thread.detach();
  return nullptr;
}

}  // namespace console
