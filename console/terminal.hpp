#pragma once
// The backend on a real terminal, through ncursesw: the screen model mirrored cell by
// cell (only what changed is sent), keys read from the tty and decoded from tables, the
// terminal bell for tones and the real clock. Waits block in poll(), so an idle program
// uses no CPU; SIGINT, SIGTERM and SIGHUP end a wait with ProgramEnd.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "console/backend.hpp"
#include "console/flush.hpp"
#include "console/style.hpp"

namespace console {

class TerminalBackend : public Backend {
 public:
  // Takes over the terminal on standard input and output; throws ProgramEnd{Terminal}
  // when it cannot.
  TerminalBackend();
  ~TerminalBackend() override;  // gives the terminal back
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void Present(Screen& screen) override;
  std::optional<Key> ReadKey(std::optional<double> timeoutSeconds) override;
  bool KeyPending() override;
  bool WaitForKey(double seconds) override;
  void Tone(double hertz, double seconds) override;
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
  void DrawCell(int row, int col, const Cell& cell);

  std::string input_;            // bytes read, not yet decoded
  std::optional<double> escAt_;  // when an unfinished sequence began
  std::deque<Key> keys_;         // decoded, not yet read
  ShadowFlush shadow_;
  int shownRow_ = -1, shownCol_ = -1, shownCursor_ = -1;
  ColourMode mode_ = ColourMode::None;
  bool unicode_ = true;
  void* term_ = nullptr;  // the curses SCREEN
  double lastBell_ = -1e9;
  int idlePolls_ = 0;
  Screen* last_ = nullptr;  // the screen shown last, for a redraw after a resize
};

}  // namespace console
