#pragma once
// VISA resource names as `interface` values, for people who carry them over from their
// other tools: the names of a GPIB bus become the interface that serves it.
//   TCPIP[N]::HOST::gpibN[::INSTR]   a VXI-11 LAN/GPIB gateway's bus gpibN, its core
//   TCPIP[N]::HOST::gpibN::INTFC     channel found by the portmapper on TCP port 111
//   GPIB[N]::INTFC                   linux-gpib board N
// Every other VISA name is refused with the reason: a device (",PAD", GPIB0::4::INSTR)
// is not a bus, and the USB, serial (ASRL), HiSLIP, raw socket and VXI/PXI forms have no
// transport here.
#include <optional>
#include <string>
#include <string_view>

namespace gpib {

// True when the value has the form of a VISA resource name ("::" after a letter).
bool IsVisaName(std::string_view value);

struct VisaInterface {
  std::string interface;  // the native form ("vxi11://HOST/gpib0", "linux-gpib:0")
  std::string problem;    // why the name cannot be served ("" when it can)
};
VisaInterface FromVisaName(std::string_view value);

}  // namespace gpib
