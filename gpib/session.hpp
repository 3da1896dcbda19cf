#pragma once
// One run of a program on the bus. Made in main before anything uses the driver, it owns
// what the driver shares: the configuration, the boards with their open buses, the
// descriptors and the bus trace (gpib::Driver() refers into the session in force), the
// clock every call waits on and, while it is open, the interrupt source that lets Ctrl-C
// end any bus wait; the program hands these over, with what an interrupted call means to
// it, as SessionHooks (gpib/driver_state.hpp; the console's: gpib/console_session.hpp).
//
// Close ends the run on the bus: the instruments the run addressed go back to local
// operation (traced as "ibloc"; not after Ctrl-C, when the operator wants out at once and
// the bus may be the reason), then the buses close, the trace file is closed and the
// interrupt source removed. Nothing goes on the bus after that: a later call finds no
// open descriptor and no board to open. The destructor closes a session that is still
// open, so every way out of main passes through it before the program's static objects
// go. Sessions nest: the one made last is in force until it is destroyed.
#include "gpib/config.hpp"
#include "gpib/driver_state.hpp"

namespace gpib {

class Session {
 public:
  // The built-in configuration until ResetDriver gives another; nothing is opened before
  // the first driver call. Without hooks: the steady clock, no interrupt source.
  Session();
  explicit Session(SessionHooks hooks);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  enum class Ending {
    ReturnToLocal,  // an orderly end: every addressed instrument back to local first
    LeaveAsIs,      // after Ctrl-C: no more messages to the instruments
  };
  // Ctrl-C while the instruments go back to local ends that at once: the buses are closed
  // all the same, and the interrupt comes out afterwards.
  void Close(Ending ending = Ending::ReturnToLocal);
  bool IsClosed() const { return driver_.closed; }

 private:
  friend DriverState& Driver();
  friend void ResetDriver(const Config& config, base::Clock* clock);
  DriverState driver_;
  Session* previous_ = nullptr;
};

}  // namespace gpib
