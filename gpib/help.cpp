/*
 * Runs the interactive help prompt of the GPIB library. A table pairs each name with a small
 * function that calls the real routine with dummy arguments, and help mode makes that routine
 * describe itself instead of working. GPIB turns the mode on, shows a page for the current name,
 * then collects the next name key by key into the same string, which selects the next page.
 */
#include "gpib/help.hpp"

#include <cstdint>
#include <string_view>

#include "console/console.hpp"
#include "console/help.hpp"
#include "console/program_end.hpp"
#include "console/routines.hpp"
#include "console/settings.hpp"
#include "gpib/gpib.hpp"

namespace gpib {

namespace {

// Plain text, not built from kEntries: a routine added there shows up in this list only when its
// name is typed in here too.
constexpr std::string_view kCommandList[] = {
    " ",
    "",
    " These are the special GPIB commands, in addition to the GPIB-PC commands",
    " (IBxx .. from National Instruments.)",
    "",
    "     + Alarm              * DeviceNotDefined   + LineInput",
    "     + Alert              + Edit                 Manual",
    "       AskDevice            FindAddress          ReadDevice",
    "       ChangeAddress        FindBoard            WaitSRQ",
    "     * CheckError         * FindDevice           WaitTimeSRQ",
    "     * CheckSyntax        - GPIB                 WriteDevice",
    "       ConfigDevice       + Intro",
    "",
    " * This procedure is mainly called internally by other procedure(s).",
    " + This procedure is not a specific GPIB routine.",
    " - This procedure should be called from the Immediate Window.",
    "",
    " For explanation and syntax, type: GPIB\"SubName in the Immediate window or",
};

// The names the utility knows, the label printed before the routine's own first line,
// and the routine called in help mode with 0 for every number and an empty text for
// every text.
constexpr console::HelpEntry kEntries[] = {
    {"alarm", " Alarm", [] { console::Alarm(); }},
    {"alert", " Alert", [] { console::Alert(); }},
    {"askdevice", " AskDevice$", [] { AskDevice(0, ""); }},
    {"askdevice$", " AskDevice$", [] { AskDevice(0, ""); }},
    {"changeaddress", " ChangeAddress",
     [] {
       // A reference parameter needs a variable to bind to; it is dropped after the call.
       std::int16_t address = 0;
       ChangeAddress(0, address);
     }},
    {"checkerror", " CheckError", [] { CheckError(); }},
    {"checksyntax", " CheckSyntax", [] { CheckSyntax(0, ""); }},
    {"configdevice", " ConfigDevice",
     [] {
       // In help mode ConfigDeviceOnce returns false at once, so the retry loop in ConfigDevice
       // ends without a bus scan.
       std::string device, answer;
       std::int16_t dev = 0;
       ConfigDevice(device, "", answer, dev);
     }},
    {"devicenotdefined", " DeviceNotDefined", [] { DeviceNotDefined(0); }},
    {"edit", " Edit",
     [] {
       std::string x;
       console::Edit(x);
     }},
    {"findaddress", " FindAddress", [] { FindAddress(0); }},
    {"findboard", " FindBoard",
     [] {
       std::int16_t board = 0;
       FindBoard("", board);
     }},
    {"finddevice", " FindDevice",
     [] {
       std::string device;
       std::int16_t dev = 0;
       FindDevice(device, dev);
     }},
    {"intro", " Intro Time%, ProgramName$", [] { console::Intro(0, ""); }},
    {"lineinput", " LineInput",
     [] {
       std::string x;
       console::LineInput("", x);
     }},
    {"manual", " Manual", [] { Manual(0); }},
    {"readdevice", " ReadDevice",
     [] {
       std::string rd;
       ReadDevice(0, rd);
     }},
    {"waitsrq", " WaitSRQ",
     [] {
       std::int16_t dev = 0;
       WaitSRQ(dev);
     }},
    {"waittimesrq", " WaitTimeSRQ",
     [] {
       std::int16_t dev = 0;
       WaitTimeSRQ(dev, 0);
     }},
    {"writedevice", " WriteDevice", [] { WriteDevice(0, ""); }},
};

constexpr std::string_view kSelf[] = {
    " GPIB Source$ - version 1.0",
    "",
    " This help utility.",
};

constexpr console::HelpBook kBook{kCommandList, "gpib", kSelf, kEntries};

constexpr char kLeft = 29;  // steps the cursor one column left
constexpr char kBackspace = 8;

// Wipes the column left of the cursor and stays there: from column 10 it moves to 9, writes a
// blank (back at 10) and moves to 9 again.
void StepBackOver() {
  console::Print(std::string{kLeft, ' ', kLeft});
}

}  // namespace

void GPIB(std::string& Source) {
  // Must precede the first page: outside help mode an entry such as WriteDevice(0, "") would go on
  // to the prompt of DeviceNotDefined, which can end the program.
  console::help.GpibHelpMode = 1;
  console::Color(15, console::kHelpBackground);
  for (;;) {
    console::ShowHelpPage(kBook, Source);
    // The name is used up; ENTER with nothing typed therefore brings back the command list.
    Source.clear();
    for (;;) {
      console::Color(31, console::kHelpBackground);
      console::Print(std::string(1, console::Block));
      console::Color(15, console::kHelpBackground);
      console::Key key;
      do {
        key = console::ReadKey();
      } while (key.size() != 1);  // arrow and function keys are no part of a name
      const char c = key[0];
      // With text already typed, Esc matches no branch below and leaves the name as it is.
      if (c == console::ESC && Source.empty()) {
        Source = std::string(1, console::ESC);
        console::Cls();
        console::help.GpibHelpMode = 0;
        console::EndProgram(console::ExitStatus::Ok);
      }
      if (c == console::CR) break;
      // Removes the block cursor, so that an echoed character takes its column.
      StepBackOver();
      // The name stays on the prompt's row, cursor character included, so that
      // backspace can always reach what it removes.
      if (static_cast<unsigned char>(c) >= 32 && c != 127) {
        // The last character accepted lands in column kCols - 2, which leaves kCols - 1 for the
        // block.
        if (console::Pos() < console::kCols - 1) {
          console::Print(std::string(1, c));
          Source += c;
        } else {
          console::LineFullTone();  // the line is full: the key is not taken
        }
      } else if (c == kBackspace && !Source.empty()) {
        // The block is already gone, so this second step wipes the last character of the name.
        StepBackOver();
        Source.pop_back();
      }
    }
  }
}

}  // namespace gpib
