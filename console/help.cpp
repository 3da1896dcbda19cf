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

constexpr Lines kAskDevice[] = {
    " (DEV%, WRT$) - version 3.2",
    "",
    " This function sends a query to a device and returns the answer.",
    "",
    " DEV% is the device identifier, as returned by FindDevice or ConfigDevice.",
    " WRT$ is the query that is sent to the device.",
    " The function value is the answer, without its line end. It is empty if no",
    "  answer came; the query is then printed on the screen.",
};

constexpr Lines kChangeAddress[] = {
    " DEV%, NewAddress% - version 3.1",
    "",
    " This sub changes the current address of a device.",
    "",
    " DEV% is the device identifier of the device.",
    " NewAddress% is the new address, 1 to 30. If NewAddress% is 0 the operator is",
    "  asked for the new address.",
    " A negative NewAddress% on return means that the address was not changed.",
};

constexpr Lines kCheckError[] = {
    " - version 3.1 - USED BY OTHER SUBS ONLY",
    "",
    " This sub checks and reports the GPIB errors that can occur.",
};

constexpr Lines kCheckSyntax[] = {
    " DEV%, WRT$ - version 3.1 - USED BY OTHER SUBS ONLY",
    "",
    " This sub checks a message sent to a device by reading the serial poll status",
    "  byte of the device. The status values &H61 and &H71 are reported as a",
    "  syntax error.",
    " The sub is called by WriteDevice when Debug% is 1 or 2, and by Manual.",
    "  After an error found for WriteDevice further execution is stopped.",
    "",
    " DEV% is the device identifier of the device.",
    " WRT$ is the message that was sent.",
};

constexpr Lines kConfigDevice1[] = {
    " Device$, IDToDevice$, IDFromDevice$, DEV% - version 3.6",
    "",
    " This sub binds the addresses found by FindAddress to the expected devices.",
    "  Every device not yet bound is sent a query, and the first device whose",
    "  answer contains the expected answer is bound to Device$.",
    "",
    " Device$ is the device name in the driver configuration (gpib.com). If it is",
    "  empty no query is sent: the device at the lowest address is bound.",
    " IDToDevice$ is the query sent to each device, e.g. \"ID?\".",
    " IDFromDevice$ is the expected answer, or a part of it.",
    " DEV% is the returned device identifier; it is 0 if no device was bound.",
    "",
    " A leading \"!\" on Device$ or IDFromDevice$ suppresses the error messages",
    "  (the \"!\" is removed from the variable).",
    "",
    " Examples of IDFromDevice$:",
    "  \"24680\"    a complete model number of a mainframe",
    "  \"246\"      any mainframe of the family 246..",
    "  \"!24681\" and then \"24682\" in a second call: either of two models, the",
    "           first try silent",
};

constexpr Lines kConfigDevice2[] = {
    " When a device is bound, its entry n in Address% is made negative,",
    "  Address%(n + 14) is set to DEV% and the timeout of DEV% is set back to",
    "  Timeout%.",
    "",
    " If no device answers as expected, a message lists the query, the expected",
    "  answer and the answers received.",
};

constexpr Lines kDeviceNotDefined[] = {
    " (DEV%) - version 3.3 - USED MAINLY BY OTHER SUBS",
    "",
    " This function tells whether a device identifier is defined, i.e. greater",
    "  than 0. The result is 1, after an error message, if it is not defined, and",
    "  0 if it is.",
    "",
    " DEV% is the device identifier to be checked.",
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

constexpr Lines kFindAddress1[] = {
    " Expect% - version 3.4",
    "",
    " This sub scans the GPIB addresses 1 to 30 by writing one blank to each.",
    "  The driver errors for addresses without a device are expected and are not",
    "  reported.",
    "",
    " The addresses found are stored in Address%:",
    "  Address%(0)             the number of devices found",
    "  Address%(1 .. 14)       the current addresses of the devices",
    "  Address%(-1 .. -14)     the addresses found when the program started",
};

constexpr Lines kFindAddress2[] = {
    " Expect% is the number of devices expected on the bus:",
    "  0          any number of devices",
    "  1 to 14    exactly Expect% devices",
    "  negative   not more than the absolute value of Expect%",
    "  15 to 28   at least Expect% - 14 devices, e.g. 17 means at least three",
    "",
    " The driver configuration (gpib.com) must contain a device named as",
    "  DefaultDevice$; it is used for the scan.",
};

constexpr Lines kFindBoard[] = {
    " BdName$, Board% - version 3.3",
    "",
    " This sub finds the board in the driver configuration (gpib.com).",
    "",
    " BdName$ is the board name, e.g. \"GPIB0\" or \"GPIB1\".",
    " Board% is the returned board descriptor.",
};

constexpr Lines kFindDevice[] = {
    " Device$, DEV% - version 3.3 - USED MAINLY BY OTHER SUBS",
    "",
    " This sub finds a device in the driver configuration (gpib.com).",
    "",
    " Device$ is the device name. A leading \"!\" suppresses the error message.",
    " DEV% is the returned device identifier; it is -1 if the name is missing.",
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

constexpr Lines kManual[] = {
    " DEV% - version 3.5",
    "",
    " This sub is for manual communication with a device.",
    " A message with one or two question marks is a query: its answer is awaited",
    "  and shown. With one \"?\" the message is sent exactly as typed; with \"??\" it",
    "  is sent without those question marks (the first \"??\" only).",
    " The syntax is checked after each message.",
    " <ESC> quits, <ENTER> edits the last message, <CTRL>+<L> clears the screen.",
    "",
    " DEV% is the device identifier; it must be defined.",
};

constexpr Lines kReadDevice[] = {
    " DEV%, RD$ - version 3.4",
    "",
    " This sub reads a message from a device.",
    "",
    " DEV% is the device identifier.",
    " RD$ is the message read, without its line end; it is empty if the read",
    "  failed.",
};

constexpr Lines kWaitSRQ[] = {
    " DEV% - version 3.3",
    "",
    " This sub waits until the device requests service (SRQ). Service requests",
    "  already queued are cleared first by serial polls, except when DEV% is",
    "  passed negated (-DEV%).",
    "",
    " DEV% is the device identifier.",
};

constexpr Lines kWaitTimeSRQ[] = {
    " DEV%, TMO% - version 3.3",
    "",
    " This sub waits as WaitSRQ, but not longer than the time TMO%.",
    "",
    " DEV% is the device identifier (negated: queued requests are not cleared).",
    " TMO% is the timeout code of the wait; 0 keeps the current timeout.",
    "  The default timeout (Timeout%) is restored afterwards.",
};

constexpr Lines kWriteDevice[] = {
    " DEV%, WRT$ - version 3.4",
    "",
    " This sub writes a message to a device.",
    "",
    " DEV% is the device identifier.",
    " WRT$ is the message.",
    " Debug% selects the mode:",
    "  0: normal mode.",
    "  1: also print the message on the screen.",
    "  2: check the syntax and halt on error.",
};

const GpibDescription kDescriptions[] = {
    {"Alarm", kAlarm, {}},
    {"Alert", kAlert, {}},
    {"AskDevice$", kAskDevice, {}},
    {"ChangeAddress", kChangeAddress, {}},
    {"CheckError", kCheckError, {}},
    {"CheckSyntax", kCheckSyntax, {}},
    {"ConfigDevice", kConfigDevice1, kConfigDevice2, PageTurn::SameScreen},
    {"DeviceNotDefined", kDeviceNotDefined, {}},
    {"Edit", kEdit, {}},
    {"FindAddress", kFindAddress1, kFindAddress2, PageTurn::SameScreen},
    {"FindBoard", kFindBoard, {}},
    {"FindDevice", kFindDevice, {}},
    {"Intro", kIntro, {}},
    {"LineInput", kLineInput1, kLineInput2, PageTurn::ClearedScreen},
    {"Manual", kManual, {}},
    {"ReadDevice", kReadDevice, {}},
    {"WaitSRQ", kWaitSRQ, {}},
    {"WaitTimeSRQ", kWaitTimeSRQ, {}},
    {"WriteDevice", kWriteDevice, {}},
};

}  // namespace

void PrintLines(std::span<const std::string_view> lines) {
  for (const std::string_view line : lines) PrintLine(line);
}

const GpibDescription* FindGpibDescription(std::string_view routine) {
  for (const GpibDescription& d : kDescriptions)
    if (d.routine == routine) return &d;
  return nullptr;
}

void PrintDescription(const GpibDescription& description) {
  PrintLines(description.page1);
  if (description.page2.empty()) return;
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

bool GpibHelp(std::string_view routine) {
  if (help.GpibHelpMode == 0) return false;
  if (const GpibDescription* d = FindGpibDescription(routine))
    PrintDescription(*d);
  else
    PrintLine(routine);
  return true;
}

std::string ShownName(std::string_view name, std::size_t columns) {
  std::string shown = InPlace(name);
  if (shown.size() > columns) {
    shown.resize(columns >= 3 ? columns - 3 : 0);
    shown += "...";
  }
  return shown;
}

void ShowHelpPage(const HelpBook& book, const std::string& Source) {
  Cls();
  PrintLine();
  const std::string name = base::Lower(Source);
  const HelpEntry* entry = nullptr;
  for (const HelpEntry& e : book.entries)
    if (e.name == name) entry = &e;
  if (name.empty()) {
    PrintLines(book.contents);
  } else if (name == book.self) {
    PrintLines(book.selfLines);
  } else if (entry) {
    Print(entry->lead);
    entry->call();
  } else {
    NoHelpFor(Source);
  }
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
  const std::size_t room = static_cast<std::size_t>(kCols) - 1 - kLead.size() - 4;
  PrintLine(std::string(kLead) + Quote + ShownName(name, room) + Quote + " !");
  RisingSweep();
}

}  // namespace console
