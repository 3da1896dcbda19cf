#pragma once
// Help mode of the two libraries: while a flag is set, every routine of that library
// prints its own description instead of acting, and returns without touching its
// arguments, the shared state or the bus. Only the help utilities set the flags.
//
// The console routines (line input, editor, title box, sounds) belong to the GPIB
// library's help as much as the bus routines do: their descriptions live here, beside
// the routines; the bus routines' live in gpib/ (gpib/help.hpp), the menu library's in
// menu/help.hpp. The machinery that prints them is here, for all three.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace console {

struct HelpState {
  std::int16_t MenuHelpMode = 0;
  std::int16_t GpibHelpMode = 0;
};

// The console's one instance (ConsoleState::help); reset with the rest by ResetState.
extern HelpState& help;

// How a description of two pages goes on to its second page.
enum class PageTurn {
  SameScreen,    // empty line, " Press <ENTER> for more ... >>> ", a line read, empty line
  ClearedScreen  // " Press <ENTER> for more >>> ", a line read, the screen cleared
};

// A routine's description: its first line continues the line of whatever stands before
// it (the help utility's label), then the rest line by line.
struct GpibDescription {
  std::string_view routine;  // the routine's own name, e.g. "AskDevice$"
  std::span<const std::string_view> page1;
  std::span<const std::string_view> page2;  // empty for a one-page description
  PageTurn turn = PageTurn::SameScreen;
};

// The description of a console routine (Alarm, Alert, Edit, Intro, LineInput), or null
// for a name that has none.
const GpibDescription* FindConsoleDescription(std::string_view routine);
// Prints each line with a line end.
void PrintLines(std::span<const std::string_view> lines);
// Prints a description, reading ENTER between two pages.
void PrintDescription(const GpibDescription& description);

// True (after printing the description) when the GPIB library is in help mode. Without
// a description the routine's name is printed alone.
bool GpibHelp(const GpibDescription* description, std::string_view routine);
// The same for a console routine, by its name.
bool GpibHelp(std::string_view routine);

// The help utilities' background: blue (1), whatever the colour mode (their screens are
// a developer's, drawn alike everywhere). Their text is bright white (15), the typing
// cursor blinking bright white (31).
inline constexpr int kHelpBackground = 1;

// What one help utility offers: the contents shown for an empty name, its own entry,
// and the routines it describes, each with the text printed before the routine's own
// description and the call that, in help mode, prints that description.
struct HelpEntry {
  std::string_view name;  // small letters
  std::string_view lead;
  void (*call)();
};
struct HelpBook {
  std::span<const std::string_view> contents;
  std::string_view self;  // the utility's own name, small letters
  std::span<const std::string_view> selfLines;
  std::span<const HelpEntry> entries;
};

// One page of a help utility: the screen cleared, an empty line, then the contents
// (empty Source), the utility's own lines, the routine's description or the answer to
// an unknown name, each looked up with Source in small letters; then the prompt,
// " End -" and " or <ENTER> for menu" only after a name.
void ShowHelpPage(const HelpBook& book, const std::string& Source);

// The help utilities' answer to a name they do not know: the line
// ` No help available for "NAME" !` and the rising sweep.
void NoHelpFor(std::string_view name);
// A name as the help utilities show it: in place (console/screen.hpp), and cut with "..."
// beyond `columns` characters, so that it never leaves its line.
std::string ShownName(std::string_view name, std::size_t columns);

}  // namespace console
