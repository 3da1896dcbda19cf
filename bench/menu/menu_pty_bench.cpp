// Bytes the terminal backend sends per key in the calibration menus.
//
// A child process runs the calibration menus (MenuMain, the application's table) on the
// terminal backend inside a pseudo-terminal of 80x25. After each screen update the child
// reports on a pipe how many cells of the screen model changed; the parent feeds arrow
// keys into the terminal and counts the bytes that come out for each key. A SIGWINCH
// makes the backend repaint the whole screen.
//
// Prints, for Down and Right: bytes per key, cells changed per key, bytes per changed
// cell, and both against the goals: bytes <= 1.3 x cells x bytes per cell, where a cell
// costs what it costs on average in a full redraw that sends every cell, and bytes <= 0.1
// x that full redraw. The backend's own repaint after a resize (which erases blank runs)
// is shown beside it.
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

#include "bench/menu/menu_instructions.hpp"
#include "bench/menu/terminal_decorator.hpp"
#include "console/console.hpp"
#include "console/cp437.hpp"
#include "console/settings.hpp"
#include "console/signals.hpp"
#include "console/terminal.hpp"

namespace {

int Utf8Length(char32_t u) {
  return u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
}

// The terminal backend, plus a report after every update: the cells of the screen model
// that changed, the UTF-8 bytes of their glyphs, the runs of changed cells (a run: changed
// cells next to each other on one row), and what a full redraw of this screen costs when
// every cell is written as its glyph (the backend's own painter, erasing of blank runs
// off, on a cleared terminal).
class ReportingBackend : public menu_bench::TerminalDecorator {
 public:
  explicit ReportingBackend(int reportFd) : fd_(reportFd) {}
  void Present(console::Screen& screen) override {
    int changed = 0, payload = 0, runs = 0;
    for (int r = 1; r <= console::kRows; ++r) {
      bool inRun = false;
      for (int c = 1; c <= console::kCols; ++c) {
        const bool differs = !(screen.At(r, c) == last_.At(r, c));
        if (differs) {
          ++changed;
          payload += Utf8Length(console::Cp437ToUnicode(screen.At(r, c).ch));
          if (!inRun) ++runs;
        }
        inRun = differs;
      }
    }
    console::Screen copy = screen;
    copy.DamageAll();
    inner_.Present(screen);
    last_ = screen;
    const std::string line = std::to_string(changed) + " " + std::to_string(payload) + " " +
                             std::to_string(runs) + " " + std::to_string(EveryCellWritten(copy)) +
                             "\n";
    [[maybe_unused]] auto n = write(fd_, line.data(), line.size());
  }

 private:
  static std::size_t EveryCellWritten(console::Screen& screen) {
    console::TermCaps caps = console::TerminfoCaps(true);
    caps.ech.clear();
    console::TermPainter painter(caps, console::TerminfoColourMode(true), true);
    painter.SetSize(console::kRows, console::kCols);
    std::string out;
    painter.Paint(screen, out);
    return out.size();
  }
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
    menu_bench::RunCalibrationMenus();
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
  // The child's report of the next screen update.
  struct Report {
    int cells = 0, payload = 0, runs = 0;
    long everyCell = 0;
  };
  Report NextReport() {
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
        Report r;
        std::sscanf(line.c_str(), "%d %d %d %ld", &r.cells, &r.payload, &r.runs, &r.everyCell);
        return r;
      }
      line += c;
    }
  }
  void Send(const std::string& bytes) {
    [[maybe_unused]] auto n = write(master, bytes.data(), bytes.size());
  }
};

struct Figure {
  std::size_t bytes = 0;
  long cells = 0, payload = 0, runs = 0;
  int keys = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--hfcal-worker") == 0)
    return menu_bench::HfcalWorker(std::atoi(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "--ncurses-worker") == 0)
    return menu_bench::NcursesWorker(argv[2]);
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
  const long everyCell = pty.NextReport().everyCell;
  const std::size_t firstPaint = pty.Drain(100);

  // The backend's own full repaint of the same screen, as after any resize.
  kill(pty.child, SIGWINCH);
  const std::size_t repaint = pty.Drain(200);

  const auto& walk = menu_bench::Walk();
  Figure downs, rights, lefts;
  std::printf("%-6s %6s %6s %8s %5s\n", "key", "bytes", "cells", "payload", "runs");
  for (const menu_bench::Step& s : walk) {
    pty.Send(s.bytes);
    if (&s == &walk.back()) break;  // the last Enter leaves
    const auto r = pty.NextReport();
    const std::size_t bytes = pty.Drain(30);
    std::printf("%-6s %6zu %6d %8d %5d\n", s.name, bytes, r.cells, r.payload, r.runs);
    const std::string_view name = s.name;
    Figure* f = name == "Down"    ? &downs
                : name == "Right" ? &rights
                : name == "Left"  ? &lefts
                                  : nullptr;
    if (f) {
      f->bytes += bytes;
      f->cells += r.cells;
      f->payload += r.payload;
      f->runs += r.runs;
      ++f->keys;
    }
  }
  pty.Drain(100);
  int status = 0;
  waitpid(pty.child, &status, 0);

  constexpr int kCells = console::kRows * console::kCols;
  const double perCell = static_cast<double>(everyCell) / kCells;
  std::printf("\nTERM=xterm-256color, 80x25, start screen of the calibration menus\n");
  std::printf("first paint (set-up + start screen): %zu bytes\n", firstPaint);
  std::printf(
      "full redraw, every cell sent: %ld bytes = clear, then all %d cells written as glyphs\n"
      "  in row order with the attribute and cursor codes they need (the backend's painter\n"
      "  with erasing off, measured on the start screen)\n",
      everyCell, kCells);
  std::printf(
      "full repaint as the backend sends it after a resize (SIGWINCH): %zu bytes\n"
      "  (the same, but runs of blanks erased with ech where that is shorter)\n",
      repaint);
  std::printf(
      "bytes per cell = full redraw, every cell sent / %d cells = %.3f\n"
      "  (a cell's glyph plus its share of the attribute and motion codes)\n",
      kCells, perCell);
  for (const auto& [name, f] :
       {std::pair{"Down", downs}, std::pair{"Right", rights}, std::pair{"Left", lefts}}) {
    if (f.keys == 0) continue;
    const double keys = f.keys;
    const double bytes = static_cast<double>(f.bytes) / keys;
    const double cells = static_cast<double>(f.cells) / keys;
    const double runs = static_cast<double>(f.runs) / keys;
    const double payload = static_cast<double>(f.payload) / keys;
    const double limitCells = 1.3 * cells * perCell;
    const double limitFull = 0.1 * static_cast<double>(everyCell);
    const double limitRepaint = 0.1 * static_cast<double>(repaint);
    std::printf("\n%s: %d keys, %.1f bytes/key, %.1f changed cells/key, %.2f bytes/changed cell\n",
                name, f.keys, bytes, cells, cells > 0 ? bytes / cells : 0.0);
    std::printf(
        "  goal 1: bytes/key <= 1.3 x cells x bytes per cell = 1.3 x %.1f x %.3f = %.1f: %s"
        " (ratio %.2f; goal 1.3)\n",
        cells, perCell, limitCells, bytes <= limitCells ? "met" : "not met",
        bytes / (cells * perCell));
    std::printf("  goal 2: bytes/key <= 0.1 x full redraw = %.1f: %s (ratio %.3f; goal 0.1)\n",
                limitFull, bytes <= limitFull ? "met" : "not met",
                bytes / static_cast<double>(everyCell));
    std::printf("          against the backend's own repaint, 0.1 x %zu = %.1f: %s\n", repaint,
                limitRepaint, bytes <= limitRepaint ? "met" : "not met");
    // Each run of changed cells needs at least a cursor move and, where its colours differ
    // from the run before, a colour code; that cost does not shrink with the run.
    const double overheadPerRun = runs > 0 ? (bytes - payload) / runs : 0.0;
    const double allowedPerRun = runs > 0 ? (limitCells - payload) / runs : 0.0;
    std::printf(
        "  %.1f runs/key of %.1f cells; glyphs %.1f bytes/key; codes %.1f bytes per run,"
        " where goal 1 leaves %.1f\n",
        runs, runs > 0 ? cells / runs : 0.0, payload, overheadPerRun, allowedPerRun);
  }
  std::printf("\nchild exit status: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);

  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  return menu_bench::PrintInstructionFigures(self) ? 0 : 1;
}
