// Bytes the terminal backend sends per key in the calibration menus.
//
// A child process runs the calibration menus (MenuMain, the application's table) on the
// terminal backend inside a pseudo-terminal of 80x25. After each screen update the child
// reports on a pipe how many cells of the screen model changed; the parent feeds arrow
// keys into the terminal and counts the bytes that come out for each key. A SIGWINCH
// makes the backend repaint the whole screen, which gives the cost of a full redraw.
//
// Prints, for Down and Right: bytes per key, cells changed per key, bytes per changed
// cell, and both against the goals (bytes <= 1.3 x cells x bytes-per-cell of a full
// redraw, and <= 0.1 x a full redraw).
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/menu_table.hpp"
#include "console/console.hpp"
#include "console/cp437.hpp"
#include "console/settings.hpp"
#include "console/signals.hpp"
#include "console/terminal.hpp"
#include "menu/menu.hpp"

namespace {

int Utf8Length(char32_t u) {
  return u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
}

// The terminal backend, plus a report of the changed cells after every update.
class ReportingBackend : public console::Backend {
 public:
  explicit ReportingBackend(int reportFd) : fd_(reportFd) {}
  void Present(console::Screen& screen) override {
    int changed = 0, payload = 0;
    for (int r = 1; r <= console::kRows; ++r)
      for (int c = 1; c <= console::kCols; ++c)
        if (!(screen.At(r, c) == last_.At(r, c))) {
          ++changed;
          payload += Utf8Length(console::Cp437ToUnicode(screen.At(r, c).ch));
        }
    inner_.Present(screen);
    last_ = screen;
    const std::string line = std::to_string(changed) + " " + std::to_string(payload) + "\n";
    [[maybe_unused]] auto n = write(fd_, line.data(), line.size());
  }
  std::optional<console::Key> ReadKey(std::optional<double> t) override {
    return inner_.ReadKey(t);
  }
  bool KeyPending() override { return inner_.KeyPending(); }
  bool WaitForKey(double s) override { return inner_.WaitForKey(s); }
  void Tone(double hz, double s) override { inner_.Tone(hz, s); }
  double Now() override { return inner_.Now(); }
  void Sleep(double s) override { inner_.Sleep(s); }

 private:
  console::TerminalBackend inner_;
  console::Screen last_;
  int fd_;
};

// The calibration loop's menu handling, without the bus: a confirmed setting shows a
// constant of -.35, "Back to DOS" ends.
[[noreturn]] void Child(int reportFd) {
  setenv("TERM", "xterm-256color", 1);
  unsetenv("NO_COLOR");
  console::signals::Install();
  int status = 0;
  try {
    console::settings.ForeColor = 15;
    console::settings.BackColor = 1;
    console::Reset(std::make_unique<ReportingBackend>(reportFd));
    console::Color(15, 1);
    console::Cls();
    app::InstallMenuTable();
    menu::MenuStart();
    menu::state.MenuActive = "1, 2, 3,";
    std::int16_t mnu = 1, rtn = 0, mode = 1;
    for (;;) {
      mode = 1;
      menu::MenuMain(mnu, rtn, mode);
      if (mnu == 7) break;
      if (mnu == 3) {
        menu::state.CursorLine[4] = 2;
        menu::state.CursorLine[5] = 4;
        menu::state.CursorLine[6] = 2;
        menu::state.MenuActive = " 5, 4, 6, 3, 2, 1,";
        mnu = 5;
      }
    }
  } catch (const console::ProgramEnd& end) {
    status = static_cast<int>(end.status);
  }
  console::Reset();
  _exit(status);
}

struct Pty {
  int master = -1;
  int report = -1;
  pid_t child = -1;

  // Everything the terminal receives until it has been quiet for quietMs; with
  // HFCAL_BENCH_DUMP set, the bytes go to stderr, escaped.
  std::size_t Drain(int quietMs) {
    std::size_t total = 0;
    char buf[65536];
    const bool dump = std::getenv("HFCAL_BENCH_DUMP") != nullptr;
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, quietMs) <= 0) break;
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
      for (ssize_t i = 0; dump && i < n; ++i) {
        const auto b = static_cast<unsigned char>(buf[i]);
        if (b == 0x1b)
          std::fputs("\\e", stderr);
        else if (b < 32 || b >= 127)
          std::fprintf(stderr, "\\x%02x", b);
        else
          std::fputc(b, stderr);
      }
    }
    if (dump) std::fputs("\n----\n", stderr);
    return total;
  }
  // The child's report of the next screen update: changed cells and the UTF-8 bytes of
  // their glyphs.
  std::pair<int, int> NextReport() {
    std::string line;
    char c;
    for (;;) {
      pollfd p{report, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) {
        std::fprintf(stderr, "menu_pty_bench: no screen update from the child\n");
        std::exit(1);
      }
      if (read(report, &c, 1) != 1) std::exit(1);
      if (c == '\n') {
        int cells = 0, payload = 0;
        std::sscanf(line.c_str(), "%d %d", &cells, &payload);
        return {cells, payload};
      }
      line += c;
    }
  }
  void Send(const std::string& bytes) {
    [[maybe_unused]] auto n = write(master, bytes.data(), bytes.size());
  }
};

struct Step {
  const char* name;
  std::string bytes;  // what the terminal sends for the key
};

struct Figure {
  std::size_t bytes = 0;
  long cells = 0, payload = 0;
  int keys = 0;
};

}  // namespace

int main() {
  int fds[2];
  if (pipe(fds) != 0) return 1;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  Pty pty;
  pty.child = forkpty(&pty.master, nullptr, nullptr, &ws);
  if (pty.child < 0) {
    std::perror("forkpty");
    return 1;
  }
  if (pty.child == 0) {
    close(fds[0]);
    Child(fds[1]);
  }
  close(fds[1]);
  pty.report = fds[0];

  // First paint: terminal set-up plus the start screen.
  pty.NextReport();
  const std::size_t firstPaint = pty.Drain(100);

  // Full repaint of the same screen.
  kill(pty.child, SIGWINCH);
  const std::size_t fullRedraw = pty.Drain(200);

  const std::string down = "\x1b[B", right = "\x1b[C", left = "\x1b[D", enter = "\r";
  // Slot menu: a full turn of Down, then across to the Setting menu and confirm; in the
  // Hi menu a few Downs, then Right over Lo to Quit, back with Left, and out.
  const std::vector<Step> walk = {
      {"Down", down}, {"Down", down},   {"Down", down},   {"Down", down},   {"Right", right},
      {"Down", down}, {"Right", right}, {"Down", down},   {"Down", down},   {"Enter", enter},
      {"Down", down}, {"Down", down},   {"Down", down},   {"Right", right}, {"Right", right},
      {"Left", left}, {"Left", left},   {"Right", right}, {"Right", right}, {"Enter", enter},
  };
  Figure downs, rights;
  std::printf("%-6s %6s %6s %8s\n", "key", "bytes", "cells", "payload");
  for (const Step& s : walk) {
    pty.Send(s.bytes);
    if (s.bytes == enter && &s == &walk.back()) break;
    const auto [cells, payload] = pty.NextReport();
    const std::size_t bytes = pty.Drain(30);
    std::printf("%-6s %6zu %6d %8d\n", s.name, bytes, cells, payload);
    Figure* f = s.bytes == down ? &downs : s.bytes == right ? &rights : nullptr;
    if (f) {
      f->bytes += bytes;
      f->cells += cells;
      f->payload += payload;
      ++f->keys;
    }
  }
  pty.Drain(100);
  int status = 0;
  waitpid(pty.child, &status, 0);

  // Two readings of "bytes per cell": the full redraw's bytes spread over the 2000 cells
  // (cheap, since the terminal clears blank areas in one command), and the UTF-8 bytes of
  // the glyphs that changed (what any encoding must send at least).
  const double perCellFull = static_cast<double>(fullRedraw) / (console::kRows * console::kCols);
  std::printf("\nfirst paint (set-up + start screen): %zu bytes\n", firstPaint);
  std::printf("full redraw: %zu bytes, %.2f bytes per cell\n", fullRedraw, perCellFull);
  for (const auto& [name, f] : {std::pair{"Down", downs}, std::pair{"Right", rights}}) {
    const double bytes = static_cast<double>(f.bytes) / f.keys;
    const double cells = static_cast<double>(f.cells) / f.keys;
    const double perCellGlyph = f.cells > 0 ? static_cast<double>(f.payload) / f.cells : 0.0;
    const double limitFullCell = 1.3 * cells * perCellFull;
    const double limitGlyph = 1.3 * cells * perCellGlyph;
    const double limitFull = 0.1 * static_cast<double>(fullRedraw);
    std::printf("%-5s: %d keys, %.1f bytes/key, %.1f changed cells/key, %.2f bytes/changed cell\n",
                name, f.keys, bytes, cells, cells > 0 ? bytes / cells : 0.0);
    std::printf("       <= 1.3 x cells x %.2f (full-redraw bytes/cell) = %.1f: %s\n", perCellFull,
                limitFullCell, bytes <= limitFullCell ? "met" : "not met");
    std::printf("       <= 1.3 x cells x %.2f (glyph bytes/cell)       = %.1f: %s\n", perCellGlyph,
                limitGlyph, bytes <= limitGlyph ? "met" : "not met");
    std::printf("       <= 0.1 x full redraw                          = %.1f: %s\n", limitFull,
                bytes <= limitFull ? "met" : "not met");
  }
  std::printf("child exit status: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
