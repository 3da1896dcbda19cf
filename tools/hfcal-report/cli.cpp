// The command line of hfcal-report.
#include <cstdlib>
#include <string_view>

#include "report.hpp"

namespace report {

// Turns the argument words into an Options value in one pass from left to right, and holds the
// version and help texts that main prints. Parsing neither prints nor exits: a bad word leaves its
// reason in the error field and the loop goes on, so main must look at that field before it uses
// the records, runs or output. Since main tests help first, --help still answers on a line that
// also has a mistake, while an error comes before --version.
Options ParseOptions(int argc, const char* const* argv) {
  Options o;
  // Only the first reason is kept, so a follow-on failure cannot hide it: a final -o first fails
  // for its missing value, then again for its empty name.
  auto fail = [&](std::string why) {
    if (o.error.empty()) o.error = std::move(why);
  };
  // An option's value: "--name=VALUE", "-oVALUE" or the next word.
  auto value = [&](int& i, std::string_view arg, std::string_view name) -> std::string {
    // For --output=a.html the text starts at 8 + 1, past the equals sign; for -oa.html at 2. A
    // bare --output= gives an empty string, which the callers refuse.
    if (arg.size() > name.size())
      return std::string(arg.substr(name.size() + (name.starts_with("--") ? 1 : 0)));
    // Advances the caller's loop index, so the word is not parsed again. It is taken whatever it
    // looks like, even with a leading dash.
    if (i + 1 < argc) return argv[++i];
    fail(std::string(name) + " needs a value");
    return {};
  };
  auto named = [](std::string_view arg, std::string_view name) {
    // The equality test must come first: after it, a word that starts with the name is longer than
    // it, so the index is in range. --runs is no match for --run, as an s stands where the equals
    // sign should.
    return arg == name || (arg.starts_with(name) && arg[name.size()] == '=');
  };
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "-h" || arg == "--help")) {
      o.help = true;
    } else if (options && (arg == "-V" || arg == "--version")) {
      o.version = true;
    } else if (options && (arg.starts_with("-o") || named(arg, "--output"))) {
      o.output = value(i, arg, arg.starts_with("-o") ? "-o" : "--output");
      if (o.output.empty()) fail("-o needs a file name (- for standard output)");
    } else if (options && named(arg, "--run")) {
      const std::string n = value(i, arg, "--run");
      // At most six digits keeps atoi within int (999999 at most); signs, blanks and trailing
      // letters are refused. 007 passes as 7, while 0 fails the test below.
      const bool digits =
          !n.empty() && n.size() <= 6 && n.find_first_not_of("0123456789") == std::string::npos;
      const int run = digits ? std::atoi(n.c_str()) : 0;
      if (run <= 0) fail("--run needs a run number (1, 2, ...), not \"" + n + "\"");
      o.runs.push_back(run);
    } else if (options && named(arg, "--mainframe")) {
      o.mainframe = value(i, arg, "--mainframe");
      if (o.mainframe.empty()) fail("--mainframe needs a text of the identification");
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      fail("unknown option " + std::string(arg));
    } else {
      // A lone dash arrives here too, as does every word after --, so a record's name may begin
      // with a dash.
      if (arg.empty()) fail("a record's name is empty");
      o.records.emplace_back(arg);
    }
  }
  if (o.records.empty() && !o.help && !o.version) fail("no record named");
  return o;
}

std::string VersionText() {
  // Ends in a line feed because main prints it with fputs, which adds none.
  return std::string("hfcal-report ") + app::kProgramVersion + " (73K19 HF Calibration - Version " +
         app::kProgramVersion + " / QZ)\n";
}

std::string HelpText() {
  // The options and exit statuses described here are carried out by ParseOptions and main, so a
  // change there needs one here.
  return "Usage: hfcal-report RECORD... [-o FILE] [--run N]... [--mainframe TEXT]\n"
         "       hfcal-report --help | --version\n"
         "\n"
         "Writes the adjustment records (kept by hfcal --record) as one calibration report:\n"
         "one HTML file with nothing from outside it (no script, font, image or style\n"
         "sheet), to archive, mail, open in any browser and print on A4; several records\n"
         "(from several benches) give their runs in time order. Per run: its header with\n"
         "its record (path and SHA-256) and its details (serials, technician, reference,\n"
         "note), one row per constant read or written, with the as-found value (as read;\n"
         "the instrument's answer too where it differed), the as-left value (what the unit\n"
         "holds as far as the run knows: the value read back, else the value written), the\n"
         "read-back verdict, the number of writes and a mark where the value left differs\n"
         "from the value found; printed, a sign-off block. Per constant with values in two\n"
         "or more runs of one unit (a plug-in by its serial, else a mainframe\n"
         "identification): a plot of both values by run, the numbers also in a table.\n"
         "\n"
         "  -o, --output FILE   write the report to FILE (default: the first RECORD with\n"
         "                      .csv replaced by .html); - for standard output\n"
         "  --run N             only run N (of each record); repeat it for more runs\n"
         "  --mainframe TEXT    only the runs on a mainframe whose identification (its\n"
         "                      answer to \"ID?\") contains TEXT\n"
         "  -h, --help          this text\n"
         "  -V, --version       the version\n"
         "\n"
         "The records are only read, as they stand on the disk (also while an hfcal\n"
         "appends to one). Local times are given in the time zone of TZ. Where the report\n"
         "went and how many runs it shows is said on standard error.\n"
         "\n"
         "Exit status:\n"
         "    0  the report was written\n"
         "    2  bad command line, or a run or mainframe it names is not in the records\n"
         "    3  the record cannot be read or is refused (its line and the reason are\n"
         "       said), or the report cannot be written\n";
}

}  // namespace report
