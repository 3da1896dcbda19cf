#pragma once
// Help mode of the two libraries: while a flag is set, every routine of that library
// prints its own description instead of acting. The texts are installed by the help
// utilities; until then a routine prints its name.
#include <cstdint>
#include <functional>
#include <string_view>

namespace console {

struct HelpState {
  std::int16_t MenuHelpMode = 0;
  std::int16_t GpibHelpMode = 0;
  // Prints the description of the named routine; empty: print the name alone.
  std::function<void(std::string_view routine)> describeMenu;
  std::function<void(std::string_view routine)> describeGpib;
};

extern HelpState help;

// True (after printing the description) when the GPIB library is in help mode.
bool GpibHelp(std::string_view routine);
// True (after printing the description) when the menu library is in help mode.
bool MenuHelp(std::string_view routine);

}  // namespace console
