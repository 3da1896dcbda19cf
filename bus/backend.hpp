#pragma once
// A bus backend: one open connection to one GPIB board (or adapter), addressed by
// primary address. The driver above turns these answers into ibsta/iberr/ibcnt and owns
// the timeout codes; a backend only reports what happened on the bus.
//
// Time limits: a backend that waits on descriptors (a socket, a serial port) says so
// with WaitsWholeDeadline; the driver then hands each operation the whole time left of
// its call, and the backend waits it out on the steady clock, watching the interrupt
// source (base/interrupt.hpp) beside its descriptor. It returns Timeout only
// once that time has passed, and sends a request again within one call only where the
// adapter's own limit forces it. Any other backend (the in-process bench, a library that
// blocks) is called with slices of at most a second on the console clock, and may return
// Timeout early, never late; the driver loops up to the call's limit.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bus/config_section.hpp"

namespace bus {

enum class Outcome {
  Ok,
  Timeout,      // nothing (more) within the time limit
  NoListener,   // nobody listened at the address (where the backend can tell)
  Error,        // the link itself failed (dropped connection, unplugged adapter, ...)
  Unsupported,  // this backend cannot do the operation
};

struct Result {
  Outcome outcome = Outcome::Ok;
  std::string data;         // bytes read (Read)
  bool end = false;         // Read: the message ended (EOI, terminator); a fact, never guessed
  std::size_t count = 0;    // bytes moved (Write, Read)
  std::uint8_t status = 0;  // SerialPoll: the status byte
  int osError = 0;          // errno of a link failure, for ibcnt
  std::string detail;       // human text for the trace and messages
};

class Bus {
 public:
  virtual ~Bus() = default;
  virtual Result InterfaceClear() = 0;
  virtual Result Write(int pad, std::string_view data, double timeoutSeconds) = 0;
  // Up to maxBytes of one message; the rest stays for the next Read.
  virtual Result Read(int pad, std::size_t maxBytes, double timeoutSeconds) = 0;
  virtual Result SerialPoll(int pad, double timeoutSeconds) = 0;
  // Ok once the SRQ line is asserted, Timeout when timeoutSeconds (<= 0: no limit) pass.
  virtual Result WaitSrq(double timeoutSeconds) = 0;
  virtual Result DeviceClear(int /*pad*/) { return Unsupported(); }
  virtual Result GoToLocal(int /*pad*/) { return Unsupported(); }
  // What went over the wire for the last operation, for the bus trace ("" if nothing new).
  virtual std::string TakeWireLog() { return {}; }
  // True when the backend waits out whole time limits itself (see above).
  virtual bool WaitsWholeDeadline() const { return false; }

 protected:
  static Result Unsupported() {
    Result r;
    r.outcome = Outcome::Unsupported;
    return r;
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
  // Opens the bus; on failure returns null and sets error.
  std::function<std::unique_ptr<Bus>(std::string_view address, const BoardConfig& board,
                                     std::string& error)>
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
