#include "app/record.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>

#include "app/calibrate.hpp"
#include "base/text.hpp"
#include "console/console.hpp"
#include "console/numtext.hpp"
#include "console/routines.hpp"
#include "console/sound.hpp"

namespace app {

RecordState record;

namespace {

constexpr const char* kColumnNames[kColumns] = {
    "time",           "run",       "event",  "compartment", "channel",   "setting",
    "constant",       "answer",    "value",  "as_found",    "sent",      "read_back",
    "verdict",        "host",      "user",   "version",     "interface", "address",
    "identification", "plugins",   "unit_l", "unit_c",      "unit_r",    "mainframe_serial",
    "technician",     "reference", "note"};

// ParseRecord refuses a line whose event is missing from this list, so a new kind of event has to
// be added here or the next opening of the record fails on it.
constexpr std::string_view kEvents[] = {"run",    "restore", "read", "write",
                                        "verify", "resent",  "cut"};

std::string SystemError(int error) {
  return std::strerror(error);
}

std::string Now() {
  using namespace std::chrono;
  // One reading of the clock gives both the seconds and the milliseconds, so the two cannot come
  // from different instants.
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text;
}

std::string Host() {
  // Zero-filled and passed one byte short, so the name is terminated even when gethostname
  // truncates it.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string User() {
  // The effective user decides; an account without a passwd entry is recorded by its numeric id.
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
  return std::to_string(geteuid());
}

bool KnownEvent(std::string_view event) {
  for (std::string_view e : kEvents)
    if (e == event) return true;
  return false;
}

// The two events that open a run. Their run number must rise, while other events must carry the
// number of the header above them.
bool IsHeader(std::string_view event) {
  return event == "run" || event == "restore";
}

// Writes all of `bytes` at the end of the file and syncs them to the disk; the reason of a
// failure otherwise, after taking back what did get written: the file never ends in a
// part of a line.
std::string WriteSynced(int fd, std::string_view bytes) {
  // The size before the write is the point to cut back to on failure. The exclusive lock taken in
  // OpenRecord keeps another hfcal from appending in between.
  const off_t before = ::lseek(fd, 0, SEEK_END);
  std::string why;
  bool wrote = false;
  while (why.empty() && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A signal before anything was written is no failure: the same bytes are tried again. A short
    // write drops what was accepted and loops for the rest.
    if (n < 0 && errno == EINTR) continue;
    // A write that accepts nothing sets no errno, so it is reported as a full disk instead of
    // looping forever.
    if (n <= 0) why = "cannot be written: " + SystemError(n < 0 ? errno : ENOSPC);
    if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
    wrote = wrote || n > 0;
  }
  while (why.empty() && ::fsync(fd) != 0) {
    if (errno != EINTR) why = "cannot be synced to the disk: " + SystemError(errno);
  }
  // Without a byte written there is nothing to take back. A failed sync does go on to the
  // truncation, since its bytes are in the file but not known to be on the disk.
  if (why.empty() || !wrote) return why;
  if (before < 0 || ::ftruncate(fd, before) != 0) {
    why += "; the part of the line written could not be taken back: " + SystemError(errno);
  } else {
    // Syncs the truncation too, retrying after signals. Another error here is not reported: `why`
    // already holds the first reason.
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
  }
  return why;
}

bool Append(std::vector<std::string> fields) {
  if (record.fd < 0 || record.failed) return false;
  // A record of the older form keeps it: a file never has lines of two lengths.
  fields.resize(record.columns);
  fields[kTime] = Now();
  fields[kRun] = std::to_string(record.run);
  std::string bytes = record.pending + CsvLine(fields);
  // A line found cut short is ended by this run's first line, and the run's header says
  // at once which line it was, in the same write: the file never holds the one without
  // the other. A line that was whole but for its line end gets only that.
  const bool endsCut =
      record.cut.line > 0 && !record.cut.header && !record.cut.kept && !record.cutEnded;
  if (endsCut && IsHeader(fields[kEvent])) {
    std::vector<std::string> cut(record.columns);
    cut[kTime] = fields[kTime];
    cut[kRun] = fields[kRun];
    cut[kEvent] = "cut";
    cut[kValue] = std::to_string(record.cut.line);
    bytes += CsvLine(cut);
  }
  std::string why;
  // A file that holds a beginning of the header row only: the header row replaces it.
  if (record.rewrite && ::ftruncate(record.fd, 0) != 0)
    why = "cannot be written: " + SystemError(errno);
  if (why.empty()) why = WriteSynced(record.fd, bytes);
  if (why.empty()) {
    record.cutEnded = record.cutEnded || (endsCut && IsHeader(fields[kEvent]));
    record.rewrite = false;
    record.pending.clear();
    return true;
  }
  record.failed = true;
  record.failure = record.path + ": " + why;
  ShowRecordFailure();
  return false;
}

std::vector<std::string> Fields(std::string_view event, const ConstantAt& at) {
  std::vector<std::string> f(kColumns);
  f[kEvent] = event;
  f[kCompartment] = at.compartment;
  f[kChannel] = at.channel;
  f[kSetting] = at.setting;
  f[kConstant] = std::to_string(at.constant);
  return f;
}

// Significant digits of a number text: the mantissa's digits from the first non-zero.
int SignificantDigits(std::string_view text) {
  int digits = 0;
  bool started = false;
  for (char c : text) {
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D') break;
    if (c < '0' || c > '9') continue;
    if (c != '0') started = true;
    if (started) ++digits;
  }
  return digits;
}

// Scientific notation with digits - 1 decimals makes equal text mean equal to that many
// significant digits: .35 at 4 digits is "3.500e-01". `digits` must be at least 1.
std::string Rounded(double value, int digits) {
  if (value == 0) value = 0;  // -0 is 0
  char text[64];
  std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
  return text;
}

}  // namespace

RecordError::RecordError(const std::string& file, int l, const std::string& r)
    : std::runtime_error(file + (l > 0 ? ":" + std::to_string(l) : std::string()) + ": " + r),
      line(l),
      reason(r) {}

std::string RecordHeaderRow(std::size_t columns) {
  std::string row;
  for (std::size_t i = 0; i < columns && i < kColumns; ++i)
    row += (i ? "," : "") + std::string(kColumnNames[i]);
  return row;
}

// Blanks at either end force quotes, so that an answer like " .3725" keeps its leading blank in
// other CSV readers. Inner quotes are doubled: a"b becomes "a""b".
std::string CsvField(std::string_view field) {
  const bool quote = field.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!field.empty() && (field.front() == ' ' || field.back() == ' '));
  if (!quote) return std::string(field);
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + CsvField(fields[i]);
  return line + "\r\n";
}

RecordReader::RecordReader(std::string file, Sink sink, bool allowCut)
    : file_(std::move(file)), sink_(std::move(sink)), allowCut_(allowCut) {
  line_.line = 1;
}

void RecordReader::NotRecord(int line) const {
  throw RecordError(file_, line,
                    "not an adjustment record of this program version (the first line is "
                    "not the header row \"" +
                        RecordHeaderRow() + "\")");
}

void RecordReader::Feed(std::string_view bytes) {
  // A spreadsheet's "CSV UTF-8" starts the file with a byte order mark.
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (!started_ && !bytes.empty()) {
    if (bytes.front() != kBom[bom_.size()]) {
      started_ = true;
      const std::string seen = std::exchange(bom_, {});
      Feed(seen);
      break;
    }
    bom_ += bytes.front();
    bytes.remove_prefix(1);
    if (bom_.size() == kBom.size()) {
      started_ = true;
      bom_.clear();
    }
  }
  for (const char c : bytes) {
    if (columns_ == 0 && !firstLong_) {
      // The first line's bytes, as far as a header row can reach, to tell a header row
      // cut short from a file that is no record.
      static const std::size_t kBound = RecordHeaderRow().size() + 2;
      if (first_.size() < kBound)
        first_ += c;
      else
        firstLong_ = true;
    }
    switch (csv_) {
      case Csv::kFieldStart:
        if (c == '"') {
          csv_ = Csv::kQuoted;
          continue;
        }
        [[fallthrough]];
      case Csv::kUnquoted:
        if (c == ',') {
          EndField();
          csv_ = Csv::kFieldStart;
        } else if (c == '\r') {
          EndField();
          csv_ = Csv::kCarriageReturn;
        } else if (c == '\n') {
          EndField();
          EndLine();
        } else if (c == '"') {
          FailCsv("a quote inside an unquoted field");
        } else {
          field_ += c;
          csv_ = Csv::kUnquoted;
        }
        break;
      case Csv::kQuoted:
        if (c == '"') {
          csv_ = Csv::kQuoteSeen;
        } else {
          if (c == '\n') ++physical_;
          field_ += c;
        }
        break;
      case Csv::kQuoteSeen:
        if (c == '"') {
          field_ += '"';
          csv_ = Csv::kQuoted;
        } else if (c == ',') {
          EndField();
          csv_ = Csv::kFieldStart;
        } else if (c == '\r') {
          EndField();
          csv_ = Csv::kCarriageReturn;
        } else if (c == '\n') {
          EndField();
          EndLine();
        } else {
          FailCsv("text after the closing quote of a field");
        }
        break;
      case Csv::kCarriageReturn:
        if (c != '\n') FailCsv("a carriage return without a line feed");
        EndLine();
        break;
    }
  }
}

void RecordReader::FailCsv(const char* reason) const {
  if (held_) Refuse(*held_);  // the first bad line
  throw RecordError(file_, physical_, reason);
}

void RecordReader::EndField() {
  line_.fields.push_back(std::move(field_));
  field_.clear();
}

void RecordReader::EndLine() {
  ++physical_;
  csv_ = Csv::kFieldStart;
  RecordLine line = std::move(line_);
  line_ = {};
  line_.line = physical_;
  const std::size_t count = line.fields.size();
  if (columns_ == 0) {
    // Said before anything else about a file that is no record at all.
    std::string row;
    for (std::size_t k = 0; k < count; ++k) row += (k ? "," : "") + line.fields[k];
    // Field by field: names run together in one quoted field are no header row.
    if (count == kColumns && row == RecordHeaderRow())
      columns_ = kColumns;
    else if (count == kOldColumns && row == RecordHeaderRow(kOldColumns))
      columns_ = kOldColumns;
    else
      NotRecord(line.line);
    first_.clear();
    return;
  }
  line.fields.resize(kColumns);
  Take(std::move(line), count);
}

std::string RecordReader::Check(const RecordLine& line, std::size_t count) const {
  if (count != columns_) return std::to_string(count) + " fields, not " + std::to_string(columns_);
  const std::string& event = line[kEvent];
  if (!KnownEvent(event)) return "unknown event \"" + event + "\"";
  const std::string& number = line[kRun];
  const bool digits = !number.empty() && number.size() <= 9 &&
                      number.find_first_not_of("0123456789") == std::string::npos;
  const int n = digits ? std::atoi(number.c_str()) : 0;
  if (n <= 0) return "run \"" + number + "\" is not a number";
  if (IsHeader(event)) {
    if (n <= run_)
      return "run " + number + " after run " + std::to_string(run_) + " (out of order)";
    return {};
  }
  if (n != run_) return "a " + event + " of run " + number + " outside that run's lines";
  if (event != "cut") return {};
  // A cut event says that the line before its run was cut short and that the run ended
  // it: right after the run's header, naming that line, which is no line of the record.
  if (!afterHeader_) return "a cut event that is not right after its run's header";
  if (line[kValue] != std::to_string(beforeHeader_))
    return "the cut event names \"" + line[kValue] + "\", not line " +
           std::to_string(beforeHeader_) + ", the last line before run " + number;
  if (excused_ != beforeHeader_)
    return "the cut event names line " + line[kValue] +
           ", which is a whole line of the record, not one cut short";
  return {};
}

void RecordReader::Apply(const RecordLine& line) {
  afterHeader_ = IsHeader(line[kEvent]);
  if (afterHeader_) {
    run_ = std::atoi(line[kRun].c_str());
    beforeHeader_ = previous_;
    excused_ = held_ ? held_->line.line : 0;
  }
  previous_ = line.line;
}

void RecordReader::Deliver(RecordLine&& line) {
  if (sink_) sink_(std::move(line));
}

void RecordReader::Refuse(const Held& held) const {
  throw RecordError(file_, held.line.line, held.reason);
}

void RecordReader::Take(RecordLine&& line, std::size_t count) {
  const std::string reason = Check(line, count);
  if (!held_) {
    if (reason.empty()) {
      Apply(line);
      Deliver(std::move(line));
    } else {
      // Perhaps the line a later run found cut short: the next two lines say.
      previous_ = line.line;
      held_ = Held{std::move(line), count, reason};
    }
    return;
  }
  if (!header_) {
    if (!reason.empty() || !IsHeader(line[kEvent])) Refuse(*held_);
    Apply(line);  // the header follows the bad line
    header_ = std::move(line);
    return;
  }
  if (!reason.empty() || line[kEvent] != "cut") Refuse(*held_);
  Apply(line);
  held_.reset();
  Deliver(*std::exchange(header_, std::nullopt));
  Deliver(std::move(line));
}

RecordCut RecordReader::End() {
  if (!started_ && !bom_.empty()) {
    started_ = true;
    Feed(std::exchange(bom_, {}));
  }
  RecordCut cut;
  const bool inLine = csv_ != Csv::kFieldStart || !line_.fields.empty() || !field_.empty();
  if (inLine) {
    const char* reason = "the last line has no line end (cut short?)";
    const char* ending = "\r\n";
    int at = physical_;
    if (csv_ == Csv::kQuoted) {
      reason = "the line ends inside a quoted field (cut short?)";
      ending = "\"\r\n";
      at = line_.line;
    } else if (csv_ == Csv::kCarriageReturn) {
      reason = "the last line has no line feed (cut short?)";
      ending = "\n";
    }
    if (!allowCut_) {
      if (held_) Refuse(*held_);  // the first bad line
      throw RecordError(file_, at, reason);
    }
    cut = {line_.line, reason, ending, columns_ == 0};
    if (cut.header) {
      // Nothing but a beginning of the header row: a record that holds nothing yet.
      const std::string row = RecordHeaderRow() + "\r\n",
                        old = RecordHeaderRow(kOldColumns) + "\r\n";
      if (firstLong_ || !(row.starts_with(first_) || old.starts_with(first_))) NotRecord(1);
      return cut;
    }
    // The line as its ending makes it. One cut between its CR and LF is whole but for the
    // LF: when it is a line of the record in its place, it is read as it stands. Any
    // other may have lost more than its line end (the rest of its last field): when its
    // ending would make it look whole, the ending adds an empty field, so that no reader
    // takes it for a line of the record and the cut event may name it.
    if (csv_ != Csv::kCarriageReturn) EndField();
    RecordLine line = std::move(line_);
    line_ = {};
    const std::size_t count = line.fields.size();
    line.fields.resize(kColumns);
    if (Check(line, count).empty() && (!held_ || (header_ && line[kEvent] == "cut"))) {
      if (csv_ == Csv::kCarriageReturn) {
        cut.kept = true;
        Take(std::move(line), count);
      } else {
        cut.ending = csv_ == Csv::kQuoted ? "\",\r\n" : ",\r\n";
      }
    }
  }
  if (held_) Refuse(*held_);
  if (columns_ == 0) throw RecordError(file_, 0, "empty: no header row");
  return cut;
}

std::vector<RecordLine> ParseRecord(std::string_view text, const std::string& file,
                                    RecordCut* cut) {
  std::vector<RecordLine> lines;
  RecordReader reader(
      file, [&](RecordLine&& line) { lines.push_back(std::move(line)); }, cut != nullptr);
  reader.Feed(text);
  const RecordCut end = reader.End();
  if (cut) *cut = end;
  return lines;
}

void ReadRecord(int fd, const std::string& file, RecordReader& reader) {
  char buffer[1 << 16];
  std::size_t total = 0;
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw RecordError(file, 0, "cannot be read: " + SystemError(errno));
    if (n == 0) return;
    at += n;
    total += static_cast<std::size_t>(n);
    if (total > kMaxRecordBytes)
      throw RecordError(
          file, 0,
          "is larger than " + std::to_string(kMaxRecordBytes >> 20) + " MiB: start a new record");
    reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

namespace {

// The detail that a key of [hfcal] gives; kColumns for none.
Column DetailKey(std::string_view key) {
  if (key == "unit-l") return kUnitL;
  if (key == "unit-c") return kUnitC;
  if (key == "unit-r") return kUnitR;
  if (key == "mainframe-serial") return kMainframeSerial;
  if (key == "technician") return kTechnician;
  if (key == "reference") return kReference;
  if (key == "note") return kNote;
  return kColumns;
}

// Decodes one UTF-8 character at the front of `text`: its code point and length, or
// length 0 when the bytes are no well-formed character.
std::pair<char32_t, std::size_t> Utf8(std::string_view text) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = b(0);
  std::size_t n = lead < 0x80                    ? 1
                  : lead >= 0xC2 && lead <= 0xDF ? 2
                  : (lead & 0xF0) == 0xE0        ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (n == 0 || text.size() < n) return {0, 0};
  char32_t c = n == 1 ? lead : lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (b(k) & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
  return {c, n};
}

// Characters that change what text around them shows: controls, direction marks and
// overrides, line and paragraph separators, the byte order mark.
bool Invisible(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

bool RunDetails::Any() const {
  for (const auto& v : values)
    if (v) return true;
  return false;
}

void RunDetails::Over(const RunDetails& over) {
  for (std::size_t k = 0; k < kDetails; ++k)
    if (over.values[k]) values[k] = over.values[k];
}

std::size_t DetailLimit(Column c) {
  return c == kNote ? 200 : 64;
}

std::string DetailOption(Column c) {
  switch (c) {
    case kUnitL:
      return "--unit L";
    case kUnitC:
      return "--unit C";
    case kUnitR:
      return "--unit R";
    case kMainframeSerial:
      return "--mainframe-serial";
    case kTechnician:
      return "--technician";
    case kReference:
      return "--reference";
    default:
      return "--note";
  }
}

std::string DetailProblem(Column c, std::string_view value) {
  if (value.empty()) return "is empty";
  std::size_t characters = 0;
  for (std::string_view rest = value; !rest.empty(); ++characters) {
    const auto [code, length] = Utf8(rest);
    if (length == 0) return "is not UTF-8 text";
    if (Invisible(code)) return "holds a control character";
    rest.remove_prefix(length);
  }
  if (characters > DetailLimit(c))
    return "is longer than " + std::to_string(DetailLimit(c)) + " characters";
  return {};
}

std::string DefaultTechnician() {
  const passwd* pw = getpwuid(getuid());
  if (!pw) return User();
  const std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
  const std::string name(base::Trim(std::string_view(gecos).substr(0, gecos.find(','))));
  if (!name.empty() && DetailProblem(kTechnician, name).empty()) return name;
  if (pw->pw_name && DetailProblem(kTechnician, pw->pw_name).empty()) return pw->pw_name;
  return std::to_string(getuid());
}

std::string ReadUnit(std::string_view text, RunDetails& details) {
  const std::size_t equals = text.find('=');
  const std::string letter = base::Upper(base::Trim(text.substr(0, std::min(equals, text.size()))));
  if (equals == std::string_view::npos || letter.size() != 1 ||
      std::string_view("LCR").find(letter) == std::string_view::npos)
    return "needs a compartment and a serial number (L=SERIAL, C=SERIAL or R=SERIAL)";
  const auto c = static_cast<Column>(kUnitL + std::string_view("LCR").find(letter));
  if (details[c]) return "gives " + letter + " twice";
  const std::string serial(text.substr(equals + 1));
  if (const std::string why = DetailProblem(c, serial); !why.empty())
    return letter + "'s serial number " + why;
  details[c] = serial;
  return {};
}

RecordOptions ReadProgramSection(const gpib::Config& config) {
  RecordOptions options;
  auto fail = [&](const gpib::ProgramKey& key, const std::string& why) {
    throw gpib::ConfigError(config.source, key.line, key.key, why);
  };
  for (const gpib::ProgramKey& key : config.program) {
    if (key.key == "record") {
      if (key.value.empty()) fail(key, "no file");
      options.path = key.value;
      // A relative name is kept beside the configuration that names it.
      const auto slash = config.source.rfind('/');
      if (options.path.front() != '/' && slash != std::string::npos)
        options.path = config.source.substr(0, slash + 1) + options.path;
    } else if (key.key == "verify") {
      std::string v;
      for (char c : key.value) v += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (v == "yes" || v == "on" || v == "true" || v == "1") {
        options.verify = true;
      } else if (v == "no" || v == "off" || v == "false" || v == "0") {
        options.verify = false;
      } else {
        fail(key, "\"" + key.value + "\" is not yes or no");
      }
    } else if (const Column c = DetailKey(key.key); c != kColumns) {
      if (const std::string why = DetailProblem(c, key.value); !why.empty())
        fail(key, "\"" + base::Escaped(key.value, 80) + "\" " + why);
      options.details[c] = key.value;
    } else if (std::string why; console::ReadSoundKey(key.key, key.value, why)) {
      if (!why.empty()) fail(key, why);
    } else {
      fail(key,
           "unknown key in [hfcal] (known: record, verify, sound, sound_device, unit-l, "
           "unit-c, unit-r, mainframe-serial, technician, reference, note)");
    }
  }
  return options;
}

bool Recording() {
  return record.fd >= 0;
}

std::string NotVerified() {
  std::string out;
  for (const auto& [name, verdict] : record.verdicts)
    if (verdict != "verified") out += (out.empty() ? "" : ", ") + name + " (" + verdict + ")";
  return out;
}

std::string RecordFailure() {
  return record.failed ? record.failure : std::string();
}

std::string RecordWarning() {
  const RecordCut& cut = record.cut;
  if (cut.line == 0) return {};
  std::string text = record.path + ":" + std::to_string(cut.line) + ": " + cut.reason;
  if (cut.header) {
    text += record.pending.empty() ? ": the header row is cut short and was written anew"
                                   : ": the header row is cut short; the file is left as it was";
  } else if (cut.kept) {
    text += ": it is whole but for its line feed and was read as it stands; ";
    text += record.pending.empty() ? "run " + std::to_string(record.run) + " ended it"
                                   : std::string("the file is left as it was");
  } else {
    text += ": only the whole lines before it were read; ";
    text += record.cutEnded ? "run " + std::to_string(record.run) +
                                  " ended that line and records that it was cut"
                            : std::string("the file is left as it was");
  }
  return text;
}

void OpenRecord(const std::string& path, bool mustExist, const RecordReader::Sink& lines) {
  CloseRecord();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (mustExist) throw RecordError(path, 0, "cannot be opened: " + SystemError(errno));
  } else {
    if (S_ISDIR(st.st_mode)) throw RecordError(path, 0, "is a directory, not a file");
    // Also for the superuser, whom the permission bits do not stop: a record made
    // read-only is one the lab has closed.
    if ((st.st_mode & 0222) == 0) throw RecordError(path, 0, "is read-only");
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) throw RecordError(path, 0, "cannot be opened for appending: " + SystemError(errno));
  auto fail = [&](const std::string& why) {
    ::close(fd);
    throw RecordError(path, 0, why);
  };
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    fail(errno == EWOULDBLOCK ? "is in use by another hfcal"
                              : "cannot be locked: " + SystemError(errno));
  }
  if (::fstat(fd, &st) != 0) fail("cannot be examined: " + SystemError(errno));
  int lastRun = 0;
  RecordCut cut;
  std::size_t columns = kColumns;
  const bool empty = !S_ISREG(st.st_mode) || st.st_size == 0;
  if (!empty) {
    if (static_cast<std::size_t>(st.st_size) > kMaxRecordBytes)
      fail("is larger than " + std::to_string(kMaxRecordBytes >> 20) + " MiB: start a new record");
    try {
      // One pass; what is kept of it is the last run's number (and what `lines` keeps).
      RecordReader reader(
          path,
          [&](RecordLine&& line) {
            if (IsHeader(line[kEvent])) lastRun = std::atoi(line[kRun].c_str());
            if (lines) lines(std::move(line));
          },
          true);
      ReadRecord(fd, path, reader);
      cut = reader.End();
      if (reader.Columns() != 0) columns = reader.Columns();
    } catch (const RecordError& error) {
      ::close(fd);
      if (error.line == 0 && error.reason.rfind("empty", 0) != 0) throw;
      throw RecordError(path, error.line, error.reason + " - nothing is appended to it");
    }
  }
  if (lastRun >= kMaxRun)
    fail("holds run " + std::to_string(lastRun) +
         ", the highest number a record has room for: " + "start a new record");
  // Room on the disk for a run's lines, taken now: a full disk is found before the bus is
  // touched, and the run's lines do not fail for want of it. Where the file system cannot
  // set room aside, a disk that fills up is found at the line that does not fit.
  if (S_ISREG(st.st_mode) &&
      ::fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size, static_cast<off_t>(kRoomForRun)) != 0 &&
      (errno == ENOSPC || errno == EDQUOT)) {
    fail("has no room on its disk for a run's lines: " + SystemError(errno));
  }
  std::string pending;
  if (empty || cut.header) {
    // A record that holds nothing yet (a beginning of its header row at most) starts with
    // the header row: at once, so that a full disk shows before the bus is touched; for a
    // restore only with its first line, so that a refused one leaves the file as it was.
    columns = kColumns;
    if (mustExist) {
      pending = RecordHeaderRow() + "\r\n";
    } else {
      if (cut.header && ::ftruncate(fd, 0) != 0) fail("cannot be written: " + SystemError(errno));
      if (const std::string why = WriteSynced(fd, RecordHeaderRow() + "\r\n"); !why.empty())
        fail(why);
    }
  } else if (cut.line > 0) {
    pending = cut.ending;
  }
  record = {};
  record.fd = fd;
  record.path = path;
  record.lastRunInFile = lastRun;
  record.run = lastRun + 1;
  record.columns = columns;
  record.cut = std::move(cut);
  record.pending = std::move(pending);
  record.rewrite = mustExist && record.cut.header;
}

void CloseRecord() {
  if (record.fd >= 0) {
    // The room set aside and not used goes back to the disk.
    struct stat st {};
    if (::fstat(record.fd, &st) == 0 && S_ISREG(st.st_mode)) {
      while (::ftruncate(record.fd, st.st_size) != 0 && errno == EINTR) {
      }
    }
    ::close(record.fd);
  }
  record.fd = -1;
}

bool RecordRunHeader(const RunHeader& header) {
  std::vector<std::string> f(kColumns);
  f[kEvent] = header.event;
  f[kHost] = Host();
  f[kUser] = User();
  f[kVersion] = kProgramVersion;
  f[kInterface] = header.interface;
  f[kAddress] = std::to_string(header.address);
  f[kIdentification] = header.identification;
  f[kPlugins] = header.plugins;
  for (std::size_t k = 0; k < kDetails; ++k) {
    const auto c = static_cast<Column>(kUnitL + k);
    f[c] = record.details[c].value_or(c == kTechnician ? DefaultTechnician() : "");
  }
  if (header.restores > 0) f[kValue] = std::to_string(header.restores);
  record.asFound.clear();
  record.verdicts.clear();
  if (!Append(std::move(f))) return false;
  record.started = true;
  for (auto& event : std::exchange(record.held, {})) {
    if (!Append(std::move(event))) return false;
  }
  return true;
}

bool RecordRead(const ConstantAt& at, const std::string& answer, const std::string& value,
                const std::string& verdict) {
  // The number the menus read and showed, also from an answer with more text after it.
  if (const auto number = AnswerNumber(answer))
    record.asFound[at.compartment + std::to_string(at.constant)] = *number;
  std::vector<std::string> f = Fields("read", at);
  f[kAnswer] = answer;
  f[kValue] = value;
  f[kVerdict] = verdict;
  return Append(std::move(f));
}

bool RecordWrite(const ConstantAt& at, const std::string& value, const std::string& sent) {
  std::vector<std::string> f = Fields("write", at);
  f[kValue] = value;
  // Must run before RecordVerify for the same write, which replaces the stored value. A constant
  // without a good read in this run gets an empty field.
  f[kAsFound] = AsFound(at.compartment, at.constant).value_or("");
  f[kSent] = sent;
  return Append(std::move(f));
}

bool RecordVerify(const ConstantAt& at, const std::string& value, const std::string& readBack,
                  const std::string& verdict) {
  if (const auto number = AnswerNumber(readBack))
    record.asFound[at.compartment + std::to_string(at.constant)] = *number;
  record.verdicts[at.compartment + std::to_string(at.constant)] = verdict;
  std::vector<std::string> f = Fields("verify", at);
  f[kValue] = value;
  f[kReadBack] = readBack;
  f[kVerdict] = verdict;
  return Append(std::move(f));
}

bool RecordResent(const bus::ResentWrite& resent) {
  std::vector<std::string> f(kColumns);
  f[kEvent] = "resent";
  // A constant's write names the constant ("LCAL 53: .45").
  const std::string& sent = resent.data;
  // "LCAL 53: .45" passes: L is a compartment, "CAL " follows, the digits from position 5 end at
  // 7, and a colon stands there. That gives compartment L and constant 53. Other commands are
  // recorded without the two fields.
  if (sent.size() > 4 && std::string_view("LCR").find(sent[0]) != std::string_view::npos &&
      sent.compare(1, 4, "CAL ") == 0) {
    const std::size_t end = sent.find_first_not_of("0123456789", 5);
    if (end != std::string::npos && end > 5 && end - 5 <= 3 && sent[end] == ':') {
      f[kCompartment] = sent.substr(0, 1);
      f[kConstant] = sent.substr(5, end - 5);
    }
  }
  f[kSent] = sent;
  f[kAddress] = std::to_string(resent.pad);
  if (resent.adapterPad >= 0) f[kValue] = std::to_string(resent.adapterPad);
  f[kVerdict] = resent.sent ? "sent again" : "not sent again";
  // A line before the run's header would fail the next parse, so the event waits in `held`. True
  // then means accepted, not yet on the disk.
  if (!record.started) {
    if (record.fd < 0 || record.failed) return false;
    record.held.push_back(std::move(f));
    return true;
  }
  return Append(std::move(f));
}

void ShowRecordFailure() {
  console::Alarm();
  console::PrintLine(" RECORD NOT WRITTEN: " + record.failure);
  console::PrintLine(" NO CONSTANT IS WRITTEN IN THIS RUN THAT THE RECORD COULD NOT HOLD");
}

std::optional<std::string> AsFound(const std::string& compartment, int constant) {
  const auto it = record.asFound.find(compartment + std::to_string(constant));
  if (it == record.asFound.end()) return std::nullopt;
  return it->second;
}

// Text that is not a number, or not finite, never counts as equal, not even to itself. Written
// ".35" and answered ".3500" compare at 4 digits, both "3.500e-01", and match; ".3504" gives
// "3.504e-01" and does not.
bool SameConstant(std::string_view written, std::string_view readBack) {
  if (!IsNumberText(written) || !IsNumberText(readBack)) return false;
  const double w = console::Val(written), r = console::Val(readBack);
  if (!std::isfinite(w) || !std::isfinite(r)) return false;
  int digits = std::max(SignificantDigits(written), SignificantDigits(readBack));
  digits = std::clamp(digits, 1, 7);
  return Rounded(w, digits) == Rounded(r, digits);
}

}  // namespace app
