#include "app/startup.hpp"

#include <algorithm>
#include <cctype>

#include "app/calibrate.hpp"
#include "app/menu_table.hpp"
#include "app/record.hpp"
#include "base/text.hpp"
#include "console/console.hpp"
#include "console/routines.hpp"
#include "console/settings.hpp"
#include "gpib/driver_state.hpp"
#include "gpib/gpib.hpp"
#include "menu/menu.hpp"

namespace app {

AppState state;

Switches ParseSwitches(std::string_view commandTail) {
  const std::string lower = base::Lower(commandTail);
  return {lower.find("/sw") != std::string::npos, lower.find("/bw") != std::string::npos};
}

std::array<std::string, 4> SplitConfig(std::string_view answer) {
  // Five characters from a 1-based position; a start past the end gives "".
  auto field = [answer](std::size_t position) {
    const std::size_t start = position - 1;
    if (start >= answer.size()) return std::string();
    return std::string(answer.substr(start, 5));
  };
  // 1-based position of the first comma at or after `from`, 0 when none.
  auto comma = [answer](std::size_t from) -> std::size_t {
    const std::size_t at = answer.find(',', from - 1);
    return at == std::string_view::npos ? 0 : at + 1;
  };
  std::array<std::string, 4> slot;
  slot[1] = field(2);
  std::size_t p = comma(1);
  slot[2] = field(p + 2);
  p = comma(p + 1);
  slot[3] = field(p + 2);
  return slot;
}

namespace {

// The identification answer of the instrument just bound: the bus scan queries the
// entries in table order and binds the first whose answer holds the expected text.
std::string BoundAnswer(const std::string& expected) {
  for (std::size_t k = 1; k < gpib::lib.IDResponse.size(); ++k) {
    const std::string& answer = gpib::lib.IDResponse[k];
    if (!answer.empty() && answer.find(expected) != std::string::npos) return answer;
  }
  return {};
}

// The three mainframe families, tried in this order; only a failure of the last one is
// reported, and a retry after it tries all three again.
void BindFamily() {
  for (;;) {
    std::string device = gpib::settings.DefaultDevice;
    std::string first = "!QRT80";
    gpib::ConfigDevice(device, "ID?", first, state.Scope);
    if (state.Scope != 0) {
      state.Identification = BoundAnswer(first);
      return;
    }
    std::string second = "!W81";
    gpib::ConfigDevice(device, "ID?", second, state.Scope);
    if (state.Scope != 0) {
      state.Identification = BoundAnswer(second);
      return;
    }
    std::string third = "W82";
    if (!gpib::ConfigDeviceOnce(device, "ID?", third, state.Scope)) {
      state.Identification = BoundAnswer(third);
      return;
    }
    gpib::FindAddress(0);
  }
}

}  // namespace

RunHeader MainframeHeader(const char* event) {
  RunHeader header;
  header.event = event;
  const gpib::DriverState& driver = gpib::Driver();
  if (state.Board > 0 && static_cast<std::size_t>(state.Board) <= driver.units.size()) {
    const auto& board = driver.units[static_cast<std::size_t>(state.Board - 1)];
    if (board.boardIndex < driver.boards.size())
      header.interface = driver.boards[board.boardIndex].config.interface;
  }
  if (state.Scope > 0 && static_cast<std::size_t>(state.Scope) <= driver.units.size())
    header.address = driver.units[static_cast<std::size_t>(state.Scope - 1)].pad;
  header.identification = state.Identification;
  for (int k = 1; k <= 3; ++k) {
    header.plugins += std::string(k > 1 ? " " : "") + "LCR"[k - 1] + ":" +
                      state.Slot[static_cast<std::size_t>(k)];
  }
  return header;
}

void ApplySettings(std::string_view commandTail) {
  auto& settings = console::settings;
  gpib::settings.DefaultDevice = kDefaultDevice;
  gpib::lib.Address.Clear();
  gpib::settings.Timeout = kDefaultTimeout;

  const Switches switches = ParseSwitches(commandTail);
  if (switches.swedish) gpib::settings.Swedish = 1;
  if (settings.Monochrome == 1 || switches.monochrome) {
    settings.ForeColor = 7;
    settings.BackColor = 0;
    settings.Monochrome = 1;
  } else {
    settings.ForeColor = 15;
    settings.BackColor = 1;
  }
}

std::vector<std::string> ResentNote(const bus::ResentWrite& resent, bool screen) {
  // The screen's messages are in capitals; the command stays as it was sent.
  auto say = [screen](std::string_view text) {
    return screen ? base::Upper(text) : std::string(text);
  };
  // Each line fits the screen's 80 columns, the command shortened where it must be.
  const std::string command = std::string(1, console::Quote) +
                              base::Escaped(resent.data, screen ? 22 : 80) + console::Quote;
  const std::string to = std::to_string(resent.pad);
  std::vector<std::string> lines;
  lines.push_back(say("GPIB adapter restarted: ") + command +
                  say(resent.sent ? " sent again to address " : " not sent again to address ") +
                  to);
  if (resent.adapterPad < 0) {
    lines.push_back(
        say("another instrument may have received it (the adapter did not say its address)"));
  } else if (resent.adapterPad != resent.pad) {
    lines.push_back(say("the instrument at the adapter's power-on address ") +
                    std::to_string(resent.adapterPad) + say(" may have received it"));
  } else {
    lines.push_back(say("no other instrument got it: the adapter came back at address ") + to);
  }
  return lines;
}

void WatchResentWrites() {
  gpib::OnResentWrite([](const bus::ResentWrite& resent) {
    console::Alarm();
    for (const std::string& line : ResentNote(resent, true)) console::PrintLine(" " + line);
    if (Recording()) RecordResent(resent);
    // Kept for the end, a few: more would say no more.
    constexpr std::size_t kKept = 8;
    if (state.resentNotes.size() < kKept) {
      const std::vector<std::string> lines = ResentNote(resent, false);
      state.resentNotes.push_back(lines[0] + "; " + lines[1]);
    }
  });
}

void BringUpBus() {
  gpib::FindBoard(kBoardName, state.Board);
  gpib::ibsic(state.Board);
  gpib::CheckError();
  gpib::FindAddress(0);
}

void BindMainframe() {
  BringUpBus();
  BindFamily();
}

void RunSession(const std::function<void()>& body) {
  try {
    body();
  } catch (const console::ProgramEnd& end) {
    if (end.status != console::ExitStatus::Interrupted) gpib::CloseDriver();
    throw;
  }
  gpib::CloseDriver();
}

void InitialiseMainframe() {
  console::PrintLine();
  console::PrintLine(" Initializing the Mainframe .....");
  // Old requests are polled away before INIT goes out, and the wait then empties nothing:
  // a mainframe that is done before the first poll after INIT (a quick one, or a slow
  // link) would have INIT's own request taken by those polls, and the wait never end.
  gpib::DrainRequests(state.Scope);
  gpib::WriteDevice(state.Scope, "INIT");
  std::int16_t scope = static_cast<std::int16_t>(-state.Scope);
  gpib::WaitSRQ(scope);
  console::Cls();

  gpib::WriteDevice(state.Scope, "TBM TIM:2E-9;PATH OFF");
  state.Answer = gpib::AskDevice(state.Scope, "CONFIG?");
  state.Slot = SplitConfig(state.Answer);
}

void Startup(std::string_view commandTail) {
  ApplySettings(commandTail);
  console::Intro(2, kTitle);
  InstallMenuTable();
  menu::MenuStart();
  BindMainframe();
  InitialiseMainframe();

  for (int k = 1; k <= 3; ++k) {
    if (state.Slot[static_cast<std::size_t>(k)] == kPlugin) return;
  }
  console::Alarm();
  console::PrintLine();
  console::Print(" The Scope Doesn't Contain Any 73K19 - Press Any Key ...");
  console::LineInput("-", state.Answer);
  ShutDown(console::ExitStatus::NoPlugin, "no 73K19 in the mainframe");
}

void ShutDown(console::ExitStatus status, std::string reason) {
  gpib::WriteDevice(state.Scope, "INIT");
  console::ViewPrintAll();
  console::Color(7, 0);
  console::Cls();
  // On the terminal before it is given back: without a screen of its own (TERM=linux)
  // the shell would go on below the last menus.
  console::Repaint();
  console::EndProgram(status, std::move(reason));
}

void Run(std::string_view commandTail) {
  WatchResentWrites();
  // The instruments go back to local after the final "INIT" of the shut-down.
  RunSession([&] {
    Startup(commandTail);
    // What start-up has to say goes on the message rows below the menus.
    BeginExchange();
    gpib::TellSimulatedBench(state.Board);
    if (Recording()) RecordRunHeader(MainframeHeader("run"));
    CalibrationLoop();
  });
  __builtin_unreachable();  // the calibration loop only ends by ending the program
}

}  // namespace app
