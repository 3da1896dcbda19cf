// Board and device lookup: a name of the driver configuration to a descriptor. A name
// that is missing is an installation fault: say which name and how to mend it, then end.
#include <cstdlib>
#include <string>

#include "base/text.hpp"
#include "console/console.hpp"
#include "console/routines.hpp"
#include "console/settings.hpp"
#include "gpib/driver_state.hpp"
#include "gpib/gpib.hpp"
#include "gpib/help.hpp"
#include "gpib/prompts.hpp"

namespace gpib {

namespace {

// Any key ends the program: without an operator (a script) there is nothing to wait for.
[[noreturn]] void WaitKeyAndEnd(const std::string& reason) {
  if (console::OperatorPresent()) {
    console::PrintLine();
    console::Print(Say(" PRESS ANY KEY", " TRYCK P\x8F N\x8FGON TANGENT"));
    console::Print(" ... ");
    OneKey();
  }
  console::EndProgram(console::ExitStatus::Installation, reason);
}

bool BoardConfigured(const std::string& name) {
  for (const auto& b : Driver().boards)
    if (b.config.name == base::Upper(name)) return true;
  return false;
}

// The file a new user would write: the first place of the lookup order that a user owns.
std::string UserConfigPath() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
    return std::string(xdg) + "/hfcal/gpib.conf";
  return "~/.config/hfcal/gpib.conf";
}

// After the DOS-era advice, what to do on this system about a name that the driver
// configuration lacks: which file was read (or that none was and the built-in bench is
// in use) and the section to add. Returns where the name was looked for, for the reason
// of the end.
std::string SayMissingSection(const std::string& name, bool board) {
  const std::string section = "[" + name + "]";
  const std::string& file = Driver().config.source;
  if (!file.empty()) {
    console::PrintLine(Say(" Configuration file read: ", " L\x84st konfigurationsfil: ") + file);
    console::PrintLine(Say(" It has no ", " Den saknar avsnittet ") + section +
                       Say(" section: add one (man hfcal-gpib.conf).",
                           ": l\x84gg till det (man hfcal-gpib.conf)."));
    return "in " + file;
  }
  console::PrintLine(Say(" No configuration file was read; the built-in simulated bench has no ",
                         " Ingen konfigurationsfil l\x84stes; den inbyggda b\x84nken saknar ") +
                     section + ".");
  // A device needs its board in the same file.
  console::PrintLine(board ? Say(" Write a ", " Skriv avsnittet ") + section +
                                 Say(" section into ", " i ") + UserConfigPath() + "."
                           : Say(" Write [GPIB0] and ", " Skriv avsnitten [GPIB0] och ") + section +
                                 Say(" sections into ", " i ") + UserConfigPath() + ".");
  return "in the built-in configuration (no configuration file was read)";
}

}  // namespace

void FindBoard(const std::string& BdName, std::int16_t& Board) {
  if (Help("FindBoard")) return;
  Board = ibfind(BdName);
  // A driver may hand out a descriptor and still say the board does not exist.
  if (Board >= 0 && drv.iberr != ENEB) return;

  console::PrintLine();
  console::Alarm();
  console::PrintLine(Say(" CAN NOT FIND ", " HITTAR EJ ") + Quoted(BdName));
  console::PrintLine(
      Say(" CHECK THE HARDWARE AND/OR gpib.com (RUN ibconf.exe AND REBOOT) !",
          " KONTROLLERA H\x8FRDVARAN OCH/ELLER gpib.com (K\x99R ibconf.exe OCH BOOTA OM) !"));
  // On a Linux bench that advice is not all there is to say: a configured board that
  // could not be opened gets where it is configured and why (also printed once the
  // terminal is given back).
  const std::string why = BoardError(BdName);
  const std::string board = "board " + Quoted(BdName);
  if (!BoardConfigured(BdName)) {
    const std::string where = SayMissingSection(BdName, true);
    WaitKeyAndEnd(board + " is not configured " + where);
  }
  if (const std::string place = BoardPlace(BdName); !place.empty() && !why.empty())
    console::PrintLine(" " + place + ": " + why);
  WaitKeyAndEnd(why.empty()                                     ? board + " not found"
                : why.find(Quoted(BdName)) != std::string::npos ? why
                                                                : board + ": " + why);
}

void FindDevice(std::string& Device, std::int16_t& DEV) {
  if (Help("FindDevice")) return;
  const bool quiet = !Device.empty() && Device.front() == '!';
  if (quiet) Device.erase(0, 1);
  DEV = ibfind(Device);
  if (DEV >= 0 || quiet) return;

  console::PrintLine();
  console::Alarm();
  console::PrintLine(" " + Quoted(Device) +
                     Say(" IS NOT INSTALLED IN gpib.com - RUN ibconf.exe AND REBOOT !",
                         " \x8E"
                         "R EJ INSTALLERAD I gpib.com - K\x99R ibconf.exe OCH BOOTA OM !"));
  const std::string where = SayMissingSection(Device, false);
  WaitKeyAndEnd("device " + Quoted(Device) + " not configured " + where);
}

}  // namespace gpib
