/*
 * Forwards the console's free functions to one shared state that holds the screen model, the
 * backend and the settings. Printing, colour and cursor calls change the model alone; key reads,
 * key checks, tones and waits present it through the backend first, so the operator sees current
 * text before the program blocks. Line input is built from these same calls.
 */
#include "console/console.hpp"

#include <stdexcept>

#include "console/headless.hpp"
#include "console/routines.hpp"

namespace console {

namespace {
// A plain object, not one made on first use: the signal handlers reach it too.
ConsoleState state;

Screen& Scr() {
  return state.screen;
}
Backend& Back() {
  // Any call made before Reset gets a headless backend here, so the pointer is never null for the
  // callers.
  if (!state.backend) state.backend = std::make_unique<HeadlessBackend>();
  return *state.backend;
}
}  // namespace

// Bound to members of `state`, so a reset must assign into those members; the references then stay
// valid.
Settings& settings = state.settings;
HelpState& help = state.help;

ConsoleState& State() {
  return state;
}

void ResetState() {
  signals::Uninstall();
  Reset();
  state.settings = {};
  state.help = {};
  state.soundNotes.clear();
}

void Reset(std::unique_ptr<Backend> backend) {
  state.backend = backend ? std::move(backend) : std::make_unique<HeadlessBackend>();
  state.screen = Screen{};
}

HeadlessBackend& Headless() {
  // Creates the default backend if there is none; a null pointer would otherwise fail the cast and
  // throw.
  Back();
  auto* headless = dynamic_cast<HeadlessBackend*>(state.backend.get());
  if (!headless) throw std::logic_error("console backend is not the headless one");
  return *headless;
}

void Color(int fg, int bg) {
  Scr().SetColor(fg, bg);
}
void Locate(int row, int col) {
  Scr().Locate(row, col);
}
int CsrLin() {
  return Scr().Row();
}
int Pos() {
  return Scr().Col();
}
void Print(std::string_view text) {
  Scr().Print(text);
}
void PrintLine(std::string_view text) {
  Scr().PrintLine(text);
}
void Cls() {
  Scr().Clear();
}
void ClsView() {
  Scr().ClearView();
}
void ViewPrint(int top, int bottom) {
  Scr().SetView(top, bottom);
}
void ViewPrintAll() {
  Scr().ResetView();
}
void Flush() {
  Back().Present(Scr());
}
void Repaint() {
  Back().Repaint(Scr());
}

std::string Inkey() {
  Flush();
  if (!Back().KeyPending()) return {};
  return Back().ReadKey(0.0).value_or(Key{});
}

Key ReadKey() {
  Flush();
  for (;;) {
    if (auto key = Back().ReadKey(std::nullopt)) return *key;
  }
}

std::optional<Key> ReadKey(double timeoutSeconds) {
  Flush();
  return Back().ReadKey(timeoutSeconds);
}

bool KeyPending() {
  Flush();
  return Back().KeyPending();
}

std::string ReadLine() {
  Screen& screen = Scr();
  std::string line;
  screen.ShowCursor(true);
  // Hides the cursor on every way out, including an exception from ReadKey.
  struct Hide {
    Screen& s;
    ~Hide() { s.ShowCursor(false); }
  } hide{screen};
  for (;;) {
    const Key key = ReadKey();
    if (key.size() != 1) continue;  // extended keys have no place in a typed line
    const char c = key[0];
    if (c == CR) {
      screen.NewLine();
      return line;
    }
    if (c == 8) {
      if (!line.empty()) {
        line.pop_back();
        screen.Print("\x1d \x1d");
      }
      continue;
    }
    // A control character would move the cursor or end the line when echoed, and the
    // line stops at the right edge, where backspace could no longer reach back.
    if (static_cast<unsigned char>(c) < 32 || c == 127) continue;
    // Columns count from 1: a line begun at column 11 takes 69 characters, the last in column 79,
    // and the next key only sounds the tone.
    if (line.size() >= 255 || screen.Col() >= kCols) {  // 255: the DOS line buffer
      LineFullTone();                                   // heard, not just dropped
      continue;
    }
    line.push_back(c);
    screen.Print(std::string_view(&c, 1));
  }
}

void Sound(double hertz, double ticks) {
  // For example, 9.1 ticks become 0.5 seconds.
  const Tone tone = TicksTone(hertz, ticks);
  Sounds({&tone, 1});
}

void Sounds(std::span<const Tone> tones) {
  Flush();
  if (settings.Sound) {
    Back().Tones(tones);
  } else {
    // Silent tones of 0.2 and 0.3 seconds still take 0.5, so the program's timing does not depend
    // on the setting.
    double seconds = 0;
    for (const Tone& t : tones) seconds += t.seconds;
    Back().Sleep(seconds);
  }
}

bool Sleep(double seconds) {
  Flush();
  return Back().WaitForKey(seconds);
}

base::Clock& TheClock() {
  return Back().TheClock();
}
double Now() {
  return Back().Now();
}
bool OperatorPresent() {
  return Back().OperatorPresent();
}
void Pause(double seconds) {
  Flush();
  Back().Sleep(seconds);
}

}  // namespace console
