#pragma once
// The checks of a LAN/GPIB gateway that speaks VXI-11: the portmapper, the core channel's
// interface link and its parameters, device_docmd (interface clear, the SRQ line), the
// interrupt channel and a service request delivered through it, locks and the abort
// channel, round trips, and the listeners found by serial poll (device_readstb) on a link
// of their own.
//
// The interface clear is the only bus-wide action; a device message goes out only with
// --ask. Every link, the interrupt channel and the service-request enables the probe made
// are taken back at the end (closing the connection takes them back on Ctrl-C).
#include <string>

#include "bus/vxi11.hpp"
#include "cli.hpp"
#include "report.hpp"

namespace probe {

void CheckVxi11(const std::string& host, const bus::Vxi11Options& gateway, const Options& options,
                Report& report);

}  // namespace probe
