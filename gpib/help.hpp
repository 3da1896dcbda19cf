#pragma once
// The GPIB library's help utility: the command list and the description of each
// routine, chosen by name until Esc. The descriptions themselves are the library's help
// texts (console/help.hpp).
#include <string>

namespace gpib {

// Shows the command list (Source empty) or the description of the routine named in
// Source (in any case), then reads the next name key by key. Esc with nothing typed
// clears the screen, leaves help mode, stores Esc in Source and ends the program
// (status 0). Never returns.
[[noreturn]] void GPIB(std::string& Source);

}  // namespace gpib
