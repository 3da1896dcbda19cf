// The manual terminal: messages typed by the operator go to one instrument, are checked
// for syntax by serial poll, and a query's reply is shown, wrapped at 79 columns and
// paged. The screen keeps a header on row 1 and scrolls rows 3 to 24.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.hpp"
#include "console/routines.hpp"
#include "console/run.hpp"
#include "console/settings.hpp"
#include "gpib/gpib.hpp"
#include "gpib/help.hpp"
#include "gpib/prompts.hpp"

namespace gpib {

namespace {

constexpr char kClearScreen = 12;  // CTRL+L
constexpr int kViewTop = 3;
constexpr int kViewBottom = 24;
constexpr std::size_t kLineWidth = 78;  // reply characters on a continuation line
constexpr std::size_t kPage = 1404;     // reply characters between two more-prompts

void DrawHeader(std::int16_t DEV) {
  const AddressTable& A = lib.Address;
  // A descriptor that no entry is bound to has no address to show.
  std::string address = " -- ";
  if (const int k = A.EntryOf(DEV); k != 0) {
    char text[8];
    std::snprintf(text, sizeof text, " %2d ", std::abs(static_cast<int>(A[k])));
    address = text;
  }
  const int fore = console::settings.ForeColor;
  const int back = console::settings.BackColor;
  console::ViewPrintAll();
  console::Color(fore, back);
  console::Cls();
  console::Color(0, 7);
  console::Print(Say(" QUIT: <ESC>, <ENTER>: EDIT, CLEAR SCREEN: <CTRL>+<L>.",
                     " AVSLUTA: <ESC>, \x8E"
                     "NDRA: <ENTER>, SUDDA SK\x8E"
                     "RMEN: <CTRL>+<L>."));
  console::Print(Say("        GPIB ADDRESS =", "    GPIB ADRESS ="));
  console::PrintLine(address);
  console::Color(fore, back);
  console::ViewPrint(kViewTop, kViewBottom);
}

// The more-prompt between two pages. False when the operator left the reply with ESC.
bool MorePrompt() {
  console::PrintLine();
  console::PrintLine();
  console::Print(
      Say(" >>> PRESS ANY KEY FOR MORE", " >>> TRYCK P\x8F N\x8FGON TANGENT F\x99R MER"));
  console::Print(" ... ");
  const std::string key = OneKey();
  // An instrument that talks for ever must not hold the terminal: ESC leaves its reply.
  if (key == std::string(1, console::ESC)) return false;
  if (key != std::string(1, kClearScreen)) {
    // Back onto the empty line before the prompt; the prompt itself is wiped, so that a
    // short continuation line leaves nothing of it behind.
    const int row = console::CsrLin();
    console::Locate(row - 1, 1);
    console::Print(std::string(kLineWidth + 1, ' '));
    console::Locate(row - 2, 1);
  }
  return true;
}

// Reads the reply until its end (or an error) and shows it: the first line after the
// reply prompt, each further line indented by one column, 79 columns in all.
void ShowReply(std::int16_t DEV) {
  console::Print(Say(" REPLY: ", " SVAR: "));
  std::size_t room = gpib::settings.Swedish ? 72 : 71;
  std::size_t page = kLineWidth - room;
  std::size_t last = 0;  // length of the last piece shown
  for (;;) {
    // The reads of an endless reply may never wait: Ctrl-C is looked at here as well.
    console::CheckInterrupt();
    std::string text;
    ReadDevice(DEV, text);
    const std::int16_t status = drv.ibsta;
    std::size_t at = 0;
    do {
      const std::string piece = text.substr(at, room);
      at += piece.size();
      if (piece.size() + page > kPage) {
        if (!MorePrompt()) return;
        page = 0;
      }
      if (room == kLineWidth) {
        console::PrintLine();
        console::Print(" ");
      }
      page += piece.size();
      console::Print(console::InPlace(piece));
      room = room < kLineWidth ? kLineWidth : kLineWidth - piece.size();
      last = piece.size();
    } while (at < text.size());
    if (status < 0 || (status & END) != 0) break;
  }
  if (last != 0) console::PrintLine();
}

}  // namespace

void Manual(std::int16_t DEV) {
  if (Help("Manual")) return;
  lib.Debug = 0;
  if (DeviceNotDefined(DEV) == 1) return;
  if (lib.LastMessage.empty()) lib.LastMessage = "ID?";
  DrawHeader(DEV);
  TellSimulatedBench(DEV);

  const std::string esc(1, console::ESC);
  for (;;) {
    console::Print(Say(" MESSAGE", " MEDDELANDE"));
    console::Print(" >>> ");
    std::string typed;
    console::LineInput(esc + kClearScreen, typed);
    if (typed.empty()) {
      if (!lib.LastMessage.empty()) {
        const std::string kept = lib.LastMessage;
        console::Locate(console::CsrLin() - 1, 1);
        console::Print(Say(" EDIT >>> ",
                           " \x8E"
                           "NDRA >>> "));
        console::Edit(lib.LastMessage);
        if (lib.LastMessage == esc) {
          lib.LastMessage = kept;
          continue;
        }
      }
    } else if (typed == std::string(1, kClearScreen)) {
      console::ClsView();
      continue;
    } else if (typed == esc) {
      break;
    } else {
      lib.LastMessage = typed;
    }

    // "??" marks a query whose text has no "?" of its own: the pair is not sent.
    std::string message = lib.LastMessage;
    if (const auto pair = message.find("??"); pair != std::string::npos) message.erase(pair, 2);
    WriteDevice(DEV, message);
    CheckSyntax(DEV, message);
    if (lib.SyntaxFlag == 0 && lib.LastMessage.find('?') != std::string::npos) ShowReply(DEV);
    console::PrintLine();
  }
  console::ViewPrintAll();
  console::Cls();
}

}  // namespace gpib
