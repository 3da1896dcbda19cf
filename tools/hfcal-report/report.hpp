#pragma once
// hfcal-report: adjustment records as a calibration report, one self-contained HTML file
// (no script, nothing fetched from outside) that a lab can archive, mail, print and sign.
// Per run: its header with the run's details (which units, by whom, under which
// reference) and one row per constant touched, with the as-found value (what the
// constant held when the run first read it), the as-left value (what it holds after the
// run as far as the run knows: the read-back, else the value written), the read-back
// verdict and the number of writes; printed, a sign-off block. Per constant read in two
// or more runs of one unit: a plot of both values by run, drawn here as SVG, with the
// numbers beside it in a table. Several records (from several benches) make one report,
// their runs in time order.
//
// The runs are built one line at a time (RunReader) and keep only what the page shows,
// so a record is read in one pass.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nettle/sha2.h>

#include "app/record.hpp"

namespace report {

struct Options {
  std::vector<std::string> records;  // RECORD..., in the order given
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
// control characters, DEL, the bidirectional controls, the backslash and bytes that are
// not UTF-8 as \xHH.
std::string Escape(std::string_view text);

// The run details after the plug-ins (app::kUnitL … app::kNote) are on a run's or a
// restore's header line; the reader gives a record written before them empty ones.
// The field, "" when the line has no such column.
const std::string& Detail(const app::RecordLine& line, std::size_t column);

// Where a row's as-left value comes from.
enum class Left {
  NotWritten,  // no write of the constant in the run
  ReadBack,    // the read-back of the last write, or a read after it: what the unit holds
  Written,     // the value written; the run never read it back as a number
};

// One constant touched in a run, by compartment and number.
struct ConstantRow {
  std::string compartment;  // "L"
  std::string channel;      // "1"
  std::string setting;      // volts per division as sent (".001"); "" unknown
  bool writeTest = false;   // written by the write test (the lines without a setting)
  std::string constant;     // "53"
  std::string asFound;      // as read: the first write's as-found value, else the first good read
  std::string answer;       // the answer that value came from, as received
  std::string readVerdict;  // of that read ("no answer", "out of range", ...)
  std::string asLeft;       // what the unit holds after the run as far as it knows; "" none
  Left left = Left::NotWritten;
  std::string written;   // the last value written; "" when none was
  std::string verdict;   // read-back of the last write; "" without one
  std::string readBack;  // its answer
  int writes = 0;
  bool changed = false;  // written, and the value left differs from the value found
  // A write not read back equal (a mismatch, or no answer to the read-back).
  bool NotVerified() const { return writes > 0 && !verdict.empty() && verdict != "verified"; }
};

// The record a run comes from: its path as given and the SHA-256 of the bytes read.
struct Source {
  std::string path;
  std::string sha256;  // 64 lower-case hex digits
};

struct Run {
  std::size_t source = 0;  // its record, in the order the records were given
  std::string label;       // its number, "3"; with several records "2:3" (record 2, run 3)
  int number = 0;
  int line = 0;       // the header's line in the record
  std::string event;  // "run" or "restore"
  int restores = 0;   // a restore: the run whose as-found values it wrote back
  std::string time, host, user, version, interface, address, identification, plugins;
  // The details; "" not given.
  std::string units[3];  // the plug-ins' serials, L, C, R
  std::string mainframeSerial, technician, reference, note;
  std::vector<ConstantRow> rows;
  // Writes the bus sent again after the adapter restarted ("resent" events): the first
  // sending may have reached another instrument, which the report says.
  std::vector<app::RecordLine> resent;
  // Lines of the run that are none of read, write, verify and resent (a later program's
  // events): shown as they stand, so a newer record is still reported.
  std::vector<app::RecordLine> other;
  // The serial of the plug-in in compartment L, C or R; "" not given.
  const std::string& Unit(std::string_view compartment) const;
};

// Builds the runs of one record from its lines as they come, in the record's order, and
// hands each over when it is whole: at the next run's header and at End().
class RunReader {
 public:
  RunReader(std::size_t source, std::function<void(Run&&)> done);
  void Add(const app::RecordLine& line);
  void End();

 private:
  struct Building {
    std::size_t row = 0;
    bool goodRead = false;        // a read with a number, before the first write
    app::RecordLine lastRead;     // the last read before the first write (any verdict)
    app::RecordLine lastGood;     // the last good one
    app::RecordLine firstGood;    // the first good one
    std::string firstWriteFound;  // the first write's as-found value
    std::string heldAfter;        // a number read after the last write (its read-back)
  };
  void Finish();
  std::size_t source_;
  std::function<void(Run&&)> done_;
  std::optional<Run> run_;
  std::map<std::pair<std::string, std::string>, Building> building_;
};
// The runs of a record's lines, in the record's order.
std::vector<Run> ReadRuns(const std::vector<app::RecordLine>& lines, std::size_t source = 0);

// Runs of several records in time order (of their headers; runs of one time in the order
// of the records given, then of the record), each labelled with its record when there
// are several.
void InTimeOrder(std::vector<Run>& runs, std::size_t records);

// The runs the options name (all of them by default), or an error naming what is missing.
// With several records, --run N names run N of each record that has one.
struct Selection {
  std::vector<const Run*> runs;
  std::string error;
};
Selection Select(const std::vector<Run>& runs, const Options& options);

// One constant's values over the runs of one unit: a plug-in by its serial in one
// compartment, else (no serial recorded) a mainframe identification, which every
// mainframe of a model shares.
struct Point {
  std::string run;  // the run's label
  std::string time;
  std::string asFound, asLeft;  // as in the runs' rows; "" where the run has none
};
struct History {
  std::string serial;          // the plug-in's serial; "" grouped by identification
  std::string identification;  // of the first run
  std::string plugin;          // the plug-in's type in that compartment ("73K19"), if said
  std::string compartment, constant, channel, setting;
  bool writeTest = false;
  std::vector<Point> points;  // one per run holding a value, in the order of the runs
};
// The constants with a value in two or more of the runs, grouped by unit (serial and
// compartment, else identification) in the order the runs name them, by compartment (L,
// C, R) and number within one.
std::vector<History> Histories(const std::vector<const Run*>& runs);

// The number a value text holds, when it is one.
std::optional<double> Number(std::string_view text);

// The plot of one history as an SVG element (also well-formed XML); `id` is unique in
// the document.
std::string Plot(const History& history, const std::string& id);

// The SHA-256 of bytes, built as they come.
class Sha256 {
 public:
  Sha256();
  void Add(std::string_view bytes);
  std::string Hex();  // 64 lower-case hex digits; the hash is then begun afresh

 private:
  sha256_ctx context_;
};
std::string Sha256Hex(std::string_view bytes);

// The report's identifier, "HR-" and 16 hex digits: a hash of the records' hashes (in
// whatever order the records are given), so that a printed page names the files it came
// from and a changed record gives another identifier.
std::string ReportId(const std::vector<Source>& sources);

// The whole report of `sources`: `all` their runs (in time order), `shown` those selected
// by `options`; `now` is the report's own time, as the record writes times.
std::string Html(const std::vector<Source>& sources, const std::vector<Run>& all,
                 const Selection& shown, const Options& options, const std::string& now);

}  // namespace report
