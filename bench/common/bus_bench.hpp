#pragma once
// What the bus benchmarks share: hfcal-bench run as a child process, the driver opened
// on board GPIB0 with VORDEV1 at the mainframe's address, and the figures every
// transport prints (one AskDevice$ round trip, a full bus scan).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gpib/config.hpp"

namespace bus_bench {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d);
double Millis(Clock::duration d);
double Median(std::vector<double> v);

// The hfcal-bench to run: the first argument, else the one built alongside.
std::string BenchBinary(int argc, char** argv);

// A running hfcal-bench; what it printed on its standard output up to the line it was
// awaited by.
struct Child {
  pid_t pid = 0;
  std::string printed;
};

// Starts `binary` with `args` and waits for the first printed line that starts with
// `lastLine`; false where it could not be started or ended before that line.
bool Launch(const std::string& binary, const std::vector<std::string>& args,
            std::string_view lastLine, Child& child);
// Ends a launched hfcal-bench and waits for it.
void Stop(const Child& child);

// GPIB0 on `interface`, VORDEV1 at 4 with timeout code 12.
gpib::Config BoardConfig(const std::string& interface);

struct Board {
  std::int16_t board = -1, dev = -1;
};

// A headless library with the driver on `interface`, both descriptors found and the
// interface cleared; false, after saying why on stderr as `name`, where they are not.
bool OpenBoard(const char* name, const std::string& interface, Board& b);

// AskDevice$ "ID?" 50 times, untimed; the last answer.
std::string WarmUpAsk(std::int16_t dev);
// The median of `rounds` timed AskDevice$ "ID?", after WarmUpAsk; `inTurn`, where given,
// runs after each (a comparison taken in turn, so a busy machine loads both alike).
double TimeAskUs(std::int16_t dev, int rounds, const std::function<void()>& inTurn = {});

struct ScanFigures {
  double medianMs = 0;
  int listeners = 0;
  std::size_t scans = 0;
};
// `scans` full scans: interface clear, then a probe write to every instrument address
// and a serial poll of each listener, as the scan of the bus does.
ScanFigures TimeScans(const Board& b, int scans);

// One AskDevice$ against the same bytes without the library.
struct RoundTrips {
  const char* askLabel;
  const char* rawLabel;
  double askUs = 0, rawUs = 0;
  int rounds = 0;
  double ratioGoal = 0;
  const char* rawNote = "";  // after the raw figure's count: how it was taken
};
// Prints the round trips, their ratio and the scans, each figure at column `width`.
void PrintFigures(int width, const RoundTrips& r, const ScanFigures& scan, double scanGoalMs);

}  // namespace bus_bench
