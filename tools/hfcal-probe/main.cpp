// hfcal-probe: checks an adapter, gateway or board for what hfcal relies on and prints a
// report a technician can keep or send with a bug report.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>

#include "cli.hpp"
#include "probe.hpp"
#include "report.hpp"
#include "signals.hpp"
#include "sim/transport.hpp"

#ifndef HFCAL_VERSION
#define HFCAL_VERSION "0"
#endif

int main(int argc, char** argv) {
  const probe::Options options = probe::ParseOptions(argc, argv);
  if (options.help) {
    std::fputs(probe::HelpText().c_str(), stdout);
    return 0;
  }
  if (!options.error.empty()) {
    std::fprintf(stderr, "hfcal-probe: %s (see hfcal-probe --help)\n", options.error.c_str());
    return probe::kUsage;
  }
  if (options.version) {
    std::fputs(probe::VersionText().c_str(), stdout);
    return 0;
  }
  // A configuration may name the simulated bench, which has nothing to check.
  sim::RegisterTransport();
  probe::WatchEndingSignals();
  probe::Report report;
  try {
    probe::Run(options, report);
  } catch (const probe::Interrupted& i) {
    std::fprintf(stderr, "hfcal-probe: interrupted (what it had changed is set back)\n");
    return i.signal == SIGINT ? probe::kInterrupted : 128 + i.signal;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hfcal-probe: internal error: %s\n", e.what());
    return 70;
  }
  probe::StopWatchingSignals();
  report.Conclude();
  const std::string out = options.json ? report.Json(HFCAL_VERSION) : report.Text();
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (!report.CannotOpen().empty()) {
    std::fprintf(stderr, "hfcal-probe: %s\n", report.CannotOpen().c_str());
  }
  return report.ExitStatus();
}
