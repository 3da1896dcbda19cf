#pragma once
// A backend for tests: scripted keys, a virtual clock, recorded tones. A blocking read
// with no key left in the script throws KeysExhausted, so a test can never hang.
#include <deque>
#include <stdexcept>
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

  const std::vector<ToneRecord>& Tones() const { return tones_; }
  void ClearTones() { tones_.clear(); }
  int Presents() const { return presents_; }

  void Present(Screen& screen) override;
  std::optional<Key> ReadKey(std::optional<double> timeoutSeconds) override;
  bool KeyPending() override;
  bool WaitForKey(double seconds) override;
  void Tone(double hertz, double seconds) override;
  double Now() override { return now_; }
  void Sleep(double seconds) override;

 private:
  struct Scripted {
    Key key;
    double at;
  };
  std::deque<Scripted> keys_;
  std::vector<ToneRecord> tones_;
  double now_ = 0;
  int presents_ = 0;
};

}  // namespace console
