// The transports, in a fixed order; a board's `interface` picks one by its exact scheme.
#include "gpib/backend/backend.hpp"
#include "gpib/backend/linux_gpib.hpp"
#include "gpib/backend/prologix.hpp"
#include "gpib/backend/sim.hpp"

namespace gpib::backend {

const std::vector<Descriptor>& Registry() {
  static const std::vector<Descriptor> all = {
      SimDescriptor(),
      PrologixTcpDescriptor(),
      PrologixSerialDescriptor(),
      LinuxGpibDescriptor(),
  };
  return all;
}

}  // namespace gpib::backend
