/*
 * Parses the command line, supplies the help texts, and carries a program from its configuration
 * through its body to its exit status. ParseCommandLine collects choices and the first fault it
 * meets without acting on them. LoadDriverConfiguration sets up the driver and hands over to
 * PrepareRecord, which leaves its results in the globals state, record and restore. RunProgram and
 * RunScript load the bus configuration, run a body whose session is closed however it ends, and
 * report a trace fault last. The loading functions return 0 to go on and otherwise an exit status,
 * after a message on stderr.
 */
#include "app/cli.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/record.hpp"
#include "app/restore.hpp"
#include "app/startup.hpp"
#include "base/options.hpp"
#include "base/text.hpp"
#include "console/program_end.hpp"
#include "console/run.hpp"
#include "console/script.hpp"
#include "console/sound.hpp"
#include "console/stderr_capture.hpp"
#include "gpib/config.hpp"
#include "gpib/driver.hpp"
#include "gpib/session.hpp"
#include "gpib/trace.hpp"

namespace app {

namespace {

// The detail that a long option (other than --unit) gives; kColumns for none.
Column DetailOptionColumn(std::string_view arg) {
  // --unit is left out because its value names a compartment as well, so one option serves several
  // columns; ParseCommandLine hands it to ReadUnit.
  for (const Column c : {kMainframeSerial, kTechnician, kReference, kNote}) {
    const std::string name = DetailOption(c);
    if (arg == name ||
        (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '='))
      return c;
  }
  // kColumns lies outside the columns searched, so the caller can compare against it instead of
  // needing an optional.
  return kColumns;
}

}  // namespace

// Walks the words once from left to right. A branch that ends in continue keeps its word out of
// the tail; the others fall through to the end of the loop and are appended. Checks that depend on
// two options together wait until after the loop, so the order of the options does not matter.
CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  // A long option with a value takes it from "--name=VALUE" or from the next word; the
  // value is not part of the command tail (a file name could hold "/sw").
  auto value = [&](int& i, std::string_view arg, std::string_view name, std::string& out) {
    // For "--run=3" the name has 5 characters, so the '=' is at index 5 and the value "3" starts
    // at index 6.
    if (arg.size() > name.size() && arg[name.size()] == '=') {
      out = arg.substr(name.size() + 1);
    } else if (i + 1 < argc) {
      // i is the loop's own counter, taken by reference: advancing it here keeps the value from
      // being read again as an option or a tail word. The next word is taken whatever it looks
      // like, even with a leading dash.
      out = argv[++i];
    } else {
      out.clear();
    }
    // "--record=" and a trailing "--record" both end here with an empty value. An error already
    // set stays, so the message names the first fault on the line.
    if (out.empty() && line.error.empty()) line.error = std::string(name) + " needs a value";
  };
  auto named = [](std::string_view arg, std::string_view name) {
    // Indexing at name.size() stays in range: a word that starts with the name but is not equal to
    // it has at least one more character. The '=' test keeps a longer word such as "--recorder"
    // from matching "--record".
    return arg == name || (arg.starts_with(name) && arg[name.size()] == '=');
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Help and version words do not continue: they are noted and still become part of the tail.
    // Matching here keeps them from reaching the unknown-option test below.
    if (base::HelpOption(arg)) {
      line.help = true;
    } else if (base::VersionOption(arg)) {
      line.version = true;
    } else if (arg == "--verify") {
      line.verify = true;
      continue;
    } else if (arg == "--yes") {
      line.yes = true;
      continue;
    } else if (named(arg, "--record")) {
      value(i, arg, "--record", line.record);
      continue;
    } else if (named(arg, "--restore")) {
      value(i, arg, "--restore", line.restore);
      continue;
    } else if (named(arg, "--unit")) {
      std::string unit;
      value(i, arg, "--unit", unit);
      // ReadUnit stores what it reads in line.details and returns the reason when the text does
      // not fit.
      if (const std::string why = ReadUnit(unit, line.details);
          !unit.empty() && !why.empty() && line.error.empty())
        line.error = "--unit " + why;
      continue;
    } else if (const Column c = DetailOptionColumn(arg); c != kColumns) {
      const std::string name = DetailOption(c);
      std::string text;
      value(i, arg, name, text);
      // Tested before the new text is stored, as the assignment below would make every detail look
      // given twice.
      if (line.details[c] && line.error.empty()) line.error = name + " given twice";
      if (const std::string why = DetailProblem(c, text);
          !text.empty() && !why.empty() && line.error.empty())
        line.error = name + " " + why;
      line.details[c] = text;
      continue;
    } else if (named(arg, "--run")) {
      std::string n;
      value(i, arg, "--run", n);
      // Digits alone, at most six: atoi then cannot overflow an int, and signs or blanks are
      // refused. "12" gives 12; "1234567" and "+5" give 0, which the next check reports, as it
      // does a plain "0".
      const bool digits =
          !n.empty() && n.size() <= 6 && n.find_first_not_of("0123456789") == std::string::npos;
      line.run = digits ? std::atoi(n.c_str()) : 0;
      if (line.run <= 0 && line.error.empty()) line.error = "--run needs a run number (1, 2, ...)";
      continue;
    } else if (base::OptionWord(arg) && line.unknown.empty()) {
      // The first unknown option is kept for the message; later ones still go into the tail.
      line.unknown = arg;
    }
    // Words are joined by one blank, however they were spaced when typed: "/sw" and "/bw" become
    // "/sw /bw".
    if (!line.tail.empty()) line.tail += ' ';
    line.tail += arg;
  }
  // Skipped once an error is set, so a misspelt value is reported before a bad combination. With
  // both --yes and --run present the message names --yes.
  if (line.error.empty() && line.restore.empty() && (line.run > 0 || line.yes)) {
    line.error = std::string(line.yes ? "--yes" : "--run") + " goes with --restore FILE";
  }
  if (line.error.empty() && !line.restore.empty() && !line.record.empty()) {
    line.error = "--restore records into the file it restores from: --record does not go with it";
  }
  return line;
}

std::string VersionText() {
  return "hfcal 1.01 (73K19 HF Calibration - Version 1.01 / QZ)\n";
}

// Puts the shared environment and exit status sections behind the program's own text, so a change
// in either section shows up here too.
std::string HelpText() {
  return "Usage: hfcal [/sw] [/bw] [--record FILE] [--verify] [DETAILS]\n"
         "       hfcal --restore FILE [--run N] [--yes] [DETAILS] [/sw] [/bw]\n"
         "       hfcal --help | --version\n"
         "\n"
         "Adjusts the HF calibration constants of a 73K19 plug-in in an oscilloscope\n"
         "mainframe over GPIB. Needs a terminal of at least 80x25.\n"
         "\n"
         "Switches (anywhere in the command line, in any case, also inside a longer word):\n"
         "  /sw            operator messages of the GPIB library in Swedish\n"
         "  /bw            monochrome colours\n"
         "  -h, --help     this text\n"
         "  -V, --version  the version\n"
         "\n"
         "Record and restore (also: record = FILE, verify = on in [hfcal] of the driver\n"
         "configuration):\n"
         "  --record FILE   append every read and write of the run to FILE (CSV), each\n"
         "                  line synced to disk; a write that cannot be recorded is not\n"
         "                  made\n"
         "  --verify        read every written constant back and compare\n"
         "  --restore FILE  write back the as-found values of the last adjustment run of\n"
         "                  FILE, after showing them with the values held now; verified\n"
         "                  and recorded in FILE\n"
         "  --run N         restore run N of FILE instead\n"
         "  --yes           restore without asking\n"
         "\n"
         "Run details, recorded in the run's header (also: unit-l, unit-c, unit-r,\n"
         "mainframe-serial, technician, reference, note in [hfcal]); none is required, a\n"
         "restore takes those of the run it restores unless given anew (the technician\n"
         "excepted: who restores):\n"
         "  --unit L=SERIAL           the serial number of the plug-in in L, C or R (once\n"
         "                            for each compartment)\n"
         "  --mainframe-serial SERIAL the mainframe's serial number\n"
         "  --technician NAME         who makes the run (default: the login's full name,\n"
         "                            else the login)\n"
         "  --reference TEXT          e.g. the work order\n"
         "  --note TEXT               a free note (at most 200 characters; the others 64)\n"
         "Any other word is part of the command tail; an unknown word starting with \"-\"\n"
         "is an error, found before anything is opened.\n"
         "\n"
         "Service programs (see their --help and manual pages):\n"
         "  hfcal-term                 a terminal to one instrument: typed messages sent,\n"
         "                             replies shown (--list: the bus's listeners)\n"
         "  hfcal-help [NAME]          descriptions of the GPIB library routines\n"
         "  hfcal-help --menu [NAME]   descriptions of the menu library routines\n"
         "  hfcal-help --variables     the guide to the menu variables\n"
         "  hfcal-report RECORD...     records as one calibration report (HTML: as-found\n"
         "                             and as-left per run, each unit's history)\n"
         "  hfcal-probe [BOARD]        checks an adapter, gateway or board for what hfcal\n"
         "                             relies on and prints a report\n"
         "  hfcal-bench                the simulated bench as a Prologix adapter or a\n"
         "                             VXI-11 gateway on loopback: hfcal without hardware\n"
         "\n" +
         EnvironmentHelp() + "\n" + ExitStatusHelp(true);
}

// Ends with a line break, so the single one HelpText adds after it makes the blank line before the
// exit statuses.
std::string EnvironmentHelp() {
  return "Environment:\n"
         "  HFCAL_GPIB_CONF  driver configuration file (see hfcal-gpib.conf(5)); else\n"
         "                   $XDG_CONFIG_HOME/hfcal/gpib.conf (XDG_CONFIG_HOME unset or\n"
         "                   relative: $HOME/.config/hfcal/gpib.conf), then\n"
         "                   /etc/hfcal/gpib.conf; with none, the built-in simulated bench\n"
         "  HFCAL_TRACE      file to which every driver call is appended, one line each\n"
         "  HFCAL_LIBGPIB    the linux-gpib library to load instead of libgpib.so.0\n"
         "  HFCAL_SOUND      how tones are played: auto, speaker, console, card, bell,\n"
         "                   off (else sound = in [hfcal]); HFCAL_SOUND_DEVICE: the\n"
         "                   speaker's event node or the card's ALSA PCM\n"
         "  SSH_CONNECTION   set: a remote session, whose tones are the terminal bell\n"
         "  TERM             terminal type (terminfo)\n"
         "  NO_COLOR         set and not empty: no colours\n"
         "  LC_ALL, LC_CTYPE, LANG\n"
         "                   character set: UTF-8 frames, also when no locale is set;\n"
         "                   ASCII frames for a locale with another character set\n";
}

// With calibration false the statuses 5, 6 and 9 are left out, and 0, 3 and 4 are worded without
// the Quit menu, the record and the restore. The numbers are plain text here: a change to
// console::ExitStatus has to be repeated by hand.
std::string ExitStatusHelp(bool calibration) {
  std::string text = "Exit status:\n";
  text += calibration ? "    0  Back to DOS: the operator left through the Quit menu\n"
                      : "    0  done\n";
  text += "    2  bad command line\n";
  text += calibration
              ? "    3  installation: board or device name missing, driver configuration or\n"
                "       record unusable\n"
              : "    3  installation: board or device name missing, driver configuration\n"
                "       unusable\n";
  text += "    4  the operator chose to quit at a fault prompt (bus scan, identification,\n";
  text += calibration ? "       write error, undefined device) or declined the restore\n"
                      : "       write error, undefined device)\n";
  if (calibration) {
    text +=
        "    5  the mainframe holds no 73K19\n"
        "    6  the mainframe refuses calibration writes (strap)\n";
  }
  text +=
      "    7  program error\n"
      "    8  the terminal cannot be used (not a terminal, too small, or no usable\n"
      "       terminfo entry for TERM)\n";
  if (calibration)
    text += "    9  restore refused (record unusable, another mainframe) or not verified\n";
  text +=
      "   70  internal error\n"
      "  130  interrupted (Ctrl-C; 128 + the signal number for other signals)\n";
  return text;
}

// Configuration first, record second: with a faulty configuration the function returns before
// PrepareRecord opens a record file.
int LoadDriverConfiguration(const CommandLine& line) {
  RecordOptions options;
  try {
    gpib::Config config = gpib::LoadConfig();
    // Has to come before ResetDriver, which is given the configuration by move; afterwards the
    // program section could no longer be relied on here.
    options = ReadProgramSection(config);
    gpib::ResetDriver(std::move(config));
  } catch (const gpib::ConfigError& error) {
    std::fprintf(stderr, "hfcal: %s\n", base::Escaped(error.what()).c_str());
    return static_cast<int>(console::ExitStatus::Installation);
  }
  return PrepareRecord(line, options);
}

int LoadBusConfiguration(std::string_view program) {
  try {
    gpib::Config config = gpib::LoadConfig();
    // The service programs sound as hfcal does; the rest of [hfcal] is hfcal's.
    for (const gpib::ProgramKey& key : config.program)
      if (std::string why; console::ReadSoundKey(key.key, key.value, why) && !why.empty())
        throw gpib::ConfigError(config.source, key.line, key.key, why);
    // Reached once the sound keys have passed. A bad key throws inside this same try, so it is
    // reported like any other configuration error and the driver is not reset.
    gpib::ResetDriver(std::move(config));
  } catch (const gpib::ConfigError& error) {
    // A string_view need not end in a null character, so the name is printed with an explicit
    // length.
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
                 base::Escaped(error.what()).c_str());
    return static_cast<int>(console::ExitStatus::Installation);
  }
  return 0;
}

void ReportTraceFault(std::string_view program) {
  if (const std::string why = gpib::TraceFileError(); !why.empty()) {
    std::fprintf(stderr, "%.*s: bus trace not written: %s\n", static_cast<int>(program.size()),
                 program.data(), why.c_str());
  }
}

namespace {

// body, then the session closed whichever way body ended (see RunOnScreen).
void ThenClose(gpib::Session& session, const std::function<void()>& body) {
  // An interrupted program closes with LeaveAsIs, any other ProgramEnd with ReturnToLocal. Both
  // handlers rethrow, so the caller still learns how the body ended; without that, an interrupt
  // would look like a normal return.
  try {
    body();
  } catch (const console::ProgramEnd& end) {
    session.Close(end.status == console::ExitStatus::Interrupted
                      ? gpib::Session::Ending::LeaveAsIs
                      : gpib::Session::Ending::ReturnToLocal);
    throw;
  } catch (...) {
    session.Close();
    throw;
  }
  session.Close();
}

}  // namespace

int RunOnScreen(std::string_view program, gpib::Session& session,
                const std::function<void()>& body) {
  // Declared outside the lambda because what it kept is read after RunOnTerminal has returned.
  console::StderrCapture capture;
  const int status = console::RunOnTerminal(
      [&] {
        capture.Start(gpib::TraceFilePath());
        // The destructor stops the capture on a normal return and on an exception alike. As
        // ThenClose is called within its lifetime, messages written while the session closes still
        // fall inside the capture.
        struct Stop {
          console::StderrCapture& capture;
          ~Stop() { capture.Stop(); }
        } stop{capture};
        // The bus closes while the terminal and Ctrl-C are still the program's.
        ThenClose(session, body);
      },
      program);
  // Printed after the terminal run is over, when the text can no longer disturb the screen.
  if (!capture.Kept().empty()) std::fputs(capture.Kept().c_str(), stderr);
  return status;
}

int RunProgram(std::string_view program, gpib::Session& session,
               const std::function<void()>& body) {
  // A configuration fault returns before the body starts and before the terminal is taken over.
  if (const int status = LoadBusConfiguration(program); status != 0) return status;
  const int status = RunOnScreen(program, session, body);
  // Said only now: while the program ran, the terminal was its screen.
  ReportTraceFault(program);
  return status;
}

// The counterpart of RunProgram for a body without a screen: the same loading, closing and trace
// report, but stderr is not captured, so messages appear as they are written.
int RunScript(std::string_view program, gpib::Session& session, const std::function<void()>& body) {
  if (const int status = LoadBusConfiguration(program); status != 0) return status;
  const int status = console::RunWithoutTerminal([&] { ThenClose(session, body); }, program);
  ReportTraceFault(program);
  return status;
}

// Returns 0 when the run may start, with or without a record. A failure after OpenRecord has
// succeeded reports any record warning and closes the record before returning; a failure of
// OpenRecord itself has nothing to close.
int PrepareRecord(const CommandLine& line, RecordOptions options) {
  // The command line overrides the configured path, and the restore file is assigned last, so a
  // record path set in the configuration does not get in the way of --restore.
  if (!line.record.empty()) options.path = line.record;
  if (!line.restore.empty()) options.path = line.restore;
  // Set before the early return below, so that read-back works in a run without a record too.
  state.verify = options.verify || line.verify;
  if (options.path.empty()) return 0;
  RunDetails given = options.details;
  // Command line details are laid over the configured ones: with a reference in both places, the
  // one typed for this run counts.
  given.Over(line.details);
  const bool restoring = !line.restore.empty();
  // A restore keeps one run of the record as it is read, nothing more.
  RestoreLines source(line.run);
  try {
    // Lines are handed over one at a time. An adjustment run drops them, so a long record is not
    // held in memory just to append to it.
    OpenRecord(options.path, restoring, [&](RecordLine&& l) {
      if (restoring) source.Add(std::move(l));
    });
  } catch (const RecordError& error) {
    std::fprintf(stderr, "hfcal: record %s\n", base::Escaped(error.what()).c_str());
    return static_cast<int>(console::ExitStatus::Installation);
  }
  // Checked before anything is planned or adjusted. Details from the configuration count as well,
  // so a run can be refused here with none typed on the command line.
  if (record.columns == kOldColumns && given.Any()) {
    // The older form has no columns for them, and a file keeps one form.
    std::string which;
    for (std::size_t k = 0; k < kDetails; ++k) {
      // Relies on the detail columns standing one after another from kUnitL, kDetails of them; a
      // column put between them would be taken for a detail.
      const auto c = static_cast<Column>(kUnitL + k);
      if (given[c]) which += (which.empty() ? "" : ", ") + DetailOption(c);
    }
    ReportRecordWarning();
    CloseRecord();
    std::fprintf(stderr,
                 "hfcal: record %s: is of the older form, which has no room for run details "
                 "(%s): start a new record to keep them, or leave them out\n",
                 base::Escaped(options.path).c_str(), which.c_str());
    return static_cast<int>(console::ExitStatus::Installation);
  }
  record.details = given;
  if (!restoring) return 0;
  try {
    restore = PlanRestore(source, options.path);
  } catch (const RecordError& error) {
    ReportRecordWarning();
    CloseRecord();
    std::fprintf(stderr, "hfcal: not restored: %s\n", base::Escaped(error.what()).c_str());
    // A file that cannot be opened ends with the installation status, a run that cannot be
    // restored from it with this one, so a calling script can tell the two apart.
    return static_cast<int>(console::ExitStatus::NotRestored);
  }
  // The restored run's details, but who restores is who does it now.
  record.details = restore.details;
  // Cleared before the merge: in the other order a technician given for this restore would be
  // erased along with the old one.
  record.details[kTechnician].reset();
  record.details.Over(given);
  return 0;
}

void ReportRecordWarning() {
  if (const std::string why = RecordWarning(); !why.empty())
    std::fprintf(stderr, "hfcal: record %s\n", base::Escaped(why).c_str());
}

// Meant for the end of a run, when the run number and the outcome of the read-backs are known. The
// three notes are independent, so one run can print several of them.
void ReportRecordEnd() {
  ReportRecordWarning();
  // Without a started run there is no run number to name, so the note is left out.
  if (record.started && record.columns == kOldColumns) {
    std::fprintf(stderr,
                 "hfcal: record %s: is of the older form: run %d is recorded without its "
                 "details (technician); start a new record to keep them\n",
                 base::Escaped(record.path).c_str(), record.run);
  }
  // Not tied to a record: VerifyWrite passes its verdict to RecordVerify in either case, so
  // constants that failed their read-back are named here even when no file was kept.
  if (const std::string which = NotVerified(); !which.empty())
    std::fprintf(stderr, "hfcal: not verified: %s\n", which.c_str());
}

}  // namespace app
