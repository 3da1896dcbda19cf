#include "app/calibrate.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/menu_table.hpp"
#include "app/record.hpp"
#include "app/startup.hpp"
#include "base/text.hpp"
#include "console/console.hpp"
#include "console/note.hpp"
#include "console/numtext.hpp"
#include "console/routines.hpp"
#include "console/run.hpp"
#include "console/settings.hpp"
#include "gpib/gpib.hpp"
#include "menu/menu.hpp"

namespace app {

namespace {

// Lines of the calibration menus.
constexpr std::int16_t kQuitLine = 4;
constexpr int kHiLines = 11;

// Event codes of the mainframe.
constexpr double kEventReady = 400;
constexpr double kEventBusy = 0;
constexpr double kEventWriteRefused = 243;

struct Setting {
  const char* sens;
  std::int16_t base;  // constant number for channel 1; channel 2 adds 128
};
constexpr Setting kSettings[] = {{".001", 53}, {".002", 54}, {".005", 55},
                                 {".01", 56},  {".02", 57},  {".05", 58}};

// Messages of the loop go below the menus (the lowest box ends on row 16), in a window
// of their own, so that nothing a routine prints scrolls the menus away.
constexpr int kNoteTop = 19;

std::int16_t Cursor(int m) {
  const auto& lines = menu::state.CursorLine;
  return m >= 0 && static_cast<std::size_t>(m) < lines.size() ? lines[static_cast<std::size_t>(m)]
                                                              : std::int16_t{0};
}
void SetCursor(int m, std::int16_t line) {
  auto& lines = menu::state.CursorLine;
  if (m >= 0 && static_cast<std::size_t>(m) < lines.size()) {
    lines[static_cast<std::size_t>(m)] = line;
  }
}

void Note(const std::string& line) {
  console::Alarm();
  console::PrintLine(line);
}

// A received text as it may be shown: escaped, and not too long.
std::string Printable(std::string text) {
  text.erase(0, text.find_first_not_of(' '));
  text.erase(text.find_last_not_of(' ') + 1);
  return base::Escaped(text, 24);
}

std::string Selection(const std::string& slotLetter, const std::string& chan) {
  return slotLetter + chan;
}
std::string SensCommand(const std::string& slotLetter, const std::string& chan,
                        const std::string& sens) {
  return "CH" + Selection(slotLetter, chan) + " SENS:" + sens;
}
std::string OffsCommand(const std::string& slotLetter, const std::string& chan,
                        const std::string& sens) {
  return "CH" + Selection(slotLetter, chan) + " OFFS:" + console::NumText(2.5 * console::Val(sens));
}

// Polls the event code until `done` holds for it. No limit of its own: every query is
// bounded by the bus timeout, and Ctrl-C ends the program at any pass. A short pause
// between queries keeps the bus and the mainframe from being flooded while it is busy.
// A poll that goes on for longer than a mainframe ever takes gets a note that says what
// the mainframe answers and how to end the program; the note goes when the poll ends.
constexpr double kPollInterval = 0.01;
constexpr double kPollNoteAfter = 5;

class PollNote {
 public:
  void Show(const std::string& answer) {
    note_.Show({" WAITING FOR THE MAINFRAME: EVENT? ANSWERS " + std::string(1, console::Quote) +
                    Printable(answer) + console::Quote + " FOR 5 S NOW",
                " IT MAY NEVER END - CTRL-C ENDS THE PROGRAM"});
  }

 private:
  console::TransientNote note_;
};

template <typename Done>
double PollEvent(Done done) {
  const double start = console::Now();
  PollNote note;
  bool noted = false;
  for (;;) {
    console::CheckInterrupt();
    state.Answer = gpib::AskDevice(state.Scope, "EVENT?");
    const double code = console::Val(state.Answer);
    if (done(code)) return code;
    if (!noted && console::Now() - start >= kPollNoteAfter) {
      note.Show(state.Answer);
      noted = true;
    }
    console::Pause(kPollInterval);
  }
}

// A number rounded to single precision; beyond its range it becomes an infinity (a
// plain conversion would be undefined there).
float ToSingle(double value) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  if (value > std::numeric_limits<float>::max()) return inf;
  if (value < -std::numeric_limits<float>::max()) return -inf;
  return static_cast<float>(value);  // NaN stays NaN
}

ConstantAt Here(const std::string& slotLetter, const std::string& chan, const std::string& sens,
                std::int16_t calIndex) {
  return {slotLetter, chan, sens, calIndex};
}

void NotFound() {
  state.Mnu = kNotFoundBox;
  console::Alarm();
  menu::state.MenuActive = " 1, 2, 3,";
}

}  // namespace

void BeginExchange() {
  console::ViewPrint(kNoteTop, console::kRows);
  console::Color(console::settings.ForeColor, console::settings.BackColor);
  console::ClsView();
  console::Locate(kNoteTop, 1);
}

bool MayWrite(const ConstantAt& at, const std::string& value, const std::string& sent) {
  if (!Recording()) return true;
  if (record.failed) {
    Note(" NOTHING WRITTEN: THE RECORD CANNOT BE WRITTEN (" + record.failure + ")");
    return false;
  }
  return RecordWrite(at, value, sent);
}

Verified VerifyWrite(const ConstantAt& at, const std::string& value) {
  const std::string answer =
      gpib::AskDevice(state.Scope, at.compartment + "CAL?" + console::NumText(at.constant));
  // A read-back cut short is no read-back: its start may equal the value written.
  const bool whole = ReplyEnded();
  const std::optional<std::string> read = AnswerNumber(answer);
  const bool number = !answer.empty() && whole && read;
  const bool same = number && SameConstant(value, *read);
  const std::string verdict = answer.empty() || !whole ? "not read back"
                              : same                   ? "verified"
                                                       : "mismatch";
  RecordVerify(at, value, answer, verdict);  // also without a record: the end names it
  if (number) {
    const Shown shown = ShowConstant(ToSingle(console::Val(answer)));
    SetCursor(kSignMenu, shown.sign);
    SetCursor(kHiMenu, shown.hi);
    SetCursor(kLoMenu, shown.lo);
  }
  if (!same) {
    // With the compartment: a run may adjust the same constant in two of them.
    const std::string name = " CONSTANT " + at.compartment + std::to_string(at.constant) + " ";
    const std::string written = console::Quote + Printable(value) + console::Quote;
    Note(name + "NOT VERIFIED: WRITTEN " + written +
         (answer.empty() ? std::string(", NOT READ BACK")
          : !whole
              ? std::string(", READ BACK WITHOUT ITS END: ") + console::Quote + Printable(answer) +
                    console::Quote
              : std::string(", READ BACK ") + console::Quote + Printable(answer) + console::Quote));
  }
  return {verdict, answer};
}

bool WriteTest() {
  PollEvent([](double code) { return code == kEventReady; });
  state.Answer = gpib::AskDevice(state.Scope, state.SlotLetter + "CAL? 56");
  const bool whole = state.Answer.empty() || ReplyEnded();  // no reply: nothing was cut
  // Written back in the program's own form, as the number the answer starts with (what
  // the menus would show), and only when that number is beyond doubt: one run of
  // characters, not followed by a decimal comma or a second point ("1,05" may be 1.05),
  // read to its end. Anything else could store another value than the unit holds.
  const console::NumberRead n = console::ReadNumber(state.Answer);
  const std::string_view own = std::string_view(state.Answer).substr(n.start, n.end - n.start);
  const std::size_t after = state.Answer.find_first_not_of(" \t\r\n", n.end);
  const bool unsplit =
      n.found && own.find_first_of(" \t\n") == std::string_view::npos &&
      (after == std::string::npos || (state.Answer[after] != ',' && state.Answer[after] != '.'));
  const double value = n.value;
  const ConstantAt at56 = Here(state.SlotLetter, "1", "", 56);
  const bool number = whole && unsplit && console::Val(console::NumText(value)) == value;
  if (Recording()) {
    RecordRead(at56, state.Answer, number ? console::NumText(ToSingle(value)) : "",
               state.Answer.empty() ? "no answer"
               : !whole             ? "without its end"
               : number             ? ""
                                    : "not a number");
  }
  if (!number) {
    // Writing back anything but the constant's own value would change the instrument.
    Note(std::string(" CONSTANT 56 ") +
         (whole ? "NOT READ AS A NUMBER: " : "READ WITHOUT ITS END: ") + console::Quote +
         Printable(state.Answer) + console::Quote);
    console::PrintLine(" WRITE TEST NOT MADE - NOTHING WRITTEN, CALIBRATION WRITES STAY DISABLED");
    return false;
  }
  const std::string answer = console::NumText(value);
  if (!IsNumberText(state.Answer)) {
    Note(" CONSTANT 56 READ AS" + answer + ", THE REST IGNORED, FROM");
    console::PrintLine(std::string(" ") + console::Quote + Printable(state.Answer) +
                       console::Quote);
  }
  const std::string sent = state.SlotLetter + "CAL 56:" + answer;
  if (!MayWrite(at56, answer, sent)) {
    console::PrintLine(" WRITE TEST NOT MADE - NOTHING WRITTEN, CALIBRATION WRITES STAY DISABLED");
    return false;
  }
  gpib::WriteDevice(state.Scope, sent);
  if (!IsNumberText(state.Answer)) console::PrintLine(" WRITE TEST: WRITTEN BACK AS" + answer);
  const double code = PollEvent([](double c) { return c != kEventBusy; });
  if (code == kEventWriteRefused) {
    console::Alarm();
    console::ViewPrintAll();
    std::int16_t mnu = kCalDisabledBox, rtn = 1, mode = 2;
    menu::MenuMain(mnu, rtn, mode);
    ShutDown(console::ExitStatus::CalDisabled, "calibration writes refused (strap)");
  }
  state.CalEnabled = 1;
  if (state.verify) VerifyWrite(at56, answer);
  return true;
}

bool ReplyEnded() {
  return gpib::drv.ibsta >= 0 && (gpib::drv.ibsta & gpib::END) != 0;
}

bool IsNumberText(std::string_view text) {
  return console::IsCleanNumber(text);
}

std::optional<std::string> AnswerNumber(std::string_view answer) {
  if (IsNumberText(answer)) return std::string(answer);
  const console::NumberRead n = console::ReadNumber(answer);
  if (!n.found) return std::nullopt;
  std::string number(answer.substr(0, n.start));
  for (const char c : answer.substr(n.start, n.end - n.start))
    if (c != ' ' && c != '\t' && c != '\n') number += c;
  return number;
}

Shown ShowConstant(float value) {
  Shown shown;
  shown.sign = std::signbit(value) && value != 0 ? 2 : 1;
  if (!std::isfinite(value)) {
    shown.hi = kHiLines;
    shown.lo = 2;
    shown.outOfRange = true;
    return shown;
  }
  // Ten times the constant, rounded to single precision (ties to even): 0.3 shows 0.3.
  // Far beyond the menus the product is not narrowed at all (it may not fit a float).
  const double product = std::fabs(static_cast<double>(value) * 10.0);
  const float tenths = product < 2 * kHiLines ? static_cast<float>(product) : 2.0f * kHiLines;
  const float whole = std::floor(tenths);
  if (whole + 1 > kHiLines) {
    // Beyond the Hi menu: shown as the largest value the menus hold.
    shown.hi = kHiLines;
    shown.lo = 2;
    shown.outOfRange = true;
    return shown;
  }
  shown.hi = static_cast<std::int16_t>(whole + 1);
  shown.lo = tenths - whole < 0.1f ? 1 : 2;
  return shown;
}

float ValueOf(std::int16_t signLine, std::int16_t hiLine, std::int16_t loLine) {
  const double sign = 3 - 2 * signLine;
  const double value = sign * ((hiLine - 1) / 10.0 + (loLine - 1) * static_cast<double>(0.05f));
  return static_cast<float>(value);
}

void SettingChoice() {
  AppState& s = state;
  const std::int16_t slotLine = Cursor(kSlotMenu);
  const std::int16_t chanLine = Cursor(kChannelMenu);
  const std::int16_t settingLine = Cursor(kSettingMenu);
  // The message rows belong to this choice from here on: a note of an earlier one (a Hi
  // choice that wrote nothing) must not stand under its not-found box.
  BeginExchange();
  if (slotLine < 1 || slotLine > 3) {
    // The cursor rests on Quit: there is no compartment to address.
    NotFound();
    return;
  }
  // The menus keep their cursors in range; anything else is not a setting to send.
  if (chanLine < 1 || chanLine > 2 || settingLine < 1 || settingLine > 6) return;

  s.SlotLetter = std::string(1, "LCR"[slotLine - 1]);
  s.Chan = std::to_string(chanLine);
  const Setting& setting = kSettings[settingLine - 1];
  s.Sens = setting.sens;
  s.CalIndex = static_cast<std::int16_t>(setting.base + 128 * chanLine - 128);

  if (Selection(s.SlotLetter, s.Chan) != s.LastSel) {
    const int k = static_cast<int>(std::lround(std::abs(s.SlotLetter[0] - 73) / 3.0));
    const std::size_t at = s.Slot[static_cast<std::size_t>(k)].find(kPlugin);
    s.Found = at == std::string::npos ? 0 : static_cast<std::int16_t>(at + 1);
    if (s.Found == 0) {
      NotFound();
      return;
    }
    if (s.CalEnabled == 0 && !WriteTest()) return;
    const std::string sel = console::Quote + Selection(s.SlotLetter, s.Chan) + console::Quote;
    gpib::WriteDevice(s.Scope, "TRA1 DES:" + sel);
    gpib::WriteDevice(s.Scope, "TRM SOU:" + sel);
    s.LastSel = Selection(s.SlotLetter, s.Chan);
  }

  gpib::WriteDevice(s.Scope, SensCommand(s.SlotLetter, s.Chan, s.Sens));
  gpib::WriteDevice(s.Scope, OffsCommand(s.SlotLetter, s.Chan, s.Sens));

  s.lastRead.valid = false;
  s.Answer = gpib::AskDevice(s.Scope, s.SlotLetter + "CAL?" + console::NumText(s.CalIndex));
  // The constant is the number at the start of the answer, as the number text rule reads
  // it; whatever else the answer holds is named in a note.
  const bool read = !s.Answer.empty();
  // A reply cut short by an error may be the start of another value ("-.3" of "-.35"):
  // shown, recorded or written to, it would stand for what the unit does not hold.
  const bool whole = ReplyEnded();
  const console::NumberRead n = console::ReadNumber(s.Answer);
  const bool number = read && whole && n.found;
  s.CalValue = number ? ToSingle(n.value) : 0.0f;
  const Shown shown = ShowConstant(s.CalValue);
  SetCursor(kSignMenu, shown.sign);
  SetCursor(kHiMenu, shown.hi);
  SetCursor(kLoMenu, shown.lo);
  const std::string name = " CONSTANT" + console::ScreenNum(s.CalIndex);
  if (!read) {
    Note(name + "NOT READ - A HI CHOICE WRITES NOTHING UNTIL IT IS READ");
  } else if (!whole) {
    Note(name + "READ WITHOUT ITS END: " + console::Quote + Printable(s.Answer) + console::Quote);
    console::PrintLine(" A HI CHOICE WRITES NOTHING UNTIL THE CONSTANT IS READ AGAIN");
  } else if (!number) {
    Note(name + "OUT OF RANGE: " + console::Quote + Printable(s.Answer) + console::Quote +
         " IS NOT A NUMBER");
    console::PrintLine(" A HI CHOICE WRITES NOTHING UNTIL THE CONSTANT IS READ AGAIN");
  } else {
    if (!IsNumberText(s.Answer)) {
      // Either something follows the number, or blanks inside it were skipped ("4 5E-2").
      const bool rest = s.Answer.find_first_not_of(" \t\r\n", n.end) != std::string::npos;
      Note(name + "READ AS" + console::NumText(s.CalValue) +
           (rest ? ", THE REST IGNORED, FROM" : ", THE BLANKS IN IT SKIPPED, FROM"));
      console::PrintLine(std::string(" ") + console::Quote + Printable(s.Answer) + console::Quote);
    }
    if (shown.outOfRange) {
      Note(name + "OUT OF RANGE: " + console::Quote + Printable(s.Answer) + console::Quote);
      console::PrintLine(" SHOWN AS THE NEAREST VALUE OF THE MENUS, WHICH A HI CHOICE WRITES");
    }
    s.lastRead = {true, s.SlotLetter, s.Chan, s.Sens, s.CalIndex};
  }
  if (Recording()) {
    RecordRead(Here(s.SlotLetter, s.Chan, s.Sens, s.CalIndex), s.Answer,
               number ? console::NumText(ValueOf(shown.sign, shown.hi, shown.lo)) : "",
               !read              ? "no answer"
               : !whole           ? "without its end"
               : !number          ? "not a number"
               : shown.outOfRange ? "out of range"
                                  : "");
  }

  s.Mnu = kHiMenu;
  menu::state.MenuActive = " 5, 4, 6, 3, 2, 1,";
}

void ConstantWrite() {
  AppState& s = state;
  const ReadConstant& target = s.lastRead;
  BeginExchange();
  if (!target.valid) {
    Note(" NO CONSTANT HAS BEEN READ FOR THIS SETTING - NOTHING WRITTEN");
    return;
  }
  const std::int16_t sign = Cursor(kSignMenu), hi = Cursor(kHiMenu), lo = Cursor(kLoMenu);
  if (sign < 1 || sign > 2 || hi < 1 || hi > kHiLines || lo < 1 || lo > 2) return;
  s.CalValue = ValueOf(sign, hi, lo);
  if (s.CalValue == 0) s.CalValue = 0.0f;  // zero is written as " 0", whatever the sign
  const ConstantAt at = Here(target.slotLetter, target.chan, target.sens, target.calIndex);
  const std::string value = console::NumText(s.CalValue);
  const std::string sent =
      target.slotLetter + "CAL" + console::NumText(target.calIndex) + ":" + value;
  if (!MayWrite(at, value, sent)) return;
  gpib::WriteDevice(s.Scope, sent);
  gpib::WriteDevice(s.Scope, SensCommand(target.slotLetter, target.chan, target.sens));
  // With a record or a read-back the operator is told how the write ended, on one line
  // ("L53 .45 verified"); a read-back that did not match has said so in its note.
  // A negative value gets its blank too: "L54 -.1", not "L54-.1".
  const std::string done = " " + at.compartment + std::to_string(at.constant) +
                           (value.starts_with('-') ? " " : "") + value;
  if (s.verify) {
    if (VerifyWrite(at, value).verdict == "verified") console::PrintLine(done + " verified");
  } else if (Recording()) {
    console::PrintLine(done + " written and recorded");
  }
}

void CalibrationLoop() {
  AppState& s = state;
  s.Mnu = kSlotMenu;
  menu::state.MenuActive = "1, 2, 3,";
  for (;;) {
    s.Mode = 1;
    console::ViewPrintAll();
    menu::MenuMain(s.Mnu, s.Rtn, s.Mode);
    switch (s.Mnu) {
      case kSlotMenu:
        if (s.Rtn == kQuitLine) {
          s.Mnu = kQuitMenu;
          menu::state.MenuActive = "7, 6, 5, 4, 3, 2, 1,";
        }
        break;
      case kSettingMenu:
        SettingChoice();
        break;
      case kHiMenu:
        ConstantWrite();
        break;
      case kQuitMenu:
        ShutDown(console::ExitStatus::Ok, "Back to DOS");
      case kNotFoundBox:
        s.Mnu = kSlotMenu;
        break;
      default:
        break;  // channel, sign, Lo: the choice stays in the menu's cursor line
    }
  }
}

}  // namespace app
