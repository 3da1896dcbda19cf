#pragma once
// The NI-488-style driver calls the program uses, and the status words they leave.
// Our own declarations; the calls dispatch to the backend named by the driver
// configuration (the built-in simulated bench when there is none).
//
// Descriptors: every board and device name of the configuration has a fixed positive
// descriptor (boards first, then devices, in the order of the configuration; built-in:
// GPIB0 = 1, VORDEV1 = 2), usable once ibfind has opened it. The first ibfind of a name
// gives it the configured address and timeout; a later one returns the same descriptor
// with the address and timeout it has now.
//
// Status words after each call:
//   success          CMPL (0x0100); ibrd adds END when the message ended; device calls
//                    add RQS while the device has a service request the driver holds
//   ibpad, ibtmo     iberr = the previous address / timeout code
//   timeout          ERR|TIMO|CMPL, iberr EABO (6), ibcnt = bytes really moved
//   no listener      ERR|CMPL, iberr ENOL (2), ibcnt 0
//   locked           ERR|CMPL, iberr ELCK (21): another client of a shared gateway holds
//                    the device
//   bad argument     ERR|CMPL, iberr EARG (4) (address, code, mask, a board-only call
//                    on a device or the reverse)
//   no capability    ERR|CMPL, iberr ECAP (11) (the backend cannot do it)
//   board missing    ERR, iberr ENEB (7): the board's backend cannot be opened
//   link failure     ERR, iberr EDVR (0), ibcnt = bytes really moved
//   no driver        ERR (0x8000), iberr EDVR (0), ibcnt 6: a descriptor that ibfind
//                    never handed out (negative, 0, unknown, or before any ibfind);
//                    ibfind of a name that is not configured: ibcnt 2 (ENOENT), -1
// ibcnt never exceeds the bytes really read or written, nor the caller's buffer.
//
// Waits (ibwait, and the time limits of every call): a call turns its timeout code into
// one absolute deadline, once, on the one clock the driver was given (the session's: the
// programs give the console's, the steady clock on a terminal and virtual in tests), and
// hands it to its bus, which waits at most until it (the trace shows how long each call
// took). Code 0 is no limit on every transport. A bus woken by Ctrl-C (the session's
// interrupt source) answers Interrupted; the call then writes its trace line and hands
// the end to the session (the programs end there, ProgramEnd with status Interrupted), so
// a wait without a limit can always be ended and uses no CPU. A wait for a service
// request that a library routine marked (WaitSRQ) says so on the screen after 5 s. Opening a
// board's transport (connect, identification) takes at most 3 s.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "bus/backend.hpp"
#include "bus/bus_facts.hpp"

namespace gpib {

// ibsta bits.
inline constexpr std::int16_t ERR = static_cast<std::int16_t>(bus::kErr);
inline constexpr std::int16_t TIMO = bus::kTimo;
inline constexpr std::int16_t END = bus::kEnd;
inline constexpr std::int16_t SRQI = bus::kSrqi;
inline constexpr std::int16_t RQS = bus::kRqsBit;
inline constexpr std::int16_t CMPL = bus::kCmpl;

// iberr codes.
inline constexpr std::int16_t EDVR = bus::kEdvr, ECIC = bus::kEcic, ENOL = bus::kEnol,
                              EADR = bus::kEadr, EARG = bus::kEarg, ESAC = bus::kEsac,
                              EABO = bus::kEabo, ENEB = bus::kEneb, EOIP = bus::kEoip,
                              ECAP = bus::kEcap, EFSO = bus::kEfso, EBUS = bus::kEbus,
                              ESTB = bus::kEstb, ESRQ = bus::kEsrq, ELCK = bus::kElck;

// Timeout codes and their durations: bus/bus_facts.hpp.
using bus::kTimeoutCodes;
using bus::TimeoutSeconds;

// The status words of the last call: 16-bit signed, ERR tested as ibsta < 0.
struct StatusWords {
  std::int16_t ibsta = 0;
  std::int16_t iberr = 0;
  std::int16_t ibcnt = 0;
};
extern StatusWords& drv;  // part of gpib::State (gpib/state.hpp)

// Each call returns ibsta. Descriptors are positive; ibfind gives -1 for a name that
// is not configured.
std::int16_t ibfind(std::string_view name);
std::int16_t ibsic(std::int16_t ud);
std::int16_t ibpad(std::int16_t ud, int pad);
std::int16_t ibtmo(std::int16_t ud, int code);
std::int16_t ibwait(std::int16_t ud, int mask);
std::int16_t ibrsp(std::int16_t ud, std::uint8_t& status);
// Reads up to buffer.size() bytes into the start of buffer; ibcnt = bytes read.
std::int16_t ibrd(std::int16_t ud, std::string& buffer);
std::int16_t ibwrt(std::int16_t ud, std::string_view data);

// ---- Driver set-up (not driver calls) ----

struct Config;  // gpib/config.hpp

// The driver's state belongs to the bus session in force (gpib/session.hpp); without one
// these and the calls throw std::logic_error.
//
// Starts over: forgets every opened descriptor and bus, zeroes the status words and the
// trace, and reopens the trace file named by HFCAL_TRACE. Without an argument: the
// built-in configuration (a fresh default simulated bench).
// `clock`: what every call's deadline is made on (null: the session's); a test whose
// peer runs on real time gives the steady clock.
void ResetDriver();
void ResetDriver(const Config& config, base::Clock* clock = nullptr);
// The clock the calls wait on (given to ResetDriver, or the session's).
base::Clock& DriverClock();
// Every instrument that took (some of) a device message is put back into local operation
// where the bus can do it, address by address (traced as "ibloc" on the descriptor that
// wrote to it last), and the descriptors are closed (later calls find no driver). The buses stay
// open until the session closes (Session::Close does this first) or the next ResetDriver.
void CloseDriver();

// While one lives, writes are presence probes (the bus scan's blank to each address):
// they find listeners, but are no device message, and an instrument that only saw them
// is not given back to local by CloseDriver. Reads never count either way.
class PresenceProbe {
 public:
  PresenceProbe();
  ~PresenceProbe();
  PresenceProbe(const PresenceProbe&) = delete;
  PresenceProbe& operator=(const PresenceProbe&) = delete;
};

// Puts `bus` behind a board (added when the configuration lacks it), replacing any bus
// it had; returns it. For tests and tools.
bus::Bus* UseBus(std::unique_ptr<bus::Bus> bus, std::string_view board = "GPIB0");
// The board's bus, opened on first use; null when it cannot be opened (see BoardError).
bus::Bus* BoardBus(std::string_view board = "GPIB0");
// Why the board's bus could not be opened ("" when it could, or was never tried).
std::string BoardError(std::string_view board = "GPIB0");
// Where the board's interface is configured, "FILE:LINE" ("" when no file names it).
std::string BoardPlace(std::string_view board = "GPIB0");

// The current address and timeout code behind a descriptor, -1 when there is none.
int DescriptorPad(std::int16_t ud);
int DescriptorTimeout(std::int16_t ud);

// A write that a bus had to send again because its adapter restarted around it (the
// first sending may have reached the instrument at the adapter's power-on address; see
// bus::ResentWrite). The driver hands each to `handler` at the end of the call that
// noticed it (whichever call that was: often the one after the write), after its trace
// line, which says so too. One handler per session; none: only the trace tells.
using ResentHandler = std::function<void(const bus::ResentWrite&)>;
void OnResentWrite(ResentHandler handler);

// Thrown on a virtual clock by a wait without a time limit that can never end, so a
// faulty test fails instead of hanging. Never thrown on the steady clock.
using EndlessWait = base::EndlessWait;

}  // namespace gpib
