#pragma once
// The GPIB library's help: the descriptions its routines print in help mode (those of
// the bus routines kept here, the console routines' in console/help.hpp), and the help
// utility that shows the command list and the description of each routine, chosen by
// name until Esc.
#include <string>
#include <string_view>

#include "console/help.hpp"

namespace gpib {

// The description of a routine of the library, a console routine included, or null for
// a name that has none.
const console::GpibDescription* FindDescription(std::string_view routine);
// True (after printing the routine's description) when the library is in help mode; the
// first thing every bus routine of the library asks.
bool Help(std::string_view routine);

// Shows the command list (Source empty) or the description of the routine named in
// Source (in any case), then reads the next name key by key. Esc with nothing typed
// clears the screen, leaves help mode, stores Esc in Source and ends the program
// (status 0). Never returns.
[[noreturn]] void GPIB(std::string& Source);

}  // namespace gpib
