// The help texts of the GPIB library's bus routines: what each prints in help mode.
#include <string_view>

#include "console/help.hpp"
#include "gpib/help.hpp"

namespace gpib {

namespace {

using Lines = std::string_view;
using console::GpibDescription;
using console::PageTurn;

// The first line of each text continues the label the help utility prints, hence its leading blank
// and the parameter list without the routine name. AskDevice decides that no answer came by
// drv.ibcnt being 0 after the read.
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

// NewAddress% works both ways, with its sign carrying the result, so a caller needs a variable
// there.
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

// No parameters to list, so the first line goes straight to the version.
constexpr Lines kCheckError[] = {
    " - version 3.1 - USED BY OTHER SUBS ONLY",
    "",
    " This sub checks and reports the GPIB errors that can occur.",
};

// Before the poll the routine waits for a service request, up to 4 times 100 ms when Debug is 0
// and twice otherwise. The result is left in lib.SyntaxFlag, which Manual reads to decide whether
// to fetch a reply.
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

// The "!" is erased from the caller's own variable, so a later call with the same variable is no
// longer silent unless the mark is put back. The match is a substring search: "246" accepts any
// answer with 246 anywhere in it, so a short text can bind the wrong instrument.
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

// The 14 goes with AddressTable::kMaxEntries. Example: address 5 in entry 2 bound to identifier 17
// gives Address%(2) = -5 and Address%(16) = 17. The entry is first swapped to the front of the
// unbound ones, so n need not be the place where the scan had put it.
constexpr Lines kConfigDevice2[] = {
    " When a device is bound, its entry n in Address% is made negative,",
    "  Address%(n + 14) is set to DEV% and the timeout of DEV% is set back to",
    "  Timeout%.",
    "",
    " If no device answers as expected, a message lists the query, the expected",
    "  answer and the answers received.",
};

// The result 1 is returned only if the operator chooses to continue; any other key ends the
// program. Callers such as WriteDevice and ReadDevice then give up the operation.
constexpr Lines kDeviceNotDefined[] = {
    " (DEV%) - version 3.3 - USED MAINLY BY OTHER SUBS",
    "",
    " This function tells whether a device identifier is defined, i.e. greater",
    "  than 0. The result is 1, after an error message, if it is not defined, and",
    "  0 if it is.",
    "",
    " DEV% is the device identifier to be checked.",
};

// These index ranges are the layout that the identification code relies on: it takes the count
// from entry 0 and walks entries 1 to that count.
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

// One number carries both the count and the kind of test: 17 - 14 = 3, so 17 asks for three or
// more, while -3 allows three at most. ConfigDevice passes 0 when it scans again for a retry.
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

// A descriptor of 0 or more is not enough: the driver may also report ENEB, and FindBoard treats
// that as not found. It then ends the program after a key press, so a caller never gets a failed
// result back.
constexpr Lines kFindBoard[] = {
    " BdName$, Board% - version 3.3",
    "",
    " This sub finds the board in the driver configuration (gpib.com).",
    "",
    " BdName$ is the board name, e.g. \"GPIB0\" or \"GPIB1\".",
    " Board% is the returned board descriptor.",
};

// A negative DEV% comes back only for a name marked with "!"; without the mark a missing name ends
// the program.
constexpr Lines kFindDevice[] = {
    " Device$, DEV% - version 3.3 - USED MAINLY BY OTHER SUBS",
    "",
    " This sub finds a device in the driver configuration (gpib.com).",
    "",
    " Device$ is the device name. A leading \"!\" suppresses the error message.",
    " DEV% is the returned device identifier; it is -1 if the name is missing.",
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

// One line feed and then one carriage return are cut from the end, and drv.ibcnt is lowered with
// them: "12" with both has a count of 4 and ends with 2. A single call reads at most 255
// characters.
constexpr Lines kReadDevice[] = {
    " DEV%, RD$ - version 3.4",
    "",
    " This sub reads a message from a device.",
    "",
    " DEV% is the device identifier.",
    " RD$ is the message read, without its line end; it is empty if the read",
    "  failed.",
};

// The sign can serve as a switch because a defined identifier is greater than 0.
constexpr Lines kWaitSRQ[] = {
    " DEV% - version 3.3",
    "",
    " This sub waits until the device requests service (SRQ). Service requests",
    "  already queued are cleared first by serial polls, except when DEV% is",
    "  passed negated (-DEV%).",
    "",
    " DEV% is the device identifier.",
};

// TMO% is a driver code and not a number of seconds; code 9, for example, stands for 100 ms.
constexpr Lines kWaitTimeSRQ[] = {
    " DEV%, TMO% - version 3.3",
    "",
    " This sub waits as WaitSRQ, but not longer than the time TMO%.",
    "",
    " DEV% is the device identifier (negated: queued requests are not cleared).",
    " TMO% is the timeout code of the wait; 0 keeps the current timeout.",
    "  The default timeout (Timeout%) is restored afterwards.",
};

// After a write that ends in an error the operator is asked whether to go on, so the call can stop
// at a prompt.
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
// The names are compared exactly, case and "$" included, so each must be spelled as its routine
// passes it to Help. Only ConfigDevice and FindAddress have a second page; {} leaves it empty.
const GpibDescription kDescriptions[] = {
    {"AskDevice$", kAskDevice, {}},
    {"ChangeAddress", kChangeAddress, {}},
    {"CheckError", kCheckError, {}},
    {"CheckSyntax", kCheckSyntax, {}},
    {"ConfigDevice", kConfigDevice1, kConfigDevice2, PageTurn::SameScreen},
    {"DeviceNotDefined", kDeviceNotDefined, {}},
    {"FindAddress", kFindAddress1, kFindAddress2, PageTurn::SameScreen},
    {"FindBoard", kFindBoard, {}},
    {"FindDevice", kFindDevice, {}},
    {"Manual", kManual, {}},
    {"ReadDevice", kReadDevice, {}},
    {"WaitSRQ", kWaitSRQ, {}},
    {"WaitTimeSRQ", kWaitTimeSRQ, {}},
    {"WriteDevice", kWriteDevice, {}},
};

}  // namespace

// Searches the bus routines first and the console routines after them, so a name present in both
// tables would get the text kept here. The pointer leads into a static table: it stays valid and
// the caller must not free it.
const GpibDescription* FindDescription(std::string_view routine) {
  for (const GpibDescription& d : kDescriptions)
    if (d.routine == routine) return &d;
  return console::FindConsoleDescription(routine);
}

// The lookup runs on each call, in help mode or not, because the argument is evaluated before
// GpibHelp can test the mode. On true the calling routine must return at once, since its arguments
// may be mere placeholders such as identifier 0.
bool Help(std::string_view routine) {
  return console::GpibHelp(FindDescription(routine), routine);
}

}  // namespace gpib
