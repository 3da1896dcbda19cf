#pragma once
// The calibration loop: the operator's menu choices turned into mainframe traffic.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// Runs until "Back to DOS" or a refused write test; ends the program through ShutDown.
[[noreturn]] void CalibrationLoop();

// One confirmed setting (menu 3): display, sensitivity and offset set up, the constant
// read and shown in the sign, Hi and Lo menus.
void SettingChoice();
// One confirmed Hi value (menu 5): sign x (Hi + Lo) written to the constant last read.
void ConstantWrite();

// Starts the bus exchange of one choice: the message rows emptied and made current.
void BeginExchange();

// Once per run, with the compartment in state.SlotLetter: does the mainframe accept
// calibration writes? False when the test could not be made (constant 56 not read, or
// not recorded); a refusal by the strap ends the program.
bool WriteTest();

struct ConstantAt;
// Whether a write may go out: without a record always; with one, once the write is
// recorded (a note says why not).
bool MayWrite(const ConstantAt& at, const std::string& value, const std::string& sent);
// Reads the constant just written back with the same query and compares it with the
// value written; a mismatch or a failed read sounds the alarm and names both on the
// message rows; the menus then show what the mainframe holds.
struct Verified {
  std::string verdict;  // "verified", "mismatch" or "not read back"
  std::string answer;   // as read back
};
Verified VerifyWrite(const ConstantAt& at, const std::string& value);

// How a constant read from the mainframe is shown in the sign, Hi and Lo menus.
struct Shown {
  std::int16_t sign = 1;    // menu 4 line: 1 "+", 2 "-"
  std::int16_t hi = 1;      // menu 5 line: 1 "0.0" .. 11 "1.0"
  std::int16_t lo = 1;      // menu 6 line: 1 "0.00", 2 "0.05"
  bool outOfRange = false;  // the value did not fit the menus and was clamped
};
Shown ShowConstant(float value);

// The reply just read came with its end (EOI or the end character), not cut short by an
// error ("-.3" of "-.35"): only such a reply may be written back or taken for what the
// unit holds.
bool ReplyEnded();

// True when the text is one decimal number with nothing but blanks and line ends
// around it (none inside it): the only kind of answer written back as read.
bool IsNumberText(std::string_view text);
// The number an answer starts with, as the menus read it, in the answer's own characters
// (the blanks before it kept, those the reading skips inside it dropped): " .3725" of
// " .3725 JUNK", the answer itself when it is a clean number; nullopt when it starts with
// none. A read's as-found value, and what a read-back is compared by.
std::optional<std::string> AnswerNumber(std::string_view answer);

// The value a Hi choice writes for the sign, Hi and Lo lines, as single precision.
float ValueOf(std::int16_t signLine, std::int16_t hiLine, std::int16_t loLine);

}  // namespace app
