#pragma once
// The probe's run: the interface to check (a board of the driver configuration, or the
// one --interface names), the transport's checks, and the report.
#include "cli.hpp"
#include "report.hpp"

namespace probe {

// Fills the report (its cannot-open reason when the interface cannot be opened or the
// configuration is unusable). Throws Interrupted on Ctrl-C and the other ending signals.
void Run(const Options& options, Report& report);

}  // namespace probe
