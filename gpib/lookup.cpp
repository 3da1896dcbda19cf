// Board and device lookup: a name of the driver configuration to a descriptor. A name
// that is missing is an installation fault: say which name and how to mend it, then end.
#include <string>

#include "console/console.hpp"
#include "console/routines.hpp"
#include "console/settings.hpp"
#include "gpib/gpib.hpp"
#include "gpib/help.hpp"
#include "gpib/prompts.hpp"

namespace gpib {

namespace {

[[noreturn]] void WaitKeyAndEnd(const std::string& reason) {
  console::PrintLine();
  console::Print(Say(" PRESS ANY KEY", " TRYCK P\x8F N\x8FGON TANGENT"));
  console::Print(" ... ");
  OneKey();
  console::EndProgram(console::ExitStatus::Installation, reason);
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
  if (const std::string place = BoardPlace(BdName); !place.empty() && !why.empty())
    console::PrintLine(" " + place + ": " + why);
  const std::string board = "board " + Quoted(BdName);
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
  WaitKeyAndEnd("device \"" + Device + "\" not configured");
}

}  // namespace gpib
