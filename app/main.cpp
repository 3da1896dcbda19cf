// hfcal entry: the command line, then the whole tool inside the terminal wrapper, so
// that every way out restores the terminal, on one bus session that closes before main
// returns.
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/cli.hpp"
#include "app/record.hpp"
#include "app/restore.hpp"
#include "app/startup.hpp"
#include "base/text.hpp"
#include "console/program_end.hpp"
#include "console/run.hpp"
#include "gpib/console_session.hpp"
#include "gpib/session.hpp"
#include "sim/transport.hpp"

int main(int argc, char** argv) {
  // A write beyond a file size limit fails and is reported like a full disk (the record
  // takes the part of its line back), also before and after the terminal is the screen.
  std::signal(SIGXFSZ, SIG_IGN);
  const app::CommandLine line = app::ParseCommandLine(argc, argv);
  if (line.help) {
    std::fputs(app::HelpText().c_str(), stdout);
    return 0;
  }
  if (!line.unknown.empty()) {
    std::fprintf(stderr, "hfcal: unknown option %s (see hfcal --help)\n", line.unknown.c_str());
    return static_cast<int>(console::ExitStatus::Usage);
  }
  if (!line.error.empty()) {
    std::fprintf(stderr, "hfcal: %s (see hfcal --help)\n", line.error.c_str());
    return static_cast<int>(console::ExitStatus::Usage);
  }
  if (line.version) {
    std::fputs(app::VersionText().c_str(), stdout);
    return 0;
  }
  sim::RegisterTransport();
  gpib::Session session(gpib::ConsoleHooks());
  if (const int status = app::LoadDriverConfiguration(line); status != 0) return status;
  const bool restoring = !line.restore.empty();
  const int status = app::RunOnScreen("hfcal", session, [&] {
    if (restoring) app::RunRestore(line.tail, line.yes);
    app::Run(line.tail);
  });
  // The terminal was the screen until now: the restore's table goes to standard output.
  if (restoring && app::restore.shown) std::fputs(app::RestoreTable(app::restore).c_str(), stdout);
  app::ReportRecordEnd();
  for (const std::string& note : app::state.resentNotes)
    std::fprintf(stderr, "hfcal: %s\n", note.c_str());
  int end = status;
  if (const std::string why = app::RecordFailure(); !why.empty()) {
    std::fprintf(stderr, "hfcal: record not written: %s\n", base::Escaped(why).c_str());
    // The run's record is not whole: a script must not take the run as recorded.
    if (end == 0) end = static_cast<int>(console::ExitStatus::Installation);
  }
  app::CloseRecord();
  // Said only now: while the program ran, the terminal was its screen.
  app::ReportTraceFault("hfcal");
  return end;
}
