/*
 * Plays scripted keys against a virtual clock, so waits take no real time. Reads and waits move
 * the clock to the front key's moment or to their own deadline, whichever comes first. Empty polls
 * in a row are counted in idlePolls_, which a key read or a timed wait clears. Exceeding the poll
 * or clock limit throws KeysExhausted.
 */
#include "console/headless.hpp"

#include <algorithm>
#include <string>

namespace console {

void HeadlessBackend::Type(std::string_view chars, double at) {
  for (const char c : chars) keys_.push_back({Key(1, c), at});
}

void HeadlessBackend::Press(Key key, double at) {
  keys_.push_back({std::move(key), at});
}

base::TimePoint HeadlessBackend::At(double seconds) {
  // Rounded up, so that passing time to a key's moment makes the key due.
  return base::TimePoint(std::chrono::ceil<base::Duration>(std::chrono::duration<double>(seconds)));
}

// Needs a key in the queue. A moment already past counts as now, so the clock is never asked to go
// back: a key set for 2 s is due at 5 s if the clock stands there.
base::TimePoint HeadlessBackend::Due() const {
  const double at = keys_.front().at;
  const base::TimePoint now = clock_.Now();
  return at < 0 ? now : std::max(At(at), now);
}

void HeadlessBackend::Advance(base::TimePoint to) {
  clock_.AdvanceTo(to);
  if (clock_.Seconds() > kClockLimit)
    throw KeysExhausted("headless console: virtual clock ran past " + std::to_string(kClockLimit) +
                        " s with " + std::to_string(keys_.size()) + " scripted key(s) left");
}

void HeadlessBackend::NoteIdlePoll() {
  if (++idlePolls_ > kIdlePollLimit)
    throw KeysExhausted("headless console: the program polls the keyboard endlessly (" +
                        std::to_string(keys_.size()) + " scripted key(s) left)");
  // Pass the time the terminal would block, up to the next scripted key.
  base::TimePoint to = clock_.Now() + base::FromSeconds(IdlePollWait(idlePolls_));
  // Stop at the next key, so that a long idle wait doesn't skip past its moment.
  if (!keys_.empty()) to = std::min(to, Due());
  Advance(to);
}

void HeadlessBackend::Present(Screen& screen) {
  screen.TakeDamage();
  shown_ = screen;
}

bool HeadlessBackend::KeyDue() const {
  return !keys_.empty() && Due() <= clock_.Now();
}

std::optional<Key> HeadlessBackend::ReadKey(std::optional<double> timeoutSeconds) {
  if (!timeoutSeconds) {
    if (keys_.empty())
      throw KeysExhausted("headless console: a key was awaited but the script has none left");
  } else if (*timeoutSeconds <= 0) {
    if (!KeyDue()) {
      NoteIdlePoll();
      // The idle poll passed some time, which may have made the key due.
      if (!KeyDue()) return std::nullopt;
    }
  } else {
    idlePolls_ = 0;
    const base::TimePoint deadline = clock_.Now() + base::FromSeconds(*timeoutSeconds);
    // A key due exactly at the deadline still counts as in time.
    if (keys_.empty() || Due() > deadline) {
      Advance(deadline);
      return std::nullopt;
    }
  }
  Advance(Due());
  Key key = std::move(keys_.front().key);
  keys_.pop_front();
  idlePolls_ = 0;
  return key;
}

bool HeadlessBackend::KeyPending() {
  if (KeyDue()) return true;
  NoteIdlePoll();
  return KeyDue();
}

// Leaves the key in the queue for ReadKey. A negative time waits without limit, and zero is a
// poll.
bool HeadlessBackend::WaitForKey(double seconds) {
  if (seconds < 0) {
    if (keys_.empty())
      throw KeysExhausted("headless console: a wait for a key began but the script has none left");
    idlePolls_ = 0;
    Advance(Due());
    return true;
  }
  if (seconds == 0) return KeyPending();
  idlePolls_ = 0;
  const base::TimePoint deadline = clock_.Now() + base::FromSeconds(seconds);
  if (!keys_.empty() && Due() <= deadline) {
    Advance(Due());
    return true;
  }
  Advance(deadline);
  return false;
}

void HeadlessBackend::Tone(double hertz, double seconds) {
  // Record the start before Sleep moves the clock on.
  tones_.push_back({hertz, seconds, clock_.Seconds()});
  Sleep(seconds);
}

void HeadlessBackend::Sleep(double seconds) {
  idlePolls_ = 0;
  Advance(clock_.Now() + base::FromSeconds(seconds));
}

}  // namespace console
