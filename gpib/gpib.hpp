#pragma once
// The GPIB library: error reporting, device write/read/query, service-request waits,
// board and device lookup, bus scan and device identification.
#include <array>
#include <cstdint>
#include <string>

#include "gpib/address.hpp"
#include "gpib/driver.hpp"

namespace gpib {

// What the application tells the library at start-up.
struct Settings {
  std::string DefaultDevice;  // device name the bus is scanned through ("VORDEV1")
  std::int16_t Timeout = 0;   // default timeout code a bound device gets (12)
  std::int16_t Swedish = 0;   // 1: the library's operator messages are Swedish
};

struct LibraryState {
  std::int16_t Debug = 0;       // 0 normal, 1 echo sent messages, 2 syntax-check them
  std::int16_t SyntaxFlag = 0;  // 1 when the last CheckSyntax found a syntax error
  std::string LastMessage;
  std::array<std::string, bus::kTableEntries + 1> IDResponse;  // last identification, 1..14
  std::int16_t ExpectMode = 0;  // stored expectation of the first bus scan
  std::int16_t ExpectCount = 0;
  AddressTable Address;             // the bus scan's table (gpib/address.hpp)
  bool simulatedBenchTold = false;  // TellSimulatedBench said it this run
};

// Parts of the one gpib::State (gpib/state.hpp).
extern Settings& settings;
extern LibraryState& lib;

// The driver's status words as one operator line (nothing when all is well).
void CheckError();
// Sends WRT as it stands; a failed write asks the operator to quit (Esc) or go on.
void WriteDevice(std::int16_t DEV, const std::string& WRT);
// One reply without its line end (up to 255 bytes), with up to five attempts; empty
// after a failed read, which it reports.
void ReadDevice(std::int16_t DEV, std::string& RD);
// WriteDevice, then ReadDevice; names the query on the screen when no answer came.
std::string AskDevice(std::int16_t DEV, const std::string& WRT);
// Serial-polls the device after a message: a syntax-error status byte (bus::IsSyntaxError)
// sets SyntaxFlag.
void CheckSyntax(std::int16_t DEV, const std::string& WRT);
// 0 when DEV > 0; otherwise asks: 1 when the operator goes on, or ends the program.
std::int16_t DeviceNotDefined(std::int16_t DEV);
// A terminal to one instrument until ESC: typed messages are sent and syntax-checked, a
// query's reply is shown; ENTER on an empty line edits and resends the last message.
void Manual(std::int16_t DEV);
// Points the bound device DEV at NewAddress (0: asks the operator) and records it in the
// address table. NewAddress comes back positive when the device now uses it, negative
// when nothing was changed (-1: no address entered).
void ChangeAddress(std::int16_t DEV, std::int16_t& NewAddress);

// Empties the device's queue of requests by polls (not for a negative DEV, which becomes
// positive), then waits for its next service request: without a limit, or up to the
// timeout code TMO (0: the device's own), after which the timeout is Timeout again.
void WaitSRQ(std::int16_t& DEV);
void WaitTimeSRQ(std::int16_t& DEV, std::int16_t TMO);
// Their first step alone, for a request that may come before the wait begins: called
// before the command that raises it, with the wait then given -DEV, it cannot take that
// request away. Nothing for a DEV that is not positive, nor in help mode.
void DrainRequests(std::int16_t DEV);

void FindBoard(const std::string& BdName, std::int16_t& Board);
// True when the board or device descriptor DEV is on a board of the simulated bench
// (interface sim), where no instrument is connected.
bool OnSimulatedBench(std::int16_t DEV);
// Says so on a line of its own at the cursor, once per run, in the chosen language:
// " SIMULATED BENCH - NO INSTRUMENT IS CONNECTED". Nothing for a descriptor on a bus.
void TellSimulatedBench(std::int16_t DEV);
void FindDevice(std::string& Device, std::int16_t& DEV);
void FindAddress(const std::int16_t& Expect);
void ConfigDevice(std::string& Device, const std::string& IDToDevice, std::string& IDFromDevice,
                  std::int16_t& DEV);
// One identification pass of ConfigDevice without its retry: true when the pass failed
// and the operator asked to try again (the caller then scans the bus and tries again,
// possibly with other expected texts).
bool ConfigDeviceOnce(std::string& Device, const std::string& IDToDevice, std::string& IDFromDevice,
                      std::int16_t& DEV);

}  // namespace gpib
