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
#include "console/console.hpp"
#include "console/numtext.hpp"
#include "console/routines.hpp"
#include "console/sound.hpp"

namespace app {

RecordState record;

namespace {

constexpr const char* kColumnNames[kColumns] = {
    "time",   "run",     "event",     "compartment", "channel",        "setting", "constant",
    "answer", "value",   "as_found",  "sent",        "read_back",      "verdict", "host",
    "user",   "version", "interface", "address",     "identification", "plugins"};

constexpr std::string_view kEvents[] = {"run",    "restore", "read", "write",
                                        "verify", "resent",  "cut"};

std::string SystemError(int error) {
  return std::strerror(error);
}

std::string Now() {
  using namespace std::chrono;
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
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string User() {
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
  return std::to_string(geteuid());
}

bool KnownEvent(std::string_view event) {
  for (std::string_view e : kEvents)
    if (e == event) return true;
  return false;
}

bool IsHeader(std::string_view event) {
  return event == "run" || event == "restore";
}

// Writes all of `bytes` at the end of the file and syncs them to the disk; the reason of a
// failure otherwise, after taking back what did get written: the file never ends in a
// part of a line.
std::string WriteSynced(int fd, std::string_view bytes) {
  const off_t before = ::lseek(fd, 0, SEEK_END);
  std::string why;
  bool wrote = false;
  while (why.empty() && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) why = "cannot be written: " + SystemError(n < 0 ? errno : ENOSPC);
    if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
    wrote = wrote || n > 0;
  }
  while (why.empty() && ::fsync(fd) != 0) {
    if (errno != EINTR) why = "cannot be synced to the disk: " + SystemError(errno);
  }
  if (why.empty() || !wrote) return why;
  if (before < 0 || ::ftruncate(fd, before) != 0) {
    why += "; the part of the line written could not be taken back: " + SystemError(errno);
  } else {
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
  }
  return why;
}

bool Append(std::vector<std::string> fields) {
  if (record.fd < 0 || record.failed) return false;
  fields.resize(kColumns);
  fields[kTime] = Now();
  fields[kRun] = std::to_string(record.run);
  std::string bytes = record.pending + CsvLine(fields);
  // A line found cut short is ended by this run's first line, and the run's header says
  // at once which line it was, in the same write: the file never holds the one without
  // the other.
  const bool endsCut = record.cut.line > 0 && !record.cut.header && !record.cutEnded;
  if (endsCut && IsHeader(fields[kEvent])) {
    std::vector<std::string> cut(kColumns);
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

std::string RecordHeaderRow() {
  std::string row;
  for (std::size_t i = 0; i < kColumns; ++i) row += (i ? "," : "") + std::string(kColumnNames[i]);
  return row;
}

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

std::vector<RecordLine> ParseRecord(std::string_view text, const std::string& file,
                                    RecordCut* cut) {
  // The lines as CSV first; then what they hold, knowing which lines "cut" events name.
  std::vector<RecordLine> lines;
  std::size_t i = 0;
  int physical = 1;
  if (cut) *cut = {};
  // The text ends inside the line that starts on physical line `line`: an error named at
  // `at`, or where the whole lines end.
  auto cutShort = [&](int at, int line, const std::string& reason, const char* ending) {
    if (!cut) throw RecordError(file, at, reason);
    *cut = {line, reason, ending, lines.empty()};
  };
  auto notRecord = [&](int line) {
    return RecordError(file, line,
                       "not an adjustment record of this program version (the first line "
                       "is not the header row \"" +
                           RecordHeaderRow() + "\")");
  };
  while (i < text.size() && !(cut && cut->line > 0)) {
    RecordLine line;
    line.line = physical;
    std::string field;
    bool ended = false;
    while (!ended) {
      if (i < text.size() && text[i] == '"') {
        ++i;
        bool inside = true;
        while (inside) {
          if (i >= text.size()) break;
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            inside = false;
            break;
          }
          if (text[i] == '\n') ++physical;
          field += text[i++];
        }
        if (inside) {
          cutShort(line.line, line.line, "the line ends inside a quoted field (cut short?)",
                   "\"\r\n");
          break;
        }
        if (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n')
          throw RecordError(file, physical, "text after the closing quote of a field");
      } else {
        while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
          if (text[i] == '"') throw RecordError(file, physical, "a quote inside an unquoted field");
          field += text[i++];
        }
      }
      line.fields.push_back(std::move(field));
      field.clear();
      if (i >= text.size()) {
        cutShort(physical, line.line, "the last line has no line end (cut short?)", "\r\n");
        break;
      }
      if (text[i] == ',') {
        ++i;
        continue;
      }
      if (text[i] == '\r') {
        if (i + 1 >= text.size() && cut) {
          cutShort(physical, line.line, "the last line has no line feed (cut short?)", "\n");
          break;
        }
        if (i + 1 >= text.size() || text[i + 1] != '\n')
          throw RecordError(file, physical, "a carriage return without a line feed");
        ++i;
      }
      ++i;  // the line feed
      ++physical;
      ended = true;
    }
    if (!ended) break;
    if (lines.empty()) {
      // Said before anything else about a file that is no record at all.
      std::string row;
      for (std::size_t k = 0; k < line.fields.size(); ++k) row += (k ? "," : "") + line.fields[k];
      if (row != RecordHeaderRow()) throw notRecord(line.line);
    }
    lines.push_back(std::move(line));
  }
  if (cut && cut->header) {
    // Nothing but a beginning of the header row: a record that holds nothing yet.
    if (!(RecordHeaderRow() + "\r\n").starts_with(text)) throw notRecord(1);
    return {};
  }
  if (lines.empty()) throw RecordError(file, 0, "empty: no header row");
  // Lines that a later run found cut short and ended: no events of their own.
  std::set<int> ended;
  for (const RecordLine& line : lines) {
    if (line.fields.size() != kColumns || line[kEvent] != "cut") continue;
    const std::string& number = line[kValue];
    if (!number.empty() && number.size() <= 9 &&
        number.find_first_not_of("0123456789") == std::string::npos) {
      const int named = std::atoi(number.c_str());
      if (named > 1 && named < line.line) ended.insert(named);
    }
  }
  std::vector<RecordLine> out;
  int run = 0;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    RecordLine& line = lines[k];
    if (ended.count(line.line)) continue;
    if (line.fields.size() != kColumns)
      throw RecordError(file, line.line,
                        std::to_string(line.fields.size()) + " fields, not " +
                            std::to_string(static_cast<int>(kColumns)));
    const std::string& event = line[kEvent];
    if (!KnownEvent(event)) throw RecordError(file, line.line, "unknown event \"" + event + "\"");
    const std::string& number = line[kRun];
    const bool digits = !number.empty() && number.size() <= 9 &&
                        number.find_first_not_of("0123456789") == std::string::npos;
    const int n = digits ? std::atoi(number.c_str()) : 0;
    if (n <= 0) throw RecordError(file, line.line, "run \"" + number + "\" is not a number");
    if (IsHeader(event)) {
      if (n <= run)
        throw RecordError(
            file, line.line,
            "run " + number + " after run " + std::to_string(run) + " (out of order)");
      run = n;
    } else if (n != run) {
      throw RecordError(file, line.line,
                        "a " + event + " of run " + number + " outside that run's lines");
    }
    if (event == "cut" && !ended.count(std::atoi(line[kValue].c_str())))
      throw RecordError(file, line.line,
                        "\"" + line[kValue] + "\" is not the number of a line before it");
    out.push_back(std::move(line));
  }
  return out;
}

RecordOptions ReadProgramSection(const gpib::Config& config) {
  RecordOptions options;
  for (const gpib::ProgramKey& key : config.program) {
    if (key.key == "record") {
      if (key.value.empty()) throw gpib::ConfigError(config.source, key.line, key.key, "no file");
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
        throw gpib::ConfigError(config.source, key.line, key.key,
                                "\"" + key.value + "\" is not yes or no");
      }
    } else if (std::string why; console::ReadSoundKey(key.key, key.value, why)) {
      if (!why.empty()) throw gpib::ConfigError(config.source, key.line, key.key, why);
    } else {
      throw gpib::ConfigError(
          config.source, key.line, key.key,
          "unknown key in [hfcal] (known: record, verify, sound, sound_device)");
    }
  }
  return options;
}

bool Recording() {
  return record.fd >= 0;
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
  } else {
    text += ": only the whole lines before it were read; ";
    text += record.cutEnded ? "run " + std::to_string(record.run) +
                                  " ended that line and records that it was cut"
                            : std::string("the file is left as it was");
  }
  return text;
}

void OpenRecord(const std::string& path, bool mustExist) {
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
  std::string text;
  if (S_ISREG(st.st_mode)) {
    if (static_cast<std::size_t>(st.st_size) > kMaxRecordBytes)
      fail("is larger than " + std::to_string(kMaxRecordBytes >> 20) + " MiB: start a new record");
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("cannot be read: " + SystemError(n < 0 ? errno : EIO));
      got += static_cast<std::size_t>(n);
    }
  }
  std::vector<RecordLine> lines;
  RecordCut cut;
  if (!text.empty()) {
    try {
      lines = ParseRecord(text, path, &cut);
    } catch (const RecordError& error) {
      ::close(fd);
      throw RecordError(path, error.line, error.reason + " - nothing is appended to it");
    }
  }
  int lastRun = 0;
  for (const RecordLine& line : lines)
    if (IsHeader(line[kEvent])) lastRun = std::atoi(line[kRun].c_str());
  if (lastRun >= kMaxRun)
    fail("holds run " + std::to_string(lastRun) +
         ", the highest number a record has room for: " + "start a new record");
  std::string pending;
  if (text.empty() || cut.header) {
    // A record that holds nothing yet (a beginning of its header row at most) starts with
    // the header row: at once, so that a full disk shows before the bus is touched; for a
    // restore only with its first line, so that a refused one leaves the file as it was.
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
  record.previous = std::move(lines);
  record.cut = std::move(cut);
  record.pending = std::move(pending);
  record.rewrite = mustExist && record.cut.header;
}

void CloseRecord() {
  if (record.fd >= 0) ::close(record.fd);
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
  if (header.restores > 0) f[kValue] = std::to_string(header.restores);
  record.asFound.clear();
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
  f[kAsFound] = AsFound(at.compartment, at.constant).value_or("");
  f[kSent] = sent;
  return Append(std::move(f));
}

bool RecordVerify(const ConstantAt& at, const std::string& value, const std::string& readBack,
                  const std::string& verdict) {
  if (const auto number = AnswerNumber(readBack))
    record.asFound[at.compartment + std::to_string(at.constant)] = *number;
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

bool SameConstant(std::string_view written, std::string_view readBack) {
  if (!IsNumberText(written) || !IsNumberText(readBack)) return false;
  const double w = console::Val(written), r = console::Val(readBack);
  if (!std::isfinite(w) || !std::isfinite(r)) return false;
  int digits = std::max(SignificantDigits(written), SignificantDigits(readBack));
  digits = std::clamp(digits, 1, 7);
  return Rounded(w, digits) == Rounded(r, digits);
}

}  // namespace app
