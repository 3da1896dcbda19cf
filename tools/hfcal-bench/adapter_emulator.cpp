// The adapter emulator: line framing with ESC escapes, the "++" commands, and the
// adapter-level faults.
#include "adapter_emulator.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <thread>
#include <utility>

#include "base/text.hpp"
#include "bus/bus_facts.hpp"
#include "serial_line.hpp"

namespace hfcal_bench {
namespace {

using Clock = std::chrono::steady_clock;
using bus::Outcome;

constexpr char kEsc = 27;
// What an instrument holds of a message that has not ended yet.
constexpr std::size_t kMaxUnended = 64 * 1024;
// A read waits on the bus in slices this long, and a quiet wait looks at the host's line
// as often, so that a command from the host ends either soon.
constexpr double kReadSliceSeconds = 0.005;
constexpr int kQuietSliceMs = 5;

bool ParseInt(std::string_view s, int& v) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
  if (s.empty()) return false;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

void SleepUntil(Clock::time_point t) {
  if (t > Clock::now()) std::this_thread::sleep_until(t);
}

}  // namespace

std::string Printable(std::string_view bytes) {
  return base::LogText(bytes);
}

bool ParseFault(std::string_view text, AdapterFault& fault, std::string& error) {
  fault = AdapterFault{};
  const auto at = text.find('@');
  std::string_view kind = text.substr(0, at);
  if (at != std::string_view::npos) fault.match = text.substr(at + 1);
  for (const auto& [name, k] : {std::pair{std::string_view("slow"), FaultKind::Slow},
                                std::pair{std::string_view("lag"), FaultKind::Lag}}) {
    if (!kind.starts_with(name) || kind.substr(name.size(), 1) != ":") continue;
    if (!ParseInt(kind.substr(name.size() + 1), fault.ms) || fault.ms < 0) {
      error = std::string(name) + " fault needs a delay in ms: " + std::string(name) + ":MS@TEXT";
      return false;
    }
    fault.kind = k;
    return true;
  }
  static constexpr std::pair<std::string_view, FaultKind> kKinds[] = {
      {"drop", FaultKind::Drop},         {"reset", FaultKind::Reset},
      {"restart", FaultKind::Restart},   {"half", FaultKind::Half},
      {"garbage", FaultKind::Garbage},   {"silence", FaultKind::Silence},
      {"rpcerror", FaultKind::RpcError}, {"stall", FaultKind::Stall},
  };
  for (const auto& [name, k] : kKinds) {
    if (kind == name) {
      fault.kind = k;
      return true;
    }
  }
  error = "unknown fault \"" + std::string(kind) +
          "\" (drop, reset, restart, half, garbage, silence, slow:MS, lag:MS, rpcerror, stall)";
  return false;
}

AdapterEmulator::AdapterEmulator(bus::Bus& bus, std::mutex& busMutex, EmulatorOptions options)
    : bus_(bus), busMutex_(busMutex), options_(std::move(options)) {}

void AdapterEmulator::AddFault(AdapterFault fault) {
  std::lock_guard lock(faultMutex_);
  faults_.push_back(std::move(fault));
}

void AdapterEmulator::Log(std::string_view text) {
  if (options_.log) options_.log(text);
}

void AdapterEmulator::Reply(int fd, std::string_view bytes) {
  if (hung_) return;
  if (armed_.garbage) {
    armed_.garbage = false;
    Log("fault garbage");
    bytes = "\xfe\x13?#\x7f\x01~";
  }
  if (line_) {
    line_->Send(bytes);
  } else {
    WriteAll(fd, bytes);
  }
}

void AdapterEmulator::Restart() {
  settings_ = Settings{};
  settings_.addr = options_.powerOnAddr;
}

AdapterEmulator::End AdapterEmulator::Serve(int fd, const std::atomic<bool>& stop) {
  Restart();
  restartPending_ = false;
  std::unique_ptr<SerialLine> paced;
  if (options_.baud > 0) {
    paced = std::make_unique<SerialLine>(fd, options_.baud, options_.latencyMs);
  }
  line_ = paced.get();
  struct Unpace {
    SerialLine*& line;
    ~Unpace() { line = nullptr; }
  } unpace{line_};
  armed_ = Armed{};
  hung_ = false;
  unended_.clear();
  parser_ = Parser{};
  pending_.clear();
  inputEnd_.reset();
  if (options_.bootMs > 0) {
    const auto ready = Clock::now() + std::chrono::milliseconds(options_.bootMs);
    char buf[512];
    while (Clock::now() < ready && !stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && ::read(fd, buf, sizeof buf) == 0) return End::PeerClosed;
    }
    if (!options_.banner.empty()) Reply(fd, options_.banner + "\r\n");
  }
  for (;;) {
    while (!pending_.empty()) {
      if (stop) return End::Stopped;
      const Pending next = std::move(pending_.front());
      pending_.pop_front();
      // On a paced line a line is acted on once its last byte is there.
      if (line_) SleepUntil(next.arrived);
      arrived_ = next.arrived;
      End end{};
      if (!Line(fd, next.text, next.command, end)) return end;
    }
    if (stop) return End::Stopped;
    if (inputEnd_) return *inputEnd_;
    TakeInput(fd, 100);
  }
}

void AdapterEmulator::TakeInput(int fd, int waitMs) {
  if (inputEnd_) return;
  pollfd p{fd, POLLIN, 0};
  const int n = ::poll(&p, 1, waitMs);
  if (n < 0 && errno != EINTR) inputEnd_ = End::Error;
  if (n <= 0) return;
  char buf[4096];
  const ssize_t got = ::read(fd, buf, sizeof buf);
  const auto readAt = Clock::now();
  if (got == 0) {
    inputEnd_ = End::PeerClosed;
    return;
  }
  if (got < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    // A pty master whose slave side is closed reads EIO: the client went away.
    inputEnd_ = errno == EIO ? End::PeerClosed : End::Error;
    return;
  }
  Parser& q = parser_;
  Clock::time_point arrived = readAt;
  for (ssize_t i = 0; i < got; ++i) {
    const char c = buf[i];
    // On a paced line each byte comes a byte time after the one before it.
    if (line_) arrived = line_->Received(readAt);
    if (q.escaped) {
      q.escaped = false;
      q.text += c;
      q.prefixOpen = false;
      continue;
    }
    if (c == kEsc) {
      q.escaped = true;
      continue;
    }
    if (c == '\r' || c == '\n') {
      if (!q.text.empty()) {
        const bool command = q.plainPrefix >= 2 && q.text.starts_with("++");
        pending_.push_back({std::move(q.text), command, arrived});
      }
      q = Parser{};
      continue;
    }
    q.text += c;
    if (q.prefixOpen) ++q.plainPrefix;
  }
}

bool AdapterEmulator::CommandArrived(int fd) {
  TakeInput(fd, 0);
  if (inputEnd_) return true;
  for (const Pending& p : pending_) {
    // On a paced line a command counts once it has crossed the line.
    if (p.command && (!line_ || p.arrived <= Clock::now())) return true;
  }
  return false;
}

bool AdapterEmulator::QuietUntil(int fd, Clock::time_point until) {
  for (;;) {
    if (CommandArrived(fd)) return false;
    const auto now = Clock::now();
    if (now >= until) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 1, kQuietSliceMs)));
  }
}

bool AdapterEmulator::Line(int fd, std::string_view line, bool command, End& end) {
  if (armed_.lag.count() > 0) std::this_thread::sleep_until(arrived_ + armed_.lag);
  if (restartPending_.exchange(false)) {
    Log("restart");
    Restart();
  }
  Log(std::string(command ? "cmd " : "data ") + Printable(line));
  {
    std::lock_guard lock(faultMutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (line.find(it->match) == std::string_view::npos) continue;
      const AdapterFault f = *it;
      faults_.erase(it);
      switch (f.kind) {
        case FaultKind::Drop:
          Log("fault drop");
          end = End::Dropped;
          return false;
        case FaultKind::Reset:
          Log("fault reset");
          end = End::Reset;
          return false;
        case FaultKind::Restart:
          // Between the lines: this one is carried out at the power-on settings.
          Log("fault restart");
          Restart();
          break;
        case FaultKind::Half:
          armed_.half = true;
          break;
        case FaultKind::Garbage:
          armed_.garbage = true;
          break;
        case FaultKind::Silence:
          Log("fault silence");
          hung_ = true;
          break;
        case FaultKind::Slow:
          armed_.slowUntil = Clock::now() + std::chrono::milliseconds(f.ms);
          break;
        case FaultKind::Lag:
          armed_.lag = std::chrono::milliseconds(f.ms);
          break;
        case FaultKind::RpcError:
        case FaultKind::Stall:
          Log("fault " + std::string(f.kind == FaultKind::Stall ? "stall" : "rpcerror") +
              ": not an adapter fault, ignored");
          break;
      }
      break;
    }
  }
  if (hung_) return true;
  if (command) {
    Command(fd, line.substr(2));
  } else {
    Data(fd, line);
  }
  return true;
}

void AdapterEmulator::Data(int fd, std::string_view data) {
  static constexpr std::string_view kTerminators[] = {"\r\n", "\r", "\n", ""};
  const std::string where =
      std::to_string(settings_.addr) +
      (settings_.sad >= 0 ? "/" + std::to_string(settings_.sad) : std::string());
  if (!settings_.eoi && settings_.eos == 3) {
    // Neither EOI nor a terminator: the instrument waits for the rest of the message.
    std::string& held = unended_[settings_.addr];
    held.append(data.substr(0, kMaxUnended - std::min(held.size(), kMaxUnended)));
    Log("wrote " + where + " " + Printable(data) + " (no end)");
  } else {
    std::string message = std::exchange(unended_[settings_.addr], {});
    message += data;
    message += kTerminators[std::clamp(settings_.eos, 0, 3)];
    std::lock_guard lock(busMutex_);
    // Without extended addressing the instrument listens at its primary address alone.
    const auto r = bus_.Write(settings_.addr, message, Within(settings_.readTmoMs / 1000.0));
    // Where the data went: what a test of the adapter's address checks.
    Log("wrote " + where + " " + Printable(data));
    // An adapter cannot tell whether anyone listened; nothing goes back to the host.
    if (r.outcome != Outcome::Ok) Log("bus write " + std::to_string(static_cast<int>(r.outcome)));
  }
  if (settings_.autoMode) ReadToHost(fd, ReadUntil::Eoi);
}

void AdapterEmulator::ReadToHost(int fd, ReadUntil until, int untilChar) {
  // The read timeout is the longest pause allowed between two characters; a command
  // line from the host ends the read at once (what came is passed on).
  const auto tmo = std::chrono::milliseconds(settings_.readTmoMs);
  const auto now = Clock::now();
  if (armed_.slowUntil > now) {
    // The instrument answers late: past the per-character timeout nothing comes.
    const auto late = armed_.slowUntil - now;
    if (late > tmo) {
      QuietUntil(fd, now + tmo);
      return;
    }
    if (!QuietUntil(fd, armed_.slowUntil)) return;
  }
  std::string data;
  bool end = false, atChar = false, stopped = false;
  auto deadline = Clock::now() + tmo;
  for (;;) {
    if (until == ReadUntil::Eoi && end) break;
    if (until == ReadUntil::Char && atChar) break;
    if (CommandArrived(fd)) {
      stopped = true;
      break;
    }
    const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0) break;
    bus::Result r;
    {
      std::lock_guard lock(busMutex_);
      // Up to a character the bytes come one at a time: those behind it stay with the
      // instrument for the next read.
      r = bus_.Read(settings_.addr, until == ReadUntil::Char ? 1 : 65536,
                    Within(std::min(left, kReadSliceSeconds)));
    }
    if (r.outcome == Outcome::Timeout) continue;
    if (r.outcome != Outcome::Ok || (r.data.empty() && !r.end)) {
      // Nothing more will come: silence until the timeout has run.
      stopped = !QuietUntil(fd, deadline);
      break;
    }
    if (!r.data.empty()) deadline = Clock::now() + tmo;
    data += r.data;
    // The end mark goes with EOI whatever ends the read; only "++read eoi" ends there.
    if (r.end && settings_.eotEnable) data += static_cast<char>(settings_.eotChar);
    end = end || r.end;
    if (until == ReadUntil::Char) {
      // Only the character ends this read; EOI without it leaves the adapter waiting.
      atChar = !r.data.empty() && static_cast<unsigned char>(r.data.back()) == untilChar;
    }
  }
  if (armed_.half && !data.empty()) {
    armed_.half = false;
    Log("fault half");
    Reply(fd, std::string_view(data).substr(0, (data.size() + 1) / 2));
    QuietUntil(fd, Clock::now() + tmo);
    return;
  }
  if (stopped) Log("read stopped by a command");
  if (!data.empty()) Reply(fd, data);
}

void AdapterEmulator::Command(int fd, std::string_view cmd) {
  const auto space = cmd.find(' ');
  const std::string_view name = cmd.substr(0, space);
  std::vector<std::string_view> args;
  for (std::string_view rest = space == std::string_view::npos ? std::string_view{}
                                                               : cmd.substr(space + 1);
       !rest.empty();) {
    const auto next = rest.find(' ');
    if (next != 0) args.push_back(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
  }
  int v = 0;
  const bool hasArg = args.size() == 1 && ParseInt(args[0], v);
  // A setting: its value when asked without an argument, a new one in its range, and
  // nothing done for anything else.
  auto setting = [&](int& field, int lo, int hi) {
    if (args.empty()) {
      Reply(fd, std::to_string(field) + "\r\n");
    } else if (hasArg && v >= lo && v <= hi) {
      field = v;
    }
  };
  // "PAD" or "PAD SAD" of ++addr and ++spoll; false for anything else.
  auto address = [&](int& pad, int& sad) {
    if (args.empty() || args.size() > 2 || !ParseInt(args[0], pad) || !bus::ValidPad(pad)) {
      return false;
    }
    sad = -1;
    return args.size() == 1 || (ParseInt(args[1], sad) && sad >= 96 && sad <= 126);
  };
  // The settings and their ranges. ++mode is stored and answered, but the adapter stays
  // a controller (there is no device mode here).
  const struct {
    std::string_view name;
    int Settings::*field;
    int lo, hi;
  } settings[] = {
      {"read_tmo_ms", &Settings::readTmoMs, 1, options_.maxReadTimeoutMs},
      {"auto", &Settings::autoMode, 0, 1},
      {"eoi", &Settings::eoi, 0, 1},
      {"eos", &Settings::eos, 0, 3},
      {"eot_enable", &Settings::eotEnable, 0, 1},
      {"eot_char", &Settings::eotChar, 0, 255},
      {"mode", &Settings::mode, 0, 1},
      {"savecfg", &Settings::saveCfg, 0, 1},
      {"lon", &Settings::listenOnly, 0, 1},
      {"status", &Settings::status, 0, 255},
  };
  for (const auto& s : settings) {
    if (name == s.name) return setting(settings_.*s.field, s.lo, s.hi);
  }
  if (name == "ver") {
    Reply(fd, options_.version + "\r\n");
  } else if (name == "addr") {
    int pad = 0, sad = -1;
    if (args.empty()) {
      Reply(fd, std::to_string(settings_.addr) +
                    (settings_.sad >= 0 ? " " + std::to_string(settings_.sad) : std::string()) +
                    "\r\n");
    } else if (address(pad, sad)) {
      settings_.addr = pad;
      settings_.sad = sad;
    }
  } else if (name == "read") {
    // "++read": until the timeout; "++read eoi": until EOI; "++read CHAR": until CHAR.
    if (hasArg && v >= 0 && v <= 255) {
      ReadToHost(fd, ReadUntil::Char, v);
    } else if (args.size() == 1 && args[0] == "eoi") {
      ReadToHost(fd, ReadUntil::Eoi);
    } else {
      ReadToHost(fd, ReadUntil::Timeout);  // no end condition it knows
    }
  } else if (name == "spoll") {
    int pad = settings_.addr, sad = -1;
    if (!args.empty() && !address(pad, sad)) return;
    const auto started = Clock::now();
    bus::Result r;
    {
      std::lock_guard lock(busMutex_);
      r = bus_.SerialPoll(pad, Within(settings_.readTmoMs / 1000.0));
    }
    if (r.outcome == Outcome::Ok) {
      Reply(fd, std::to_string(r.status) + "\r\n");
    } else {
      SleepUntil(started + std::chrono::milliseconds(settings_.readTmoMs));
    }
  } else if (name == "fndl" && options_.listenerSearch) {
    const int pad = hasArg ? v : settings_.addr;
    bus::Result r;
    {
      std::lock_guard lock(busMutex_);
      r = bus_.SerialPoll(pad, Within(0.01));
    }
    Reply(fd, r.outcome == Outcome::Ok ? std::to_string(pad) + "\r\n" : std::string("\r\n"));
    settings_.readTmoMs = 1200;  // the firmware leaves its own timeout behind
  } else if (name == "unl" && options_.listenerSearch) {
    // Nothing to undo on the bench: a search leaves no listener behind here.
  } else if (name == "srq") {
    // A real adapter answers with the state of the line at once.
    bus::Result r;
    {
      std::lock_guard lock(busMutex_);
      r = bus_.WaitSrq(Within(1e-6));
    }
    Reply(fd, r.outcome == Outcome::Ok ? "1\r\n" : "0\r\n");
  } else if (name == "ifc") {
    std::lock_guard lock(busMutex_);
    bus_.InterfaceClear(Within(1.0));
  } else if (name == "clr") {
    unended_.erase(settings_.addr);
    std::lock_guard lock(busMutex_);
    bus_.DeviceClear(settings_.addr, Within(1.0));
  } else if (name == "loc") {
    std::lock_guard lock(busMutex_);
    bus_.GoToLocal(settings_.addr, Within(1.0));
  } else if (name == "llo" || name == "trg") {
    // Local lockout and the trigger change nothing on the bench.
  } else if (name == "rst") {
    settings_ = Settings{};
    settings_.addr = options_.powerOnAddr;
  } else if (name == "help") {
    Reply(fd,
          "++addr [PAD [SAD]]\r\n++auto [0|1]\r\n++clr\r\n++eoi [0|1]\r\n++eos [0|1|2|3]\r\n"
          "++eot_enable [0|1]\r\n++eot_char [CHAR]\r\n++help\r\n++ifc\r\n++llo\r\n++loc\r\n"
          "++lon [0|1]\r\n++mode [0|1]\r\n++read [eoi|CHAR]\r\n++read_tmo_ms [MS]\r\n++rst\r\n"
          "++savecfg [0|1]\r\n++spoll [PAD [SAD]]\r\n++srq\r\n++status [BYTE]\r\n++trg\r\n"
          "++ver\r\n");
  } else {
    Reply(fd, "Unrecognized command\r\n");
  }
}

}  // namespace hfcal_bench
