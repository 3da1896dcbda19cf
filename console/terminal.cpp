#include "console/terminal.hpp"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "console/cp437.hpp"
#include "console/keys.hpp"
#include "console/program_end.hpp"
#include "console/signals.hpp"
#include "console/style.hpp"

// term.h defines macros named like terminfo capabilities; keep them out of our code.
#undef lines
#undef columns

namespace console {

namespace {

// Tones at or above this are pauses: nothing to hear.
constexpr double kAudibleLimit = 20000;
// Bells closer together than this merge: a sweep of short tones rings once.
constexpr double kBellGap = 0.25;

bool Utf8Locale() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

std::string Capability(const char* name) {
  char* cap = tigetstr(const_cast<char*>(name));
  if (cap == nullptr || cap == reinterpret_cast<char*>(-1)) return {};
  return cap;
}

}  // namespace

TerminalBackend::TerminalBackend() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    EndProgram(ExitStatus::Terminal, "standard input and output must be a terminal");

  // Only the character type follows the user's locale: number texts must keep their ".".
  // No locale at all (plain C) is taken as UTF-8, as terminals are today; a locale with
  // another character set gets ASCII stand-ins for the frames.
  std::setlocale(LC_CTYPE, "");
  if (!Utf8Locale() && std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0)
    std::setlocale(LC_CTYPE, "C.UTF-8");
  unicode_ = Utf8Locale();

  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0')
    EndProgram(ExitStatus::Terminal, "TERM is not set; cannot drive this terminal");
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr)
    EndProgram(ExitStatus::Terminal, std::string("unknown terminal type \"") + term + "\"");
  set_term(screen);
  if (Capability("cup").empty()) {
    endwin();
    delscreen(screen);
    EndProgram(ExitStatus::Terminal,
               std::string("terminal type \"") + term + "\" cannot place the cursor");
  }
  term_ = screen;

  cbreak();  // keys at once, Ctrl-C stays SIGINT
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);  // escape sequences are decoded from our own tables
  scrollok(stdscr, FALSE);
  curs_set(0);
  // Ctrl-S and Ctrl-Q are keys here, not flow control.
  termios modes{};
  if (tcgetattr(STDIN_FILENO, &modes) == 0) {
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    def_prog_mode();
  }

  const char* noColor = std::getenv("NO_COLOR");
  const bool colourWanted = noColor == nullptr || *noColor == '\0';
  if (colourWanted && has_colors() && start_color() == OK) {
    const bool sixteen = COLORS >= 16 && COLOR_PAIRS >= 128;
    const int fgCount = sixteen ? 16 : 8;
    if (COLOR_PAIRS >= 8 * fgCount) {
      mode_ = sixteen ? ColourMode::Sixteen : ColourMode::Eight;
      assume_default_colors(COLOR_BLACK, COLOR_BLACK);  // pair 0: black on black
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < fgCount; ++fg) {
          const int pair =
              StyleFor(Cell{' ', static_cast<std::uint8_t>(fg), static_cast<std::uint8_t>(bg)},
                       mode_)
                  .pair;
          if (pair == 0) continue;
          init_pair(static_cast<short>(pair), static_cast<short>(CursesColour(fg)),
                    static_cast<short>(CursesColour(bg)));
        }
    }
  }

  signals::SetEmergencyRestore(Capability("sgr0") + Capability("cnorm") + Capability("rmcup"));
  HandleResize();
}

TerminalBackend::~TerminalBackend() {
  signals::SetEmergencyRestore({});
  if (term_ == nullptr) return;
  auto* screen = static_cast<SCREEN*>(term_);
  set_term(screen);
  attrset(A_NORMAL);
  curs_set(1);
  endwin();
  delscreen(screen);
}

double TerminalBackend::Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool TerminalBackend::TooSmall() const {
  return LINES < kRows || COLS < kCols;
}

void TerminalBackend::HandleResize() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    resize_term(ws.ws_row, ws.ws_col);
  clearok(curscr, TRUE);
  shadow_.Invalidate();
  shownRow_ = shownCol_ = shownCursor_ = -1;
}

void TerminalBackend::ShowTooSmall() {
  attrset(A_NORMAL);
  erase();
  const std::string lines[] = {
      "hfcal needs a terminal of at least 80 x 25 characters;",
      "this one is " + std::to_string(COLS) + " x " + std::to_string(LINES) + ".",
      "Enlarge the window to go on, or press any key to quit.",
  };
  int row = 0;
  for (const std::string& line : lines) {
    // Wrap by hand so that even a very narrow window shows the whole message.
    for (std::size_t at = 0; at < line.size() && row < LINES; at += COLS)
      mvaddnstr(row++, 0, line.c_str() + at, COLS);
  }
  curs_set(0);
  refresh();
}

void TerminalBackend::DrawCell(int row, int col, const Cell& cell) {
  const CellStyle style = StyleFor(cell, mode_);
  attr_t attr = A_NORMAL;
  if (style.bold) attr |= A_BOLD;
  if (style.reverse) attr |= A_REVERSE;
  if (style.blink) attr |= A_BLINK;
  const auto pair = static_cast<short>(style.pair);
  wchar_t text[2] = {unicode_ ? static_cast<wchar_t>(Cp437ToUnicode(cell.ch))
                              : static_cast<wchar_t>(Cp437ToAscii(cell.ch)),
                     0};
  cchar_t cc;
  setcchar(&cc, text, attr, pair, nullptr);
  mvadd_wch(row, col, &cc);  // the bottom-right cell reports ERR but is written
}

void TerminalBackend::Present(Screen& screen) {
  last_ = &screen;
  if (signals::TakeResize()) HandleResize();
  while (TooSmall()) {
    ShowTooSmall();
    if (WaitInput(std::nullopt) == Wake::Input) {
      ReadAvailable();  // the key is spent here, not left for the shell
      EndProgram(ExitStatus::Terminal, "the terminal is smaller than 80 x 25");
    }
  }

  if (!shadow_.Valid()) {
    attrset(A_NORMAL);
    erase();
  }
  const bool drawn =
      shadow_.Flush(screen, [this](int r, int c, const Cell& cell) { DrawCell(r, c, cell); }) > 0;
  const int row = screen.Row() - 1;
  const int col = screen.Col() - 1;
  const int cursor = screen.CursorShown() ? 1 : 0;
  if (!drawn && row == shownRow_ && col == shownCol_ && cursor == shownCursor_) return;
  if (cursor != shownCursor_) curs_set(cursor);
  move(row, col);
  refresh();
  shownRow_ = row;
  shownCol_ = col;
  shownCursor_ = cursor;
}

TerminalBackend::Wake TerminalBackend::WaitInput(std::optional<double> deadline, bool input) {
  for (;;) {
    if (const int sig = signals::EndSignal())
      EndProgram(ExitStatus::Interrupted, std::string("signal ") + strsignal(sig));
    if (signals::TakeResize()) {
      HandleResize();
      return Wake::Resize;
    }
    timespec wait{};
    timespec* limit = nullptr;  // none: until something happens
    if (deadline) {
      const double left = std::max(*deadline - Now(), 0.0);  // 0: one look
      wait.tv_sec = static_cast<time_t>(left);
      wait.tv_nsec = static_cast<long>((left - static_cast<double>(wait.tv_sec)) * 1e9);
      limit = &wait;
    }
    pollfd fds[2] = {{signals::WakeFd(), POLLIN, 0}, {input ? STDIN_FILENO : -1, POLLIN, 0}};
    const int n = ppoll(fds, 2, limit, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      EndProgram(ExitStatus::Terminal, std::string("poll: ") + std::strerror(errno));
    }
    if (fds[0].revents) signals::DrainWake();
    if (n == 0) return Wake::Timeout;
    if (input && fds[1].revents) {
      if (fds[1].revents & POLLIN) return Wake::Input;
      EndProgram(ExitStatus::Terminal, "the terminal went away");
    }
  }
}

void TerminalBackend::ReadAvailable() {
  char buf[256];
  const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
  if (n > 0) {
    input_.append(buf, static_cast<std::size_t>(n));
  } else if (n == 0) {
    EndProgram(ExitStatus::Terminal, "the terminal went away");
  } else if (errno != EINTR && errno != EAGAIN) {
    EndProgram(ExitStatus::Terminal, std::string("read: ") + std::strerror(errno));
  }
}

void TerminalBackend::Decode(bool final) {
  while (!input_.empty()) {
    const DecodedKey d = DecodeKey(input_, final);
    if (d.kind == DecodedKey::Kind::NeedMore) {
      if (!escAt_) escAt_ = Now();
      return;
    }
    if (d.kind == DecodedKey::Kind::Key) keys_.push_back(d.key);
    input_.erase(0, d.used);
    escAt_.reset();
  }
  escAt_.reset();
}

bool TerminalBackend::Fetch(std::optional<double> deadline) {
  for (;;) {
    if (!keys_.empty()) return true;
    const double now = Now();
    if (escAt_ && now >= *escAt_ + kEscapeWait) {
      Decode(true);
      continue;
    }
    if (deadline && now >= *deadline && !escAt_) {
      // One last look without waiting.
      if (WaitInput(now) == Wake::Input) {
        ReadAvailable();
        Decode(false);
        if (!keys_.empty() || escAt_) continue;
      }
      return false;
    }
    std::optional<double> wake = deadline;
    if (escAt_) {
      const double esc = *escAt_ + kEscapeWait;
      wake = (deadline && *deadline > now) ? std::min(*deadline, esc) : esc;
    }
    switch (WaitInput(wake)) {
      case Wake::Input:
        ReadAvailable();
        Decode(false);
        break;
      case Wake::Resize:
        if (last_) Present(*last_);
        break;
      case Wake::Timeout:
        break;
    }
  }
}

bool TerminalBackend::IdleCheck() {
  const double wait = IdlePollWait(++idlePolls_);
  // The caller polls in a loop: let it block for a moment, waking at once for a key.
  return wait > 0 && Fetch(Now() + wait);
}

std::optional<Key> TerminalBackend::ReadKey(std::optional<double> timeoutSeconds) {
  std::optional<double> deadline;
  if (timeoutSeconds) deadline = Now() + std::max(*timeoutSeconds, 0.0);
  if (timeoutSeconds && *timeoutSeconds > 0) idlePolls_ = 0;  // a real wait, not a poll
  if (!Fetch(deadline)) {
    if (!(timeoutSeconds && *timeoutSeconds <= 0 && IdleCheck())) return std::nullopt;
  }
  idlePolls_ = 0;
  Key key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

bool TerminalBackend::KeyPending() {
  if (Fetch(Now())) return true;
  return IdleCheck();
}

bool TerminalBackend::WaitForKey(double seconds) {
  idlePolls_ = 0;
  if (seconds < 0) return Fetch(std::nullopt);
  return Fetch(Now() + seconds);
}

void TerminalBackend::Sleep(double seconds) {
  idlePolls_ = 0;
  const double deadline = Now() + std::max(seconds, 0.0);
  while (Now() < deadline) {
    if (WaitInput(deadline, false) == Wake::Resize && last_) Present(*last_);
  }
}

void TerminalBackend::Tone(double hertz, double seconds) {
  const double now = Now();
  if (hertz > 0 && hertz < kAudibleLimit && now - lastBell_ >= kBellGap) {
    beep();
    lastBell_ = now;
  }
  Sleep(seconds);
}

}  // namespace console
