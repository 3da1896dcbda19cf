#pragma once
// The library routines' operator dialogue: texts in the chosen language and the prompts
// that wait for a key. For the routines' own use, not part of the library's interface.
#include <string>

#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/routines.hpp"
#include "console/settings.hpp"

namespace gpib {

// Texts are code page 437: 0x8F = Å, 0x8E = Ä, 0x99 = Ö.
inline const char* Say(const char* english, const char* swedish) {
  return gpib::settings.Swedish ? swedish : english;
}

inline std::string Quoted(const std::string& text) {
  return console::Quote + text + console::Quote;
}

// The operator's answer at the "-" prompt.
inline std::string OneKey() {
  std::string key;
  console::LineInput("-", key);
  return key;
}

// Waits for a key; ESC ends the program as the operator's choice, for `reason`.
inline void QuitOnEsc(const std::string& reason) {
  if (OneKey() == std::string(1, console::ESC))
    console::EndProgram(console::ExitStatus::OperatorQuit, reason);
}

inline void PrintRetryPrompt() {
  console::Print(Say(" PRESS <ESC> TO QUIT OR ANY OTHER KEY TO TRY AGAIN",
                     " TRYCK P\x8F <ESC> F\x99R ATT AVBRYTA, ELLER ANNAN TANGENT"
                     " F\x99R ATT F\x99RS\x99KA IGEN"));
  console::Print(" ... ");
}

}  // namespace gpib
