#pragma once
// Console routines of the GPIB library: keyboard line input, title box and sounds.
#include <cstdint>
#include <string>

namespace console {

// Reads keys into X until the mode's end condition (see the mode string rules).
void LineInput(const std::string& Mode0, std::string& X);

// Title box for Time seconds (0: only colours and clear; negative: until a key).
void Intro(std::int16_t Time, const std::string& ProgramName);
void Alarm();
void Alert();

}  // namespace console
