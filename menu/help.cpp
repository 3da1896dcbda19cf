/*
 * Lets the menu routines describe themselves: while console::help.MenuHelpMode is nonzero, a
 * routine that begins with a call to Help has its description printed and returns before it
 * touches the menu state. VEVO turns that mode on, hands kBook to console::ShowHelpPage and reads
 * the next name from the keyboard until Esc ends the program. The entries of kBook call the real
 * routines with zeros, so a page comes about through the entry's lambda, the routine itself, Help
 * and finally kDescriptions. VarInfo follows the same rule, but with the mode off it prints its
 * own three pages and pauses between them.
 */
#include "menu/help.hpp"

#include <cctype>
#include <cstdint>
#include <span>

#include "console/console.hpp"
#include "console/help.hpp"
#include "console/program_end.hpp"
#include "console/settings.hpp"
#include "menu/menu.hpp"

namespace menu {

namespace {

// Each description: the version text (it continues the current line), an empty line,
// then the description lines.
constexpr std::string_view kMenuDim[] = {
    "version 3.1",
    "",
    " This sub dimemsions all the array variables based upon the variables MenuMax",
    "  and TopLine which are the number of possible menues and the numbers of posi-",
    "  tions in the topline.",
};

// The removal described here is the starts_with test in MenuErase. A menu further back in
// MenuActive is blanked on the screen but stays listed, so the next MenuPrintAll draws it again.
constexpr std::string_view kMenuErase[] = {
    "version 3.1",
    "",
    " This sub erases a menu the screen.",
    "",
    " If the menu is found in the first position of the list of activated menues it",
    "  will also be erased from the list (MenuActive$). It will normally be the",
    "  first item, i.e. the active menu, if this sub was called by VevoMain.",
    "",
    " Mnu% is the menu to be erased",
};

// MenuMain decodes Mode% in steps: -4 clears the screen and becomes 4, 4 switches on the "add 2"
// behaviour and becomes 2, and 2 takes the cursor line from Rtn%.
constexpr std::string_view kMenuMain[] = {
    "version 3.4 ",
    "",
    " This sub prints all activated menues and stays with the cursorline active",
    "  in the active menu (activated menues are all the menues appearing on the ",
    "  screen simultaneously - active menu is the one where the cursorline is   ",
    "  movable). It then waits for the operator to press a key and acts accordingly.",
    "  This is the only sub frequently needed in the main program. MenuMain is also",
    "  needed, but only once, to initialize all menu variables.",
    "",
    " Mnu% is the input value which selects the active menu. It is also the return",
    "  value of the active menu, changed if the menu has been changed with the arrow",
    "  keys. ",
    " Rtn% is the return value of the current cursor line. It could also be the",
    "  input value which selects the line to set the cursor line on depeding on the",
    "  value of Mode%.",
    " Mode% determines where/how the cursorlines in the menues are printed.",
    "  1: active menu - start on previously selected position.",
    "  2: active menu - start on positon determined by the input value of Rtn%.",
    "  add 2 (3 or 4): all menues - don't change cursoline array until <ENTER> has",
    "  been pressed.  Make Mode% negative to clear screen on entering.",
};

constexpr std::string_view kMenuModifyLine[] = {
    "version 3.1",
    "",
    " This sub converts the data for each menu to printable strings.",
    "",
    " Mnu% is the menu to be converted.",
};

constexpr std::string_view kMenuPrintAll[] = {
    "version 3.1 - mod",
    "",
    " This sub prints all the activated menues to the screen by calling PrintOne",
    "  for each menu present in the list of activated menues (MenuActive$).",
};

// An empty menu is one whose MenuLine(M, kLines) is 0, which comes from an end mark placed
// directly after the jump values. MenuPrintOne returns before drawing it, while MenuPrintAll has
// by then already let MenuTop highlight the segment with the same number.
constexpr std::string_view kMenuPrintOne[] = {
    "version 3.2",
    "",
    " This sub prints a menu to the screen.",
    "",
    " Mnu% is the menu to be printed.",
    "",
    " If, for example, a segment of the TopLine is to be selected without showing",
    "  a menu, an empty menu must be used for that segment and thus an empty menu",
    "  will not be printed.",
};

// The data statements are the records installed with SetRecords; MenuRead takes them one at a time
// through state.readPos.
constexpr std::string_view kMenuRead[] = {
    "version 3.1",
    "",
    " This sub reads all menu data from the data statements.",
};

// Until MenuStart has run, MenuMax is 0, so IsMenu refuses each number and MenuMain does no more
// than print its message and return.
constexpr std::string_view kMenuStart[] = {
    "version 3.1",
    "",
    " This sub initializes all menu variables by reading the data statements,",
    "  dimensioning the variables and assigning values to them and converting",
    "  some data to printable strings.",
    "",
    " This sub MUST be present once in the beginning of the main program.",
};

// With TopLine at 3 and menu 5 active, MenuTop returns before its first Put, so row 1 keeps
// whatever it showed.
constexpr std::string_view kMenuTop[] = {
    "version 3.1",
    "",
    " This sub prints menu(0) i.e. the top line.",
    "",
    " Mnu% is the segment that should be indicated as selected.",
    "  When called from MenuPrintAll the indicated segment will have the same number",
    "  as the active menu. If the active menu has a number that is larger than the",
    "  largest postion number in the topline this sub will be exited immediately.",
};

constexpr std::string_view kVarInfo[] = {
    "version 3.2",
    "",
    " This sub prints a brief description of all variables used im this program.",
};

// Both members are views. They must refer to literals and arrays that live as long as the program,
// as the ones below do, and never to a temporary string.
struct Description {
  std::string_view routine;
  std::span<const std::string_view> lines;
};

// The name has to match the string in the routine's own Help call letter for letter, or Help
// prints the bare name. The order of the rows is free, because the search compares names and stops
// at the first match.
constexpr Description kDescriptions[] = {
    {"MenuDim", kMenuDim},           {"MenuErase", kMenuErase},
    {"MenuMain", kMenuMain},         {"MenuModifyLine", kMenuModifyLine},
    {"MenuPrintAll", kMenuPrintAll}, {"MenuPrintOne", kMenuPrintOne},
    {"MenuRead", kMenuRead},         {"MenuStart", kMenuStart},
    {"MenuTop", kMenuTop},           {"VarInfo", kVarInfo},
};

// Written by hand and not derived from kEntries, so a routine added there appears on this page
// only when it is typed in here too.
constexpr std::string_view kOverview[] = {
    " ",
    "",
    " These are the LIBRARY commands",
    "",
    "     - VEVO                 MenuModifyLine     * MenuStart",
    "       MenuDim            + MenuPrintAll       + MenuTop",
    "     + MenuErase          + MenuPrintOne       - VarInfo",
    "     * MenuMain             MenuRead",
    "",
    " * these are the only procedures that would normally be used in a program, all",
    "   others are mainly called internally by other procedure(s).",
    " + these procedures could also be used by them selfes.",
    " - these procedures should be called from the immediate window.",
    "",
    " For explanation and syntax, type: LIBNAME \"SubName\" in the Immediate window or",
};

// The names VEVO knows, the prefix written before the description and the routine
// called in help mode, with 0 for every argument.
constexpr console::HelpEntry kEntries[] = {
    {"menudim", " MenuDim - ", [] { MenuDim(); }},
    {"menuerase", " MenuErase Mnu% - ", [] { MenuErase(0); }},
    {"menumain", " MenuMain Mnu%, Rtn%, Mode% - ",
     [] {
       // MenuMain takes non-const references, so its zeros need named variables, whereas the other
       // routines accept a literal 0. In help mode the call ends at the first line of MenuMain,
       // before 0 could be rejected as a menu number.
       std::int16_t mnu = 0, rtn = 0, mode = 0;
       MenuMain(mnu, rtn, mode);
     }},
    {"menumodifyline", " MenuModifyLine Mnu% - ", [] { MenuModifyLine(0); }},
    {"menuprintall", " MenuPrintAll - ", [] { MenuPrintAll(); }},
    {"menuprintone", " MenuPrintOne Mnu% - ", [] { MenuPrintOne(0); }},
    {"menuread", " MenuRead - ", [] { MenuRead(); }},
    {"menustart", " MenuStart - ", [] { MenuStart(); }},
    {"menutop", " MenuTop Mnu% - ", [] { MenuTop(0); }},
    {"varinfo", " VarInfo - ", [] { VarInfo(); }},
};

// VEVO is described by plain lines instead of an entry with a call: it does not consult Help, and
// calling it would start a second browser loop inside the first.
constexpr std::string_view kSelf[] = {
    " Vevo Source$ - version 1.0",
    "",
    " This help utility.",
};

constexpr console::HelpBook kBook{kOverview, "vevo", kSelf, kEntries};

// The guide to the menu variables; page 1 starts with two empty lines and the title
// rule, which is built where it is printed.
constexpr std::string_view kPage1[] = {
    "",
    " TopLine: Total number of positions in TopLine$",
    " TopLine(X): Xpos for position X in TopLine$",
    " TopLine$: The comlete topline",
    " TopLine$(X): String for position X in TopLine$",
    "",
    " MenuMax: Total number of menues.",
    " MenuPos(M, X/Y): X/Y pos for menu M.",
    " MenuColor(M, 1/2/3/4): Colors for menu M.",
    "  (1=text/2=background/3=sel text/4=sel background).",
    " MenuLine(M,1/2/3): ",
    "  1 = number of lines in menu M including blanks and vertical lines.",
    "  2 = number of lines in menu M not including blanks and vertical lines.",
    "  3 = number of characters in the longest line of menu M.",
    "    The longest line of each menu (MenuLine(M,2)) determines the width of the",
    "    menu.",
    " MenuActive$: All shown menues (at a specific time).",
    "",
};

// The special characters take effect elsewhere: ConvertKey turns | into Esc while the table is
// read, and MenuMain passes over a typed @, so a @ holds its place in KeyChrs without ever being
// matched.
constexpr std::string_view kPage2[] = {
    "",
    "",
    " KeyChrs$(X): Characters that will select a line when pressed on keyboard.",
    "  Each characters position in the string responds to the same line position",
    "  in the menu, i.e. ABC where A is the first line, B the second etc.",
    "  If a <SPACE> is used as a character that line will have the word <SPACE>",
    "  printed instead of the key character. Likewise if a | is  used the word",
    "  <ESC> is printed. The valid key characters are off course <SPACE> and",
    "  <ESC>. If the character @ is used that line will have no valid key",
    "  character. If the string is empty no line will have valid key characters.",
    " HeadLine0$(M): Unmodified headline of menu M",
    " HeadLine$(M): Modified headline of menu M",
    " MenuLine0$(M,n): Unmodified lines of menu M",
    " MenuLine$(M,n): Modified lines of menu M",
    " MenuWipe$(M): Numbers that determines which line of menu M that will",
    "      cause the menu to be erased when selected or + for all / -  for none",
    "",
};

// The DATA order is the order of the ReadText and ReadInt calls in MenuRead, so the two must
// change together. With TopLine above 0, the colours, columns and texts of the top line stand
// between the two counts and the first menu.
constexpr std::string_view kPage3[] = {
    "",
    " JumpLeft(M), 1: Jump to lower menu with left arrow OK, 0: no jump allowed",
    " JumpRight(M), 1: Jump to higher menu with right arrow OK, 0: no jump allowed",
    "",
    "",
    " DATA: HeadLine0$(M),MenuColor(M,1-4),MenuPos(X,1-2),KeyChrs$(M)",
    "       MenuWipe$(M),JumpLeft(M),JumpRight(M),MenuLine0$(M,1-n)",
    "       MenuMax and TopLine must get their correct values from the first",
    "       two data statements. The first one holds the total number of menues",
    "       (MenuMax) and the next one holds the number of positions in menu #0",
    "       (TopLine).",
    "",
    " >>>> IMPORTANT: Last position in the DATA statements that holds MenuLine0$",
    "      must be two spaces.",
};

}  // namespace

// The comparison is case-sensitive. A name typed in VEVO does not arrive here as typed; what
// arrives is the literal that the chosen routine passes.
bool Help(std::string_view routine) {
  if (console::help.MenuHelpMode == 0) return false;
  for (const Description& d : kDescriptions) {
    if (d.routine != routine) continue;
    console::PrintLines(d.lines);
    return true;
  }
  console::PrintLine(routine);
  // True for an unknown name as well, since the caller must not go on to draw or wait for keys
  // while help mode is on.
  return true;
}

// Source carries the state of the loop: each pass shows the page it names and then replaces it
// with the next name. The Esc branch is the one way out, and it switches help mode off before
// ending the program.
void VEVO(std::string& Source) {
  // Has to precede the first page, because the entries call the real routines: with the mode off,
  // MenuStart would read the table and MenuErase would act on the screen state.
  console::help.MenuHelpMode = 1;
  console::Color(15, console::kHelpBackground);
  for (;;) {
    console::ShowHelpPage(kBook, Source);
    console::Color(31, console::kHelpBackground);
    console::Print("_");
    console::Color(15, console::kHelpBackground);
    // The first key starts the next name. Keys that cannot be part of a name (arrows,
    // function keys, control characters) are passed over: echoed, they would move the
    // cursor or leave a stray glyph.
    console::Key key;
    for (;;) {
      key = console::ReadKey();
      // An empty key is passed over here too, so key[0] is valid from here on.
      if (key.size() != 1) continue;
      // Without the cast, a byte such as 134 could be negative as a plain char and fail the test
      // against 32.
      const auto c = static_cast<unsigned char>(key[0]);
      if (c == console::ESC || c == console::CR || (c >= 32 && c != 127)) break;
    }
    Source = key;
    if (key[0] == console::ESC) {
      console::Cls();
      console::help.MenuHelpMode = 0;
      console::EndProgram(console::ExitStatus::Ok);
    }
    if (key[0] == console::CR) {
      // An empty name stands for the overview, so Enter alone leads back to it.
      Source.clear();
      continue;
    }
    console::Print("\x1d");
    console::Print(key);
    // ReadKey has already taken the first character, so the line supplies the rest: M followed by
    // enuDim gives MenuDim.
    Source += console::ReadLine();
  }
}

// The pauses read a whole line and drop it, so text typed before ENTER has no effect. There is no
// pause after the third page, which is still on the screen when the routine returns.
void VarInfo() {
  if (Help("VarInfo")) return;
  const auto next = [] {
    console::Print("  Press <ENTER> for more ... ");
    console::ReadLine();
  };
  console::Color(15, console::kHelpBackground);
  console::Cls();
  console::PrintLine();
  console::PrintLine();
  // The literal is 37 characters long and the rule adds 42, which makes 79 and leaves the last of
  // the 80 columns free.
  console::PrintLine(" \xCD\xCD\xCD MENU - VERSION 3.1x - variables " + std::string(42, '\xCD'));
  console::PrintLines(kPage1);
  next();
  console::Cls();
  console::PrintLines(kPage2);
  next();
  console::Cls();
  console::PrintLines(kPage3);
}

}  // namespace menu
