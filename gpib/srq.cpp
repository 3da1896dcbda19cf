// Service-request waits: empty the device's queue of old requests, then wait for a new
// one, without a limit or with a timeout code. A wait that goes on for 5 s says on the
// screen what it waits for and how to end it, until it ends.
#include <limits>
#include <string>

#include "console/console.hpp"
#include "console/note.hpp"
#include "console/numtext.hpp"
#include "console/settings.hpp"
#include "gpib/driver_state.hpp"
#include "gpib/gpib.hpp"
#include "gpib/help.hpp"
#include "gpib/prompts.hpp"

namespace gpib {

namespace {

constexpr int kDrainPolls = 20;

// A negative descriptor asks for the wait without emptying the queue; the caller's
// variable becomes its magnitude. Returns false when the device check says stop.
bool Prepare(std::int16_t& DEV, bool& drain) {
  drain = true;
  if (DEV < 0) {
    drain = false;
    // -32768 has no 16-bit magnitude: left as it is, the device check refuses it.
    if (DEV != std::numeric_limits<std::int16_t>::min()) DEV = static_cast<std::int16_t>(-DEV);
  }
  return DeviceNotDefined(DEV) != 1;
}

// For the time of one wait: the driver calls it back after 5 s without a request.
class LongWaitNote {
 public:
  explicit LongWaitNote(std::int16_t DEV) : pad_(DescriptorPad(DEV)) {
    Driver().longWaitNote = [this] {
      note_.Show({Say(" WAITING FOR A SERVICE REQUEST FROM ADDRESS",
                      " V\x8ENTAR P\x8F SERVICEBEG\x8ERAN FR\x8FN ADRESS") +
                      console::ScreenNum(pad_) + Say("FOR 5 S NOW", "SEDAN 5 S"),
                  Say(" IT MAY NEVER END - CTRL-C ENDS THE PROGRAM",
                      " DET KAN P\x8FG\x8F F\x99R ALLTID - CTRL-C AVSLUTAR PROGRAMMET")});
    };
  }
  ~LongWaitNote() { Driver().longWaitNote = nullptr; }
  LongWaitNote(const LongWaitNote&) = delete;
  LongWaitNote& operator=(const LongWaitNote&) = delete;

 private:
  int pad_;
  console::TransientNote note_;
};

void Drain(std::int16_t DEV) {
  for (int i = 0; i < kDrainPolls; ++i) {
    std::uint8_t status = 0;
    ibrsp(DEV, status);
    CheckError();
    if (status == 0) break;
  }
}

}  // namespace

void DrainRequests(std::int16_t DEV) {
  if (console::help.GpibHelpMode != 0 || DEV <= 0) return;
  Drain(DEV);
}

void WaitSRQ(std::int16_t& DEV) {
  if (Help("WaitSRQ")) return;
  bool drain = true;
  if (!Prepare(DEV, drain)) return;
  if (drain) Drain(DEV);
  {
    LongWaitNote note(DEV);
    ibwait(DEV, RQS);
  }
  CheckError();
}

void WaitTimeSRQ(std::int16_t& DEV, std::int16_t TMO) {
  if (Help("WaitTimeSRQ")) return;
  bool drain = true;
  if (!Prepare(DEV, drain)) return;
  if (drain) Drain(DEV);
  if (TMO != 0) {
    ibtmo(DEV, TMO);
    CheckError();
  }
  {
    LongWaitNote note(DEV);
    ibwait(DEV, TIMO | RQS);  // a timeout is not reported
  }
  if (TMO != 0) {
    ibtmo(DEV, gpib::settings.Timeout);
    CheckError();
  }
}

}  // namespace gpib
