#pragma once
// The checks of an adapter that speaks the Prologix protocol (the Ethernet and USB
// controllers, the AR488 firmwares), over TCP or a serial port.
//
// Only the adapter's own "++" commands go out, one at a time with a "++ver" behind each
// (its answer marks where the command's answer ends, so a command the firmware ignores
// costs one round trip, not a timeout), never more than a short line's worth at once: the
// Arduino firmwares have a small input buffer. Data goes to an instrument only with
// --ask: that text, followed by "++read eoi".
//
// The adapter's settings are read first (the query forms of the commands); those the
// checks change are set back at the end to what was read, and read again to show it.
// "++savecfg" is a query on the original adapters (turned off for the run, as hfcal
// does, and on again afterwards); on the Arduino firmwares it writes the EEPROM, so it is
// never sent to them.
#include <memory>

#include "bus/link_stream.hpp"
#include "bus/prologix.hpp"
#include "cli.hpp"
#include "report.hpp"

namespace probe {

struct PrologixTarget {
  std::unique_ptr<bus::Link> link;
  bus::PrologixOptions options;
  bool serial = false;
};

// Fills the report; an adapter that cannot be reached sets its cannot-open reason.
// Throws Interrupted (after setting back what it changed, in one short send).
void CheckPrologix(PrologixTarget target, const Options& options, Report& report);

}  // namespace probe
