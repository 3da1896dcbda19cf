#pragma once
// The checks of a GPIB board under linux-gpib, through the library hfcal loads
// (libgpib.so.0, or $HFCAL_LIBGPIB): that the board answers, its settings as ibask gives
// them, whether it is system controller, the interface clear, the listeners (ibln, a
// check of the bus lines; serial polls where the library lacks it), and how long serial
// polls of an empty address take for a few of the timeout codes.
//
// The board's own settings are only read: the probe works through device descriptors of
// its own (ibdev), which it gives back at the end (ibonl 0).
#include "cli.hpp"
#include "report.hpp"

namespace probe {

void CheckLinuxGpib(int board, const Options& options, Report& report);

}  // namespace probe
