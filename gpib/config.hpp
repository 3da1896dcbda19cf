#pragma once
// The driver configuration: which boards exist, how each reaches the bus, and the
// device names with their addresses and timeouts. Looked up, in this order, at
//   $HFCAL_GPIB_CONF, $XDG_CONFIG_HOME/hfcal/gpib.conf (default ~/.config/hfcal/gpib.conf),
//   /etc/hfcal/gpib.conf;
// the first that exists is used (a path named by $HFCAL_GPIB_CONF must exist). Without
// any, the built-in configuration is the simulated bench: board GPIB0 (interface sim),
// device VORDEV1 (pad 1, timeout 13) and the default bench of sim/bench.hpp.
//
// File format (INI; ';' or '#' starts a comment line, " ;" an end-of-line comment):
//
//   [GPIB0]                  ; a board: a section named GPIB followed by digits
//   interface = sim          ; sim | prologix-tcp://HOST[:PORT] |
//                            ; prologix-serial:///dev/ttyUSB0[?baud=115200] | linux-gpib:N
//   pad = 0                  ; the board's own address (0..30), default 0
//
//   [VORDEV1]                ; a device: any other name (letters, digits, _ - .)
//   board = GPIB0            ; default GPIB0; the board must be defined in the file
//   pad = 1                  ; primary address 0..30, default 1
//   timeout = 12             ; timeout code 0..17, default 13 (10 s)
//
// The simulated bench (used by boards with interface = sim). Without any SIM section the
// default bench is used; with one, the bench holds exactly the instruments described.
//
//   [SIM]                    ; no keys; alone it stands for an empty bus
//   [SIM.4]                  ; the instrument at primary address 4
//   type = mainframe         ; mainframe | instrument (default instrument)
//   id = ID QRT80,V1.01      ; the answer to "ID?" (mainframe default "ID QRT80,V1.01")
//   left = 73K19             ; mainframe: plug-in per compartment, "empty" for none
//   center = empty           ;   (defaults: 73K19, 73K11, 73K19)
//   right = 73K19
//   L56 = .35                ; a calibration constant: compartment letter and number
//   strap = on               ; write-protect strap set: calibration writes are refused
//   init_busy = 0.005        ; seconds from INIT to its service request (at least 0.001)
//   cal_busy = 0.005         ; seconds busy after a calibration write
//   silent = yes             ; fault: listens but never answers
//   slow = 2.5               ; fault: seconds before each answer is ready
//   garbage = yes            ; fault: answers are garbage bytes
//   vanish_after = 20        ; fault: gone from the bus after 20 messages
//
// Booleans take yes/no, on/off, true/false, 1/0. Names of sections and keys are not case
// sensitive. Any other key, a bad number or a reference to an undefined board is an
// error that names the file, the line and the key.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gpib/backend/bus_facts.hpp"
#include "sim/bench.hpp"

namespace gpib {

namespace backend {

struct BoardConfig {
  std::string name;       // "GPIB0"
  std::string interface;  // the whole `interface` value
  int pad = 0;
  std::string file;  // where it was defined ("" for the built-in configuration)
  int line = 0;
  std::shared_ptr<const sim::Setup> sim;  // the bench of an `interface = sim` board
};

}  // namespace backend

using backend::BoardConfig;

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

struct Config {
  std::string source;  // the file read, "" for the built-in configuration
  std::vector<BoardConfig> boards;
  std::vector<DeviceConfig> devices;
  std::shared_ptr<const sim::Setup> sim;  // never null
};

// A configuration that cannot be used. what() is the whole message, e.g.
//   /etc/hfcal/gpib.conf:7: key "pad": "x1" is not a number
struct ConfigError : std::runtime_error {
  ConfigError(std::string file, int line, std::string key, const std::string& problem);
  std::string file;
  int line = 0;  // 0: the file as a whole
  std::string key;
  std::string problem;
};

Config BuiltinConfig();
// Parses the text of a configuration file; `file` names it in errors.
Config ParseConfig(std::string_view text, const std::string& file);
Config LoadConfigFile(const std::string& path);
// The file the lookup order finds, or "" when there is none.
std::string FindConfigFile();
// The configuration in force: the file found, or the built-in one. Throws ConfigError.
Config LoadConfig();

// "prologix-tcp://host:1234" -> "prologix-tcp", "host:1234"; "sim" -> "sim", "";
// "linux-gpib:0" -> "linux-gpib", "0". The scheme is lower-cased.
void SplitInterface(std::string_view value, std::string& scheme, std::string& address);

// Shortcuts for tests and tools: the built-in board and device on a given bench.
Config SimConfig(const sim::Setup& setup);

}  // namespace gpib
