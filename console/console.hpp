#pragma once
// The console the libraries use: the DOS text screen, keyboard, speaker and waits.
// All output goes to the screen model; the backend shows it and supplies keys and time.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/backend.hpp"
#include "console/help.hpp"
#include "console/program_end.hpp"
#include "console/screen.hpp"
#include "console/settings.hpp"
#include "console/signals.hpp"

namespace console {

// Everything the console library shares, in one place: `settings` and `help` name the
// two parts the other libraries set.
struct ConsoleState {
  Screen screen;
  std::unique_ptr<Backend> backend;  // headless when none was given
  Settings settings;
  HelpState help;
  SignalState signal;
  std::vector<std::string> soundNotes;  // console/sound.hpp
};

// The one instance.
ConsoleState& State();
// The whole console back to its start, as each test begins: a fresh screen, the headless
// backend, settings and help at their defaults, the signal handlers removed.
void ResetState();
// A fresh screen and the given backend (headless when null); settings, help and signals
// stay as they are. The terminal backend is set and taken down this way.
void Reset(std::unique_ptr<Backend> backend = nullptr);
// The backend as headless, for tests; throws when it is another kind.
class HeadlessBackend& Headless();

// Screen.
void Color(int fg, int bg);
void Locate(int row, int col);
int CsrLin();
int Pos();
void Print(std::string_view text);
void PrintLine(std::string_view text = {});
void Cls();      // the whole screen, in the current colours
void ClsView();  // the rows of the view window only
void ViewPrint(int top, int bottom);
void ViewPrintAll();
// Sends what changed to the terminal; done by every key read and wait as well.
void Flush();
// Sends the whole screen, the terminal cleared first: for the last screen before the
// terminal is given back, which must reach it whatever a resize left there.
void Repaint();

// Keyboard. Every read and check shows the screen first. Inkey and KeyPending do not
// wait, except that a long run of empty polls blocks briefly each (IdlePollWait), so
// that a polling loop uses no CPU.
std::string Inkey();  // "", one character, or NUL + scan code
Key ReadKey();        // blocks
std::optional<Key> ReadKey(double timeoutSeconds);
bool KeyPending();
// A line read with echo, ended by ENTER (the help utilities' DOS line input): backspace
// edits, extended keys and control characters are ignored, at most 255 characters and
// never past column 80 (the line does not wrap); the terminal's cursor shows.
std::string ReadLine();

// Speaker: a tone for a number of system-timer ticks (18.2 per second); returns when the
// tone has ended. With settings.Sound off the time passes in silence.
inline constexpr double kTicksPerSecond = 18.2;
void Sound(double hertz, double ticks);
// A tone of `ticks` clock ticks, for Sounds.
inline Tone TicksTone(double hertz, double ticks) {
  return {hertz, ticks > 0 ? ticks / kTicksPerSecond : 0.0};
}
// Tones one after another as one sequence (the alarm's sweep, the alert's signal).
void Sounds(std::span<const Tone> tones);

// Waits the seconds or until a key is pressed; the key stays unread. Negative: wait for
// a key alone. Returns true when a key ended the wait.
bool Sleep(double seconds);

// Clock of the console (virtual in tests; Clock::IsVirtual says which).
base::Clock& TheClock();
double Now();
// Whether an operator can answer a prompt (not in a script; see Backend).
bool OperatorPresent();
void Pause(double seconds);  // passes time, keys ignored

}  // namespace console
