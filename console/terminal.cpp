#include "console/terminal.hpp"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "console/keys.hpp"
#include "console/program_end.hpp"
#include "console/signals.hpp"

// term.h defines macros named like terminfo capabilities; keep them out of our code.
#undef lines
#undef columns

namespace console {

namespace {

// What a terminal window without a usable TERM can be started with: an entry every
// system has (ncurses-base), which the common terminal windows follow.
constexpr const char* kTermAdvice = "start it with TERM=xterm-256color";

bool Utf8Locale() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

std::string Capability(const char* name) {
  char* cap = tigetstr(const_cast<char*>(name));
  if (cap == nullptr || cap == reinterpret_cast<char*>(-1)) return {};
  return TermWithoutPadding(cap);
}

bool Flag(const char* name) {
  return tigetflag(const_cast<char*>(name)) > 0;
}

}  // namespace

TermCaps TerminfoCaps(bool colour) {
  TermCaps c;
  c.cup = Capability("cup");
  c.home = Capability("home");
  c.cr = Capability("cr");
  c.cuf = Capability("cuf");
  c.cuf1 = Capability("cuf1");
  c.cub = Capability("cub");
  c.cub1 = Capability("cub1");
  c.cud = Capability("cud");
  c.cud1 = Capability("cud1");
  c.cuu = Capability("cuu");
  c.cuu1 = Capability("cuu1");
  c.hpa = Capability("hpa");
  c.vpa = Capability("vpa");
  c.clear = Capability("clear");
  c.sgr0 = Capability("sgr0");
  c.bold = Capability("bold");
  c.blink = Capability("blink");
  c.rev = Capability("rev");
  c.civis = Capability("civis");
  c.cnorm = Capability("cnorm");
  c.smam = Capability("smam");
  c.rmam = Capability("rmam");
  c.ech = Capability("ech");
  c.ich = Capability("ich");
  c.ich1 = Capability("ich1");
  c.smir = Capability("smir");
  c.rmir = Capability("rmir");
  c.bce = Flag("bce");
  c.am = Flag("am");
  c.xenl = Flag("xenl");
  c.msgr = Flag("msgr");
  if (colour) {
    c.setaf = Capability("setaf");
    c.setab = Capability("setab");
    c.setf = Capability("setf");
    c.setb = Capability("setb");
  }
  return c;
}

ColourMode TerminfoColourMode(bool colour) {
  if (!colour) return ColourMode::None;
  const int colours = tigetnum(const_cast<char*>("colors"));
  if (colours >= 16) return ColourMode::Sixteen;
  if (colours >= 8) return ColourMode::Eight;
  return ColourMode::None;
}

TerminalBackend::TerminalBackend() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    EndProgram(ExitStatus::Terminal, "standard input and output must be a terminal");

  // Only the character type follows the user's locale: number texts must keep their ".".
  // No locale at all (plain C) is taken as UTF-8, as terminals are today; a locale with
  // another character set gets ASCII stand-ins for the frames.
  std::setlocale(LC_CTYPE, "");
  if (!Utf8Locale() && std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0)
    std::setlocale(LC_CTYPE, "C.UTF-8");
  const bool unicode = Utf8Locale();

  // A minimal system has the entries of a few terminals only; one reached by ssh from a
  // newer terminal window gets its TERM without an entry. What to do is said with it.
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0')
    EndProgram(ExitStatus::Terminal, std::string("TERM is not set: ") + kTermAdvice);
  const std::string quoted = std::string("\"") + term + "\"";
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) {
    EndProgram(ExitStatus::Terminal,
               error < 0 ? "no terminfo database to look terminal type " + quoted +
                               " up in: install ncurses-base, or " + kTermAdvice
                         : "unknown terminal type " + quoted +
                               " (no terminfo entry): install ncurses-term, which has the "
                               "entries of many more terminals, or " +
                               kTermAdvice);
  }
  term_ = cur_term;
  if (Capability("cup").empty()) {
    del_curterm(cur_term);
    term_ = nullptr;
    EndProgram(ExitStatus::Terminal, "terminal type " + quoted +
                                         " cannot place the cursor: a full-screen terminal is "
                                         "needed; in a terminal window " +
                                         kTermAdvice);
  }

  const char* noColor = std::getenv("NO_COLOR");
  const bool colour = noColor == nullptr || *noColor == '\0';
  caps_ = TerminfoCaps(colour);
  smcup_ = Capability("smcup");
  rmcup_ = Capability("rmcup");
  bel_ = Capability("bel");
  const ColourMode mode = TerminfoColourMode(colour);
  painter_.emplace(caps_, mode, unicode);

  // Keys at once, no echo, CR stays CR; Ctrl-C stays SIGINT; Ctrl-S and Ctrl-Q are keys,
  // not flow control. Output is not translated, so a line feed only moves down.
  if (tcgetattr(STDIN_FILENO, &savedModes_) == 0) {
    haveModes_ = true;
    termios modes = savedModes_;
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR | OCRNL | ONLRET);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &modes);
  }

  // Cursor keys in normal mode: the key tables decode both forms, but this one is what
  // the terminal sends unless told otherwise.
  const std::string leave = caps_.sgr0 + caps_.cnorm + rmcup_;
  const std::string enter = smcup_ + Capability("rmkx") + caps_.civis;
  signals::SetEmergencyRestore(leave);
  signals::SetSuspendRestore(leave, enter);
  Write(enter);
  HandleResize();
}

TerminalBackend::~TerminalBackend() {
  signals::SetEmergencyRestore({});
  signals::SetSuspendRestore({}, {});
  if (term_ == nullptr) return;
  std::string out = caps_.sgr0;
  // Without a screen of its own the shell goes on below the last line.
  if (rmcup_.empty() && termRows_ > 0) out += TermParam(caps_.cup, termRows_ - 1, 0);
  out += caps_.cnorm + rmcup_;
  Write(out);
  if (haveModes_) tcsetattr(STDIN_FILENO, TCSADRAIN, &savedModes_);
  del_curterm(static_cast<TERMINAL*>(term_));
}

double TerminalBackend::Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void TerminalBackend::Write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{STDOUT_FILENO, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return;  // the terminal is gone; the next read reports it
    }
  }
}

bool TerminalBackend::TooSmall() const {
  return termRows_ < kRows || termCols_ < kCols;
}

void TerminalBackend::HandleResize() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    termRows_ = ws.ws_row;
    termCols_ = ws.ws_col;
  } else {
    termRows_ = std::max(tigetnum(const_cast<char*>("lines")), 0);
    termCols_ = std::max(tigetnum(const_cast<char*>("cols")), 0);
  }
  painter_->SetSize(termRows_, termCols_);
}

void TerminalBackend::ShowTooSmall() {
  std::string out = caps_.sgr0 + caps_.civis + caps_.clear;
  const std::string lines[] = {
      "hfcal needs a terminal of at least 80 x 25 characters;",
      "this one is " + std::to_string(termCols_) + " x " + std::to_string(termRows_) + ".",
      "Enlarge the window to go on, or press any key to quit.",
  };
  int row = 0;
  const auto width = static_cast<std::size_t>(std::max(termCols_, 1));
  for (const std::string& line : lines) {
    // Wrap by hand so that even a very narrow window shows the whole message.
    for (std::size_t at = 0; at < line.size() && row < termRows_; at += width) {
      out += TermParam(caps_.cup, row++, 0);
      out += line.substr(at, width);
    }
  }
  Write(out);
  painter_->Invalidate();
}

void TerminalBackend::Repaint(Screen& screen) {
  painter_->Invalidate();  // the next paint clears the terminal and sends every cell
  Present(screen);
}

void TerminalBackend::Present(Screen& screen) {
  last_ = &screen;
  signals::ServiceStop();  // a Ctrl-Z waits for the end of the last write, not inside it
  if (signals::TakeResize()) HandleResize();
  while (TooSmall()) {
    ShowTooSmall();
    if (WaitInput(std::nullopt) == Wake::Input) {
      ReadAvailable();  // the key is spent here, not left for the shell
      EndProgram(ExitStatus::Terminal, "the terminal is smaller than 80 x 25");
    }
  }
  std::string out;
  painter_->Paint(screen, out);
  if (!out.empty()) Write(out);
}

TerminalBackend::Wake TerminalBackend::WaitInput(std::optional<double> deadline, bool input) {
  for (;;) {
    if (const int sig = signals::EndSignal())
      EndProgram(ExitStatus::Interrupted, std::string("signal ") + strsignal(sig));
    signals::ServiceStop();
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
    const DecodedKey d = decoder_.Next(input_, final);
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
  const console::Tone one{hertz, seconds};
  Tones({&one, 1});
}

void TerminalBackend::Tones(std::span<const console::Tone> tones) {
  idlePolls_ = 0;
  if (!sound_)
    sound_ = std::make_unique<SoundPlayer>(
        SoundPlayer::FromEnvironment(STDOUT_FILENO, [this] { Write(bel_); }));
  if (!sound_->Play(tones, TheClock())) WaitInput(Now(), false);  // ends the program
}

}  // namespace console
