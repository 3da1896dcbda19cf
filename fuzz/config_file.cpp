// The driver configuration loader and the interface address parser: any text is either
// a configuration or a ConfigError naming the file; nothing else escapes.
#include "bus/prologix.hpp"
#include "fuzz.hpp"
#include "gpib/config.hpp"
#include "sim/transport.hpp"

HFCAL_FUZZ_TARGET {
  // As in the programs: the simulated bench's interface and sections are known.
  static const bool registered = (sim::RegisterTransport(), true);
  (void)registered;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const gpib::Config c = gpib::ParseConfig(text, "fuzz.conf");
    for (const auto& b : c.boards) {
      if (b.name.empty()) fuzz::Fail("a board without a name");
    }
  } catch (const gpib::ConfigError& e) {
    if (std::string(e.what()).rfind("fuzz.conf", 0) != 0)
      fuzz::Fail("an error not naming the file");
  }
  std::string scheme, address;
  gpib::SplitInterface(text, scheme, address);
  for (const bool serial : {false, true}) {
    bus::PrologixAddress a;
    std::string error;
    if (!bus::ParsePrologixAddress(text, serial, a, error) && error.empty())
      fuzz::Fail("an address refused without a reason");
  }
  return 0;
}
