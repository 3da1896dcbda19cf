/*
 * Starts a bench process, opens the GPIB driver against it, and times queries and bus scans with
 * the steady clock. Launch returns once the child has printed the awaited line, and OpenBoard then
 * fills the Board whose descriptors the timing functions use. Samples are reduced to medians,
 * which PrintFigures sets out in aligned columns.
 */
#include "bus_bench.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "bus/bus_facts.hpp"
#include "console/console.hpp"
#include "gpib/driver.hpp"
#include "gpib/gpib.hpp"
#include "gpib/state.hpp"

namespace bus_bench {

// The double representation keeps fractions: 1500 ns gives 1.5.
double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double Millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // An even count takes the upper middle value, not a mean: 1, 2, 3, 4 gives 3.
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string BenchBinary(int argc, char** argv) {
  if (argc > 1) return argv[1];
#ifdef HFCAL_BENCH_BINARY
  return HFCAL_BENCH_BINARY;
#else
  return "hfcal-bench";
#endif
}

bool Launch(const std::string& binary, const std::vector<std::string>& args,
            std::string_view lastLine, Child& child) {
  int out[2];
  if (::pipe(out) != 0) return false;
  // These pointers borrow from `binary` and `args`, which outlive the exec call.
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  child.printed.clear();
  std::size_t lineStart = 0;
  bool seen = false;
  char c;
  // One byte at a time, so nothing after the awaited line is consumed. A line is compared only
  // once its newline has come; if the child ends first, read returns 0 and the loop stops.
  while (!seen && ::read(out[0], &c, 1) == 1) {
    child.printed += c;
    if (c != '\n') continue;
    seen = std::string_view(child.printed).substr(lineStart).starts_with(lastLine);
    lineStart = child.printed.size();
  }
  ::close(out[0]);
  return child.pid > 0 && seen;
}

void Stop(const Child& child) {
  // kill with pid 0 would signal the caller's own process group, and with -1 every process it may
  // signal.
  if (child.pid <= 0) return;
  ::kill(child.pid, SIGTERM);
  ::waitpid(child.pid, nullptr, 0);
}

gpib::Config BoardConfig(const std::string& interface) {
  return gpib::ParseConfig(
      "[GPIB0]\ninterface = " + interface + "\n[VORDEV1]\npad = 4\ntimeout = 12\n", "bench.conf");
}

bool OpenBoard(const char* name, const std::string& interface, Board& b) {
  console::Reset();  // headless: the library's prompts go nowhere
  gpib::Reset();
  gpib::settings.DefaultDevice = "VORDEV1";
  // hfcal-bench answers on real time: the driver waits on the steady clock.
  gpib::ResetDriver(BoardConfig(interface), &base::SteadyClock());
  b.board = gpib::ibfind("GPIB0");
  b.dev = gpib::ibfind("VORDEV1");
  if (b.board < 0 || b.dev < 0) {
    std::fprintf(stderr, "%s: %s\n", name, gpib::BoardError().c_str());
    return false;
  }
  gpib::ibsic(b.board);
  return true;
}

std::string WarmUpAsk(std::int16_t dev) {
  std::string answer;
  for (int i = 0; i < 50; ++i) answer = gpib::AskDevice(dev, "ID?");
  return answer;
}

double TimeAskUs(std::int16_t dev, int rounds, const std::function<void()>& inTurn) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    gpib::AskDevice(dev, "ID?");
    // The sample is taken before `inTurn` runs, so its cost stays out of the figure.
    times.push_back(Micros(Clock::now() - t0));
    if (inTurn) inTurn();
  }
  return Median(times);
}

ScanFigures TimeScans(const Board& b, int scans) {
  ScanFigures f;
  std::vector<double> times;
  for (int k = 0; k < scans; ++k) {
    const auto t0 = Clock::now();
    gpib::ibsic(b.board);
    // Restarted for each scan, so the result is the last scan's count, not a sum.
    f.listeners = 0;
    for (int pad = bus::kFirstInstrumentPad; pad <= bus::kLastPad; ++pad) {
      // The single device descriptor moves from address to address and is not put back afterwards.
      gpib::ibpad(b.dev, pad);
      gpib::ibwrt(b.dev, " ");
      // A negative status, or one without CMPL, counts as no listener and skips the serial poll.
      if (gpib::drv.ibsta >= 0 && (gpib::drv.ibsta & gpib::CMPL)) {
        std::uint8_t status = 0;
        gpib::ibrsp(b.dev, status);
        ++f.listeners;
      }
    }
    times.push_back(Millis(Clock::now() - t0));
  }
  f.medianMs = Median(times);
  f.scans = times.size();
  return f;
}

void PrintFigures(int width, const RoundTrips& r, const ScanFigures& scan, double scanGoalMs) {
  std::printf("%-*s%8.1f us (median of %d)\n", width, r.askLabel, r.askUs, r.rounds);
  std::printf("%-*s%8.1f us (median of %d%s)\n", width, r.rawLabel, r.rawUs, r.rounds, r.rawNote);
  // A raw time of 0 prints a ratio of 0.00 instead of dividing; 150 us against 100 us prints 1.50.
  std::printf("%-*s%8.2f x  (goal <= %.1f)\n", width,
              "ratio:", r.rawUs > 0 ? r.askUs / r.rawUs : 0.0, r.ratioGoal);
  const std::string scanLabel = "bus scan, " + std::to_string(bus::kLastPad) + " addresses, " +
                                std::to_string(scan.listeners) + " listeners:";
  std::printf("%-*s%8.1f ms (median of %zu, goal <= %.0f)\n", width, scanLabel.c_str(),
              scan.medianMs, scan.scans, scanGoalMs);
}

}  // namespace bus_bench
