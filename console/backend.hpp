#pragma once
// What a console backend provides: showing the screen model, keys, tones and a clock.
#include <optional>
#include <span>
#include <string>

#include "base/clock.hpp"
#include "console/screen.hpp"
#include "console/sound.hpp"

namespace console {

// A key as the DOS keyboard delivers it: one character, or NUL followed by the scan code.
using Key = std::string;

namespace scan {
inline constexpr int kF1 = 59, kF10 = 68, kF11 = 133, kF12 = 134;
inline constexpr int kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79,
                     kDown = 80, kPgDn = 81, kIns = 82, kDel = 83;
}  // namespace scan
inline Key Extended(int scanCode) {
  return Key{'\0', static_cast<char>(scanCode)};
}

// A caller that polls the keyboard in a loop must not spin: after a few empty polls in a
// row, each further empty poll blocks this long (a key ends the block at once). Both
// backends follow it, so a polling loop behaves alike on the virtual and the real clock.
inline double IdlePollWait(int emptyPollsInARow) {
  if (emptyPollsInARow <= 3) return 0;
  return emptyPollsInARow <= 50 ? 0.02 : 0.05;
}

class Backend {
 public:
  virtual ~Backend() = default;

  // Shows the screen model (only what changed since the last call).
  virtual void Present(Screen& screen) = 0;
  // Shows the whole screen model, whatever the terminal holds now (leftovers of a resize
  // or of another program included).
  virtual void Repaint(Screen& screen) { Present(screen); }

  // Blocks until a key arrives or timeoutSeconds pass (nullopt: no limit).
  // Returns nullopt on timeout. Uses no CPU while waiting.
  virtual std::optional<Key> ReadKey(std::optional<double> timeoutSeconds) = 0;

  // True when a key is waiting; does not take it.
  virtual bool KeyPending() = 0;

  // Waits until a key is pending or the time is up, without taking the key.
  // Returns true when a key is pending. A negative time waits for a key alone.
  virtual bool WaitForKey(double seconds) = 0;

  // A tone; returns after the tone's duration.
  virtual void Tone(double hertz, double seconds) = 0;
  // A sequence of tones, one after another (an alarm, an alert); returns when the last
  // has ended. Where a sequence matters (one bell for it, a fade at its end) the backend
  // plays it whole.
  virtual void Tones(std::span<const console::Tone> tones) {
    for (const console::Tone& t : tones) Tone(t.hertz, t.seconds);
  }

  // The clock of this backend: every wait of the program runs on it (the steady clock;
  // the headless backend's is virtual).
  virtual base::Clock& TheClock() { return base::SteadyClock(); }
  // Seconds on this backend's clock (virtual for headless).
  virtual double Now() = 0;
  // Passes time without looking at keys (bus waits in the simulated bench).
  virtual void Sleep(double seconds) = 0;
  // False where nobody reads the screen or presses a key (a script): a prompt for a key
  // that changes nothing is then left out.
  virtual bool OperatorPresent() const { return true; }
};

}  // namespace console
