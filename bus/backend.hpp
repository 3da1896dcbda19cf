#pragma once
// A bus backend: one open connection to one GPIB board (or adapter), addressed by
// primary address. The driver above turns these answers into ibsta/iberr/ibcnt and owns
// the timeout codes; a backend only reports what happened on the bus.
//
// Time limits: every operation takes the deadline of its driver call (base/clock.hpp),
// made once by the driver from the call's timeout code on the one clock the driver was
// given. A backend waits at most until it, on its clock, watching the interrupt source
// beside its own descriptors, and asks Deadline::Over() on every turn of a loop that may
// not wait at all (a peer that floods). It may end sooner (a probe, a dead adapter),
// never later; it makes no deadline of its own beyond the call's, and sends a request
// again within one call only where the adapter's own limit forces it. Timeout means the
// deadline has passed. Ctrl-C is an outcome too (Interrupted), handed up like any other:
// the driver ends the program.
//
// Memory: a read keeps at most the count it was asked for, plus a window of bounded size
// the transport needs (one receive of the link); the rest of a long or endless reply
// stays on the wire, or is read and thrown away within a later call's deadline.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/config_section.hpp"
#include "bus/wait.hpp"

namespace bus {

enum class Outcome {
  Ok,
  Timeout,      // nothing (more) before the deadline
  NoListener,   // nobody listened at the address (where the backend can tell)
  Locked,       // another client of a shared interface holds the device
  Interrupted,  // Ctrl-C (or another ending signal) ended the wait
  Error,        // the link itself failed (dropped connection, unplugged adapter, ...)
  Unsupported,  // this backend cannot do the operation
};

// A write that a backend sent again because the adapter restarted around it (it lost the
// address between "++addr" and the data, or the data itself): the first sending may
// have reached whatever listens at the address the adapter came back with.
struct ResentWrite {
  std::string data;     // the message, as the caller wrote it
  int pad = -1;         // the address it was written to (and has now reached)
  int adapterPad = -1;  // the adapter's address after the restart (its power-on address);
                        // -1: the adapter could not say
  bool sent = true;     // false: it could not be sent again (the call failed)
};

struct Result {
  Outcome outcome = Outcome::Ok;
  std::string data;         // bytes read (Read)
  bool end = false;         // Read: the message ended (EOI, terminator); a fact, never guessed
  std::size_t count = 0;    // bytes moved (Write, Read)
  std::uint8_t status = 0;  // SerialPoll: the status byte
  int osError = 0;          // errno of a link failure, for ibcnt
  std::string detail;       // human text for the trace and messages
  // An earlier write this call had to send again before its own work (the call may still
  // have failed at that work); at most one per call.
  std::optional<ResentWrite> resent;
};

class Bus {
 public:
  virtual ~Bus() = default;
  virtual Result InterfaceClear(const Deadline& by) = 0;
  virtual Result Write(int pad, std::string_view data, const Deadline& by) = 0;
  // Up to maxBytes of one message; the rest stays for the next Read.
  virtual Result Read(int pad, std::size_t maxBytes, const Deadline& by) = 0;
  virtual Result SerialPoll(int pad, const Deadline& by) = 0;
  // Ok once the SRQ line is asserted, Timeout once the deadline has passed. A backend
  // that asks for the line sees an ask under way at the deadline through, within the
  // small bound of bus/poll_pace.hpp (the one exception to the rule above), and then
  // reports Timeout: the request stays for the next wait or poll.
  virtual Result WaitSrq(const Deadline& by) = 0;
  virtual Result DeviceClear(int /*pad*/, const Deadline& /*by*/) { return Unsupported(); }
  virtual Result GoToLocal(int /*pad*/, const Deadline& /*by*/) { return Unsupported(); }
  // What went over the wire for the last operation, for the bus trace ("" if nothing new).
  virtual std::string TakeWireLog() { return {}; }

 protected:
  static Result Unsupported() { return Ended(Outcome::Unsupported); }
  static Result Ended(Outcome outcome) {
    Result r;
    r.outcome = outcome;
    return r;
  }
  // The outcome of a wait that did not get what it waited for: Timeout or Interrupted.
  static Result Ended(WaitEnd end) {
    return Ended(end == WaitEnd::Interrupted ? Outcome::Interrupted : Outcome::Timeout);
  }
};

// How a board of the configuration reaches the bus.
struct BoardConfig {
  std::string name;       // "GPIB0"
  std::string interface;  // the whole `interface` value
  int pad = 0;
  std::string file;  // where it was defined ("" for the built-in configuration)
  int line = 0;
  int interfaceLine = 0;  // the line of its `interface` key
  // What the board's transport read from its own configuration sections (may be null).
  std::shared_ptr<const TransportSettings> settings;
};

// One transport: chosen by the exact scheme of the board's `interface` setting.
struct Descriptor {
  std::string_view scheme;  // "sim", "prologix-tcp", "prologix-serial", "linux-gpib"
  std::string_view name;    // for messages
  // Opens the bus by the deadline (whose clock the bus keeps for its own closing); on
  // failure returns null and sets error ("interrupted" after Ctrl-C).
  std::function<std::unique_ptr<Bus>(std::string_view address, const BoardConfig& board,
                                     const Deadline& by, std::string& error)>
      open = nullptr;
  // Empty when usable; otherwise why not (e.g. the dlerror text).
  std::function<std::string()> unavailable = nullptr;
  // Checks an address when the configuration is read: empty when it can be opened as
  // written, else what is wrong with it (none: every address is taken as it is).
  std::function<std::string(std::string_view address)> checkAddress = nullptr;
  // The configuration sections this transport owns, by upper-case name (none when null).
  std::function<bool(std::string_view upperName)> ownsSection = nullptr;
  // Reads them (possibly none) into the settings its boards get; throws ConfigError.
  std::function<std::shared_ptr<const TransportSettings>(
      const std::vector<const ConfigSection*>& sections, const std::string& file)>
      readSections = nullptr;
};

// All transports, in a fixed order: those added by RegisterTransport first (in the
// order of their registration), then the adapters and boards of this library.
const std::vector<Descriptor>& Registry();
// Adds a transport of a library above this one (the simulated bench), or replaces the
// one with the same scheme.
void RegisterTransport(const Descriptor& descriptor);
// The transport of a scheme, or null.
const Descriptor* FindTransport(std::string_view scheme);

}  // namespace bus
