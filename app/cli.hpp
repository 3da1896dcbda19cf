#pragma once
// The command line of hfcal: the DOS-style switches travel in the command tail; the
// long options are answered before the terminal is touched.
#include <functional>
#include <string>
#include <string_view>

#include "app/record.hpp"

namespace gpib {
class Session;
}

namespace app {

struct CommandLine {
  std::string tail;  // the arguments joined by blanks, as DOS hands the command tail
  bool help = false;
  bool version = false;
  std::string unknown;  // the first word starting with "-" that is none of them
  std::string error;    // an option without its value, or options that do not go together
  std::string record;   // --record FILE
  bool verify = false;  // --verify
  std::string restore;  // --restore FILE
  int run = 0;          // --run N (0: the last run)
  bool yes = false;     // --yes
  RunDetails details;   // --unit L=SERIAL..., --mainframe-serial, --technician,
                        // --reference, --note
};
CommandLine ParseCommandLine(int argc, const char* const* argv);

std::string HelpText();
std::string VersionText();
// The parts of the help text that every program of the tool shares: the environment
// and the exit statuses (those of the calibration and the restore only when asked for).
std::string EnvironmentHelp();
std::string ExitStatusHelp(bool calibration);

// The driver set-up below goes into the bus session in force (gpib/session.hpp), which
// main makes first.
//
// Loads the driver configuration and the program's own section, opens the record and
// reads the one to restore from; on a fault prints its message to stderr and returns
// the exit status (0 when everything is usable). The bus is not touched.
int LoadDriverConfiguration(const CommandLine& line = {});
// The record part of it: the command line over the configuration's program section.
int PrepareRecord(const CommandLine& line, RecordOptions options);
// A cut last line that the record had when it was opened, and what became of it, said on
// stderr (nothing when there was none).
void ReportRecordWarning();
// What the end of a run says on stderr about its record: the cut line, a record of the
// older form that kept no details, and the constants whose last write was not read back
// equal (with their compartments).
void ReportRecordEnd();

// The driver configuration alone, for the service programs (no record is opened); on a
// fault prints its message to stderr after the program's name and returns the exit
// status (0 when the configuration is usable).
int LoadBusConfiguration(std::string_view program);
// A bus trace file that could not be written, said on stderr after the program's name.
void ReportTraceFault(std::string_view program);
// `body` inside the terminal wrapper (every way out restores the terminal), then, still
// inside it and whichever way body ended, `session` closed: the instruments still in
// remote operation go back to local (not after Ctrl-C), the buses and the trace file
// close. While the terminal is the screen, what libraries print on standard error
// (libgpib does) goes into the bus trace, or is kept and written to standard error once
// the terminal is back. Returns the exit status.
int RunOnScreen(std::string_view program, gpib::Session& session,
                const std::function<void()>& body);
// The whole run of a service program: the driver configuration into `session`, then
// RunOnScreen, then the trace's fault. Returns the exit status.
int RunProgram(std::string_view program, gpib::Session& session, const std::function<void()>& body);
// The same for a run that a script makes: no terminal is needed, what the screen shows
// at a prompt or a fault goes to standard error, and standard output is the body's; the
// session closes as in RunOnScreen.
int RunScript(std::string_view program, gpib::Session& session, const std::function<void()>& body);

}  // namespace app
