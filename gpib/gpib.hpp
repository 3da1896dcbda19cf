#pragma once
// The GPIB library: error reporting, device write/read/query, service-request waits,
// board and device lookup, bus scan and device identification.
#include <array>
#include <cstdint>
#include <string>

#include "gpib/address.hpp"
#include "gpib/driver.hpp"

namespace gpib {

struct LibraryState {
  std::int16_t Debug = 0;       // 0 normal, 1 echo sent messages, 2 syntax-check them
  std::int16_t SyntaxFlag = 0;  // 1 when the last CheckSyntax found a syntax error
  std::string LastMessage;
  std::array<std::string, 15> IDResponse;  // answers of the last identification, 1..14
  std::int16_t ExpectMode = 0;             // stored expectation of the first bus scan
  std::int16_t ExpectCount = 0;
  AddressTable Address;                    // the bus scan's table (gpib/address.hpp)
};
extern LibraryState lib;

void CheckError();
void WriteDevice(std::int16_t DEV, const std::string& WRT);
void ReadDevice(std::int16_t DEV, std::string& RD);
std::string AskDevice(std::int16_t DEV, const std::string& WRT);
void CheckSyntax(std::int16_t DEV, const std::string& WRT);
std::int16_t DeviceNotDefined(std::int16_t DEV);
void WaitSRQ(std::int16_t& DEV);
void WaitTimeSRQ(std::int16_t& DEV, std::int16_t TMO);

void FindBoard(const std::string& BdName, std::int16_t& Board);
void FindDevice(std::string& Device, std::int16_t& DEV);
void FindAddress(const std::int16_t& Expect);
void ConfigDevice(std::string& Device, const std::string& IDToDevice, std::string& IDFromDevice,
                  std::int16_t& DEV);
// One identification pass of ConfigDevice without its retry: true when the pass failed
// and the operator asked to try again (the caller then scans the bus and tries again,
// possibly with other expected texts).
bool ConfigDeviceOnce(std::string& Device, const std::string& IDToDevice,
                      std::string& IDFromDevice, std::int16_t& DEV);

}  // namespace gpib
