/*
 * Folds the lines of calibration records into runs and prints the chosen runs as one HTML page.
 * RunReader takes lines one by one, collects what happened to each constant, and hands a run over
 * when the next one starts or End is called; ReadRuns gathers these into a vector. InTimeOrder
 * sorts and labels that vector, and it has to come before Select, whose result points into the
 * vector. Html then prints a section per selected run and, through Histories, the constants that
 * have values in at least two of them. The helpers that build HTML take ready markup, so text from
 * a record goes through Escape first.
 */
#include "report.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "app/calibrate.hpp"
#include "base/text.hpp"
#include "console/numtext.hpp"

namespace report {

namespace {

// The length limit is there for the callers that pass the text on to atoi: nine digits at most
// stay below the largest 32-bit int. Signs, blanks and an empty text fail.
bool Digits(std::string_view text, std::size_t most) {
  return !text.empty() && text.size() <= most &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The value as the menus and the restore table show it: without the blanks around it.
std::string Shown(std::string_view text) {
  return std::string(base::Trim(text));
}

// Null for any other text; callers then print the compartment as the record has it.
const char* CompartmentName(std::string_view letter) {
  if (letter == "L") return "left";
  if (letter == "C") return "center";
  if (letter == "R") return "right";
  return nullptr;
}

// The size check matters because find returns 0 for an empty text and also for "LC", which would
// both pass for the left compartment. Anything unknown gets 3 and so sorts after L, C and R.
int CompartmentOrder(std::string_view letter) {
  const auto at = std::string_view("LCR").find(letter);
  return letter.size() == 1 && at != std::string_view::npos ? static_cast<int>(at) : 3;
}

// ".001" as "1 mV/div"; the write test's empty setting as "write test".
std::string SettingText(std::string_view setting) {
  if (setting.empty()) return "write test";
  const std::optional<double> volts = Number(setting);
  // A setting that is no number is shown as recorded. It needs escaping, while the text made below
  // holds only what %g and the fixed words produce.
  if (!volts) return Escape(setting);
  char text[40];
  std::snprintf(text, sizeof text, "%g mV/div", *volts * 1000);
  return text;
}

struct Utc {
  std::time_t seconds = 0;
  int millis = 0;
};

// The record's time stamps: 2026-12-24T08:12:34.840Z.
std::optional<Utc> ParseTime(const std::string& text) {
  std::tm tm{};
  int millis = 0, used = 0;
  // %n is not counted in the 7 and is stored only once the final Z has matched. A missing Z leaves
  // used at 0 and trailing text makes it shorter than the text, so both are refused: the sample
  // stamp above has 24 characters and gives used = 24.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &tm.tm_year, &tm.tm_mon,
                  &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis, &used) != 7 ||
      static_cast<std::size_t>(used) != text.size())
    return std::nullopt;
  // std::tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11. timegm reads
  // the fields as UTC, where mktime would apply the computer's time zone.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return Utc{timegm(&tm), millis};
}

// Returns text ready for the page, to the whole second. A stamp that does not parse is shown as it
// stands in the UTC form and left blank in the local form, so that the two fields of a run do not
// repeat it.
std::string FormatTime(const std::string& text, bool local) {
  const std::optional<Utc> utc = ParseTime(text);
  if (!utc) return local ? std::string() : Escape(text);
  std::tm tm{};
  if (local ? !localtime_r(&utc->seconds, &tm) : !gmtime_r(&utc->seconds, &tm)) return {};
  char out[80];
  // strftime returns 0 when the result does not fit, and the buffer's content is then unspecified,
  // so it must not be used.
  if (std::strftime(out, sizeof out,
                    local ? "%Y-%m-%d %H:%M:%S %Z (UTC%z)" : "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
    return {};
  // The zone name comes from the computer's time zone setting, so it is escaped like other outside
  // text.
  return Escape(out);
}

bool GoodRead(const app::RecordLine& line) {
  // The recorder's own verdict: "" a number, "out of range" a number the menus clamp.
  return line[app::kVerdict].empty() || line[app::kVerdict] == "out of range";
}

// The constant whose value the write test writes back: the 10 mV/div constant of
// channel 1, which the write test's lines record without a setting.
constexpr std::string_view kWriteTestConstant = "56";
// Spelled as a number of volts, so that SettingText turns it into "10 mV/div" (.01 * 1000).
constexpr std::string_view kWriteTestSetting = ".01";

// The index into Run::units, which RunReader::Add fills in the order L, C, R; 3 stands for no such
// compartment. As in CompartmentOrder, the size check keeps an empty letter from matching at 0.
std::size_t CompartmentIndex(std::string_view letter) {
  const auto at = std::string_view("LCR").find(letter);
  return letter.size() == 1 && at != std::string_view::npos ? at : 3;
}

}  // namespace

// For columns that a line may end before. The shared empty string is static, so the returned
// reference stays valid; a reference to a real field lives only as long as the line.
const std::string& Detail(const app::RecordLine& line, std::size_t column) {
  static const std::string none;
  return column < line.fields.size() ? line.fields[column] : none;
}

// Empty both for an unknown compartment and for a plug-in whose serial was not given; Histories
// treats the two alike and falls back to the identification.
const std::string& Run::Unit(std::string_view compartment) const {
  static const std::string none;
  const std::size_t i = CompartmentIndex(compartment);
  return i < 3 ? units[i] : none;
}

std::string Escape(std::string_view text) {
  // Escaped first, as everything from a file or an instrument is shown; then the HTML.
  const std::string shown = base::Escaped(text);
  std::string out;
  out.reserve(shown.size());
  for (const char c : shown) {
    // Both kinds of quote are replaced as well, because the result is also put inside attribute
    // values such as data-unit. Working byte by byte does not harm UTF-8: the bytes of a
    // multi-byte character are all 0x80 or above and match no case.
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The form is tested before the value is computed, and a text of the right form whose value is not
// finite counts as no number either. Callers use this both to convert and to ask whether a value
// is usable at all.
std::optional<double> Number(std::string_view text) {
  if (!app::IsNumberText(text)) return std::nullopt;
  const double value = console::Val(text);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

RunReader::RunReader(std::size_t source, std::function<void(Run&&)> done)
    : source_(source), done_(std::move(done)) {}

// Closes the open run: settles each row's as-found, as-left and changed values from what Add
// collected, then passes the run on. Without an open run it does nothing, which covers the first
// run line and an End with no lines before it.
void RunReader::Finish() {
  if (!run_) return;
  for (auto& [key, b] : building_) {
    // Building keeps the row's index, not its address, because the vector of rows may move its
    // elements while it grows.
    ConstantRow& row = run_->rows[b.row];
    const app::RecordLine* from = nullptr;
    // For a constant that was written, the as-found value is the one the first write line
    // recorded. The read chosen here supplies only the answer and verdict shown beside it: the
    // last good read before that write, else the last read of any kind.
    if (row.writes > 0) {
      row.asFound = b.firstWriteFound;
      if (b.goodRead)
        from = &b.lastGood;
      else if (!b.lastRead.fields.empty())
        from = &b.lastRead;
    } else if (b.goodRead) {
      // With no write the first good read is the value found; later reads in the same run do not
      // replace it.
      from = &b.firstGood;
      row.asFound = (*from)[app::kAnswer];
    } else if (!b.lastRead.fields.empty()) {
      // Only failed reads: asFound stays empty, and AsFoundCell shows the read's verdict in its
      // place.
      from = &b.lastRead;
    }
    if (from) {
      row.answer = (*from)[app::kAnswer];
      row.readVerdict = (*from)[app::kVerdict];
    }
    // What the unit holds: what the run read after its last write, else what it wrote.
    if (row.writes > 0 && !b.heldAfter.empty()) {
      row.asLeft = b.heldAfter;
      row.left = Left::ReadBack;
    } else if (row.writes > 0) {
      row.asLeft = row.written;
      row.left = Left::Written;
    }
    // Filled in only now, after the run's last line, so that a setting given by any of the row's
    // lines takes precedence over the assumed one.
    if (row.setting.empty() && row.writeTest && row.constant == kWriteTestConstant &&
        row.channel == "1")
      row.setting = kWriteTestSetting;
    // Compared with app::SameConstant, not as plain text. The test of writes comes first because a
    // row that was only read has an empty asLeft, which is not a change.
    row.changed = row.writes > 0 && !app::SameConstant(row.asFound, row.asLeft);
  }
  // The reader is emptied before the callback runs, so it no longer holds any of the finished run
  // when done_ takes ownership.
  building_.clear();
  Run run = std::move(*run_);
  run_.reset();
  done_(std::move(run));
}

// Sorts one line into the open run. A "run" or "restore" line closes the run before it and opens a
// new one, a "resent" line goes to a list of its own, and read, write and verify lines update the
// row of their constant. The remaining events are kept for the table of other lines. Lines must
// come in record order, since the meaning of a read depends on whether a write came before it.
void RunReader::Add(const app::RecordLine& line) {
  const std::string& event = line[app::kEvent];
  if (event == "run" || event == "restore") {
    Finish();
    Run& run = run_.emplace();
    run.source = source_;
    run.number = std::atoi(line[app::kRun].c_str());
    // The plain number is enough within one record; InTimeOrder puts the record's number in front
    // when there are several.
    run.label = std::to_string(run.number);
    run.line = line.line;
    run.event = event;
    // A value that is not 1 to 9 digits leaves restores at its default instead of going through
    // atoi, whose result is undefined when the number overflows.
    if (event == "restore" && Digits(line[app::kValue], 9))
      run.restores = std::atoi(line[app::kValue].c_str());
    run.time = line[app::kTime];
    run.host = line[app::kHost];
    run.user = line[app::kUser];
    run.version = line[app::kVersion];
    run.interface = line[app::kInterface];
    run.address = line[app::kAddress];
    run.identification = line[app::kIdentification];
    run.plugins = line[app::kPlugins];
    // Kept in the order L, C, R, on which CompartmentIndex and the serials line in RunSection
    // rely.
    run.units[0] = Detail(line, app::kUnitL);
    run.units[1] = Detail(line, app::kUnitC);
    run.units[2] = Detail(line, app::kUnitR);
    run.mainframeSerial = Detail(line, app::kMainframeSerial);
    run.technician = Detail(line, app::kTechnician);
    run.reference = Detail(line, app::kReference);
    run.note = Detail(line, app::kNote);
    return;
  }
  if (!run_) return;  // the reader allows no such line
  Run& run = *run_;
  if (event == "resent") {
    run.resent.push_back(line);
    return;
  }
  const bool constantEvent = event == "read" || event == "write" || event == "verify";
  // The compartment is part of the key: the same constant number in the left and right
  // compartments makes two rows.
  const auto key = std::pair(line[app::kCompartment], line[app::kConstant]);
  auto found = building_.find(key);
  // A read-back with no write before it belongs to no row either.
  if (!constantEvent || line[app::kConstant].empty() ||
      (event == "verify" &&
       (found == building_.end() || run.rows[found->second.row].writes == 0))) {
    // Kept whole and in record order, so that the page can still show the line's fields although
    // it changes no row.
    run.other.push_back(line);
    return;
  }
  if (found == building_.end()) {
    ConstantRow row;
    row.compartment = line[app::kCompartment];
    row.constant = line[app::kConstant];
    Building b;
    // The index is taken before the row is pushed, so it is the place the row is about to get.
    // Rows thus stand in the order in which the run first touched their constants.
    b.row = run.rows.size();
    found = building_.emplace(key, std::move(b)).first;
    run.rows.push_back(std::move(row));
  }
  Building& b = found->second;
  ConstantRow& row = run.rows[b.row];
  // The first line that names a channel or a setting decides; later lines fill in only what is
  // still empty.
  if (row.channel.empty()) row.channel = line[app::kChannel];
  if (row.setting.empty()) row.setting = line[app::kSetting];
  // One line without a setting marks the row for good, even if others name one. SettingName then
  // adds the words "write test" to the setting.
  if (line[app::kSetting].empty()) row.writeTest = true;
  if (event == "read") {
    if (row.writes > 0) {
      // After a write: a read of the value left, not found.
      if (GoodRead(line) && Number(line[app::kAnswer])) b.heldAfter = line[app::kAnswer];
      return;
    }
    b.lastRead = line;
    if (GoodRead(line)) {
      // firstGood is set once while lastGood moves on with each good read. Finish needs the first
      // for a constant that was only read and the last for one that was written.
      if (!b.goodRead) b.firstGood = line;
      b.lastGood = line;
      b.goodRead = true;
    }
  } else if (event == "write") {
    // Only the first write's as-found value is kept, because a second write finds what the run
    // itself put there. With writes 1.00 to 1.02 and then 1.02 to 1.05, the row's as-found stays
    // 1.00.
    if (++row.writes == 1) b.firstWriteFound = line[app::kAsFound];
    row.written = line[app::kValue];
    // The verdict, read-back and held value belong to the previous write. If they stayed, a last
    // write with no read-back would look checked: write 1.02, verify, write 1.05 must end as 1.05,
    // written and not read back.
    row.verdict.clear();
    row.readBack.clear();
    b.heldAfter.clear();
  } else {
    // The verdict and the answer are kept as recorded, whatever the answer holds; VerdictCell
    // shows them both unless the verdict is "verified".
    row.verdict = line[app::kVerdict];
    row.readBack = line[app::kReadBack];
    // The number the read-back starts with, as the verdict compared it.
    const std::optional<std::string> held = app::AnswerNumber(row.readBack);
    // A read-back with no usable number empties heldAfter, so Finish falls back to the written
    // value and marks the row Left::Written, even though a verdict exists.
    b.heldAfter = held && Number(*held) ? *held : std::string();
  }
}

// Must be called after the last line: a run is otherwise closed only by the start of the next, so
// the last one would not reach the callback.
void RunReader::End() {
  Finish();
}

// The callback runs inside Add and End, while the vector it captures by reference is still alive.
// The runs come out in record order.
std::vector<Run> ReadRuns(const std::vector<app::RecordLine>& lines, std::size_t source) {
  std::vector<Run> runs;
  RunReader reader(source, [&](Run&& run) { runs.push_back(std::move(run)); });
  for (const app::RecordLine& line : lines) reader.Add(line);
  reader.End();
  return runs;
}

// Moves the runs within the vector, so pointers taken earlier by Select would then lead to other
// runs.
void InTimeOrder(std::vector<Run>& runs, std::size_t records) {
  // ISO 8601 in UTC with milliseconds: the text's order is the time's.
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
    // Runs of the same time are ordered by record, and the stable sort keeps those of one record
    // in the order they were written.
    return std::tie(a.time, a.source) < std::tie(b.time, b.source);
  });
  // Run numbers can repeat between records. Run 3 of the first record becomes "1:3", because
  // source counts from 0.
  if (records > 1)
    for (Run& run : runs)
      run.label = std::to_string(run.source + 1) + ":" + std::to_string(run.number);
}

// The result points into runs, which must outlive it and must not be sorted or resized in the
// meantime. A requested number that does not exist stops the selection with an error and no runs;
// otherwise a run has to pass both the number and the mainframe filter.
Selection Select(const std::vector<Run>& runs, const Options& options) {
  Selection selection;
  const std::string named = options.records.size() == 1 ? options.records.front() : "the records";
  // The set drops numbers given twice and puts them in ascending order, so the error names the
  // lowest one that is missing.
  const std::set<int> wanted(options.runs.begin(), options.runs.end());
  for (int n : wanted) {
    const bool there =
        std::any_of(runs.begin(), runs.end(), [&](const Run& r) { return r.number == n; });
    if (there) continue;
    if (runs.empty()) {
      selection.error = named + (options.records.size() == 1 ? " holds" : " hold") + " no run";
    } else if (options.records.size() == 1) {
      // front and back can be used here because the branch for an empty vector comes first. They
      // give the range in the present order of the runs.
      selection.error = named + " has no run " + std::to_string(n) +
                        " (its runs: " + std::to_string(runs.front().number) + " to " +
                        std::to_string(runs.back().number) + ")";
    } else {
      selection.error = "no record has a run " + std::to_string(n);
    }
    return selection;
  }
  for (const Run& run : runs) {
    // No numbers means every run. With several records a number selects the run of that number in
    // each of them.
    if (!wanted.empty() && !wanted.contains(run.number)) continue;
    if (!options.mainframe.empty() &&
        run.identification.find(options.mainframe) == std::string::npos)
      continue;
    selection.runs.push_back(&run);
  }
  // Only a mainframe filter that leaves nothing is an error here. Records without any run, asked
  // for without run numbers, pass without an error, and Html prints a sentence saying so.
  if (selection.runs.empty() && !options.mainframe.empty() && !runs.empty()) {
    selection.error = std::string("no run") + (wanted.empty() ? "" : " named") + " of " + named +
                      " was made on a mainframe whose identification contains \"" +
                      options.mainframe + "\"";
  }
  return selection;
}

namespace {

// The type of the plug-in in a compartment as the header names it ("L:73K19 C:empty").
std::string PluginIn(const std::string& plugins, std::string_view compartment) {
  const std::string tag = std::string(compartment) + ":";
  std::size_t at = 0;
  while ((at = plugins.find(tag, at)) != std::string::npos) {
    // The tag counts only at the start of a word, so a "C:" inside another entry is passed over.
    // In the example above, "C:" stands at 8 after a blank, and the type is read from 10 on:
    // "empty".
    if (at == 0 || plugins[at - 1] == ' ') {
      const std::size_t from = at + tag.size();
      // For the last entry find returns npos; the length is then larger than what remains, and
      // substr stops at the end of the text.
      return plugins.substr(from, plugins.find(' ', from) - from);
    }
    at += tag.size();
  }
  return {};
}

}  // namespace

// Gathers one history per unit, compartment and constant, with one point per run that has a usable
// value. Points are appended as the runs come, so the runs must already be in time order.
std::vector<History> Histories(const std::vector<const Run*>& runs) {
  // A unit: a plug-in's serial with its compartment, else an identification.
  using Unit = std::tuple<bool, std::string, std::string>;  // by identification; key; compartment
  // Numbers the units in the order they first appear, which becomes the order of the units on the
  // page; the map itself would sort them by their text.
  std::map<Unit, std::size_t> firstSeen;
  std::map<std::tuple<Unit, std::string, std::string>, History> all;
  for (const Run* run : runs) {
    for (const ConstantRow& row : run->rows) {
      const bool found = Number(row.asFound).has_value(), left = Number(row.asLeft).has_value();
      // A row needs a number on at least one side to give a point. The side without one is stored
      // empty further down.
      if (!found && !left) continue;
      const std::string& serial = run->Unit(row.compartment);
      // The leading flag keeps a serial from meeting an identification of the same text. Since the
      // compartment belongs to the key, a plug-in moved from left to right starts a second
      // history.
      const Unit unit = serial.empty() ? Unit{true, run->identification, ""}
                                       : Unit{false, serial, row.compartment};
      // The size is taken before the insertion, so new units get 0, 1, 2 and so on; a unit already
      // known keeps its number.
      firstSeen.emplace(unit, firstSeen.size());
      History& h = all[{unit, row.compartment, row.constant}];
      // No points yet means that the history was just created by the lookup. The plug-in type and
      // identification therefore come from the first run that has a value, and this has to stay
      // ahead of the push_back below.
      if (h.points.empty()) {
        h.serial = serial;
        h.identification = run->identification;
        h.plugin = PluginIn(run->plugins, row.compartment);
        h.compartment = row.compartment;
        h.constant = row.constant;
      }
      if (h.channel.empty()) h.channel = row.channel;
      if (h.setting.empty()) h.setting = row.setting;
      h.writeTest = h.writeTest || row.writeTest;
      h.points.push_back({run->label, run->time, found ? row.asFound : "", left ? row.asLeft : ""});
    }
  }
  std::vector<std::pair<std::size_t, History>> kept;
  // A single value shows no course over time, so such histories are dropped. Only the mapped value
  // is moved from; the key is still needed to look up the unit's number.
  for (auto& [key, h] : all)
    if (h.points.size() >= 2) kept.emplace_back(firstSeen[std::get<0>(key)], std::move(h));
  // Sorts by unit, then compartment, then constant. Constants made of digits come first and by
  // value, so "9" precedes "56", which a text comparison would reverse. More than six digits, or
  // other characters, sort after them as text. The text at the end also settles ties such as "7"
  // and "07".
  auto order = [](const std::pair<std::size_t, History>& p) {
    const History& h = p.second;
    const bool number = Digits(h.constant, 6);
    return std::tuple(p.first, CompartmentOrder(h.compartment), !number,
                      number ? std::atoi(h.constant.c_str()) : 0, h.compartment + h.constant);
  };
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const auto& a, const auto& b) { return order(a) < order(b); });
  std::vector<History> histories;
  for (auto& [unit, h] : kept) histories.push_back(std::move(h));
  return histories;
}

Sha256::Sha256() {
  sha256_init(&context_);
}

// Can be called repeatedly: the context carries the state on, so the pieces hash the same as their
// joined text. A large file need not be in memory at once.
void Sha256::Add(std::string_view bytes) {
  sha256_update(&context_, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

// Ends the hash. Nettle's digest call also resets the context, so a further Add starts a new hash
// and a second Hex would not repeat the result.
std::string Sha256::Hex() {
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context_, sizeof digest, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The high half of the byte goes first: 0xAF gives "af".
  for (const std::uint8_t b : digest) out += {kHex[b >> 4], kHex[b & 15]};
  return out;
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.Add(bytes);
  return hash.Hex();
}

// The id depends only on the contents of the records. Their paths, the chosen runs and the time of
// the report do not enter, and neither does the order of the records, because the hashes are
// sorted. Each source must have its sha256 filled in before.
std::string ReportId(const std::vector<Source>& sources) {
  std::vector<std::string> hashes;
  for (const Source& s : sources) hashes.push_back(s.sha256);
  std::sort(hashes.begin(), hashes.end());
  Sha256 hash;
  // Part of what is hashed: changing this text or the line breaks between the hashes would give
  // the same records a different id.
  hash.Add("hfcal-report records\n");
  for (const std::string& h : hashes) hash.Add(h + "\n");
  return "HR-" + hash.Hex().substr(0, 16);
}

std::string DefaultOutput(const std::string& record) {
  std::string stem = record;
  // The size test comes first and keeps both indexes in range. "a/run.CSV" becomes "a/run.html",
  // while a name that is nothing but the extension is kept, as in "a/.csv.html", so that the
  // output does not end up without a stem.
  if (stem.size() > 4 && base::Lower(stem.substr(stem.size() - 4)) == ".csv" &&
      stem[stem.size() - 5] != '/')
    stem.resize(stem.size() - 4);
  return stem + ".html";
}

namespace {

// The page: A4 with the report's own running header and footer in the page margins (the
// margin boxes leave no room for a browser's date and address), every table within the
// text area (fixed layouts; long values break), a run kept on one page where it fits.
constexpr const char* kStyle = R"(
body { font: 10pt/1.35 "DejaVu Sans", "Liberation Sans", Arial, sans-serif; color: #111;
       margin: 1.5em auto; max-width: 62em; padding: 0 1em; }
h1 { font-size: 16pt; margin: 0 0 .3em; }
h2 { font-size: 12.5pt; margin: 0 0 .4em; }
h3 { font-size: 11pt; margin: 1em 0 .3em; }
table { border-collapse: collapse; width: 100%; margin: .3em 0; table-layout: fixed; }
th, td { border: 1px solid #aaa; padding: 2px 4px; text-align: left; vertical-align: top;
         overflow-wrap: anywhere; }
thead th { background: #e8ecf2; }
thead { display: table-header-group; }
tr { break-inside: avoid; page-break-inside: avoid; }
table.fields th { background: #f3f3f3; font-weight: normal; color: #333; }
table.fields.summary th { width: 12em; }
thead th { font-size: 7.5pt; }
table.run-header { break-inside: avoid; page-break-inside: avoid; }
div.sign-off-title { font-size: 8.5pt; color: #333; margin-top: .3em; }
td.value { font-family: "DejaVu Sans Mono", "Liberation Mono", monospace; }
td.count { text-align: right; }
.raw, .note { display: block; color: #555; font-size: 8.5pt; font-family: "DejaVu Sans", sans-serif; }
.not-given { color: #777; font-style: italic; }
.sha { color: #555; font-size: 8pt; font-family: "DejaVu Sans Mono", monospace; margin-left: .5em; }
tr.changed td { background: #fff1c2; }
tr.changed td.as-left, td.changed { font-weight: bold; }
.verdict-mismatch, .verdict-not-read-back, .problem { color: #a00000; font-weight: bold; }
.verdict-verified { color: #0a5a0a; }
section.run { border-top: 2px solid #333; padding-top: .4em; margin: 1.2em 0; }
/* A short run is kept on one page; a longer one goes on from where it begins (a page
   left mostly blank helps nobody), its tables saying "continued". */
section.run.whole { break-inside: avoid; page-break-inside: avoid; }
table.constants { font-size: 8.5pt; }
section.history { margin-top: 1.5em; }
figure.plot { margin: 1em 0 1.5em; }
/* The drawing stays whole and with its caption; its table (which can be long) may go on. */
figure.plot div.drawing { break-inside: avoid; page-break-inside: avoid; }
figure.plot svg { display: block; width: 100%; max-width: 170mm; height: auto; }
figcaption { font-weight: bold; margin-bottom: .3em; }
h2, h3, figcaption, div.table-title, p.warning { break-after: avoid; page-break-after: avoid; }
p.notes { font-size: 8.5pt; color: #333; }
p.warning { color: #a00000; }
/* A table that goes on over a page says so in its header there: the first time the
   header is drawn, the title above the table covers the word. */
div.table-title { position: relative; z-index: 1; background: #fff; height: 1.5em;
                  line-height: 1.5em; margin: .3em 0 -1.5em; font-size: 8.5pt; color: #333; }
tr.continued th { height: 1.5em; line-height: 1.5em; padding: 0 4px; border: none;
                  background: #fff; font-size: 8.5pt; font-weight: normal; color: #333; }
div.sign-off { display: none; }
@media print {
  body { margin: 0; max-width: none; padding: 0; font-size: 9pt; line-height: 1.25; }
  th, td { padding: 1px 4px; }
  section.run { margin: .8em 0; }
  p.notes { margin: .4em 0; }
  a { color: inherit; text-decoration: none; }
  div.sign-off { display: block; margin-top: .8em; break-inside: avoid; page-break-inside: avoid; }
  table.sign-off td { height: 2.2em; }
  table.sign-off th { width: 11%; background: #f3f3f3; font-weight: normal; }
}
@media screen { tr.continued { display: none; } div.table-title { margin-bottom: 0; } }
)";

// The page box: A4, and the report's own running header and footer in its margins.
std::string PageRule(const std::string& id, const std::string& records) {
  const std::string font = "font: 7.5pt sans-serif; color: #555;";
  // records is inserted without quotes of its own, so it must already be a CSS string as CssString
  // returns it. id goes between quotes unescaped and may hold only plain characters, as ReportId's
  // letters, digits and hyphen are.
  return "\n@page { size: A4; margin: 15mm 12mm 16mm;\n"
         "  @top-left { content: \"73K19 HF calibration report\"; " +
         font +
         " }\n"
         "  @top-center { content: \"\"; }\n"
         "  @top-right { content: \"Report " +
         id + "\"; " + font +
         " }\n"
         "  @bottom-left { content: " +
         records + "; " + font +
         " }\n"
         "  @bottom-center { content: \"\"; }\n"
         "  @bottom-right { content: \"page \" counter(page) \" of \" counter(pages); " +
         font + " }\n}";
}

// A text as a CSS string's content: only letters, digits and a few signs as they are,
// everything else as a code point escape, so that nothing ends the string or the style.
std::string CssString(std::string_view text, std::size_t limit) {
  const std::string shown = base::Escaped(text, limit);
  std::string out = "\"";
  for (std::size_t i = 0; i < shown.size();) {
    const auto c = static_cast<unsigned char>(shown[i]);
    // The byte is held as unsigned char because isalnum is undefined for negative values, which
    // bytes above 0x7F would be where char is signed.
    if (std::isalnum(c) ||
        std::string_view(" ._-/:,()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Valid UTF-8 after the escaping: one code point of 1 to 4 bytes.
    const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The mask strips the length bits of the first byte, and each following byte adds six bits.
    // For the two bytes C3 A9, 0xFF >> 3 is 0x1F, which leaves 3, and (3 << 6) | 0x29 gives 0xE9.
    std::uint32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n && i + k < shown.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(shown[i + k]) & 0x3F);
    char hex[16];
    // The blank ends the escape and CSS swallows it. Without it, a following character such as "a"
    // would be read as another hex digit of the code point.
    std::snprintf(hex, sizeof hex, "\\%X ", static_cast<unsigned>(cp));
    out += hex;
    i += n;
  }
  return out + "\"";
}

// Takes finished markup for the content, so callers escape plain text before passing it; escaping
// it here would spoil the spans they build.
std::string Cell(const std::string& html, const std::string& cls = {}) {
  return (cls.empty() ? "<td>" : "<td class=\"" + cls + "\">") + html + "</td>";
}

std::string Field(const char* name, const std::string& html) {
  return std::string("<tr><th>") + name + "</th><td>" + html + "</td></tr>";
}

// One or two fields side by side on a row of four cells; the last takes the room left.
std::string Fields(std::initializer_list<std::pair<const char*, std::string>> fields) {
  std::string out = "<tr>";
  std::size_t used = 0;
  for (const auto& [name, html] : fields) {
    used += 2;
    // The last field spans what is left of the four columns. One field alone gives 4 - 2 + 1 = 3
    // beside its heading; the second of two gives 4 - 4 + 1 = 1 and needs no colspan.
    const std::size_t span = used == fields.size() * 2 ? 4 - used + 1 : 1;
    out += std::string("<th>") + name + "</th>" +
           (span > 1 ? "<td colspan=\"" + std::to_string(span) + "\">" : std::string("<td>")) +
           html + "</td>";
  }
  return out + "</tr>";
}

// A detail of the run as shown: escaped, or "not given".
std::string Given(const std::string& value) {
  return value.empty() ? "<span class=\"not-given\">not given</span>" : Escape(value);
}

// The verdicts the recorder writes have a look of their own; any other text is shown plain.
std::string VerdictClass(const std::string& verdict) {
  if (verdict == "verified") return "verdict-verified";
  if (verdict == "mismatch") return "verdict-mismatch";
  if (verdict == "not read back") return "verdict-not-read-back";
  return "verdict-other";
}

// "verified" reads as "calibration verified": the page says what was checked.
std::string VerdictText(const std::string& verdict) {
  return verdict == "verified" ? std::string("read back equal") : Escape(verdict);
}

// Looks only among the runs on the page, so that a link has a target; null makes RunSection print
// plain text instead. The source must match too, because run numbers can repeat between records.
const Run* Restored(const Selection& shown, const Run& run) {
  for (const Run* r : shown.runs)
    if (r->source == run.source && r->number == run.restores) return r;
  return nullptr;
}

// Used both for a section's id and for links to it, so callers must pass the same value for
// several in both places. Run 3 of the first of several records is "run-1-3".
std::string RunId(const Run& run, bool several) {
  return several ? "run-" + std::to_string(run.source + 1) + "-" + std::to_string(run.number)
                 : "run-" + std::to_string(run.number);
}

std::string RunTitle(const Run& run, bool several) {
  const std::string name = "Run " + std::to_string(run.number) +
                           (several ? " of record " + std::to_string(run.source + 1) : "");
  return run.event == "restore" ? name + ": restore of run " + std::to_string(run.restores)
                                : name + ": adjustment";
}

// The setting as named: ".001" as "1 mV/div", the write test's constant with its own
// setting and the words "write test", in an adjustment and in a restore alike.
std::string SettingName(const std::string& setting, bool writeTest) {
  if (setting.empty()) return writeTest ? "write test" : "";
  return SettingText(setting) + (writeTest ? " (write test)" : "");
}

// The hash goes in as it stands, unlike the path, and so has to be plain hex digits.
std::string SourceText(const Source& source) {
  return Escape(source.path) + " <span class=\"sha\">SHA-256 " + source.sha256 + "</span>";
}

std::string AsFoundCell(const ConstantRow& row) {
  std::string html = Escape(Shown(row.asFound));
  // With no value found, the read's verdict takes its place, or "not read" if there is none. A
  // verdict beside an existing value, such as "out of range", becomes a note under it.
  if (row.asFound.empty()) {
    html = "<span class=\"problem\">" +
           Escape(row.readVerdict.empty() ? std::string("not read") : row.readVerdict) + "</span>";
  } else if (!row.readVerdict.empty()) {
    html += "<span class=\"note\">" + Escape(row.readVerdict) + "</span>";
  }
  // The raw answer appears only where it differs by more than the blanks around it. It is printed
  // untrimmed between quotes, so that those blanks can be seen.
  if (!row.answer.empty() && Shown(row.answer) != Shown(row.asFound))
    html += "<span class=\"raw\">answer \"" + Escape(row.answer) + "\"</span>";
  return Cell(html, "value as-found");
}

std::string AsLeftCell(const ConstantRow& row) {
  switch (row.left) {
    case Left::NotWritten:
      return Cell("<span class=\"note\">not written</span>", "value as-left");
    case Left::Written:
      return Cell(Escape(Shown(row.asLeft)) + "<span class=\"note\">written, not read back</span>",
                  "value as-left");
    case Left::ReadBack:
      break;
  }
  // The value read back is the main one. The written value is added only where app::SameConstant
  // tells them apart, which is the case a reader has to notice.
  std::string html = Escape(Shown(row.asLeft));
  if (!app::SameConstant(row.written, row.asLeft))
    html += "<span class=\"raw\">written \"" + Escape(Shown(row.written)) + "\"</span>";
  return Cell(html, "value as-left");
}

std::string VerdictCell(const ConstantRow& row) {
  // An unwritten constant gets an empty cell, as there was nothing to check. An empty verdict
  // after a write means that no verify line followed the last one, since Add clears the verdict at
  // each write.
  if (row.writes == 0) return Cell("");
  if (row.verdict.empty()) return Cell("<span class=\"note\">no read-back</span>", "verdict");
  std::string html =
      "<span class=\"" + VerdictClass(row.verdict) + "\">" + VerdictText(row.verdict) + "</span>";
  if (row.verdict != "verified" && !row.readBack.empty())
    html += "<span class=\"raw\">read \"" + Escape(row.readBack) + "\"</span>";
  return Cell(html, "verdict");
}

// The header a table repeats on each page it goes on to.
std::string Continued(const std::string& title, int columns) {
  // columns must equal the number of columns of the table, and title must already be escaped.
  // kStyle hides this row on screen, where a table does not go on over pages.
  return "<tr class=\"continued\"><th colspan=\"" + std::to_string(columns) + "\">" + title +
         " (continued)</th></tr>";
}

// What the head of a run warns of: writes the run did not read back equal.
std::string NotVerifiedWarning(const Run& run) {
  std::string mismatched, unread;
  for (const ConstantRow& row : run.rows) {
    // A written row with an empty verdict is included explicitly, so that a write which was never
    // checked also raises the warning.
    if (!row.NotVerified() && !(row.writes > 0 && row.verdict.empty())) continue;
    // What decides is whether a number came back, not the verdict alone. A row with a verdict but
    // an unreadable read-back is Left::Written, so its held value is unknown and it joins the
    // second list.
    std::string& list = row.verdict.empty() || row.left == Left::Written ? unread : mismatched;
    list += (list.empty() ? "" : ", ") + Escape(row.compartment + row.constant);
  }
  std::string html;
  if (!mismatched.empty())
    html += "<p class=\"warning not-verified\">Not read back equal: " + mismatched +
            ". The unit does not hold what was written; As-left is the value read back.</p>\n";
  if (!unread.empty())
    html += "<p class=\"warning not-verified\">Written but not read back: " + unread +
            ". What the unit holds is not known; As-left is the value written.</p>\n";
  return html;
}

void SignOff(std::string& out, const Run& run, const std::vector<Source>& sources,
             const std::string& id) {
  // In the page at any time but displayed only in print, by the rules in kStyle. run.source has to
  // be a valid index into sources.
  out += "<div class=\"sign-off\"><div class=\"sign-off-title\">Sign-off, run " +
         std::to_string(run.number) +
         "</div>"
         "<table class=\"sign-off\"><tbody>\n<tr><th>Adjusted by</th><td>" +
         Given(run.technician) +
         "</td><th>Date</th><td></td><th>Signature</th><td></td></tr>\n"
         "<tr><th>Reviewed by</th><td></td><th>Date</th><td></td><th>Signature</th><td></td>"
         "</tr>\n</tbody></table>\n<p class=\"notes\">Report " +
         id + ", run " + std::to_string(run.number) + " of " + Escape(sources[run.source].path) +
         " (SHA-256 " + sources[run.source].sha256 + ").</p></div>\n";
}

void RunSection(std::string& out, const Run& run, const Selection& shown,
                const std::vector<Source>& sources, const std::string& id) {
  // Depends on how many records were read, not on how many runs are shown, so titles and ids stay
  // the same whatever is selected.
  const bool several = sources.size() > 1;
  const std::string title = Escape(RunTitle(run, several));
  // A run of up to this many rows (with its header and sign-off, about a third of a page)
  // is kept on one page; moving a longer one to the next page would leave most of a page
  // blank.
  constexpr std::size_t kRowsKeptTogether = 12;
  // The three lists each become table rows on the page, so they count together: 10 constants and 2
  // other lines still make a whole section, and one more line does not.
  const bool whole = run.rows.size() + run.resent.size() + run.other.size() <= kRowsKeptTogether;
  out += std::string("<section class=\"run") + (whole ? " whole" : "") + "\" id=\"" +
         RunId(run, several) + "\" data-run=\"" + run.label + "\">\n<h2>" + title + "</h2>\n" +
         NotVerifiedWarning(run) +
         "<table class=\"fields run-header\"><colgroup><col style=\"width:15%\"/><col "
         "style=\"width:35%\"/><col style=\"width:15%\"/><col "
         "style=\"width:35%\"/></colgroup><tbody>\n";
  std::string serials;
  // The letter is picked by the same index as the serial, which holds as long as units is filled
  // in the order L, C, R.
  for (std::size_t i = 0; i < 3; ++i)
    serials += std::string(i ? "; " : "") + "LCR"[i] + ": " + Given(run.units[i]);
  std::string restores;
  if (run.event == "restore") {
    const std::string r = std::to_string(run.restores);
    // Null when the restored run was not selected; the text then says so and carries no link.
    const Run* restored = Restored(shown, run);
    restores = restored ? "the as-found values of <a href=\"#" + RunId(*restored, several) +
                              "\">run " + r + "</a>"
                        : "the as-found values of run " + r + " (not in this report)";
  }
  out += Fields({{"Record", SourceText(sources[run.source])}});
  out += Fields(
      {{"Time (UTC)", FormatTime(run.time, false)}, {"Time (local)", FormatTime(run.time, true)}});
  out += Fields({{"Host", Escape(run.host)}, {"User", Escape(run.user)}});
  out += Fields({{"Technician", Given(run.technician)}, {"Reference", Given(run.reference)}});
  out += Fields(
      {{"Identification", Escape(run.identification)}, {"Mainframe address", Escape(run.address)}});
  out += Fields({{"Mainframe serial", Given(run.mainframeSerial)}, {"Plug-in serials", serials}});
  out += Fields({{"Program version", Escape(run.version)}, {"Interface", Escape(run.interface)}});
  if (run.event == "restore")
    out += Fields({{"Plug-ins", Escape(run.plugins)}, {"Restores", restores}});
  else
    out += Fields({{"Plug-ins", Escape(run.plugins)}});
  out += Fields({{"Note", Given(run.note)}});
  out += "\n</tbody></table>\n";
  if (run.rows.empty()) {
    out += "<p class=\"note\">No constant was read or written in this run.</p>\n";
  } else {
    // The colgroup, the column count given to Continued, the headings and the cells of the loop
    // below all describe the same nine columns, and the widths add up to 100%. A column added in
    // one place has to be added in all four.
    out +=
        "<div class=\"table-title\">Constants</div>\n<table class=\"constants\"><colgroup>"
        "<col style=\"width:14%\"/><col style=\"width:9%\"/><col style=\"width:12%\"/>"
        "<col style=\"width:9%\"/><col style=\"width:12%\"/><col style=\"width:12%\"/>"
        "<col style=\"width:15%\"/><col style=\"width:7%\"/><col style=\"width:10%\"/>"
        "</colgroup><thead>" +
        Continued(title, 9) +
        "<tr><th>Compartment</th><th>Channel</th><th>Setting</th>"
        "<th>Constant</th><th>As-found</th><th>As-left</th><th>Read-back</th><th>Writes</th>"
        "<th>Changed</th></tr></thead><tbody>\n";
    for (const ConstantRow& row : run.rows) {
      const char* name = CompartmentName(row.compartment);
      out += row.changed ? "<tr class=\"changed\">" : "<tr>";
      out += Cell(Escape(name ? std::string(name) : row.compartment));
      out += Cell(Escape(row.channel)) + Cell(SettingName(row.setting, row.writeTest));
      out += Cell(Escape(row.compartment + row.constant), "constant");
      out += AsFoundCell(row) + AsLeftCell(row) + VerdictCell(row);
      out += Cell(std::to_string(row.writes), "count");
      out += row.changed ? Cell("changed", "changed") : Cell("");
      out += "</tr>\n";
    }
    out += "</tbody></table>\n";
  }
  if (!run.resent.empty()) {
    out +=
        "<p class=\"warning\">The GPIB adapter restarted around these writes, and the bus sent "
        "them again: each may first have reached the instrument at the adapter's power-on "
        "address. Check that instrument.</p>\n"
        "<table class=\"resent\"><thead>" +
        Continued(title, 6) +
        "<tr><th>Line</th><th>Time (UTC)</th><th>Command</th>"
        "<th>Written to</th><th>May also have reached</th><th>Sent again</th></tr></thead>"
        "<tbody>\n";
    for (const app::RecordLine& line : run.resent) {
      const std::string& to = line[app::kAddress];
      const std::string& other = line[app::kValue];
      // The value column holds the adapter's power-on address. Empty means that it is not known;
      // equal to the address written to means that no second instrument could have been reached;
      // anything else names the address to check.
      const std::string reached =
          other.empty() ? "<span class=\"problem\">another instrument (the adapter did not say "
                          "its address)</span>"
          : other == to ? "no other instrument (the adapter came back at " + Escape(to) + ")"
                        : "<span class=\"problem\">address " + Escape(other) +
                              " (the adapter's power-on address)</span>";
      // Any other outcome is shown in the record's own words and marked as a problem, with "?"
      // where the line gives none.
      const bool again = line[app::kVerdict] == "sent again";
      out += "<tr>" + Cell(std::to_string(line.line)) + Cell(FormatTime(line[app::kTime], false)) +
             Cell(Escape(line[app::kSent]), "value") + Cell("address " + Escape(to)) +
             Cell(reached) +
             Cell(again ? "yes"
                        : "<span class=\"problem\">" +
                              Escape(line[app::kVerdict].empty() ? "?" : line[app::kVerdict]) +
                              "</span>") +
             "</tr>\n";
    }
    out += "</tbody></table>\n";
  }
  if (!run.other.empty()) {
    out += "<table class=\"other\"><thead>" + Continued(title, 5) +
           "<tr><th>Line</th><th>Time (UTC)</th><th>Event</th>"
           "<th>Constant</th><th>Fields</th></tr></thead><tbody>\n";
    // Parallel to kNames: entry i of one labels entry i of the other, and the loop runs to the
    // size of this array, so both must change together.
    static constexpr app::Column kShown[] = {app::kChannel,  app::kSetting, app::kAnswer,
                                             app::kValue,    app::kAsFound, app::kSent,
                                             app::kReadBack, app::kVerdict};
    static constexpr const char* kNames[] = {"channel",  "setting", "answer",    "value",
                                             "as_found", "sent",    "read_back", "verdict"};
    for (const app::RecordLine& line : run.other) {
      std::string fields;
      for (std::size_t i = 0; i < std::size(kShown); ++i) {
        // Empty columns are left out, so the cell lists only what the line holds, for example:
        // channel "1"; verdict "mismatch".
        if (line[kShown[i]].empty()) continue;
        fields += (fields.empty() ? "" : "; ") + std::string(kNames[i]) + " \"" +
                  Escape(line[kShown[i]]) + "\"";
      }
      out += "<tr>" + Cell(std::to_string(line.line)) + Cell(FormatTime(line[app::kTime], false)) +
             Cell(Escape(line[app::kEvent])) +
             Cell(Escape(line[app::kCompartment] + line[app::kConstant])) + Cell(fields) +
             "</tr>\n";
    }
    out += "</tbody></table>\n";
  }
  SignOff(out, run, sources, id);
  out += "</section>\n";
}

// The result is ready markup and also serves HistorySection as the mark of a unit: where the
// heading changes, a new group begins.
std::string UnitHeading(const History& h) {
  if (h.serial.empty())
    return "Mainframe \"" + Escape(h.identification) + "\", no plug-in serial recorded";
  const char* name = CompartmentName(h.compartment);
  return "Plug-in " + Escape(h.serial) + (h.plugin.empty() ? "" : " (" + Escape(h.plugin) + ")") +
         " in the " + Escape(name ? std::string(name) : h.compartment) + " compartment";
}

void HistorySection(std::string& out, const std::vector<History>& histories) {
  out +=
      "<section class=\"history\" id=\"history\">\n<h2>Constant history</h2>\n"
      "<p class=\"notes\">Each constant with a value in two or more of the runs above, for one "
      "unit: a plug-in by its serial in one compartment, else the runs of one mainframe "
      "identification. Its as-found and as-left values by run, in time order.</p>\n";
  std::string unit;
  for (std::size_t i = 0; i < histories.size(); ++i) {
    const History& h = histories[i];
    const std::string heading = UnitHeading(h);
    // Comparing with the previous heading is enough because Histories returns the histories of one
    // unit next to each other.
    if (i == 0 || heading != unit) {
      unit = heading;
      out += "<h3 class=\"unit\">" + heading + "</h3>\n";
      if (h.serial.empty())
        out +=
            "<p class=\"warning mixed\">These runs record no plug-in serial: they are grouped by "
            "the mainframe's identification, which every mainframe of a model gives, so several "
            "units may be mixed in one history.</p>\n";
    }
    // Numbered from 1 across all units, so the id is unique on the page. Plot gets it too.
    const std::string id = "plot-" + std::to_string(i + 1);
    const char* name = CompartmentName(h.compartment);
    const std::string caption = Escape(h.compartment + h.constant) + " (" +
                                Escape(name ? std::string(name) + " compartment" : h.compartment) +
                                ", channel " + Escape(h.channel) + ", " +
                                SettingName(h.setting, h.writeTest) + ")";
    out += "<figure class=\"plot\" id=\"" + id + "\" data-constant=\"" +
           Escape(h.compartment + h.constant) + "\" data-unit=\"" + Escape(h.serial) +
           "\">\n<figcaption>" + caption + "</figcaption>\n";
    out += "<div class=\"drawing\">" + Plot(h, id) + "</div>";
    out += "\n<table class=\"numbers\"><thead>" + Continued(caption, 4) +
           "<tr><th>Run</th><th>Time (UTC)</th><th>As-found</th>"
           "<th>As-left</th></tr></thead><tbody>\n";
    for (const Point& p : h.points) {
      // The run label goes in unescaped because it is built only from numbers and a colon. A side
      // without a number is an empty text and gives an empty cell.
      out += "<tr>" + Cell(p.run) + Cell(FormatTime(p.time, false)) +
             Cell(Escape(Shown(p.asFound)), "value as-found") +
             Cell(Escape(Shown(p.asLeft)), "value as-left") + "</tr>\n";
    }
    out += "</tbody></table>\n</figure>\n";
  }
  out += "</section>\n";
}

}  // namespace

// all serves only for the counts, the range of runs and the sentence for empty records; the
// sections and histories come from shown. now has the same form as the record's stamps, since it
// goes through FormatTime as well.
std::string Html(const std::vector<Source>& sources, const std::vector<Run>& all,
                 const Selection& shown, const Options& options, const std::string& now) {
  const std::string id = ReportId(sources);
  std::string names, fileNames;  // the paths; in the running footer, the file names
  for (const Source& s : sources) {
    names += (names.empty() ? "" : ", ") + s.path;
    // Without a slash rfind returns npos, and adding 1 wraps to 0, so the whole path is taken as
    // the name.
    fileNames += (fileNames.empty() ? "" : ", ") + s.path.substr(s.path.rfind('/') + 1);
  }
  std::string out;
  out.reserve(4096 + shown.runs.size() * 4096);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n";
  out += "<meta name=\"generator\" content=\"hfcal-report " + std::string(app::kProgramVersion) +
         "\"/>\n";
  out += "<meta name=\"report-id\" content=\"" + id + "\"/>\n";
  // The names need two kinds of escaping: HTML entities in the title, but CssString inside the
  // style element, where a browser does not decode entities. The footer has room for little, so
  // several records are listed by file name and the text is limited to 80.
  out += "<title>Calibration report " + id + ": " + Escape(names) + "</title>\n<style>" +
         PageRule(id,
                  CssString(sources.size() == 1 ? "Record " + names : "Records " + fileNames, 80)) +
         std::string(kStyle) + "</style>\n</head>\n<body>\n";
  out +=
      "<header>\n<h1>73K19 HF calibration report</h1>\n<table class=\"fields summary\"><tbody>\n";
  out += Field("Report", "<span class=\"report-id\">" + id + "</span>");
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string name = sources.size() == 1 ? "Record" : "Record " + std::to_string(i + 1);
    out += Field(name.c_str(), SourceText(sources[i]));
  }
  std::string runs = std::to_string(shown.runs.size()) + " of " + std::to_string(all.size());
  if (sources.size() > 1) {
    runs += " (of " + std::to_string(sources.size()) + " records, in time order)";
  } else if (!all.empty()) {
    // Only for a single record, where the first and last number describe a range; across records
    // in time order they would not.
    runs += " (the record's runs: " + std::to_string(all.front().number) + " to " +
            std::to_string(all.back().number) + ")";
  }
  out += Field("Runs shown", runs);
  std::string selected;
  // Lists the numbers as they were asked for, in the order given and with repeats, unlike the
  // sorted set that Select works with.
  for (int n : options.runs) selected += (selected.empty() ? "" : ", ") + std::to_string(n);
  if (!selected.empty()) selected = "runs " + selected;
  if (!options.mainframe.empty())
    selected += (selected.empty() ? "" : "; ") + std::string("identification containing \"") +
                Escape(options.mainframe) + "\"";
  out += Field("Selected", selected.empty() ? "every run" : selected);
  out += Field("Report made", FormatTime(now, false) + " by hfcal-report " + app::kProgramVersion);
  out += "\n</tbody></table>\n";
  out +=
      "<p class=\"notes\">As-found: the value the constant held when the run first read it (the "
      "value the run's first write replaced), as read; where the instrument's answer differed, it "
      "is shown below. As-left: what the unit holds after the run as far as the run knows it: "
      "the value read back after the last write, else the value written (said so). Read-back: "
      "whether the last write was read back equal. Changed: the value left differs from the "
      "value found. Times in UTC as recorded; local times in the time zone of the computer that "
      "made this report.</p>\n";
  out += "</header>\n";
  // Tells apart records that hold no run at all and a selection that left none, since both give a
  // page without sections.
  if (all.empty()) {
    out += std::string("<p class=\"empty\">") +
           (sources.size() == 1 ? "The record holds no run." : "The records hold no run.") +
           "</p>\n";
  } else if (shown.runs.empty()) {
    out += "<p class=\"empty\">No run of the record is selected.</p>\n";
  }
  for (const Run* run : shown.runs) RunSection(out, *run, shown, sources, id);
  // Built from the selected runs only. A run has one row per constant and so adds at most one
  // point to a history, which means that a page with a single run has no history section.
  const std::vector<History> histories = Histories(shown.runs);
  if (!histories.empty()) HistorySection(out, histories);
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace report
