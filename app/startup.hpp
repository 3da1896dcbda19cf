#pragma once
// Start-up and shut-down of the calibration tool: shared settings, command-line
// switches, title, menus, the bus and the mainframe, and the one way out that leaves
// the mainframe in its initial state.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/program_end.hpp"
#include "gpib/driver.hpp"

namespace app {

inline constexpr const char* kTitle = "73K19 HF Calibration - Version 1.01 / QZ";
inline constexpr const char* kBoardName = "GPIB0";
inline constexpr const char* kDefaultDevice = "VORDEV1";
inline constexpr std::int16_t kDefaultTimeout = 12;
inline constexpr const char* kPlugin = "73K19";

// The constant that a Hi choice may write: where the last good read came from.
struct ReadConstant {
  bool valid = false;
  std::string slotLetter;  // "L", "C" or "R"
  std::string chan;        // "1" or "2"
  std::string sens;        // ".001" .. ".05"
  std::int16_t calIndex = 0;
};

// Everything the tool keeps for the run; one instance, reset by tests with `state = {}`.
struct AppState {
  std::int16_t Board = 0;
  std::int16_t Scope = 0;           // the mainframe's descriptor
  std::array<std::string, 4> Slot;  // plug-in model per compartment, 1..3
  std::string Answer;               // the mainframe's last answer
  std::string Identification;       // the mainframe's answer to "ID?" that bound it
  bool verify = false;              // read every written constant back

  // Calibration loop.
  std::int16_t Mnu = 0;
  std::int16_t Rtn = 0;
  std::int16_t Mode = 0;
  std::string SlotLetter;
  std::string Chan;
  std::string Sens;
  std::int16_t CalIndex = 0;
  std::string LastSel;
  std::int16_t Found = 0;
  std::int16_t CalEnabled = 0;
  float CalValue = 0;
  ReadConstant lastRead;

  // What the operator was told of writes sent again after an adapter restart, said once
  // more on standard error at the end (the screen may be gone by then).
  std::vector<std::string> resentNotes;
};

extern AppState state;

// The switches of the command tail: "/sw" and "/bw" anywhere, in any case.
struct Switches {
  bool swedish = false;
  bool monochrome = false;
};
Switches ParseSwitches(std::string_view commandTail);

// Splits the answer to "CONFIG?" into the three compartment models (five characters
// each); fields that are missing or short give what is there, never more.
std::array<std::string, 4> SplitConfig(std::string_view answer);

// The shared settings and the switches of the command tail.
void ApplySettings(std::string_view commandTail);
// The board opened, the bus cleared (interface clear) and scanned into the address table
// with any number of instruments.
void BringUpBus();
// The bus brought up, the mainframe bound by identification.
void BindMainframe();
// Runs a session on the bus. An orderly end, by return or by ProgramEnd, gives the
// instruments the program addressed back to local operation; Ctrl-C does not (the
// operator wants out now, and the bus may be the reason).
void RunSession(const std::function<void()>& body);
// "INIT" and its service request, the answer format, the compartments' plug-ins.
void InitialiseMainframe();
// The run's header line of the record: how the mainframe was reached and what it is.
struct RunHeader;
RunHeader MainframeHeader(const char* event);

// Runs start-up up to the calibration loop. Ends the program itself (ProgramEnd) when
// the mainframe holds no 73K19 or a library routine ends it.
void Startup(std::string_view commandTail);

// From now on, every write the bus has to send again after its adapter restarted is
// told: a note naming it and where else it may have gone, the alarm, and a "resent" event
// in the record.
void WatchResentWrites();
// The note of one such write: two lines for the screen (in capitals, without their
// leading blank), or for standard error.
std::vector<std::string> ResentNote(const bus::ResentWrite& resent, bool screen);

// "INIT" to the mainframe, white on black, clear screen, end with the status.
[[noreturn]] void ShutDown(console::ExitStatus status, std::string reason = {});

// The whole tool: start-up, then the calibration loop until it ends the program.
[[noreturn]] void Run(std::string_view commandTail);

}  // namespace app
