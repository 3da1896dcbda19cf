/*
 * Holds the help texts of the console routines and prints them, along with the pages of a help
 * menu. GpibHelp is the entry for a routine: it looks up the description by name and prints one or
 * two pages, but only while help mode is on. ShowHelpPage draws a menu, a book's own text or one
 * entry, and ends with a prompt whose answer the caller has to read.
 */
#include "console/help.hpp"

#include <array>

#include "base/text.hpp"
#include "console/console.hpp"
#include "console/routines.hpp"
#include "console/screen.hpp"
#include "console/settings.hpp"

namespace console {

namespace {

using Lines = std::string_view;

constexpr Lines kAlarm[] = {
    " - version 3.3",
    "",
    " This sub makes an alarm sound on the computer's speaker.",
};

constexpr Lines kAlert[] = {
    " - version 3.3",
    "",
    " This sub makes an alert sound on the computer's speaker.",
};

constexpr Lines kEdit[] = {
    " X$ - version 3.4",
    "",
    " This sub lets the operator edit a text. When called from Manual the text is",
    "  the last message sent to the device.",
    " Keys: the arrows, <HOME>, <END>, <INS>, <DEL>, <BACKSPACE>, <ENTER> to end",
    "  and <ESC> to cancel.",
    "",
    " X$ is the text to be edited. On return it holds the edited text, or <ESC> if",
    "  the editing was cancelled.",
};

constexpr Lines kIntro[] = {
    " Time%, ProgramName$ - version 2.2",
    "",
    " This sub clears the screen and shows a message centred in a box. After Time%",
    "  seconds, or when a key is pressed, the screen is cleared again.",
    "",
    " Time% is the time in seconds. 0 only sets the colours and clears the screen.",
    " ProgramName$ is the message in the box, at most 76 characters.",
};

// Together with kLineInput2 this is 17 + 9 = 26 lines, more than the 25 rows of the screen, so the
// text is split into two pages.
constexpr Lines kLineInput1[] = {
    " Mode0$, X$ - version 4.1",
    "",
    " This sub reads keys from the keyboard, shows them behind a blinking cursor",
    "  and returns them in X$. Mode0$ selects how the input is read and ended:",
    "",
    "  \"\"    text up to <ENTER>.",
    "  \";\"   (first) no line end when the input ends.",
    "  \"-\"   one key, not shown, no cursor.",
    "  \"|\"   one key, shown.",
    "  \"#\"   numbers only: digits, blank, \"+\", \"-\" and \".\" (\",\" is taken as \".\").",
    "  \"^\"   an arrow or function key as the first key ends the input; \"^\" alone",
    "        accepts nothing but arrow and function keys.",
    "  n     a count after \"-\", \"#\" or \"|\": the input ends when it holds n",
    "        characters (after \"#\" signs and points do not count).",
    "  keys  characters after the markers: any of them typed as the first key ends",
    "        the input at once.",
    "",
};

constexpr Lines kLineInput2[] = {
    " The markers combine in the order ; - ^ # |, then the count and the keys,",
    "  e.g. \";-\", \"#2\" or \"^|5xyz\" (arrow or function key first, 5 keys, or",
    "  x, y or z as the first key).",
    " A blank after the marker means no count: \"| 3\" has no limit and the key 3.",
    " A single blank as the keys makes <SPACE> the key; more blanks are no keys.",
    " A <TAB> anywhere in Mode0$ lets <TAB> as the first key end the input.",
    "",
    " X$ is the target: the text typed (never the <ENTER>), the key that ended the",
    "  input, or the two characters of an arrow or function key.",
};

// An empty second page makes PrintDescription stop after the first without asking for <ENTER>. The
// descriptions refer to the arrays above instead of owning text.
const GpibDescription kDescriptions[] = {
    {"Alarm", kAlarm, {}},
    {"Alert", kAlert, {}},
    {"Edit", kEdit, {}},
    {"Intro", kIntro, {}},
    {"LineInput", kLineInput1, kLineInput2, PageTurn::ClearedScreen},
};
}  // namespace

void PrintLines(std::span<const std::string_view> lines) {
  for (const std::string_view line : lines) PrintLine(line);
}

// The name must match exactly, case included. The result points into the static table, or is null
// for an unknown routine.
const GpibDescription* FindConsoleDescription(std::string_view routine) {
  for (const GpibDescription& d : kDescriptions)
    if (d.routine == routine) return &d;
  return nullptr;
}

void PrintDescription(const GpibDescription& description) {
  PrintLines(description.page1);
  if (description.page2.empty()) return;
  // Either way any line typed continues, as its content is ignored. SameScreen leaves the first
  // page in view; otherwise the screen is cleared before the second.
  if (description.turn == PageTurn::SameScreen) {
    PrintLine();
    Print(" Press <ENTER> for more ... >>> ");
    ReadLine();
    PrintLine();
  } else {
    Print(" Press <ENTER> for more >>> ");
    ReadLine();
    Cls();
  }
  PrintLines(description.page2);
}

// Returns false with nothing printed when help mode is off, and true once help was shown, so the
// caller can tell the two cases apart. Without a description only the routine's name is printed.
bool GpibHelp(const GpibDescription* description, std::string_view routine) {
  if (help.GpibHelpMode == 0) return false;
  if (description)
    PrintDescription(*description);
  else
    PrintLine(routine);
  return true;
}

bool GpibHelp(std::string_view routine) {
  return GpibHelp(FindConsoleDescription(routine), routine);
}

std::string ShownName(std::string_view name, std::size_t columns) {
  std::string shown = InPlace(name);
  if (shown.size() > columns) {
    // The dots count towards the width: 15 characters in 10 columns become the first 7 plus "...".
    shown.resize(columns >= 3 ? columns - 3 : 0);
    shown += "...";
  }
  return shown;
}

void ShowHelpPage(const HelpBook& book, const std::string& Source) {
  Cls();
  PrintLine();
  // Only the typed name is lowered, so the names in a book must be lower case to be found.
  const std::string name = base::Lower(Source);
  const HelpEntry* entry = nullptr;
  // The search runs to the end, so of two entries with the same name the last one counts. The
  // book's own name is tested before any entry.
  for (const HelpEntry& e : book.entries)
    if (e.name == name) entry = &e;
  if (name.empty()) {
    PrintLines(book.contents);
  } else if (name == book.self) {
    PrintLines(book.selfLines);
  } else if (entry) {
    // Print leaves the line open, so what the call shows continues behind the lead.
    Print(entry->lead);
    entry->call();
  } else {
    NoHelpFor(Source);
  }
  // An empty Source is the menu itself, which needs neither the end mark nor the way back. Any
  // other page ends with " End - select a sub (<ESC> to quit or <ENTER> for menu) >>> ".
  if (!Source.empty()) {
    PrintLine();
    Print(" End -");
  }
  Print(" select a sub (<ESC> to quit");
  if (!Source.empty()) Print(" or <ENTER> for menu");
  Print(") >>> ");
}

void NoHelpFor(std::string_view name) {
  // The whole line fits one screen row, however long the name.
  constexpr std::string_view kLead = " No help available for ";
  // One column stays free and 4 are kept for the quotes and " !". With 80 columns and the 23
  // characters of kLead, 52 remain for the name.
  const std::size_t room = static_cast<std::size_t>(kCols) - 1 - kLead.size() - 4;
  PrintLine(std::string(kLead) + Quote + ShownName(name, room) + Quote + " !");
  RisingSweep();
}

}  // namespace console
