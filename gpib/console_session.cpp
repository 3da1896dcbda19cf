#include "gpib/console_session.hpp"

#include <string>

#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/run.hpp"

namespace gpib {

namespace {

// Whichever clock the console has when it is asked: a program may go from the headless
// backend to the terminal between loading its configuration and using the bus.
class ConsoleClock final : public base::Clock {
 public:
  base::TimePoint Now() const override { return console::TheClock().Now(); }
  bool IsVirtual() const override { return console::TheClock().IsVirtual(); }
  base::WaitEnd WaitFds(::pollfd* fds, std::size_t count, base::TimePoint until) override {
    return console::TheClock().WaitFds(fds, count, until);
  }
};

}  // namespace

SessionHooks ConsoleHooks() {
  static ConsoleClock clock;
  SessionHooks hooks;
  hooks.clock = &clock;
  hooks.interrupts = {[] { return console::InterruptFd(); },
                      [](bool woke) { return console::Interrupted(woke); }};
  hooks.callStarts = [] { console::Flush(); };
  hooks.interrupted = [](const std::string& call) {
    console::CheckInterrupt();  // the signal's own reason, when the console saw it
    console::EndProgram(console::ExitStatus::Interrupted, "interrupted in " + call);
  };
  return hooks;
}

}  // namespace gpib
