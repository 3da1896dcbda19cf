// The transports, in a fixed order; a board's `interface` picks one by its exact scheme.
#include <algorithm>

#include "bus/backend.hpp"
#include "bus/linux_gpib.hpp"
#include "bus/prologix.hpp"
#include "bus/vxi11.hpp"

namespace bus {

namespace {

struct Table {
  std::vector<Descriptor> all = {PrologixTcpDescriptor(), PrologixSerialDescriptor(),
                                 LinuxGpibDescriptor(), Vxi11Descriptor()};
  std::size_t registered = 0;  // how many at the front came from RegisterTransport
};

Table& TheTable() {
  static Table table;
  return table;
}

}  // namespace

const std::vector<Descriptor>& Registry() {
  return TheTable().all;
}

void RegisterTransport(const Descriptor& descriptor) {
  Table& t = TheTable();
  auto same = std::find_if(t.all.begin(), t.all.end(),
                           [&](const Descriptor& d) { return d.scheme == descriptor.scheme; });
  if (same != t.all.end()) {
    *same = descriptor;
    return;
  }
  t.all.insert(t.all.begin() + static_cast<std::ptrdiff_t>(t.registered), descriptor);
  ++t.registered;
}

const Descriptor* FindTransport(std::string_view scheme) {
  const auto& all = Registry();
  auto it =
      std::find_if(all.begin(), all.end(), [&](const Descriptor& d) { return d.scheme == scheme; });
  return it == all.end() ? nullptr : &*it;
}

}  // namespace bus
