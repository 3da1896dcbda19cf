#pragma once
// The backend on a real terminal, described by its terminfo entry (ncursesw's terminfo
// layer): the screen model mirrored cell by cell (only what changed is sent, see
// TermPainter), keys read from the tty and decoded from tables, tones through the sound
// layer (console/sound.hpp) and the real clock. Waits block in poll(), so an idle program
// uses no CPU; SIGINT, SIGTERM and SIGHUP end a wait with ProgramEnd.
#include <termios.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "console/backend.hpp"
#include "console/flush.hpp"
#include "console/keys.hpp"
#include "console/sound.hpp"
#include "console/style.hpp"

namespace console {

// The drawing capabilities of the terminal set up by setupterm (colours left out when
// `colour` is false), and the colour mode they allow.
TermCaps TerminfoCaps(bool colour);
ColourMode TerminfoColourMode(bool colour);

class TerminalBackend : public Backend {
 public:
  // Takes over the terminal on standard input and output; throws ProgramEnd{Terminal}
  // when it cannot.
  TerminalBackend();
  ~TerminalBackend() override;  // gives the terminal back
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void Present(Screen& screen) override;
  void Repaint(Screen& screen) override;
  std::optional<Key> ReadKey(std::optional<double> timeoutSeconds) override;
  bool KeyPending() override;
  bool WaitForKey(double seconds) override;
  void Tone(double hertz, double seconds) override;
  void Tones(std::span<const console::Tone> tones) override;
  double Now() override;
  void Sleep(double seconds) override;

  // How long a lone ESC waits for the rest of an escape sequence.
  static constexpr double kEscapeWait = 0.05;

 private:
  enum class Wake { Input, Timeout, Resize };
  // Waits until the deadline (nullopt: none) for input (or, without `input`, for nothing
  // but signals). An ending signal throws ProgramEnd; a resize is handled and reported.
  Wake WaitInput(std::optional<double> deadline, bool input = true);
  void ReadAvailable();
  void Decode(bool final);
  // Fills keys_ if a key can be had before the deadline.
  bool Fetch(std::optional<double> deadline);
  bool IdleCheck();  // a poll that found nothing; a run of them blocks briefly
  void HandleResize();
  bool TooSmall() const;
  void ShowTooSmall();
  void Write(const std::string& bytes);

  std::string input_;            // bytes read, not yet decoded
  KeyDecoder decoder_;           // keeps a too-long sequence dropped across reads
  std::optional<double> escAt_;  // when an unfinished sequence began
  std::deque<Key> keys_;         // decoded, not yet read
  TermCaps caps_;
  std::optional<TermPainter> painter_;
  std::string smcup_, rmcup_, bel_;
  int termRows_ = 0, termCols_ = 0;
  bool haveModes_ = false;
  termios savedModes_{};                // the caller's modes, given back at the end
  void* term_ = nullptr;                // the terminfo entry (TERMINAL*)
  std::unique_ptr<SoundPlayer> sound_;  // made at the first tone
  int idlePolls_ = 0;
  Screen* last_ = nullptr;  // the screen shown last, for a redraw after a resize
};

}  // namespace console
