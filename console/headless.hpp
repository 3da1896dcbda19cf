#pragma once
// A backend for tests: scripted keys, a virtual clock (shared with the bus waits of the
// driver), recorded tones. A blocking read
// with no key left in the script throws KeysExhausted, so a test can never hang; so does
// an endless poll loop and a clock run far past any scripted key. Empty polls in a row
// pass virtual time as the terminal would block (IdlePollWait).
#include <deque>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "console/backend.hpp"

namespace console {

struct KeysExhausted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ToneRecord {
  double hertz;
  double seconds;
  double at;  // virtual time the tone started
};

class HeadlessBackend : public Backend {
 public:
  // Each byte of `chars` is one ordinary key, available at once (or at virtual time `at`).
  void Type(std::string_view chars, double at = -1);
  // One key (one character, or NUL + scan code), available at virtual time `at`
  // (-1: as soon as every earlier scripted key is read).
  void Press(Key key, double at = -1);
  void PressExtended(int scanCode, double at = -1) { Press(Extended(scanCode), at); }
  std::size_t KeysLeft() const { return keys_.size(); }

  // The tones played so far; a sequence is played through the backend's own Tones.
  using Backend::Tones;
  const std::vector<ToneRecord>& Tones() const { return tones_; }
  void ClearTones() { tones_.clear(); }
  // The screen as last shown (a copy taken by Present).
  const Screen& Shown() const { return shown_; }

  // Limits that turn a runaway test into a KeysExhausted failure.
  static constexpr double kClockLimit = 24 * 3600.0;  // virtual seconds
  static constexpr int kIdlePollLimit = 100000;       // empty polls in a row

  void Present(Screen& screen) override;
  std::optional<Key> ReadKey(std::optional<double> timeoutSeconds) override;
  bool KeyPending() override;
  bool WaitForKey(double seconds) override;
  void Tone(double hertz, double seconds) override;
  base::Clock& TheClock() override { return clock_; }
  double Now() override { return clock_.Seconds(); }
  void Sleep(double seconds) override;

 private:
  struct Scripted {
    Key key;
    double at;
  };
  base::TimePoint Due() const;  // when the first scripted key is available
  bool KeyDue() const;
  void Advance(base::TimePoint to);
  static base::TimePoint At(double seconds);  // the clock's time of a script's seconds
  void NoteIdlePoll();

  std::deque<Scripted> keys_;
  std::vector<ToneRecord> tones_;
  Screen shown_;
  base::VirtualClock clock_;
  int idlePolls_ = 0;
};

}  // namespace console
