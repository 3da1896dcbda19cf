#pragma once
// Restoring as-found values: the first write of each constant in one run of a record
// holds the value the constant had before that run changed it. `hfcal --restore FILE`
// writes those values back, after binding the mainframe as at start-up, reading what it
// holds now and showing both; each write is recorded in the same file and read back.
#include <string>
#include <string_view>
#include <vector>

#include "app/record.hpp"

namespace app {

struct RestoreItem {
  ConstantAt at;
  std::string asFound;  // as recorded, e.g. " .3725"
  int line = 0;         // the record's line of the first write
  std::string current;  // read from the mainframe before the write
  std::string readBack;
  std::string verdict;  // "verified", "mismatch", "not read back", "not restored: ..."
};

struct RestorePlan {
  std::string file;
  int run = 0;
  std::string identification;  // of the mainframe the run was made on
  RunDetails details;          // the run's details, those it has
  std::vector<RestoreItem> items;
  bool shown = false;    // the current values were read
  bool written = false;  // the restore went ahead
};

// The restore of this program run; one instance, reset by tests.
extern RestorePlan restore;

// What a restore keeps of a record read line by line: the header and the writes of run
// `run` (0: of the last adjustment run so far), and the last run's number. Memory is
// bounded by one run, whatever the record's size.
class RestoreLines {
 public:
  explicit RestoreLines(int run) : run_(run) {}
  void Add(RecordLine&& line);
  int Run() const { return run_; }
  int Last() const { return last_; }
  const std::vector<RecordLine>& Lines() const { return lines_; }  // the header first

 private:
  int run_;
  int last_ = 0;
  bool chosen_ = false;  // the lines read are of the run kept
  std::vector<RecordLine> lines_;
};

// The as-found values of run `run` of a record's lines; 0: the last adjustment run (a
// restore's own run is left out, so a second restore finds the same values). Throws
// RecordError, naming the line, when the run is missing, was written by another program
// version, holds no write, or an as-found value is not a number of magnitude below 1.1.
RestorePlan PlanRestore(const RestoreLines& lines, const std::string& file);
RestorePlan PlanRestore(const std::vector<RecordLine>& lines, const std::string& file, int run);

// The table of the plan: constant, as-found, the value before the restore, and once
// written the value read back and the verdict. Plain text, one line per constant.
std::string RestoreTable(const RestorePlan& plan);

// The restore itself, inside the terminal: binds the mainframe, refuses another one,
// reads the current values, asks (unless `yes`), writes and verifies. Ends the program.
[[noreturn]] void RunRestore(std::string_view commandTail, bool yes);

}  // namespace app
