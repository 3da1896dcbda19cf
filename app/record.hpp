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
#include <cstdint>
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
  kColumns
};
// The header row, without its line end.
std::string RecordHeaderRow();

// RFC 4180: one field as written, one line of fields with its CR LF.
std::string CsvField(std::string_view field);
std::string CsvLine(const std::vector<std::string>& fields);

// One line of a record: its first physical line's number and its fields.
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
  std::string ending;   // the bytes that end it: CR LF, a closing quote first, or LF
  bool header = false;  // the header row itself is cut: the record holds nothing yet
};
// Parses a record's text: the header row first, then lines of exactly kColumns fields,
// each with a known event and a run number that never goes back. A line that a later
// "cut" event names is left out. Throws RecordError naming the first bad line. The header
// row itself is not returned. Without `cut` a last line cut short is such an error; with
// it, the whole lines before it are returned and *cut says where and why.
std::vector<RecordLine> ParseRecord(std::string_view text, const std::string& file,
                                    RecordCut* cut = nullptr);

// Longest record the program reads: far beyond years of adjustments, and bounded.
inline constexpr std::size_t kMaxRecordBytes = 64u << 20;
// The highest run number a record holds (nine digits).
inline constexpr int kMaxRun = 999999999;

// The options that decide whether and how a run keeps a record.
struct RecordOptions {
  std::string path;     // "" without a record
  bool verify = false;  // read every written constant back
};

// The program section of the configuration file, [hfcal]:
//   record = FILE   ; the adjustment record (relative: to the configuration's directory)
//   verify = on     ; read-back verification of every write (yes/no, on/off, ...)
//   sound = ..., sound_device = ...  ; put in console::settings (console/sound.hpp)
// Throws gpib::ConfigError in the configuration's own form, FILE:LINE: key "KEY": problem.
RecordOptions ReadProgramSection(const gpib::Config& config);

// The record of the running program; one instance, reset by tests.
struct RecordState {
  int fd = -1;
  std::string path;
  int run = 0;          // number of the current run (its header line)
  bool failed = false;  // a line could not be written: no further write in this run
  std::string failure;  // why
  int lastRunInFile = 0;
  // Last good read of each constant in this run, by compartment letter + number ("L53").
  std::map<std::string, std::string> asFound;
  std::vector<RecordLine> previous;  // what the file held when it was opened (whole lines)
  RecordCut cut;                     // its last line, when that was cut short
  bool cutEnded = false;             // this run ended the cut line and recorded the cut
  std::string pending;   // bytes that go before the first line of this run: the end of the
                         // cut line, or the header row of a record still empty
  bool rewrite = false;  // the file holds only a beginning of the header row, which the
                         // header row replaces
  bool started = false;  // the run's header is written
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
// Opens (creating) the record for appending, locks it against a second program, checks
// what it holds and writes the header row into an empty file. Before the bus is touched;
// throws RecordError with the reason when it cannot be used. `mustExist`: a record to
// restore from is never created, nor written to before the restore's first line. A last
// line cut short is kept out of `previous`; the run's first line ends it, and an event of
// the run says which line it was.
void OpenRecord(const std::string& path, bool mustExist = false);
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
