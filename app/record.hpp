#pragma once
// The adjustment record: one line per event of a run (its header, each constant read,
// each write with the value it replaced, each read-back), appended to a file that a lab
// keeps with its calibration certificates. Every line is flushed and synced to disk
// before the program goes on, so a crash or a pulled plug loses at most the line being
// written, and a write is recorded before it goes on the bus: no constant is ever
// written that the record does not hold. A line that cannot be written whole (a full
// disk) is taken back, so the file ends in a whole line.
//
// Format: CSV (RFC 4180) with a header row, lines ending in CR LF; a field is quoted
// when it holds a comma, a double quote, a line end or a blank at either end (answers
// keep their leading blank: " .3725"). Columns, in this order:
//
//   time           ISO 8601 UTC, e.g. 2026-12-24T08:15:02.125Z
//   run            the run's number in this file, counted from 1
//   event          run | restore (a run's header) | read | write | verify | resent | cut
//   compartment    L, C or R
//   channel        1 or 2
//   setting        volts per division as sent (".001"); empty for the write test's 56
//   constant       the constant's number (53)
//   answer         read: the answer exactly as received (" .3725")
//   value          read: the value the menus show; write/verify: the value written;
//                  restore: the number of the run whose as-found values it writes back;
//                  cut: the number of the line, found cut short when this run began,
//                  that this run ended (the line itself is no event); resent: the
//                  adapter's address after it restarted (its power-on address), where
//                  the first sending may have gone ("" when the adapter could not say)
//   as_found       write: the last good read of the constant in this run: the number
//                  its answer starts with, as received (" .3725" of " .3725 JUNK")
//   sent           write: the command sent ("LCAL 53: .35"); resent: the command the
//                  bus had to send again because the adapter restarted around it
//   read_back      verify: the answer to the same query after the write
//   verdict        read: "", "no answer", "not a number" or "out of range";
//                  verify: "verified", "mismatch" or "not read back";
//                  resent: "sent again", or "not sent again" when that failed too
//   host, user, version, interface, address, identification, plugins
//                  the run's header: the computer, the operator's login, the program
//                  version, the interface setting of the board, the mainframe's primary
//                  address, its answer to "ID?" and the compartments' plug-ins
//                  ("L:73K19 C:73K11 R:73K19"); resent: address is the one the command
//                  was written to (compartment and constant too, for a constant's write)
//   unit_l, unit_c, unit_r, mainframe_serial, technician, reference, note
//                  the run's details, on its header only: the serial numbers of the
//                  plug-ins in L, C and R and of the mainframe, who made the run, a
//                  reference (a work order) and a free note; "" where none was given
//
// A record written before the run details (the first 20 columns, with their header row)
// is read as one whose details are all empty, and a run appended to it keeps its form.
//
// A last line cut short (a crash, a copy) between its CR and LF is whole but for the LF:
// it is read as it stands, and the next run adds the LF. Any other cut line is ended by
// the next run's first bytes (with an empty field more where it would otherwise look
// whole: its last field may be cut) and named by a "cut" event right after that run's
// header, in the same write: a cut event names the last line before its run, and only
// one that is no line of the record.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gpib/config.hpp"
#include "gpib/driver.hpp"

namespace app {

inline constexpr const char* kProgramVersion = "1.01";

// The record's columns, by position.
enum Column : std::size_t {
  kTime,
  kRun,
  kEvent,
  kCompartment,
  kChannel,
  kSetting,
  kConstant,
  kAnswer,
  kValue,
  kAsFound,
  kSent,
  kReadBack,
  kVerdict,
  kHost,
  kUser,
  kVersion,
  kInterface,
  kAddress,
  kIdentification,
  kPlugins,
  kUnitL,
  kUnitC,
  kUnitR,
  kMainframeSerial,
  kTechnician,
  kReference,
  kNote,
  kColumns
};
// The columns of a record written before the run details.
inline constexpr std::size_t kOldColumns = kUnitL;
// The header row, without its line end; `columns`: of a record of that form.
std::string RecordHeaderRow(std::size_t columns = kColumns);

// RFC 4180: one field as written, one line of fields with its CR LF.
std::string CsvField(std::string_view field);
std::string CsvLine(const std::vector<std::string>& fields);

// One line of a record: its first physical line's number and its fields (kColumns of
// them, also from a record of the older form).
struct RecordLine {
  int line = 0;
  std::vector<std::string> fields;
  const std::string& operator[](Column c) const { return fields[c]; }
};
// A record that cannot be used: what() is "FILE:LINE: reason" (or "FILE: reason").
struct RecordError : std::runtime_error {
  RecordError(const std::string& file, int line, const std::string& reason);
  int line = 0;
  std::string reason;
};
// A record whose last line was cut short, by a full disk, a crash or a copy (the program
// itself takes a line back that it could not write whole).
struct RecordCut {
  int line = 0;         // the cut line (its first physical line); 0: nothing is cut
  std::string reason;   // "the last line has no line end (cut short?)"
  std::string ending;   // the bytes that end it: CR LF, a closing quote first, or LF; an
                        // empty field first where the line would otherwise look whole
  bool header = false;  // the header row itself is cut: the record holds nothing yet
  bool kept = false;    // cut between CR and LF, and a whole line of the record: it was
                        // read as one, and the next run adds the LF and no cut event
};

// Reads a record in one pass, a piece at a time: each line goes to the sink as soon as it
// is known to be one, so memory is bounded by the longest line (and one line held back:
// a bad line is kept until the next run's header and its cut event excuse it). Checks:
// the header row first (of either form), then lines of its number of fields, each with a
// known event and a run number that never goes back, a cut event only as described at
// the top. Throws RecordError naming the first bad line. The header row is not handed on.
class RecordReader {
 public:
  using Sink = std::function<void(RecordLine&&)>;
  // `allowCut`: a last line cut short is no error (see End).
  RecordReader(std::string file, Sink sink, bool allowCut = false);
  // The next bytes of the record.
  void Feed(std::string_view bytes);
  // The end of the record. Without `allowCut` a last line cut short is an error; with
  // it, what is known of it.
  RecordCut End();
  // The record's columns (kColumns or kOldColumns); 0 before its header row is read.
  std::size_t Columns() const { return columns_; }

 private:
  enum class Csv { kFieldStart, kUnquoted, kQuoted, kQuoteSeen, kCarriageReturn };
  struct Held {
    RecordLine line;
    std::size_t count = 0;
    std::string reason;
  };
  void EndField();
  void EndLine();
  void Take(RecordLine&& line, std::size_t count);
  std::string Check(const RecordLine& line, std::size_t count) const;
  void Apply(const RecordLine& line);
  void Deliver(RecordLine&& line);
  [[noreturn]] void Refuse(const Held& held) const;
  [[noreturn]] void NotRecord(int line) const;
  [[noreturn]] void FailCsv(const char* reason) const;

  std::string file_;
  Sink sink_;
  bool allowCut_;
  bool started_ = false;  // past a leading byte order mark
  std::string bom_;       // the bytes of one seen so far
  Csv csv_ = Csv::kFieldStart;
  int physical_ = 1;
  RecordLine line_;  // the line being read
  std::string field_;
  std::string first_;  // the first line's bytes while it is read (up to a bound)
  bool firstLong_ = false;
  std::size_t columns_ = 0;
  int run_ = 0;       // the run of the lines read
  int previous_ = 1;  // the last line read (its first physical line)
  bool afterHeader_ = false;
  int beforeHeader_ = 0;              // the line before the last header
  int excused_ = 0;                   // the bad line that the last header's cut event may name
  std::optional<Held> held_;          // a bad line
  std::optional<RecordLine> header_;  // the header after it
};

// Parses a record's text with a RecordReader and returns its lines; `cut` as End says
// (without it a last line cut short is an error).
std::vector<RecordLine> ParseRecord(std::string_view text, const std::string& file,
                                    RecordCut* cut = nullptr);
// Reads a record from `fd` (from its start, whatever its offset) into `reader`; at most
// kMaxRecordBytes. Throws RecordError when it cannot be read.
void ReadRecord(int fd, const std::string& file, RecordReader& reader);

// Longest record the program reads: far beyond years of adjustments, and bounded.
inline constexpr std::size_t kMaxRecordBytes = 64u << 20;
// Room on the disk that opening a record sets aside for the run's lines: far more than
// an adjustment of all three compartments writes.
inline constexpr std::size_t kRoomForRun = 256u << 10;
// The highest run number a record holds (nine digits).
inline constexpr int kMaxRun = 999999999;

// The details of a run (the columns from kUnitL on), each one given or not.
inline constexpr std::size_t kDetails = kColumns - kUnitL;
struct RunDetails {
  std::array<std::optional<std::string>, kDetails> values;
  std::optional<std::string>& operator[](Column c) { return values[c - kUnitL]; }
  const std::optional<std::string>& operator[](Column c) const { return values[c - kUnitL]; }
  bool Any() const;
  // `over` wins where it gives a value.
  void Over(const RunDetails& over);
};
// The longest value of a detail, in characters: 200 for the note, 64 for the others.
std::size_t DetailLimit(Column c);
// The option that gives a detail ("--unit L", "--technician").
std::string DetailOption(Column c);
// Why `value` cannot be a value of detail `c` ("" when it can): empty, longer than its
// limit, not UTF-8, or holding a control character (also a line end, a tab, a direction
// control or a line separator).
std::string DetailProblem(Column c, std::string_view value);
// The technician when none is given: the full name in the password database (its first
// comma field), else the login.
std::string DefaultTechnician();

// The options that decide whether and how a run keeps a record.
struct RecordOptions {
  std::string path;     // "" without a record
  bool verify = false;  // read every written constant back
  RunDetails details;   // the run's details the configuration gives
};

// The program section of the configuration file, [hfcal]:
//   record = FILE   ; the adjustment record (relative: to the configuration's directory)
//   verify = on     ; read-back verification of every write (yes/no, on/off, ...)
//   unit-l = SERIAL ; the run's details: the serials of the plug-ins in L, C and R
//   (unit-c, unit-r) and of the mainframe (mainframe-serial), technician, reference, note
//   sound = ..., sound_device = ...  ; put in console::settings (console/sound.hpp)
// Throws gpib::ConfigError in the configuration's own form, FILE:LINE: key "KEY": problem.
RecordOptions ReadProgramSection(const gpib::Config& config);
// "L=SERIAL" of --unit into `details`; the problem, or "".
std::string ReadUnit(std::string_view text, RunDetails& details);

// The record of the running program; one instance, reset by tests.
struct RecordState {
  int fd = -1;
  std::string path;
  int run = 0;          // number of the current run (its header line)
  bool failed = false;  // a line could not be written: no further write in this run
  std::string failure;  // why
  int lastRunInFile = 0;
  std::size_t columns = kColumns;  // the file's form: kOldColumns keeps no details
  RunDetails details;              // of this run (the technician filled in when missing)
  // Last good read of each constant in this run, by compartment letter + number ("L53").
  std::map<std::string, std::string> asFound;
  // The verdict of each constant's last read-back in this run ("L54": "mismatch").
  std::map<std::string, std::string> verdicts;
  RecordCut cut;          // its last line, when that was cut short
  bool cutEnded = false;  // this run ended the cut line and recorded the cut
  std::string pending;    // bytes that go before the first line of this run: the end of the
                          // cut line, or the header row of a record still empty
  bool rewrite = false;   // the file holds only a beginning of the header row, which the
                          // header row replaces
  bool started = false;   // the run's header is written
  std::vector<std::vector<std::string>> held;  // events that came before it (a write sent
                                               // again during start-up), written after it
};
extern RecordState record;

bool Recording();
// Why the record failed during the run ("" when it did not).
std::string RecordFailure();
// What to say about a cut last line found at the opening, and what became of it ("" when
// there was none).
std::string RecordWarning();
// The constants whose last write of this run was not read back equal, with the verdict:
// "L54 (mismatch), R53 (not read back)"; "" when there are none.
std::string NotVerified();
// Opens (creating) the record for appending, locks it against a second program, reads
// it in one pass and writes the header row into an empty file; makes sure the disk has
// room for a run's lines. Before the bus is touched; throws RecordError with the reason
// when it cannot be used. `mustExist`: a record to restore from is never created, nor
// written to before the restore's first line. Each whole line read goes to `lines` (a
// restore picks its run from them). A last line cut short is not one of them unless it
// is a whole line but for its line end; the run's first line ends it, and an event of
// the run says which line it was.
void OpenRecord(const std::string& path, bool mustExist = false,
                const RecordReader::Sink& lines = {});
void CloseRecord();

// The events. Each returns false when the line could not be written; the record is then
// failed (the first failure shows a note) and no further write of this run is allowed.
struct RunHeader {
  std::string event = "run";  // "run" or "restore"
  std::string interface;
  int address = 0;
  std::string identification;
  std::string plugins;
  int restores = 0;  // a restore's header: the run whose values it restores
};
// The run's header goes with the details in record.details.
bool RecordRunHeader(const RunHeader& header);
struct ConstantAt {
  std::string compartment;  // "L"
  std::string channel;      // "1"
  std::string setting;      // ".001" ("" for the write test)
  int constant = 0;
};
bool RecordRead(const ConstantAt& at, const std::string& answer, const std::string& value,
                const std::string& verdict);
// Recorded before the command is sent; false: do not send it.
bool RecordWrite(const ConstantAt& at, const std::string& value, const std::string& sent);
bool RecordVerify(const ConstantAt& at, const std::string& value, const std::string& readBack,
                  const std::string& verdict);
// A write the bus had to send again after the adapter restarted. Before the run's header
// (during start-up) it is held and written right after the header.
bool RecordResent(const bus::ResentWrite& resent);

// The note shown when the record fails, on the message rows (with the alarm).
void ShowRecordFailure();

// The as-found value last read of a constant in this run, or nullopt.
std::optional<std::string> AsFound(const std::string& compartment, int constant);

// Equal after both are rounded to the digits the mainframe answers with: the significant
// digits of the answer or of the value written, whichever has more, at most 7 (the
// precision of the single-precision value written).
bool SameConstant(std::string_view written, std::string_view readBack);

}  // namespace app
