#include "gpib/session.hpp"

#include <exception>
#include <stdexcept>
#include <utility>

#include "base/interrupt.hpp"
#include "gpib/driver.hpp"

namespace gpib {

namespace {

Session* current = nullptr;

}  // namespace

Session::Session() : Session(SessionHooks{}) {}

Session::Session(SessionHooks hooks) : previous_(current) {
  driver_.hooks = std::move(hooks);
  current = this;
}

Session::~Session() {
  if (current == this) {
    try {
      Close();
    } catch (...) {
      // Ctrl-C while closing: the buses are closed all the same.
    }
  }
  current = previous_;
}

void Session::Close(Ending ending) {
  if (current != this) throw std::logic_error("a bus session closed while another one is in force");
  DriverState& d = driver_;
  if (d.closed) return;
  std::exception_ptr interrupted;
  if (d.initialised && ending == Ending::ReturnToLocal) {
    try {
      CloseDriver();
    } catch (...) {
      interrupted = std::current_exception();
    }
  }
  for (auto& u : d.units) u.opened = false;
  // Each bus goes while the interrupt source is still there: one that waits for its peer
  // on the way out (a gateway giving its links back) can still be cut short by Ctrl-C.
  for (auto& b : d.boards) {
    b.bus.reset();
    b.error = "the bus session has ended";
  }
  TraceClose(d.trace);
  d.initialised = true;
  d.closed = true;
  base::SetInterruptSource({});
  if (interrupted) std::rethrow_exception(interrupted);
}

DriverState& Driver() {
  if (!current) throw std::logic_error("a driver call outside a bus session (gpib::Session)");
  DriverState& d = current->driver_;
  if (!d.initialised) StartDriver(d, BuiltinConfig());
  return d;
}

void ResetDriver() {
  ResetDriver(BuiltinConfig());
}

void ResetDriver(const Config& config, base::Clock* clock) {
  if (!current) throw std::logic_error("a driver reset outside a bus session (gpib::Session)");
  StartDriver(current->driver_, config, clock);
}

}  // namespace gpib
