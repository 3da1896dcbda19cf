// Shows a title box and waits for a key on the real terminal, then ends. The CPU bench
// samples this process while it waits.
//   console_idle        waits in a blocking key read
//   console_idle poll   waits in a loop of non-waiting key reads, as a polling caller does
#include <string_view>

#include "console/console.hpp"
#include "console/routines.hpp"
#include "console/run.hpp"
#include "console/settings.hpp"

int main(int argc, char** argv) {
  const bool poll = argc > 1 && std::string_view(argv[1]) == "poll";
  return console::RunOnTerminal([poll] {
    console::settings.ForeColor = 15;
    console::settings.BackColor = 1;
    if (poll) {
      console::Intro(0, "");
      console::Locate(12, 30);
      console::Print("console idle poll");
      while (console::Inkey().empty()) {
      }
    } else {
      console::Intro(-1, "console idle wait");
      console::ReadKey();
    }
  });
}
