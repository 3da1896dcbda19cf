#include "app/restore.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "app/calibrate.hpp"
#include "app/menu_table.hpp"
#include "app/startup.hpp"
#include "base/text.hpp"
#include "console/console.hpp"
#include "console/numtext.hpp"
#include "console/routines.hpp"
#include "console/settings.hpp"
#include "gpib/gpib.hpp"
#include "menu/menu.hpp"

namespace app {

// Global rather than local to RunRestore, so the verdicts reached so far outlive the exception
// that ends the run.
RestorePlan restore;

namespace {

// Largest magnitude the menus can ever have written is 1.05; a value at or beyond 1.1
// cannot have been read from a working plug-in, so it is not written back.
constexpr double kLargestAsFound = 1.1;

// Order matters: the index is the constant's number less 53 (channel 1) or 181 (channel 2). The
// text goes into the SENS command as it stands.
constexpr const char* kSens[] = {".001", ".002", ".005", ".01", ".02", ".05"};

// Channel and setting of a constant number: 53..58 channel 1, 181..186 channel 2.
bool Locate(int number, std::string& channel, std::string& setting) {
  // Example: 183 gives channel 2 and base 183 - 128 = 55, so index 2, ".005".
  const int chan = number >= 181 ? 2 : 1;
  const int base = number - 128 * (chan - 1);
  // Also catches the gap 59..180, which counts as channel 1 above, and the 0 that PlanRestore
  // passes for text that is no number. The outputs are left untouched then.
  if (base < 53 || base > 58) return false;
  channel = std::to_string(chan);
  setting = kSens[base - 53];
  return true;
}

// Text of blanks only becomes empty: the first erase removes it all, and npos + 1 wraps to 0 in
// the second.
std::string Trimmed(std::string text) {
  text.erase(0, text.find_first_not_of(' '));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Whether the program's number form, in which the restore writes a value, holds the value
// of an as-found text: not one so small that it reads as 0 or loses digits ("9e-400",
// "1e-320"), nor one whose written form reads back as another value.
bool Survives(std::string_view asFound, double value) {
  if (!std::isfinite(value) || console::Val(console::NumText(value)) != value) return false;
  // Below the smallest normal double, digits are already lost even if the round trip agrees, so
  // only normal values pass.
  if (value != 0) return std::fabs(value) >= std::numeric_limits<double>::min();
  // A value of 0 is genuine only if no digit before the exponent is nonzero: "0e5" passes,
  // "9e-400" has a 9 and fails.
  const std::string_view mantissa = asFound.substr(0, asFound.find_first_of("eEdD"));
  return mantissa.find_first_of("123456789") == std::string_view::npos;
}

// Compartment and number, such as "L53"; serves both as the key for finding repeated writes and as
// the name in messages.
std::string Name(const ConstantAt& at) {
  return at.compartment + std::to_string(at.constant);
}

// The reason may have several lines; stderr gets them as one. It is given as it stands:
// the screen shows it escaped here, and stderr escapes it when it says it.
[[noreturn]] void Refuse(const std::string& why, bool yes) {
  console::Alarm();
  std::string oneLine;
  std::size_t start = 0;
  while (start <= why.size()) {
    std::size_t end = why.find('\n', start);
    if (end == std::string::npos) end = why.size();
    console::PrintLine(" " + base::Escaped(why.substr(start, end - start)));
    oneLine += (start ? "; " : "") + why.substr(start, end - start);
    start = end + 1;
  }
  console::PrintLine(" NOTHING RESTORED");
  if (!yes) {
    std::string reply;
    console::Print(" Press Any Key ...");
    console::LineInput("-", reply);
  }
  console::ViewPrintAll();
  console::Color(7, 0);
  console::Cls();
  console::EndProgram(console::ExitStatus::NotRestored, oneLine);
}

}  // namespace

void RestoreLines::Add(RecordLine&& line) {
  const std::string& event = line[kEvent];
  if (event == "run" || event == "restore") {
    last_ = std::atoi(line[kRun].c_str());
    // Without a number, the last adjustment: a restore again restores the same values.
    chosen_ = (run_ == 0 && event == "run") || last_ == run_;
    if (chosen_) lines_.clear();
  } else if (!chosen_ || event != "write") {
    return;
  }
  if (chosen_) lines_.push_back(std::move(line));
}

RestorePlan PlanRestore(const std::vector<RecordLine>& lines, const std::string& file, int run) {
  RestoreLines source(run);
  for (const RecordLine& line : lines) source.Add(RecordLine(line));
  return PlanRestore(source, file);
}

RestorePlan PlanRestore(const RestoreLines& source, const std::string& file) {
  RestorePlan plan;
  plan.file = file;
  const std::vector<RecordLine>& lines = source.Lines();
  const RecordLine* header = lines.empty() ? nullptr : &lines.front();
  const int last = source.Last(), run = source.Run();
  if (last == 0) throw RecordError(file, 0, "holds no run");
  if (!header && run == 0) throw RecordError(file, 0, "holds no adjustment run");
  if (!header) {
    throw RecordError(
        file, 0, "has no run " + std::to_string(run) + " (runs 1 to " + std::to_string(last) + ")");
  }
  plan.run = std::atoi((*header)[kRun].c_str());
  const std::string runName = "run " + std::to_string(plan.run);
  if ((*header)[kVersion] != kProgramVersion) {
    throw RecordError(file, header->line,
                      runName + " was recorded by hfcal \"" + (*header)[kVersion] +
                          "\", not by this version (" + kProgramVersion + "): not restored");
  }
  plan.identification = (*header)[kIdentification];
  for (std::size_t k = 0; k < kDetails; ++k) {
    const auto c = static_cast<Column>(kUnitL + k);
    if (!(*header)[c].empty()) plan.details[c] = (*header)[c];
  }
  if (plan.identification.empty())
    throw RecordError(file, header->line, runName + " names no mainframe identification");

  std::set<std::string> seen;
  for (const RecordLine& line : lines) {
    if (line[kEvent] != "write") continue;
    RestoreItem item;
    item.line = line.line;
    item.at.compartment = line[kCompartment];
    const std::string& number = line[kConstant];
    const bool digits = !number.empty() && number.size() <= 3 &&
                        number.find_first_not_of("0123456789") == std::string::npos;
    item.at.constant = digits ? std::atoi(number.c_str()) : 0;
    if (item.at.compartment.size() != 1 ||
        std::string("LCR").find(item.at.compartment) == std::string::npos)
      throw RecordError(file, line.line,
                        "compartment \"" + item.at.compartment + "\" is not L, C or R");
    if (!Locate(item.at.constant, item.at.channel, item.at.setting))
      throw RecordError(file, line.line,
                        "\"" + number + "\" is not a calibration constant's number");
    if (!seen.insert(Name(item.at)).second) continue;  // only the first write holds the as-found
    item.asFound = line[kAsFound];
    const double value = console::Val(item.asFound);
    if (!IsNumberText(item.asFound) || !std::isfinite(value) ||
        std::fabs(value) >= kLargestAsFound) {
      throw RecordError(file, line.line,
                        "the as-found value \"" + item.asFound + "\" of " + Name(item.at) +
                            " is not a number of magnitude below 1.1: nothing restored");
    }
    if (!Survives(item.asFound, value)) {
      throw RecordError(file, line.line,
                        "the as-found value \"" + item.asFound + "\" of " + Name(item.at) +
                            " does not survive the program's number form (it would be written "
                            "as \"" +
                            console::NumText(value) + "\"): nothing restored");
    }
    plan.items.push_back(std::move(item));
  }
  if (plan.items.empty())
    throw RecordError(file, header->line, runName + " holds no write: nothing to restore");
  return plan;
}

std::string RestoreTable(const RestorePlan& plan) {
  // Each cell takes its column's width or, when longer, as much as it needs: a row is
  // never cut, whatever a record or a mainframe holds.
  auto row = [](std::initializer_list<std::string> cells) {
    static constexpr std::size_t kWidths[] = {10, 12, 12, 12};
    std::string line;
    std::size_t k = 0;
    for (const std::string& cell : cells) {
      line += cell;
      if (k < std::size(kWidths)) {
        // The comparison avoids an unsigned wrap for a cell longer than its column. "L53" gets 7
        // blanks to fill 10, then the separating one; the fifth cell, the verdict, is not padded.
        line.append(kWidths[k] > cell.size() ? kWidths[k] - cell.size() : 0, ' ');
        line += ' ';
      }
      ++k;
    }
    // Blanks at the ends of lines carry nothing.
    line.erase(line.find_last_not_of(' ') + 1);
    return line + "\n";
  };
  // Headings for stages not yet reached stay blank.
  std::string out = row(
      {"constant", "as-found", plan.shown ? "before" : "", plan.written ? "read back" : "", ""});
  for (const RestoreItem& item : plan.items) {
    out += row({Name(item.at), base::Escaped(Trimmed(item.asFound)),
                base::Escaped(Trimmed(item.current)), base::Escaped(Trimmed(item.readBack)),
                item.verdict});
  }
  return out;
}

void RunRestore(std::string_view commandTail, bool yes) {
  RestorePlan& plan = restore;
  WatchResentWrites();
  try {
    ApplySettings(commandTail);
    // The write test's refusal box is one of the menus.
    InstallMenuTable();
    menu::MenuStart();
    console::Color(console::settings.ForeColor, console::settings.BackColor);
    console::Cls();
    console::PrintLine(" Restoring the as-found values of run " + std::to_string(plan.run) +
                       " of " + base::Escaped(plan.file));
    BindMainframe();
    if (state.Identification != plan.identification) {
      // Another mainframe: not even INIT goes to it.
      Refuse(std::string("THE MAINFRAME ANSWERS ") + console::Quote + state.Identification +
                 console::Quote + ", THE RECORD'S RUN WAS MADE ON " + console::Quote +
                 plan.identification + console::Quote,
             yes);
    }
    InitialiseMainframe();
    console::PrintLine(" Restoring the as-found values of run " + std::to_string(plan.run) +
                       " of " + base::Escaped(plan.file));
    gpib::TellSimulatedBench(state.Board);
    if (record.cut.line > 0 && !record.cut.header && !record.cut.kept) {
      console::PrintLine(" Its line " + std::to_string(record.cut.line) +
                         " is cut short: only the whole lines before it are read");
    }
    for (const RestoreItem& item : plan.items) {
      const int k = static_cast<int>(std::string("LCR").find(item.at.compartment)) + 1;
      if (state.Slot[static_cast<std::size_t>(k)] != kPlugin) {
        console::ViewPrintAll();
        Refuse("COMPARTMENT " + item.at.compartment + " HOLDS NO 73K19 (" + Name(item.at) + ")",
               yes);
      }
    }
    state.verify = true;  // the write test's constant too
    RunHeader header = MainframeHeader("restore");
    header.restores = plan.run;
    if (!RecordRunHeader(header)) {
      Refuse("THE RECORD CANNOT BE WRITTEN", yes);
    }

    // What the mainframe holds now: that is the as-found value of each restore write.
    for (RestoreItem& item : plan.items) {
      item.current = gpib::AskDevice(
          state.Scope, item.at.compartment + "CAL?" + console::NumText(item.at.constant));
      // Read as the menus read it: the number at the start of the answer, of a reply that
      // came whole (one cut short could pass for the value to restore).
      const bool whole = ReplyEnded();
      const std::optional<std::string> number = whole ? AnswerNumber(item.current) : std::nullopt;
      RecordRead(item.at, item.current,
                 number ? console::NumText(static_cast<float>(console::Val(*number))) : "",
                 item.current.empty() ? "no answer"
                 : !whole             ? "without its end"
                 : number             ? ""
                                      : "not a number");
      if (!number) {
        item.verdict = "not restored: not read";
      } else if (SameConstant(item.asFound, *number)) {
        item.verdict = "unchanged";  // nothing to write
      }
    }
    plan.shown = true;
    console::PrintLine();
    const std::string table = RestoreTable(plan);
    for (std::size_t start = 0, end; start < table.size(); start = end + 1) {
      end = std::min(table.find('\n', start), table.size());
      console::PrintLine(" " + table.substr(start, end - start));
    }
    if (!yes) {
      console::Print(" Write the as-found values back? (Y/N) ");
      std::string reply;
      console::LineInput("-", reply);
      if (reply != "y" && reply != "Y") {
        ShutDown(console::ExitStatus::OperatorQuit, "restore declined: nothing written");
      }
      console::PrintLine();
    }

    plan.written = true;
    bool allVerified = true;
    std::string lastSel;
    for (RestoreItem& item : plan.items) {
      if (!item.verdict.empty()) {
        if (item.verdict != "unchanged") allVerified = false;
        continue;
      }
      state.SlotLetter = item.at.compartment;
      if (state.CalEnabled == 0 && !WriteTest()) {
        ShutDown(console::ExitStatus::NotRestored, "write test not made: nothing restored");
      }
      const std::string sel = item.at.compartment + item.at.channel;
      const std::string quoted = console::Quote + sel + console::Quote;
      if (sel != lastSel) {
        gpib::WriteDevice(state.Scope, "TRA1 DES:" + quoted);
        gpib::WriteDevice(state.Scope, "TRM SOU:" + quoted);
        lastSel = sel;
      }
      const std::string sens = "CH" + sel + " SENS:" + item.at.setting;
      gpib::WriteDevice(state.Scope, sens);
      gpib::WriteDevice(state.Scope, "CH" + sel + " OFFS:" +
                                         console::NumText(2.5 * console::Val(item.at.setting)));
      // In the program's own number form, which reads back as the same value.
      const std::string value = console::NumText(console::Val(item.asFound));
      const std::string sent =
          item.at.compartment + "CAL" + console::NumText(item.at.constant) + ":" + value;
      if (!MayWrite(item.at, value, sent)) {
        item.verdict = "not restored: record failed";
        allVerified = false;
        break;
      }
      gpib::WriteDevice(state.Scope, sent);
      gpib::WriteDevice(state.Scope, sens);
      const Verified verified = VerifyWrite(item.at, value);
      item.verdict = verified.verdict;
      item.readBack = verified.answer;
      if (item.verdict != "verified") allVerified = false;
    }
    if (allVerified) ShutDown(console::ExitStatus::Ok, "as-found values restored");
    ShutDown(console::ExitStatus::NotRestored,
             "not every as-found value was restored and verified");
  } catch (const console::ProgramEnd& end) {
    if (end.status != console::ExitStatus::Interrupted) gpib::CloseDriver();
    throw;
  }
}

}  // namespace app
