// Instructions per key in the calibration menus, hfcal against a bare ncursesw program.
//
// Both run under callgrind (instruction counts, the same on every run of the same build),
// each in its own pseudo-terminal of 80x25 with TERM=xterm-256color:
//   hfcal:   the menus on the terminal backend; counted from the moment the backend hands
//            a key to the menus until the program asks for the next key, so the menu's
//            own work, the screen model and the painter's output are in the figure. After
//            each key the screen model is reported on a pipe (not counted).
//   ncurses: the screens hfcal showed, in the same order; counted per key: each changed
//            cell put with mvadd_wch (its glyph, colour pair and blink made beforehand),
//            then one refresh.
// Each counted stretch ends with a callgrind dump named after the key; the figures are
// read back from the dump files.
#include "bench/menu/menu_instructions.hpp"

#include <curses.h>
#include <dirent.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "app/menu_table.hpp"
#include "bench/menu/terminal_decorator.hpp"
#include "console/console.hpp"
#include "console/cp437.hpp"
#include "console/signals.hpp"
#include "console/style.hpp"
#include "console/terminal.hpp"
#include "menu/menu.hpp"

namespace menu_bench {

const std::vector<Step>& Walk() {
  static const std::string down = "\x1b[B", right = "\x1b[C", left = "\x1b[D", enter = "\r";
  // Slot menu: a full turn of Down, then across to the Setting menu and confirm; in the
  // Hi menu a few Downs, then Right over Lo to Quit, back with Left, and out.
  static const std::vector<Step> walk = {
      {"Down", down}, {"Down", down},   {"Down", down},   {"Down", down},   {"Right", right},
      {"Down", down}, {"Right", right}, {"Down", down},   {"Down", down},   {"Enter", enter},
      {"Down", down}, {"Down", down},   {"Down", down},   {"Right", right}, {"Right", right},
      {"Left", left}, {"Left", left},   {"Right", right}, {"Right", right}, {"Enter", enter},
  };
  return walk;
}

void RunCalibrationMenus() {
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
}

namespace {

// A screen model as text: three hex bytes per cell (character, foreground, background).
std::string Encode(const console::Screen& screen) {
  std::string out;
  char hex[8];
  for (int r = 1; r <= console::kRows; ++r)
    for (int c = 1; c <= console::kCols; ++c) {
      const console::Cell& cell = screen.At(r, c);
      std::snprintf(hex, sizeof hex, "%02x%02x%02x", cell.ch, cell.fg & 0xff, cell.bg & 0xff);
      out += hex;
    }
  return out;
}

console::Cell CellAt(const std::string& text, int index) {
  const auto byte = [&](int k) {
    return static_cast<unsigned char>(std::stoi(text.substr(index * 6 + k * 2, 2), nullptr, 16));
  };
  console::Cell cell;
  cell.ch = byte(0);
  cell.fg = byte(1);
  cell.bg = byte(2);
  return cell;
}

std::string KeyName(const console::Key& key) {
  if (key.size() == 2 && key[0] == '\0') {
    switch (key[1]) {
      case 72:
        return "Up";
      case 80:
        return "Down";
      case 75:
        return "Left";
      case 77:
        return "Right";
    }
  }
  if (key == "\r") return "Enter";
  return "Other";
}

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The terminal backend, counted from a key handed out to the next key asked for.
class CountingBackend : public TerminalDecorator {
 public:
  explicit CountingBackend(int reportFd) : fd_(reportFd) {}
  std::optional<console::Key> ReadKey(std::optional<double> t) override {
    if (counting_) {
      CALLGRIND_TOGGLE_COLLECT;
      counting_ = false;
      CALLGRIND_DUMP_STATS_AT(name_.c_str());
    }
    WriteAll(fd_, Encode(console::State().screen) + "\n");
    auto key = inner_.ReadKey(t);
    if (key) {
      name_ = KeyName(*key);
      counting_ = true;
      CALLGRIND_TOGGLE_COLLECT;
    }
    return key;
  }

 private:
  int fd_;
  bool counting_ = false;
  std::string name_;
};

// A child on a pseudo-terminal of 80x25 running `args` (the terminal's output is read and
// dropped by Pump).
struct PtyChild {
  pid_t pid = -1;
  int master = -1;
  bool Start(const std::vector<std::string>& args) {
    winsize ws{};
    ws.ws_row = console::kRows;
    ws.ws_col = console::kCols;
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return false;
    if (pid == 0) {
      setenv("TERM", "xterm-256color", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      unsetenv("NO_COLOR");
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return true;
  }
  // Reads the terminal's output until `fd` has a line (returned), or the terminal closes
  // (nullopt), or nothing happens for `seconds`.
  std::optional<std::string> Pump(int fd, std::string& pending, int seconds) {
    for (;;) {
      if (const auto nl = pending.find('\n'); nl != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return line;
      }
      pollfd p[2] = {{master, POLLIN, 0}, {fd, POLLIN, 0}};
      if (poll(p, fd >= 0 ? 2 : 1, seconds * 1000) <= 0) return std::nullopt;
      char buf[65536];
      if (p[0].revents) {
        if (read(master, buf, sizeof buf) <= 0) return std::nullopt;
      }
      if (fd >= 0 && p[1].revents) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        pending.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int Finish() {
    std::string none;
    while (Pump(-1, none, 60)) {
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// The counts of a run's dumps in order: (key name, instructions).
std::vector<std::pair<std::string, long>> ReadDumps(const std::string& base) {
  std::vector<std::pair<std::string, long>> out;
  for (int part = 1;; ++part) {
    std::ifstream in(base + "." + std::to_string(part));
    if (!in) break;
    std::string line, name;
    long count = -1;
    while (std::getline(in, line)) {
      constexpr std::string_view kDesc = "desc: Trigger: Client Request: ";
      if (line.rfind(kDesc, 0) == 0) name = line.substr(kDesc.size());
      if (line.rfind("summary: ", 0) == 0) count = std::stol(line.substr(9));
      if (count < 0 && line.rfind("totals: ", 0) == 0) count = std::stol(line.substr(8));
    }
    out.emplace_back(name, count < 0 ? 0 : count);
  }
  return out;
}

std::vector<std::string> Callgrind(const std::string& dir, const std::string& name) {
  return {"valgrind", "--tool=callgrind", "--collect-atstart=no",
          "--callgrind-out-file=" + dir + "/" + name + ".out",
          "--log-file=" + dir + "/" + name + ".log"};
}

void RemoveDir(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
  }
  rmdir(dir.c_str());
}

long Median(std::vector<long> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int HfcalWorker(int reportFd) {
  console::signals::Install();
  int status = 0;
  try {
    console::settings.ForeColor = 15;
    console::settings.BackColor = 1;
    console::Reset(std::make_unique<CountingBackend>(reportFd));
    RunCalibrationMenus();
  } catch (const console::ProgramEnd& end) {
    status = static_cast<int>(end.status);
  }
  console::Reset();
  return status;
}

int NcursesWorker(const char* screensFile) {
  std::ifstream in(screensFile);
  std::vector<std::pair<std::string, std::string>> screens;  // key name, screen
  for (std::string name, text; in >> name >> text;) screens.emplace_back(name, text);
  if (screens.empty()) return 1;

  std::setlocale(LC_ALL, "C.UTF-8");
  initscr();
  cbreak();
  noecho();
  curs_set(0);
  start_color();
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < 16; ++fg)
      init_pair(static_cast<short>(1 + bg * 16 + fg), static_cast<short>(console::CursesColour(fg)),
                static_cast<short>(console::CursesColour(bg)));
  // Each screen's cells as ncurses takes them, made before counting starts.
  constexpr int kCells = console::kRows * console::kCols;
  std::vector<std::vector<cchar_t>> glyphs(screens.size(), std::vector<cchar_t>(kCells));
  for (std::size_t s = 0; s < screens.size(); ++s)
    for (int i = 0; i < kCells; ++i) {
      const console::Cell cell = CellAt(screens[s].second, i);
      const console::CellStyle style = console::StyleFor(cell, console::ColourMode::Sixteen);
      attr_t attrs = A_NORMAL;
      if (style.bold) attrs |= A_BOLD;
      if (style.blink) attrs |= A_BLINK;
      if (style.reverse) attrs |= A_REVERSE;
      const wchar_t glyph[2] = {static_cast<wchar_t>(console::Cp437ToUnicode(cell.ch)), 0};
      setcchar(&glyphs[s][i], glyph, attrs,
               static_cast<short>(1 + (cell.bg & 7) * 16 + (cell.fg & 15)), nullptr);
    }
  const auto put = [](int index, const cchar_t& glyph) {
    mvadd_wch(index / console::kCols, index % console::kCols, &glyph);
  };
  for (int i = 0; i < kCells; ++i) put(i, glyphs[0][i]);
  refresh();
  std::vector<int> changed;
  for (std::size_t s = 1; s < screens.size(); ++s) {
    changed.clear();
    for (int i = 0; i < kCells; ++i)
      if (screens[s].second.compare(i * 6, 6, screens[s - 1].second, i * 6, 6) != 0)
        changed.push_back(i);
    CALLGRIND_TOGGLE_COLLECT;
    for (int i : changed) put(i, glyphs[s][i]);
    refresh();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(screens[s].first.c_str());
  }
  endwin();
  return 0;
}

bool PrintInstructionFigures(const std::string& self) {
  std::printf("\nInstructions per key (callgrind)\n");
  if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
    std::printf("  valgrind is not installed: not measured\n");
    return false;
  }
  char dirTemplate[] = "/tmp/menu_bench.XXXXXX";
  if (!mkdtemp(dirTemplate)) return false;
  const std::string dir = dirTemplate;

  // hfcal, reporting each screen it shows.
  int report[2];
  if (pipe(report) != 0) return false;
  std::vector<std::string> args = Callgrind(dir, "hfcal");
  args.insert(args.end(), {self, "--hfcal-worker", std::to_string(report[1])});
  PtyChild hfcal;
  if (!hfcal.Start(args)) return false;
  close(report[1]);
  std::string pending;
  std::vector<std::pair<std::string, std::string>> screens;
  auto shown = hfcal.Pump(report[0], pending, 60);
  if (!shown) {
    std::printf("  hfcal under callgrind showed no screen (see %s/hfcal.log)\n", dir.c_str());
    return false;
  }
  screens.emplace_back("start", *shown);
  const auto& walk = Walk();
  for (std::size_t i = 0; i < walk.size(); ++i) {
    WriteAll(hfcal.master, walk[i].bytes);
    if (i + 1 == walk.size()) break;  // the last Enter leaves
    shown = hfcal.Pump(report[0], pending, 60);
    if (!shown) {
      std::printf("  hfcal stopped after %zu keys\n", i);
      return false;
    }
    screens.emplace_back(walk[i].name, *shown);
  }
  close(report[0]);
  const int hfcalStatus = hfcal.Finish();

  // ncurses, drawing the same screens.
  const std::string screensFile = dir + "/screens";
  {
    std::ofstream out(screensFile);
    for (const auto& [name, text] : screens) out << name << ' ' << text << '\n';
  }
  args = Callgrind(dir, "ncurses");
  args.insert(args.end(), {self, "--ncurses-worker", screensFile});
  PtyChild bare;
  if (!bare.Start(args)) return false;
  const int bareStatus = bare.Finish();

  const auto ours = ReadDumps(dir + "/hfcal.out");
  const auto theirs = ReadDumps(dir + "/ncurses.out");
  if (hfcalStatus != 0 || bareStatus != 0 || theirs.size() + 1 != screens.size() ||
      ours.size() < theirs.size()) {
    std::printf("  runs incomplete (exit %d and %d, %zu and %zu keys; logs in %s)\n", hfcalStatus,
                bareStatus, ours.size(), theirs.size(), dir.c_str());
    return false;
  }
  std::map<std::string, std::pair<std::vector<long>, std::vector<long>>> byKey;
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    byKey[theirs[i].first].first.push_back(ours[i].second);
    byKey[theirs[i].first].second.push_back(theirs[i].second);
  }
  std::printf(
      "  hfcal: from the key handed to the menus to the next key asked for (menu, screen\n"
      "  model, painter); ncursesw: the changed cells put with mvadd_wch, then refresh.\n"
      "  Goal per key type: hfcal <= 0.7 x ncursesw and <= 200000 instructions.\n");
  std::printf("  %-6s %4s %10s %10s %10s %10s %10s %7s  %s\n", "key", "n", "hfcal med", "hfcal max",
              "ncurs med", "ncurs max", "ncurs min", "ratio", "goal");
  bool met = true;
  for (const char* name : {"Down", "Right", "Left"}) {
    const auto it = byKey.find(name);
    if (it == byKey.end()) continue;
    const auto& [h, n] = it->second;
    const long hMax = *std::max_element(h.begin(), h.end());
    // Each key against the bare program drawing that same change.
    double worst = 0;
    for (std::size_t i = 0; i < h.size(); ++i)
      worst = std::max(worst, static_cast<double>(h[i]) / static_cast<double>(std::max(n[i], 1L)));
    const double ratio = static_cast<double>(Median(h)) / static_cast<double>(Median(n));
    const bool ok = ratio <= 0.7 && hMax <= 200000;
    met = met && ok;
    std::printf("  %-6s %4zu %10ld %10ld %10ld %10ld %10ld %7.2f  %s (worst key %.2f)\n", name,
                h.size(), Median(h), hMax, Median(n), *std::max_element(n.begin(), n.end()),
                *std::min_element(n.begin(), n.end()), ratio, ok ? "met" : "not met", worst);
  }
  std::printf("  ratio: median hfcal / median ncursesw; every key type: %s\n",
              met ? "met" : "not met");
  // HFCAL_BENCH_KEEP keeps the dumps, for callgrind_annotate.
  if (std::getenv("HFCAL_BENCH_KEEP"))
    std::printf("  callgrind dumps kept in %s\n", dir.c_str());
  else
    RemoveDir(dir);
  return true;
}

}  // namespace menu_bench
