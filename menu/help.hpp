#pragma once
// Help of the menu library: each routine's description, printed instead of acting while
// the library's help mode is on (console::help.MenuHelpMode); VEVO, the browser over the
// descriptions; VarInfo, the guide to the shared menu variables.
#include <string>
#include <string_view>

namespace menu {

// True (after printing the routine's description) when the menu library is in help
// mode: the version text continues the current line, then an empty line and the
// description lines. A name without a description prints the name alone.
bool Help(std::string_view routine);

// The help browser: shows the overview ("") or the description of the routine named in
// Source (in any case), then reads the next name, until Esc ends the program. Source is
// overwritten with what the operator types. Never returns.
[[noreturn]] void VEVO(std::string& Source);

// The three pages of the guide to the menu variables, ENTER between them; the colours
// stay 15 on 1 afterwards.
void VarInfo();

}  // namespace menu
