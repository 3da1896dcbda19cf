#pragma once
// A bus on a GPIB board driven by linux-gpib. The system's libgpib.so.0 is loaded at run
// time, so hfcal builds and runs where it is not installed; the few calls used are
// declared here from the library's documented C interface.
//
// `interface = linux-gpib:N` names board index N (the minor of /dev/gpibN as set up by
// gpib_config). Device descriptors come from ibdev per address, opened on first use;
// the board descriptor is the board index, as linux-gpib hands out for boards.
//
// HFCAL_LIBGPIB=PATH loads another library instead (tests and development).
#include <string>

#include "bus/backend.hpp"

namespace bus {

struct LinuxGpibApi {
  int (*ibdev)(int board, int pad, int sad, int timeout, int sendEoi, int eos);
  int (*ibwrt)(int ud, const void* data, long count);
  int (*ibrd)(int ud, void* buffer, long count);
  int (*ibrsp)(int ud, char* status);
  int (*ibsic)(int ud);
  int (*ibtmo)(int ud, int timeout);
  int (*ibwait)(int ud, int mask);
  int (*ibonl)(int ud, int online);
  int (*ibclr)(int ud);
  int (*ibloc)(int ud);
  int (*ThreadIbsta)();
  int (*ThreadIberr)();
  int (*ThreadIbcnt)();
};

// The library, loaded once; null with error (the dlerror text) when it cannot be used.
const LinuxGpibApi* LoadLinuxGpib(std::string& error);
// The library path tried: $HFCAL_LIBGPIB or "libgpib.so.0".
std::string LinuxGpibLibraryPath();

const Descriptor& LinuxGpibDescriptor();

}  // namespace bus
