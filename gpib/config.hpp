#pragma once
// The driver configuration: which boards exist, how each reaches the bus, and the
// device names with their addresses and timeouts. Looked up, in this order, at
//   $HFCAL_GPIB_CONF, $XDG_CONFIG_HOME/hfcal/gpib.conf (default ~/.config/hfcal/gpib.conf),
//   /etc/hfcal/gpib.conf;
// the first that exists is used (a path named by $HFCAL_GPIB_CONF must exist), also when
// it cannot be read: that is an error naming the file and why, never the built-in
// configuration in its place. Without any, the built-in configuration is the simulated
// bench: board GPIB0 (interface sim), device VORDEV1 (pad 1, timeout 13) and the default
// bench of sim/bench.hpp.
//
// The transports are those of the bus library's registry (bus/backend.hpp); the simulated
// bench is among them once the program has registered it (sim::RegisterTransport).
//
// File format (INI; ';' or '#' starts a comment line, " ;" an end-of-line comment):
//
//   [GPIB0]                  ; a board: a section named GPIB followed by digits
//   interface = sim          ; sim | prologix-tcp://HOST[:PORT] |
//                            ; prologix-serial:///dev/ttyUSB0[?baud=115200] | linux-gpib:N |
//                            ; vxi11://HOST[:PORT]/gpib0[?portmap=111&srq=auto|intr|poll]
//   pad = 0                  ; the board's own address (0..30), default 0
//
//   [VORDEV1]                ; a device: any other name (letters, digits, _ - .)
//   board = GPIB0            ; default GPIB0; the board must be defined in the file
//   pad = 1                  ; primary address 0..30, default 1
//   timeout = 12             ; timeout code 0..17, default 13 (10 s)
//
// Sections of a transport (the simulated bench's [SIM] and [SIM.n], sim/transport.hpp)
// are read by that transport.
//
// A section [hfcal] belongs to the program itself: the driver keeps its keys for it
// (see app/record.hpp) and checks nothing else about them.
//
// Booleans take yes/no, on/off, true/false, 1/0. Names of sections and keys are not case
// sensitive. Any other key, a bad number or a reference to an undefined board is an
// error that names the file, the line and the key.
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bus/backend.hpp"
#include "bus/bus_facts.hpp"
#include "bus/config_section.hpp"

namespace gpib {

using bus::BoardConfig;
using bus::ConfigError;

// Address of a device section that names none.
inline constexpr int kDefaultDevicePad = 1;

struct DeviceConfig {
  std::string name;
  std::string board = "GPIB0";
  int pad = 0;
  int timeout = bus::kTimeout10s;
  std::string file;
  int line = 0;
};

// A key of the program's own section, as written.
struct ProgramKey {
  std::string key;  // lower case
  std::string value;
  int line = 0;
};

struct Config {
  std::string source;               // the file read, "" for the built-in configuration
  std::vector<ProgramKey> program;  // the keys of [hfcal]
  std::vector<BoardConfig> boards;
  std::vector<DeviceConfig> devices;
  // What each transport read from its own sections, by scheme.
  std::map<std::string, std::shared_ptr<const bus::TransportSettings>, std::less<>> transports;
  const bus::TransportSettings* Settings(std::string_view scheme) const;
};

Config BuiltinConfig();
// Parses the text of a configuration file; `file` names it in errors.
Config ParseConfig(std::string_view text, const std::string& file);
// ParseConfig, then every board's transport must be usable here (a board library that
// is not installed is a configuration error, before the terminal is touched).
Config LoadConfigFile(const std::string& path);
void CheckTransportsAvailable(const Config& config);
// The file the lookup order finds, or "" when there is none: the first name that is there,
// readable or not (a folder on the way that cannot be entered counts as there).
std::string FindConfigFile();
// The configuration in force: the file found, or the built-in one. Throws ConfigError;
// one for a file that cannot be opened says the reason and what to do.
Config LoadConfig();

// "prologix-tcp://host:1234" -> "prologix-tcp", "host:1234"; "sim" -> "sim", "";
// "linux-gpib:0" -> "linux-gpib", "0". The scheme is lower-cased.
void SplitInterface(std::string_view value, std::string& scheme, std::string& address);

}  // namespace gpib
