#pragma once
// The calibration tool on the headless console and an in-process simulated bench. The
// bench sits behind a thin bus that can replace chosen answers of the mainframe (an
// empty or garbled reply), so every path can be driven from a test.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "console/console.hpp"
#include "console/headless.hpp"
#include "console/program_end.hpp"
#include "gpib/config.hpp"
#include "gpib/driver.hpp"
#include "gpib/gpib.hpp"
#include "gpib/sim_board.hpp"
#include "gpib/state.hpp"
#include "gpib/trace.hpp"
#include "menu/menu.hpp"
#include "sim/bench.hpp"
#include "support/console_fixture.hpp"

namespace app_testing {

// A reply that replaces the mainframe's own answer to a query.
struct Replace {
  std::string query;            // the message exactly as sent
  std::string reply;            // bytes read instead ("\r\n" reads as an empty answer)
  int times = 1000000;          // for this many askings, then the bench answers again
  bool afterWriteTest = false;  // only once a calibration constant has been written
  int pad = -1;                 // -1: any address
  int used = 0;
  bool ends = true;  // false: the reply comes without its end, then the read times out
};

class ScriptedBus : public bus::Bus {
 public:
  explicit ScriptedBus(const sim::Setup& setup) : bench(setup) {}
  sim::Bench bench;
  std::vector<Replace> replace;
  // Called with every message before the bench gets it (to change the world mid-run).
  std::function<void(std::string_view)> beforeWrite;
  // The message that went with an adapter restart: the call after it says it was sent
  // again, as a Prologix bus does (the bench gets it once; the stray copy is the
  // adapter's power-on address's).
  std::optional<bus::ResentWrite> resendAfter;

  bus::Result InterfaceClear(const base::Deadline& by) override {
    return Told(bench.InterfaceClear(by));
  }
  // Called at every write, before it reaches the bench (e.g. to look at the screen).
  std::function<void(std::string_view data)> onWrite;

  bus::Result Write(int pad, std::string_view data, const base::Deadline& timeout) override {
    if (beforeWrite) beforeWrite(data);
    if (onWrite) onWrite(data);
    bus::Result told = Told({});
    if (resendAfter && resendAfter->data == data) {
      resent_ = std::exchange(resendAfter, std::nullopt);
      resent_->pad = pad;
    }
    pending_.reset();
    if (data.find("CAL ") != std::string_view::npos && data.find(':') != std::string_view::npos) {
      calWritten_ = true;
    }
    for (Replace& r : replace) {
      if (r.query != data || (r.pad >= 0 && r.pad != pad) || r.used >= r.times) continue;
      if (r.afterWriteTest && !calWritten_) continue;
      ++r.used;
      pending_ = r.reply;
      pendingEnds_ = r.ends;
      pendingPad_ = pad;
      break;
    }
    bus::Result r = bench.Write(pad, data, timeout);
    r.resent = told.resent;
    return r;
  }
  bus::Result Read(int pad, std::size_t maxBytes, const base::Deadline& timeout) override {
    if (!pending_ || pad != pendingPad_) return Told(bench.Read(pad, maxBytes, timeout));
    bus::Result r;
    r.data = pending_->substr(0, maxBytes);
    pending_->erase(0, r.data.size());
    r.count = r.data.size();
    r.end = pending_->empty();
    if (r.end) pending_.reset();
    if (r.end && !pendingEnds_) {
      r.end = false;
      r.outcome = bus::Outcome::Timeout;
    }
    return Told(std::move(r));
  }
  bus::Result SerialPoll(int pad, const base::Deadline& timeout) override {
    return Told(bench.SerialPoll(pad, timeout));
  }
  bus::Result WaitSrq(const base::Deadline& timeout) override {
    return Told(bench.WaitSrq(timeout));
  }
  bus::Result GoToLocal(int pad, const base::Deadline& by) override {
    return Told(bench.GoToLocal(pad, by));
  }

 private:
  // The write sent again, told by the first call after it.
  bus::Result Told(bus::Result r) {
    if (resent_) r.resent = std::exchange(resent_, std::nullopt);
    return r;
  }
  std::optional<bus::ResentWrite> resent_;
  std::optional<std::string> pending_;
  bool pendingEnds_ = true;
  int pendingPad_ = -1;
  bool calWritten_ = false;
};

// Keys as the keyboard delivers them.
inline console::Key Enter() {
  return "\r";
}
inline console::Key Up() {
  return console::Extended(console::scan::kUp);
}
inline console::Key Down() {
  return console::Extended(console::scan::kDown);
}
inline console::Key Left() {
  return console::Extended(console::scan::kLeft);
}
inline console::Key Right() {
  return console::Extended(console::scan::kRight);
}
inline console::Key Home() {
  return console::Extended(console::scan::kHome);
}
inline console::Key End() {
  return console::Extended(console::scan::kEnd);
}

// How a run ended: the program's status, or waiting for a key the script did not have.
struct RunEnd {
  std::optional<console::ExitStatus> status;
  bool waitingForKey() const { return !status.has_value(); }
};

inline constexpr int kMainframePad = 4;

// The mainframe at 4 with a 73K19 in each compartment and every constant set to `value`.
inline sim::Setup AllConstants(float value) {
  sim::Setup setup = sim::DefaultSetup();
  sim::InstrumentSetup& mf = setup.instruments[0];
  mf.plugins = {"73K19", "73K19", "73K19"};
  for (std::size_t c = 0; c < 3; ++c) {
    for (int n = 53; n <= 58; ++n) mf.constants[c][n] = value;
    for (int n = 181; n <= 186; ++n) mf.constants[c][n] = value;
  }
  return setup;
}

class AppTest : public hfcal_testing::ConsoleFixture {
 protected:
  void SetUp() override { Bench(sim::DefaultSetup()); }

  // Starts over on a bench with this set-up.
  ScriptedBus& Bench(const sim::Setup& setup) {
    hfcal_testing::ResetConsole();
    menu::state = {};
    app::state = {};
    gpib::Reset(gpib::SimConfig(setup));
    bus_ = static_cast<ScriptedBus*>(gpib::UseBus(std::make_unique<ScriptedBus>(setup)));
    return *bus_;
  }
  ScriptedBus& bus() { return *bus_; }
  sim::Instrument& mainframe() { return *bus_->bench.At(kMainframePad); }

  void Press(std::initializer_list<console::Key> keys) {
    for (const auto& key : keys) console::Headless().Press(key);
  }
  void Press(const console::Key& key, int times) {
    for (int i = 0; i < times; ++i) console::Headless().Press(key);
  }

  // Runs the tool with the keys pressed so far.
  RunEnd Run(std::string_view tail = "") {
    try {
      app::Run(tail);
    } catch (const console::ProgramEnd& end) {
      return {end.status};
    } catch (const console::KeysExhausted&) {
      return {};
    }
    ADD_FAILURE() << "app::Run returned";
    return {};
  }

  // The messages the mainframe received after start-up (from the one after "CONFIG?"),
  // with runs of "EVENT?" shown as one "EVENT?*".
  std::vector<std::string> AfterStartup() {
    std::vector<std::string> all;
    for (const sim::Received& r : bus_->bench.Log()) {
      if (r.pad == kMainframePad) all.push_back(r.message);
    }
    std::vector<std::string> out;
    bool started = false;
    for (const std::string& m : all) {
      if (!started) {
        started = m == "CONFIG?";
        continue;
      }
      if (m == "EVENT?" && !out.empty() && (out.back() == "EVENT?" || out.back() == "EVENT?*")) {
        out.back() = "EVENT?*";
        continue;
      }
      out.push_back(m);
    }
    for (std::string& m : out) {
      if (m == "EVENT?") m = "EVENT?*";
    }
    return out;
  }

  // A cell as the program leaves the screen when it ends: blank, white on black.
  static void ExpectClearedWhiteOnBlack(int row, int col) {
    SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(col));
    const console::Cell& cell = console::State().screen.At(row, col);
    EXPECT_EQ(cell.ch, ' ');
    EXPECT_EQ(cell.fg, 7);
    EXPECT_EQ(cell.bg, 0);
  }
  static int Cursor(int menu) { return menu::state.CursorLine.at(static_cast<std::size_t>(menu)); }

 private:
  ScriptedBus* bus_ = nullptr;
};

}  // namespace app_testing
