// The whole tool on the headless console and the simulated bench, with fuzzed keys and
// fuzzed instrument answers in place of the mainframe's own. The oracle: every
// calibration write is either a value of the menus, written to the constant whose last
// read began with a number, or the write test's constant 56 written back as the number
// its answer starts with (the whole answer when clean; text after the number is left,
// but never a decimal comma or a second point, which could make it another value).
#include <memory>
#include <optional>
#include <vector>

#include "app/startup.hpp"
#include "console/console.hpp"
#include "console/headless.hpp"
#include "console/help.hpp"
#include "console/numtext.hpp"
#include "console/program_end.hpp"
#include "console/settings.hpp"
#include "fuzz.hpp"
#include "gpib/config.hpp"
#include "gpib/driver.hpp"
#include "gpib/session.hpp"
#include "gpib/sim_board.hpp"
#include "gpib/state.hpp"
#include "menu/menu.hpp"
#include "sim/bench.hpp"
#include "sim/transport.hpp"

namespace {

using bus::Result;

// "LCAL? 53" -> {'L', 53}; "LCAL 53: .35" -> {'L', 53} and the value text.
struct CalMessage {
  char letter = 0;
  int number = -1;
  bool query = false;
  std::string value;
};
std::optional<CalMessage> ParseCal(std::string_view m) {
  if (m.size() < 5 || m.substr(1, 3) != "CAL") return std::nullopt;
  CalMessage c;
  c.letter = m[0];
  std::string_view rest = m.substr(4);
  if (!rest.empty() && rest[0] == '?') {
    c.query = true;
    rest.remove_prefix(1);
  }
  const auto colon = rest.find(':');
  c.number = static_cast<int>(console::Val(rest.substr(0, colon)));
  if (!c.query) {
    if (colon == std::string_view::npos) fuzz::Fail("a calibration write without a value");
    c.value = std::string(rest.substr(colon + 1));
  }
  return c;
}

// The number an answer starts with (after blanks), as its own text: the longest clean
// number there, where what follows (past blanks) is nothing or text that cannot go on a
// number: no digit, comma or point ("1 2", "4 5E-2", "1,05" are no such number).
std::optional<std::string> LeadingNumber(std::string_view answer) {
  const std::size_t start = answer.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  for (std::size_t end = answer.size(); end > start; --end) {
    const std::string_view number = answer.substr(start, end - start);
    if (!console::IsCleanNumber(number)) continue;
    const std::size_t next = answer.find_first_not_of(" \t\r\n", end);
    if (next != std::string_view::npos &&
        std::string_view("0123456789,.").find(answer[next]) != std::string_view::npos)
      return std::nullopt;
    return std::string(number);
  }
  return std::nullopt;
}

bool IsMenuValue(const std::string& v) {
  for (int sign = 1; sign <= 2; ++sign)
    for (int hi = 1; hi <= 11; ++hi)
      for (int lo = 1; lo <= 2; ++lo) {
        const double x = (3 - 2 * sign) * ((hi - 1) / 10.0 + (lo - 1) * static_cast<double>(0.05f));
        float f = static_cast<float>(x);
        if (f == 0) f = 0.0f;
        if (console::NumText(f) == v) return true;
      }
  return false;
}

class FuzzBus : public bus::Bus {
 public:
  FuzzBus(const sim::Setup& setup, fuzz::Bytes& in) : bench_(setup), in_(in) {}

  Result InterfaceClear(const base::Deadline& by) override { return bench_.InterfaceClear(by); }
  Result Write(int pad, std::string_view data, const base::Deadline& timeout) override {
    pending_.reset();
    lastQuery_ = std::string(data);
    if (const auto cal = ParseCal(data); cal && !cal->query) Check(*cal);
    if (const auto cal = ParseCal(data); cal && cal->query) {
      readCal_ = cal;
      readAnswer_.reset();
    }
    // A fuzzed answer in place of the instrument's, for this query.
    if (!in_.Empty() && (in_.Byte() & 1)) {
      std::string reply = in_.Text(in_.Byte() % 28);
      pending_ = reply;
      pendingPad_ = pad;
    }
    return bench_.Write(pad, data, timeout);
  }
  Result Read(int pad, std::size_t maxBytes, const base::Deadline& timeout) override {
    Result r;
    if (pending_ && pad == pendingPad_) {
      r.data = pending_->substr(0, maxBytes);
      pending_->erase(0, r.data.size());
      r.count = r.data.size();
      r.end = pending_->empty();
      if (r.end) pending_.reset();
    } else {
      r = bench_.Read(pad, maxBytes, timeout);
    }
    if (readCal_ && r.outcome == bus::Outcome::Ok) {
      answer_ += r.data;
      if (r.end) {
        readAnswer_ = answer_;
        answer_.clear();
      }
    }
    return r;
  }
  Result SerialPoll(int pad, const base::Deadline& timeout) override {
    return bench_.SerialPoll(pad, timeout);
  }
  Result WaitSrq(const base::Deadline& timeout) override { return bench_.WaitSrq(timeout); }
  Result GoToLocal(int pad, const base::Deadline& by) override { return bench_.GoToLocal(pad, by); }

 private:
  void Check(const CalMessage& w) {
    // The write test: constant 56 read just before, in a clean answer, written back in
    // the program's own form.
    if (w.number == 56 && readCal_ && readCal_->number == 56 && readCal_->letter == w.letter &&
        readAnswer_ && LeadingNumber(*readAnswer_) &&
        console::NumText(console::Val(*LeadingNumber(*readAnswer_))) == w.value)
      return;
    if (!IsMenuValue(w.value)) fuzz::Fail("a calibration value that is no menu value: " + w.value);
    if (!readCal_ || readCal_->letter != w.letter || readCal_->number != w.number)
      fuzz::Fail("a calibration write to a constant not read last");
    if (!readAnswer_ || !console::ReadNumber(*readAnswer_).found)
      fuzz::Fail("a calibration write after a read that gave no number");
  }

  sim::Bench bench_;
  fuzz::Bytes& in_;
  std::optional<std::string> pending_;
  int pendingPad_ = -1;
  std::string lastQuery_;
  std::optional<CalMessage> readCal_;
  std::string answer_;
  std::optional<std::string> readAnswer_;
};

// Keys a technician could press in the menus and at the prompts.
const console::Key kKeys[] = {
    "\r",
    console::Extended(console::scan::kUp),
    console::Extended(console::scan::kDown),
    console::Extended(console::scan::kLeft),
    console::Extended(console::scan::kRight),
    console::Extended(console::scan::kHome),
    console::Extended(console::scan::kEnd),
    " ",
    "x",
};

}  // namespace

HFCAL_FUZZ_TARGET {
  // One bus session for the whole run of the fuzzer, never closed: every input starts
  // its driver afresh.
  static gpib::Session* const session = [] {
    sim::RegisterTransport();
    return new gpib::Session;
  }();
  (void)session;
  fuzz::Bytes in(data, size);
  console::Reset();
  console::settings = {};
  console::help = {};
  menu::state = {};
  app::state = {};
  sim::Setup setup = sim::DefaultSetup();
  setup.instruments[0].plugins = {"73K19", "73K19", "73K19"};
  gpib::Reset(gpib::SimConfig(setup));
  const std::size_t nKeys = in.Byte() % 64;
  // The title box first; then the fuzzed keys (Esc only rarely: it ends the program).
  console::Headless().Press(" ");
  for (std::size_t k = 0; k < nKeys; ++k) {
    const std::uint8_t b = in.Byte();
    console::Headless().Press(b == 255 ? console::Key(1, 27) : kKeys[b % std::size(kKeys)]);
  }
  gpib::UseBus(std::make_unique<FuzzBus>(setup, in));
  try {
    app::Run("");
  } catch (const console::ProgramEnd&) {
  } catch (const console::KeysExhausted&) {
  } catch (const std::exception&) {
    // A wait without end on the virtual clock is cut off as an exception: no fault here.
  }
  return 0;
}
