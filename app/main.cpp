// hfcal entry: everything runs inside the terminal wrapper so that every way out
// restores the terminal.
#include "console/routines.hpp"
#include "console/run.hpp"

int main() {
  return console::RunOnTerminal([] { console::Intro(2, "73K19 HF Calibration - Version 1.01 / QZ"); });
}
