// The linux-gpib bus: dlopen'ed calls, one device descriptor per address, and the
// library's status words turned into bus outcomes.
#include "bus/linux_gpib.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "bus/bus_facts.hpp"
#include "bus/permission.hpp"
#include "bus/wait.hpp"

namespace bus {
namespace {

// linux-gpib's ibsta bits and iberr codes are the NI-488 ones.
using bus::kEabo;
using bus::kEdvr;
using bus::kEnd;
using bus::kEneb;
using bus::kEnol;
using bus::kErr;
using bus::kSrqi;
using bus::kTimo;

struct Loaded {
  std::mutex mutex;
  LinuxGpibApi api{};
  bool ok = false;
};

Loaded& Library() {
  static Loaded loaded;
  return loaded;
}

template <class F>
bool Bind(void* handle, const char* name, F& fn, std::string& error) {
  void* p = ::dlsym(handle, name);
  if (!p) {
    const char* e = ::dlerror();
    error = e ? e : std::string("missing symbol ") + name;
    return false;
  }
  fn = reinterpret_cast<F>(p);
  return true;
}

std::string Hex(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04x", v & 0xffff);
  return buf;
}

class LinuxGpibBus final : public Bus {
 public:
  LinuxGpibBus(const LinuxGpibApi& api, int board) : api_(api), board_(board) {}

  ~LinuxGpibBus() override {
    // Going back to local is the driver's (GoToLocal), before the bus closes.
    for (const auto& [pad, dev] : devices_) api_.ibonl(dev.ud, 0);
  }

  // By the caller's deadline: nothing is asked of the library once it has passed (or
  // Ctrl-C came), and the board's own limit is what is left of it (ibonl has just set it
  // back to the configured one).
  bool Open(const Deadline& by, std::string& error) {
    int code = 0;
    if (const auto over = Left(by, code)) {
      error = "linux-gpib: board " + std::to_string(board_) +
              " not opened: " + (*over == WaitEnd::Interrupted ? "interrupted" : "timed out");
      return false;
    }
    // The library prints its own error messages on standard error; while the terminal
    // is the screen, the program has standard error off it (console::StderrCapture).
    api_.ibonl(board_, 1);
    if (api_.ThreadIbsta() & kErr) {
      error = "linux-gpib: board " + std::to_string(board_) + " is not available (" +
              ErrorText(api_.ThreadIberr(), api_.ThreadIbcnt()) + ")" +
              PermissionHint("/dev/gpib" + std::to_string(board_));
      return false;
    }
    SetTimeout(board_, boardCode_, code);
    return true;
  }

  // The board's limit is what is left of the deadline, as for every other call.
  Result InterfaceClear(const Deadline& by) override {
    int code = 0;
    if (const auto over = Left(by, code)) return Ended(*over);
    SetTimeout(board_, boardCode_, code);
    api_.ibsic(board_);
    return Finish("ibsic", -1, {});
  }

  // Each library call blocks inside the library, where the interrupt descriptor cannot
  // reach it: it gets the largest timeout code that fits in what is left of the deadline,
  // at most a second, and the call is made again while time is left. A signal (Ctrl-C)
  // normally ends the library's wait at once (the handlers do not restart calls); the
  // second is the bound when it does not.
  Result Write(int pad, std::string_view data, const Deadline& by) override {
    std::size_t sent = 0;
    for (;;) {
      int code = 0;
      if (const auto over = Left(by, code)) return Moved(Ended(*over), sent);
      const int ud = Device(pad, code);
      if (ud < 0) return NoDevice(pad);
      const std::string_view rest = data.substr(sent);
      api_.ibwrt(ud, rest.data(), static_cast<long>(rest.size()));
      const int sta = api_.ThreadIbsta();
      const int cnt = api_.ThreadIbcnt();
      // After EDVR ibcnt holds errno, not a byte count.
      const bool osFailure = (sta & kErr) && api_.ThreadIberr() == kEdvr;
      Result r = Finish("ibwrt", pad, rest);
      sent += osFailure ? 0 : std::min(static_cast<std::size_t>(std::max(cnt, 0)), rest.size());
      if (r.outcome == Outcome::Timeout && sent < data.size()) continue;
      if (r.outcome == Outcome::Ok) sent = data.size();
      return Moved(std::move(r), sent);
    }
  }

  Result Read(int pad, std::size_t maxBytes, const Deadline& by) override {
    for (;;) {
      int code = 0;
      if (const auto over = Left(by, code)) return Ended(*over);
      const int ud = Device(pad, code);
      if (ud < 0) return NoDevice(pad);
      std::string buffer(maxBytes, '\0');
      api_.ibrd(ud, buffer.data(), static_cast<long>(buffer.size()));
      const int sta = api_.ThreadIbsta();
      const int cnt = api_.ThreadIbcnt();
      const std::size_t n = (sta & kErr) && api_.ThreadIberr() == kEdvr
                                ? 0
                                : std::min(static_cast<std::size_t>(std::max(cnt, 0)), maxBytes);
      buffer.resize(n);
      Result r = Finish("ibrd", pad, buffer);
      // The library's own limit ran out: what came is handed up, or it is asked again.
      if (r.outcome == Outcome::Timeout && !by.Passed()) {
        if (n == 0) continue;
        r = Result{};
      }
      r.data = std::move(buffer);
      r.count = n;
      r.end = (sta & kEnd) != 0;
      return r;
    }
  }

  Result SerialPoll(int pad, const Deadline& by) override {
    for (;;) {
      int code = 0;
      if (const auto over = Left(by, code)) return Ended(*over);
      const int ud = Device(pad, code);
      if (ud < 0) return NoDevice(pad);
      char status = 0;
      api_.ibrsp(ud, &status);
      Result r = Finish("ibrsp", pad, {});
      if (r.outcome == Outcome::Timeout && !by.Passed()) continue;
      r.status = static_cast<std::uint8_t>(status);
      return r;
    }
  }

  Result WaitSrq(const Deadline& by) override {
    for (;;) {
      int code = 0;
      if (const auto over = Left(by, code)) return Ended(*over);
      SetTimeout(board_, boardCode_, code);
      api_.ibwait(board_, kSrqi | kTimo);
      const int sta = api_.ThreadIbsta();
      if ((sta & kSrqi) || (sta & kErr)) return Finish("ibwait", -1, {});
    }
  }

  Result DeviceClear(int pad, const Deadline& by) override {
    int code = 0;
    if (const auto over = Left(by, code)) return Ended(*over);
    const int ud = Device(pad, code);
    if (ud < 0) return NoDevice(pad);
    api_.ibclr(ud);
    return Finish("ibclr", pad, {});
  }

  Result GoToLocal(int pad, const Deadline& by) override {
    int code = 0;
    if (const auto over = Left(by, code)) return Ended(*over);
    const int ud = Device(pad, code);
    if (ud < 0) return NoDevice(pad);
    api_.ibloc(ud);
    return Finish("ibloc", pad, {});
  }

  std::string TakeWireLog() override { return std::exchange(log_, {}); }

 private:
  struct Dev {
    int ud = -1;
    int code = -1;  // its timeout code as last set
  };

  static std::string ErrorText(int iberr, int ibcnt) {
    std::string text = "iberr " + std::to_string(iberr);
    if (iberr == kEdvr && ibcnt != 0) text += ": " + std::string(std::strerror(ibcnt));
    if (iberr == kEneb) text += ": no such board";
    return text;
  }

  // `current`: the code the descriptor has now, kept with it.
  void SetTimeout(int ud, int& current, int code) {
    if (current == code) return;
    api_.ibtmo(ud, code);
    current = code;
  }

  // Ctrl-C or the deadline passed; else the code for the next library call in `code`.
  static std::optional<WaitEnd> Left(const Deadline& by, int& code) {
    if (const auto over = by.Over()) return over;
    constexpr double kMostLibraryWait = 1.0;
    const double left =
        by.Unlimited() ? kMostLibraryWait : std::min(base::ToSeconds(by.Left()), kMostLibraryWait);
    code = bus::TimeoutCodeWithin(left);
    if (code <= 0) return WaitEnd::TimedOut;  // less than the shortest code is left
    return std::nullopt;
  }

  static Result Moved(Result r, std::size_t count) {
    r.count = count;
    return r;
  }

  // The device descriptor for pad with the timeout code set; -1 when ibdev fails.
  int Device(int pad, int code) {
    if (!bus::ValidPad(pad)) return -1;
    auto it = devices_.find(pad);
    if (it == devices_.end()) {
      // Opened with the limit of the call that needs it.
      const int ud = api_.ibdev(board_, pad, 0, code, 1, 0);
      if (ud < 0) return -1;
      it = devices_.emplace(pad, Dev{ud, code}).first;
    }
    Dev& dev = it->second;
    SetTimeout(dev.ud, dev.code, code);
    return dev.ud;
  }

  Result NoDevice(int pad) {
    Result r;
    r.outcome = Outcome::Error;
    r.osError = ENODEV;
    r.detail = "linux-gpib: no device descriptor for address " + std::to_string(pad) + " (" +
               ErrorText(api_.ThreadIberr(), api_.ThreadIbcnt()) + ")";
    return r;
  }

  // The outcome of the call just made, from the library's status words.
  Result Finish(const char* call, int pad, std::string_view data) {
    const int sta = api_.ThreadIbsta();
    const int err = api_.ThreadIberr();
    const int cnt = api_.ThreadIbcnt();
    if (!log_.empty()) log_ += ' ';
    log_ += call;
    if (pad >= 0) log_ += "(pad " + std::to_string(pad) + ")";
    if (!data.empty()) log_ += " " + std::to_string(data.size()) + " bytes";
    log_ += " sta " + Hex(sta) + " err " + std::to_string(err) + " cnt " + std::to_string(cnt);
    Result r;
    if (!(sta & kErr)) return r;
    if (base::Interrupted()) {
      // A signal ended the library's wait (its system call returned EINTR).
      r.outcome = Outcome::Interrupted;
      r.detail = std::string("linux-gpib ") + call + ": interrupted";
      return r;
    }
    if (err == kEnol) {
      r.outcome = Outcome::NoListener;
    } else if ((sta & kTimo) || err == kEabo) {
      r.outcome = Outcome::Timeout;
    } else {
      r.outcome = Outcome::Error;
      r.osError = err == kEdvr && cnt != 0 ? cnt : EIO;
    }
    r.detail = std::string("linux-gpib ") + call + ": " + ErrorText(err, cnt);
    return r;
  }

  const LinuxGpibApi& api_;
  int board_;
  int boardCode_ = -1;
  std::map<int, Dev> devices_;
  std::string log_;
};

}  // namespace

std::string LinuxGpibLibraryPath() {
  const char* env = std::getenv("HFCAL_LIBGPIB");
  return env && *env ? env : "libgpib.so.0";
}

const LinuxGpibApi* LoadLinuxGpib(std::string& error) {
  Loaded& l = Library();
  std::lock_guard lock(l.mutex);
  if (l.ok) return &l.api;
  // A failed load is tried again next time: the library may be installed meanwhile.
  const std::string path = LinuxGpibLibraryPath();
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    error = e ? e : path + ": cannot be loaded";
    return nullptr;
  }
  LinuxGpibApi& a = l.api;
  std::string e;
  l.ok = Bind(h, "ibdev", a.ibdev, e) && Bind(h, "ibwrt", a.ibwrt, e) &&
         Bind(h, "ibrd", a.ibrd, e) && Bind(h, "ibrsp", a.ibrsp, e) &&
         Bind(h, "ibsic", a.ibsic, e) && Bind(h, "ibtmo", a.ibtmo, e) &&
         Bind(h, "ibwait", a.ibwait, e) && Bind(h, "ibonl", a.ibonl, e) &&
         Bind(h, "ibclr", a.ibclr, e) && Bind(h, "ibloc", a.ibloc, e) &&
         Bind(h, "ThreadIbsta", a.ThreadIbsta, e) && Bind(h, "ThreadIberr", a.ThreadIberr, e) &&
         Bind(h, "ThreadIbcnt", a.ThreadIbcnt, e);
  if (!l.ok) {
    ::dlclose(h);
    error = path + ": " + e;
    return nullptr;
  }
  // The library stays loaded for the life of the program.
  return &l.api;
}

namespace {

// The board index of a linux-gpib address: "" when it is one, else what is wrong.
std::string BoardIndex(std::string_view address, int& board) {
  const auto [p, ec] = std::from_chars(address.data(), address.data() + address.size(), board);
  if (ec != std::errc() || p != address.data() + address.size() || board < 0 || board > 15)
    return "linux-gpib needs a board index 0 to 15, as in linux-gpib:0, not \"" +
           std::string(address) + "\"";
  return {};
}

}  // namespace

const Descriptor& LinuxGpibDescriptor() {
  static const Descriptor d{
      .scheme = "linux-gpib",
      .name = "GPIB board under linux-gpib",
      .open = [](std::string_view address, const BoardConfig&, const Deadline& by,
                 std::string& error) -> std::unique_ptr<Bus> {
        int board = -1;
        error = BoardIndex(address, board);
        if (!error.empty()) return nullptr;
        const LinuxGpibApi* api = LoadLinuxGpib(error);
        if (!api) {
          error = "linux-gpib is not installed or cannot be loaded: " + error;
          return nullptr;
        }
        auto bus = std::make_unique<LinuxGpibBus>(*api, board);
        if (!bus->Open(by, error)) return nullptr;
        return bus;
      },
      .unavailable =
          [] {
            std::string error;
            return LoadLinuxGpib(error) ? std::string() : error;
          },
      .checkAddress =
          [](std::string_view address) {
            int board = -1;
            return BoardIndex(address, board);
          },
  };
  return d;
}

}  // namespace bus
