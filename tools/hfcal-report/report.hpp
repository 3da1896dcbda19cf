#pragma once
// hfcal-report: an adjustment record as a calibration report, one self-contained HTML
// file (no script, nothing fetched from outside) that a lab can archive, mail and print.
// Per run: its header and one row per constant touched, with the as-found value (what
// the constant held when the run first read it), the as-left value (the last value
// written), the read-back verdict and the number of writes. Per constant read in two or
// more runs on one mainframe identification: a plot of both values by run, drawn here
// as SVG, with the numbers beside it in a table.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/record.hpp"

namespace report {

struct Options {
  std::string record;     // RECORD
  std::string output;     // -o FILE; "" the default (RECORD with .html), "-" standard output
  std::vector<int> runs;  // --run N..., in the order given; empty: every run
  std::string mainframe;  // --mainframe TEXT: runs whose identification contains TEXT
  bool help = false;
  bool version = false;
  std::string error;  // a bad command line, said with the usage hint
};
Options ParseOptions(int argc, const char* const* argv);
std::string HelpText();
std::string VersionText();
// RECORD with its ".csv" replaced by ".html", or ".html" added.
std::string DefaultOutput(const std::string& record);

// Text from the record (it comes from a file and from instruments) made safe for HTML
// and XML, in content and in quoted attributes: & < > " ' as character references, and
// control characters, DEL, the backslash and bytes that are not UTF-8 as \xHH.
std::string Escape(std::string_view text);

// One constant touched in a run, by compartment and number.
struct ConstantRow {
  std::string compartment;  // "L"
  std::string channel;      // "1"
  std::string setting;      // volts per division as sent (".001"); "" for the write test alone
  std::string constant;     // "53"
  std::string asFound;      // as read: the first write's as-found value, else the first good read
  std::string answer;       // the answer that value came from, as received
  std::string readVerdict;  // of that read ("no answer", "out of range", ...)
  std::string asLeft;       // the last value written; "" when none was
  std::string verdict;      // read-back of the last write; "" without one
  std::string readBack;     // its answer
  int writes = 0;
  bool changed = false;  // written, and the value left differs from the value found
};

struct Run {
  int number = 0;
  int line = 0;       // the header's line in the record
  std::string event;  // "run" or "restore"
  int restores = 0;   // a restore: the run whose as-found values it wrote back
  std::string time, host, user, version, interface, address, identification, plugins;
  std::vector<ConstantRow> rows;
  // Writes the bus sent again after the adapter restarted ("resent" events): the first
  // sending may have reached another instrument, which the report says.
  std::vector<app::RecordLine> resent;
  // Lines of the run that are none of read, write, verify and resent (a later program's
  // events): shown as they stand, so a newer record is still reported.
  std::vector<app::RecordLine> other;
};
// The runs of a record's lines, in the record's order.
std::vector<Run> ReadRuns(const std::vector<app::RecordLine>& lines);

// The runs the options name (all of them by default), or an error naming what is missing.
struct Selection {
  std::vector<const Run*> runs;
  std::string error;
};
Selection Select(const std::vector<Run>& runs, const Options& options);

// One constant's values over the runs of one mainframe identification.
struct Point {
  int run = 0;
  std::string time;
  std::string asFound, asLeft;  // as in the record's rows; "" where the run has none
};
struct History {
  std::string identification;
  std::string compartment, constant, channel, setting;
  std::vector<Point> points;  // one per run holding a value, in the record's order
};
// The constants with a value in two or more of the runs, grouped by identification in
// the order the runs name them, by compartment (L, C, R) and number within one.
std::vector<History> Histories(const std::vector<const Run*>& runs);

// The number a value text holds, when it is one.
std::optional<double> Number(std::string_view text);

// The plot of one history as an SVG element (also well-formed XML); `id` is unique in
// the document.
std::string Plot(const History& history, const std::string& id);

// The whole report of `file`: `all` its runs, `shown` those selected by `options`; `now`
// is the report's own time, as the record writes times.
std::string Html(const std::string& file, const std::vector<Run>& all, const Selection& shown,
                 const Options& options, const std::string& now);

}  // namespace report
