#pragma once
// The simulated bench as a transport: `interface = sim` puts a Bench behind the board.
// The transport owns the configuration's bench sections:
//
//   [SIM]                    ; no keys; alone it stands for an empty bus
//   [SIM.4]                  ; the instrument at primary address 4
//   type = mainframe         ; mainframe | instrument (default instrument)
//   id = ID QRT80,V1.01      ; the answer to "ID?" (mainframe default "ID QRT80,V1.01")
//   left = 73K19             ; mainframe: plug-in per compartment, "empty" for none
//   center = empty           ;   (defaults: 73K19, 73K11, 73K19)
//   right = 73K19
//   L56 = .35                ; a calibration constant: compartment letter and number
//   rounds = L53 R181        ; fault: these constants are stored rounded to one decimal
//   ignores = L54            ; fault: writes to these constants are taken but not stored
//   trailing = L53 JUNK      ; fault: the answers of this constant end in " JUNK"
//   strap = on               ; write-protect strap set: calibration writes are refused
//   init_busy = 0.005        ; seconds from INIT to its service request (0: at once)
//   cal_busy = 0.005         ; seconds busy after a calibration write
//   silent = yes             ; fault: listens but never answers
//   slow = 2.5               ; fault: seconds before each answer is ready
//   garbage = yes            ; fault: answers are garbage bytes
//   vanish_after = 20        ; fault: gone from the bus after 20 messages
//
// Without any SIM section the default bench is used; with one, the bench holds exactly
// the instruments described.
#include <memory>

#include "bus/backend.hpp"
#include "sim/bench.hpp"

namespace sim {

const bus::Descriptor& TransportDescriptor();
// Adds the simulated bench to the bus library's transports, so that `interface = sim` (the
// built-in configuration's board) and the bench sections can be read. A program that
// reads a driver configuration calls it once at its start.
void RegisterTransport();

// The settings that put this bench behind a board.
std::shared_ptr<const bus::TransportSettings> MakeSettings(const Setup& setup);
// The bench that settings describe: the default bench for null or foreign settings.
const Setup& SetupOf(const bus::TransportSettings* settings);

}  // namespace sim
