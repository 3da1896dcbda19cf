// Plays tone sequences on the terminal as the programs do, for the terminal tests of the
// sound: each argument names one ("alarm", "alert", "menu-error"), played in order, each
// after the line "playing NAME" is on the screen; "done" when all have played. The way
// of sounding is the one HFCAL_SOUND and HFCAL_SOUND_DEVICE choose.
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/routines.hpp"
#include "console/run.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> names(argv + 1, argv + argc);
  return console::RunOnTerminal(
      [&] {
        console::Color(15, 1);
        console::Cls();
        for (const std::string& name : names) {
          console::PrintLine("playing " + name);
          console::Flush();
          if (name == "alarm") console::Alarm();
          if (name == "alert") console::Alert();
          if (name == "menu-error") console::Sound(1200, 2);
        }
        console::PrintLine("done");
        console::Flush();
      },
      "sound_probe");
}
