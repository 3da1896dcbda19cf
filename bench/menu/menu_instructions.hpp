#pragma once
// Instructions per key in the calibration menus, against a bare ncursesw program that
// draws the same screens (see menu_instructions.cpp).
#include <string>
#include <vector>

namespace menu_bench {

// What the terminal sends for one key of a walk through the menus.
struct Step {
  const char* name;
  std::string bytes;
};

// The walk both measures use: Down, Right and Left through the slot and setting menus,
// ending with the Enter that leaves.
const std::vector<Step>& Walk();

// The calibration loop's menu handling, without the bus, on the console as it is set up.
void RunCalibrationMenus();

// Runs the instruction measure (both programs under callgrind, each in a pseudo-terminal
// of 80x25) and prints its figures. `self` is this program's path. Returns false when it
// could not be run.
bool PrintInstructionFigures(const std::string& self);

// The two measured programs, started by PrintInstructionFigures under callgrind.
int HfcalWorker(int reportFd);
int NcursesWorker(const char* screensFile);

}  // namespace menu_bench
