#pragma once
// A Prologix-protocol adapter in software: it takes the adapter's "++" commands and
// escaped data lines from a byte stream and carries them out on a bus::Bus (the
// simulated bench), answering as an adapter in controller mode does: nothing for a
// data line, the read data for "++read" (until the read timeout passes without a
// character; "++read eoi" until EOI, "++read CHAR" up to and including the character),
// with the end mark wherever EOI came, passed on when the read ends; a command line from
// the host ends a read in progress at once. A decimal status byte for "++spoll",
// silence for an address where nobody answers within ++read_tmo_ms, the value of a
// setting asked for without an argument ("++addr" gives "PAD" or "PAD SAD"), and
// "Unrecognized command" for a command it does not have. A setting given a value out of
// its range is left as it was. Data sent with neither EOI ("++eoi 0") nor a terminator
// ("++eos 3") does not end the instrument's message: the next data line continues it.
//
// Faults of the adapter itself (drop, reset, a restart that keeps the line, half reply,
// garbage, silence, slow answer, a slow link) can be armed to fire when a received line
// contains a given text. On a serial line it can run at the line's real speed.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/backend.hpp"

namespace hfcal_bench {

// The deadline `seconds` from now on the steady clock: the servers run on real time.
inline base::Deadline Within(double seconds) {
  return base::Deadline::After(base::SteadyClock(), base::FromSeconds(seconds));
}

// RpcError and Stall are a gateway's (an RPC system error; a call held past its time
// until device_abort ends it); an adapter has nothing like them.
// Restart: the adapter restarts just before it carries out the line (back at its power-on
// settings, the line itself then carried out at those), while the line stays up.
enum class FaultKind { Drop, Reset, Restart, Half, Garbage, Silence, Slow, Lag, RpcError, Stall };

struct AdapterFault {
  FaultKind kind = FaultKind::Drop;
  std::string match;  // fires on the first received line containing this ("" = first line)
  int ms = 0;         // Slow: how long the answer is late; Lag: how long each line travels
};

// "drop@TEXT", "reset@TEXT", "restart@TEXT", "half@TEXT", "garbage@TEXT", "silence@TEXT",
// "slow:MS@TEXT",
// "lag:MS@TEXT" (every later line is acted on MS after it arrived, as over a slow link),
// "rpcerror@TEXT", "stall@TEXT".
bool ParseFault(std::string_view text, AdapterFault& fault, std::string& error);

// Bytes for a log line: printable ASCII as it is, "\\" for a backslash, "\xHH" for the rest.
std::string Printable(std::string_view bytes);

struct EmulatorOptions {
  std::string version = "Prologix-compatible bench (hfcal-bench) version 1.0";
  bool listenerSearch = false;  // answer "++fndl" as the Arduino firmwares do
  int maxReadTimeoutMs = 3000;
  // The address the adapter comes up with (the original adapters keep the last one set
  // across a restart unless told not to save it).
  int powerOnAddr = 0;
  // An Arduino-based adapter restarts when its port is opened: it ignores input for this
  // long, then prints `banner` (when not empty).
  int bootMs = 0;
  std::string banner;
  // A serial line at its real speed (0: at once): bytes take 10 bit times each way, and
  // what the adapter sends is held up to latencyMs as a USB-serial converter holds it.
  int baud = 0;
  int latencyMs = 0;
  std::function<void(std::string_view)> log;  // one line per received line and event
};

class SerialLine;

class AdapterEmulator {
 public:
  AdapterEmulator(bus::Bus& bus, std::mutex& busMutex, EmulatorOptions options);

  void AddFault(AdapterFault fault);
  // The adapter restarts before the next line it receives (as the restart fault does), on
  // whichever thread asks.
  void RestartBeforeNextLine() { restartPending_ = true; }

  enum class End { PeerClosed, Dropped, Reset, Stopped, Error };
  // Serves one connection (a socket or a pty master) until the peer goes away, a drop
  // or reset fault fires, or stop is set. Settings start from the power-on values.
  End Serve(int fd, const std::atomic<bool>& stop);

 private:
  struct Settings {
    int addr = 0, readTmoMs = 500, autoMode = 0, eoi = 1, eos = 0, eotEnable = 0, eotChar = 0;
    int sad = -1;  // the secondary address (96 to 126), -1: none
    int mode = 1, saveCfg = 1, listenOnly = 0, status = 0;
  };
  struct Armed {
    bool half = false, garbage = false, silence = false;
    std::chrono::steady_clock::time_point slowUntil{};
    std::chrono::milliseconds lag{0};
  };

  // A line received and not acted on yet.
  struct Pending {
    std::string text;
    bool command = false;
    std::chrono::steady_clock::time_point arrived{};  // when its last byte has come
  };
  // The line being received: ESC escapes, and whether it starts with an unescaped "++".
  struct Parser {
    std::string text;
    bool escaped = false;
    int plainPrefix = 0;
    bool prefixOpen = true;
  };
  enum class ReadUntil { Eoi, Char, Timeout };

  // Takes what the host sent within waitMs into pending_ (inputEnd_ once it has gone).
  void TakeInput(int fd, int waitMs);
  // A command line has come (or the host has gone): a read or a wait in progress ends.
  bool CommandArrived(int fd);
  // Passes the time until `until`; false when a command line ended it sooner.
  bool QuietUntil(int fd, std::chrono::steady_clock::time_point until);
  // Returns false when the connection must end (fault); end says how.
  bool Line(int fd, std::string_view line, bool command, End& end);
  void Command(int fd, std::string_view cmd);
  void Data(int fd, std::string_view data);
  // Reads from the addressed instrument until EOI, until untilChar (0 to 255), or until
  // the read timeout passes without a character; a command line from the host ends it.
  void ReadToHost(int fd, ReadUntil until, int untilChar = -1);
  void Reply(int fd, std::string_view bytes);
  void Log(std::string_view text);
  // Back at the power-on settings.
  void Restart();

  bus::Bus& bus_;
  std::mutex& busMutex_;
  EmulatorOptions options_;
  std::mutex faultMutex_;
  std::vector<AdapterFault> faults_;
  Settings settings_;
  Armed armed_;
  bool hung_ = false;
  std::atomic<bool> restartPending_{false};
  SerialLine* line_ = nullptr;  // while a paced line is served
  // Bytes written to an instrument without an end of message, by address (bounded).
  std::map<int, std::string> unended_;
  std::chrono::steady_clock::time_point arrived_{};  // when the lines being handled came
  Parser parser_;
  std::deque<Pending> pending_;
  std::optional<End> inputEnd_;  // the host went away, or its line failed
};

}  // namespace hfcal_bench
