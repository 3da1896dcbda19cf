#pragma once
// "End the program": thrown by any routine that ends the run, caught in main, which
// restores the terminal and returns the status. Tests catch it to observe the end.
#include <string>

namespace console {

enum class ExitStatus : int {
  Ok = 0,             // "Back to DOS"
  Usage = 2,          // bad command line
  Installation = 3,   // board or device name missing, driver configuration unusable
  OperatorQuit = 4,   // the operator chose to quit at a fault prompt
  NoPlugin = 5,       // no 73K19 in the mainframe
  CalDisabled = 6,    // the mainframe refuses calibration writes (strap)
  ProgramError = 7,   // a fault of the program itself (menu table, expectation, identifier)
  Terminal = 8,       // the terminal cannot be used
  NotRestored = 9,    // a restore refused (record, mainframe) or not verified
  Internal = 70,      // an unexpected exception
  Interrupted = 130,  // Ctrl-C
};

struct ProgramEnd {
  ExitStatus status = ExitStatus::Ok;
  std::string reason;  // for logs and tests; the operator already saw the message
};

[[noreturn]] inline void EndProgram(ExitStatus status, std::string reason = {}) {
  throw ProgramEnd{status, std::move(reason)};
}

}  // namespace console
