/*
 * Turns the parsed lines of an adjustment record into one self-contained HTML page. ReadRuns folds
 * the lines into runs with one row per constant, Select picks the runs the command line asks for,
 * and Html writes a section for each of those and, through Histories and Plot, the values that can
 * be followed from run to run. A Selection and what is built from it point into the vector
 * ReadRuns returned, so that vector must stay alive and unchanged until Html is done. Text from
 * the record goes through Escape before it enters the page, since the small cell and field helpers
 * insert what they are given as markup.
 */
#include "report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "app/calibrate.hpp"
#include "base/text.hpp"
#include "console/numtext.hpp"

namespace report {

namespace {

// The length limit is there for the callers, which pass the text on to atoi: nine digits reach
// 999999999 at most and still fit an int. Empty text, signs and blanks are refused.
bool Digits(std::string_view text, std::size_t most) {
  return !text.empty() && text.size() <= most &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The value as the menus and the restore table show it: without the blanks around it.
std::string Shown(std::string_view text) {
  return std::string(base::Trim(text));
}

// Gives null for a letter it does not know; the callers then show the recorded text itself.
const char* CompartmentName(std::string_view letter) {
  if (letter == "L") return "left";
  if (letter == "C") return "center";
  if (letter == "R") return "right";
  return nullptr;
}

int CompartmentOrder(std::string_view letter) {
  // The size test is needed because find also succeeds for empty text and for "LC", both at 0. L,
  // C and R give 0, 1 and 2, and anything else 3, so it sorts last.
  const auto at = std::string_view("LCR").find(letter);
  return letter.size() == 1 && at != std::string_view::npos ? static_cast<int>(at) : 3;
}

// ".001" as "1 mV/div"; the write test's empty setting as "write test".
std::string SettingText(std::string_view setting) {
  if (setting.empty()) return "write test";
  const std::optional<double> volts = Number(setting);
  // A setting that is not a number is shown as recorded. This is the one path here that needs
  // escaping, as the others produce their own text.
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
  // %n is not counted in sscanf's result but tells how far it read. If the closing Z is missing,
  // seven numbers are still returned while used stays 0, and the length test refuses the stamp, as
  // it does when text follows the Z.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &tm.tm_year, &tm.tm_mon,
                  &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis, &used) != 7 ||
      static_cast<std::size_t>(used) != text.size())
    return std::nullopt;
  // A tm counts years from 1900 and months from 0, so 2026-12 is held as 126 and 11.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm takes the fields as UTC; mktime would shift them by the computer's time zone.
  return Utc{timegm(&tm), millis};
}

// RunSection shows the UTC and the local form side by side. A stamp that cannot be parsed
// therefore appears once, as recorded, in the UTC place, and the local place stays empty.
std::string FormatTime(const std::string& text, bool local) {
  const std::optional<Utc> utc = ParseTime(text);
  if (!utc) return local ? std::string() : Escape(text);
  std::tm tm{};
  if (local ? !localtime_r(&utc->seconds, &tm) : !gmtime_r(&utc->seconds, &tm)) return {};
  char out[80];
  // strftime returns 0 when the text does not fit, and the buffer's contents are then undefined,
  // so they must not be used.
  if (std::strftime(out, sizeof out,
                    local ? "%Y-%m-%d %H:%M:%S %Z (UTC%z)" : "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
    return {};
  return Escape(out);
}

// What is being built for one constant of a run while its lines are read.
struct Building {
  // An index into the run's rows and not a pointer, because the rows are still being appended to
  // and may move in memory.
  std::size_t row = 0;
  bool goodRead = false;        // a read with a number, before the first write
  app::RecordLine lastRead;     // the last read before the first write (any verdict)
  app::RecordLine lastGood;     // the last good one
  app::RecordLine firstGood;    // the first good one
  std::string firstWriteFound;  // the first write's as-found value
};

bool GoodRead(const app::RecordLine& line) {
  // The recorder's own verdict: "" a number, "out of range" a number the menus clamp.
  return line[app::kVerdict].empty() || line[app::kVerdict] == "out of range";
}

// Settles what can be known only when the run's last line has been read: the as-found value, the
// answer and verdict shown with it, and the changed mark. The as-left value and the read-back are
// already in the row by then.
void Finish(ConstantRow& row, const Building& b) {
  const app::RecordLine* from = nullptr;
  if (row.writes > 0) {
    // For a written constant the as-found value is the one the first write noted, and the last
    // good read before that write, or failing that the last read, supplies the answer and verdict
    // beside it.
    row.asFound = b.firstWriteFound;
    if (b.goodRead)
      from = &b.lastGood;
    else if (!b.lastRead.fields.empty())
      from = &b.lastRead;
  } else if (b.goodRead) {
    // With no write, the first good read is the as-found value; reads after it in the run do not
    // replace it.
    from = &b.firstGood;
    row.asFound = (*from)[app::kAnswer];
  } else if (!b.lastRead.fields.empty()) {
    // Only reads without a number: the as-found value stays empty, and AsFoundCell shows this
    // line's verdict in its place.
    from = &b.lastRead;
  }
  if (from) {
    row.answer = (*from)[app::kAnswer];
    row.readVerdict = (*from)[app::kVerdict];
  }
  // The write count is tested first because an unwritten row has an empty as-left value, which
  // would otherwise be compared with the value found.
  row.changed = row.writes > 0 && !app::SameConstant(row.asFound, row.asLeft);
}

}  // namespace

std::string Escape(std::string_view text) {
  // Escaped first, as everything from a file or an instrument is shown; then the HTML.
  const std::string shown = base::Escaped(text);
  std::string out;
  out.reserve(shown.size());
  // One pass over the characters, so the ampersand of an entity just written is not escaped again.
  // Quotes are replaced too, because results also go into quoted attributes such as data-constant.
  for (const char c : shown) {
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

std::optional<double> Number(std::string_view text) {
  if (!app::IsNumberText(text)) return std::nullopt;
  const double value = console::Val(text);
  // Infinity and NaN are refused because Plot takes the lowest and highest value and divides by
  // their range; one such value would spoil the whole axis.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// Reads the lines once, in order. A "run" or "restore" line opens a run, and the lines after it
// belong to that run until the next such line. Within a run the first read or write of a constant
// creates its row, so the rows stand in the order in which the constants were first touched.
std::vector<Run> ReadRuns(const std::vector<app::RecordLine>& lines) {
  std::vector<Run> runs;
  // Of the current run, by compartment and constant.
  std::map<std::pair<std::string, std::string>, Building> building;
  // Completes the rows of the newest run. The map has to be emptied here, as its indexes refer to
  // that run's rows and would point at wrong or absent rows in the next.
  auto finishRun = [&] {
    if (runs.empty()) return;
    for (auto& [key, b] : building) Finish(runs.back().rows[b.row], b);
    building.clear();
  };
  for (const app::RecordLine& line : lines) {
    const std::string& event = line[app::kEvent];
    if (event == "run" || event == "restore") {
      // Must come before the new run is appended, since finishRun works on runs.back().
      finishRun();
      Run run;
      run.number = std::atoi(line[app::kRun].c_str());
      run.line = line.line;
      run.event = event;
      // On a restore line the value field holds the number of the run being restored, which
      // RunTitle and the link in RunSection use. The digit test keeps other text out of atoi.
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
      runs.push_back(std::move(run));
      continue;
    }
    if (runs.empty()) continue;  // the reader allows no such line
    Run& run = runs.back();
    // Kept apart as whole lines for the warning table; they neither create a row nor count as a
    // write.
    if (event == "resent") {
      run.resent.push_back(line);
      continue;
    }
    const bool constantEvent = event == "read" || event == "write" || event == "verify";
    const auto key = std::pair(line[app::kCompartment], line[app::kConstant]);
    auto found = building.find(key);
    // A read-back with no write before it belongs to no row either.
    if (!constantEvent || line[app::kConstant].empty() ||
        (event == "verify" &&
         (found == building.end() || run.rows[found->second.row].writes == 0))) {
      run.other.push_back(line);
      continue;
    }
    if (found == building.end()) {
      ConstantRow row;
      row.compartment = line[app::kCompartment];
      row.constant = line[app::kConstant];
      // The size is taken before the row is appended, so it is the index the new row is about to
      // get: 0 for the run's first constant.
      found = building.emplace(key, Building{run.rows.size(), false, {}, {}, {}, {}}).first;
      run.rows.push_back(std::move(row));
    }
    Building& b = found->second;
    ConstantRow& row = run.rows[b.row];
    // Channel and setting come from the first line of the constant that has them, so a later line
    // that leaves them empty does not erase them. If none has a setting, SettingText shows "write
    // test".
    if (row.channel.empty()) row.channel = line[app::kChannel];
    if (row.setting.empty()) row.setting = line[app::kSetting];
    if (event == "read") {
      if (row.writes > 0) continue;  // after a write: a read of the value left, not found
      b.lastRead = line;
      if (GoodRead(line)) {
        // Both ends are kept because Finish does not yet know which applies: the first good read
        // counts if the constant is never written, the last one if it is.
        if (!b.goodRead) b.firstGood = line;
        b.lastGood = line;
        b.goodRead = true;
      }
    } else if (event == "write") {
      // The as-found text is taken from the first write alone. If a constant goes from 12 to 13
      // and then to 14, the two writes leave 12 as found, 14 as left and a count of 2.
      if (++row.writes == 1) b.firstWriteFound = line[app::kAsFound];
      row.asLeft = line[app::kValue];
      // A read-back of the previous value says nothing about this one. Without a verify line after
      // the last write, the row is thus shown with "no read-back" and not with an outdated
      // "verified".
      row.verdict.clear();
      row.readBack.clear();
    } else {
      row.verdict = line[app::kVerdict];
      row.readBack = line[app::kReadBack];
    }
  }
  finishRun();
  return runs;
}

// Applies --run and --mainframe together. A requested run that does not exist, or a mainframe text
// that leaves nothing, comes back as an error text, which main reports as a usage error.
Selection Select(const std::vector<Run>& runs, const Options& options) {
  Selection selection;
  // The set drops repeated numbers and puts them in rising order, so of several absent runs the
  // lowest is named.
  const std::set<int> wanted(options.runs.begin(), options.runs.end());
  for (int n : wanted) {
    const bool there =
        std::any_of(runs.begin(), runs.end(), [&](const Run& r) { return r.number == n; });
    if (there) continue;
    selection.error = runs.empty() ? options.record + " holds no run"
                                   : options.record + " has no run " + std::to_string(n) +
                                         " (its runs: " + std::to_string(runs.front().number) +
                                         " to " + std::to_string(runs.back().number) + ")";
    return selection;
  }
  // Going through the record and not through the request keeps the record's order: "--run 3 --run
  // 1" still lists run 1 first when it stands first in the record.
  for (const Run& run : runs) {
    if (!wanted.empty() && !wanted.contains(run.number)) continue;
    // A plain search for the text, with upper and lower case distinct; no pattern characters are
    // recognised.
    if (!options.mainframe.empty() &&
        run.identification.find(options.mainframe) == std::string::npos)
      continue;
    selection.runs.push_back(&run);
  }
  // A record without runs is not an error here when no run was asked for by number; Html then says
  // that the record holds no run.
  if (selection.runs.empty() && !options.mainframe.empty() && !runs.empty()) {
    selection.error = std::string("no run") + (wanted.empty() ? "" : " named") + " of " +
                      options.record + " was made on a mainframe whose identification contains \"" +
                      options.mainframe + "\"";
  }
  return selection;
}

// Gathers the rows of the given runs by identification, compartment and constant. The
// identification is part of the key so that values of two mainframes are not joined by one line.
std::vector<History> Histories(const std::vector<const Run*>& runs) {
  std::map<std::string, std::size_t> firstSeen;  // identification -> its place
  std::map<std::tuple<std::string, std::string, std::string>, History> all;
  for (const Run* run : runs) {
    // emplace leaves an identification already present as it is, so the numbers 0, 1, 2 follow the
    // order in which the mainframes first appear.
    firstSeen.emplace(run->identification, firstSeen.size());
    for (const ConstantRow& row : run->rows) {
      const bool found = Number(row.asFound).has_value(), left = Number(row.asLeft).has_value();
      // A row with no usable number on either side gives no point. It must be skipped before the
      // map is indexed, as indexing creates the entry.
      if (!found && !left) continue;
      History& h = all[{run->identification, row.compartment, row.constant}];
      if (h.points.empty()) {
        h.identification = run->identification;
        h.compartment = row.compartment;
        h.constant = row.constant;
      }
      if (h.channel.empty()) h.channel = row.channel;
      if (h.setting.empty()) h.setting = row.setting;
      // A side that is not a number is stored empty, which Plot skips and the table shows as a
      // blank cell; the other side is still used.
      h.points.push_back(
          {run->number, run->time, found ? row.asFound : "", left ? row.asLeft : ""});
    }
  }
  std::vector<History> histories;
  // A run has one row per constant and so gives at most one point: two points mean two runs.
  for (auto& [key, h] : all)
    if (h.points.size() >= 2) histories.push_back(std::move(h));
  // Sorts by mainframe, then compartment, then constants that are numbers ahead of the others,
  // since false sorts before true. Comparing the numbers as integers puts 2 before 10, where
  // comparing text would put 10 first.
  auto order = [&](const History& h) {
    const bool number = Digits(h.constant, 6);
    return std::tuple(firstSeen[h.identification], CompartmentOrder(h.compartment), !number,
                      number ? std::atoi(h.constant.c_str()) : 0, h.compartment + h.constant);
  };
  std::stable_sort(histories.begin(), histories.end(),
                   [&](const History& a, const History& b) { return order(a) < order(b); });
  return histories;
}

std::string DefaultOutput(const std::string& record) {
  std::string stem = record;
  // The ending is matched in any case, so "a.CSV" gives "a.html". A file called just ".csv", with
  // or without a directory, keeps its name and becomes ".csv.html", as nothing would be left of it
  // otherwise.
  if (stem.size() > 4 && base::Lower(stem.substr(stem.size() - 4)) == ".csv" &&
      stem[stem.size() - 5] != '/')
    stem.resize(stem.size() - 4);
  return stem + ".html";
}

namespace {

// Goes into the page's style element as it stands, its own comment included. The class names must
// agree with those written by VerdictClass, the cell functions and the two section functions; a
// name changed on one side loses its look without an error.
constexpr const char* kStyle = R"(
@page { size: A4; margin: 14mm 12mm; }
body { font: 10pt/1.35 "DejaVu Sans", "Liberation Sans", Arial, sans-serif; color: #111;
       margin: 1.5em auto; max-width: 62em; padding: 0 1em; }
h1 { font-size: 16pt; margin: 0 0 .3em; }
h2 { font-size: 12.5pt; margin: 0 0 .4em; }
h3 { font-size: 11pt; margin: 1em 0 .3em; }
table { border-collapse: collapse; width: 100%; margin: .3em 0; }
th, td { border: 1px solid #aaa; padding: 2px 5px; text-align: left; vertical-align: top; }
thead th { background: #e8ecf2; }
thead { display: table-header-group; }
tr { break-inside: avoid; page-break-inside: avoid; }
table.fields th { background: #f3f3f3; font-weight: normal; color: #333; width: 10em;
                 white-space: nowrap; }
table.run-header th { width: 8.5em; }
td.value { font-family: "DejaVu Sans Mono", "Liberation Mono", monospace; white-space: nowrap; }
td.count { text-align: right; }
.raw, .note { display: block; color: #555; font-size: 8.5pt; font-family: "DejaVu Sans", sans-serif; }
tr.changed td { background: #fff1c2; }
tr.changed td.as-left, td.changed { font-weight: bold; }
.verdict-mismatch, .verdict-not-read-back, .problem { color: #a00000; font-weight: bold; }
.verdict-verified { color: #0a5a0a; }
section.run { border-top: 2px solid #333; padding-top: .4em; margin: 1.2em 0;
              break-inside: avoid; page-break-inside: avoid; }
section.history { break-before: page; page-break-before: always; }
figure.plot { margin: 1em 0 1.5em; }
/* The drawing stays whole and with its caption; its table (which can be long) may go on. */
figure.plot div.drawing { break-inside: avoid; page-break-inside: avoid; }
figure.plot svg { display: block; width: 100%; max-width: 170mm; height: auto; }
figcaption { font-weight: bold; margin-bottom: .3em; }
h2, h3, figcaption { break-after: avoid; page-break-after: avoid; }
p.notes { font-size: 8.5pt; color: #333; }
p.warning { color: #a00000; }
@media print {
  body { margin: 0; max-width: none; padding: 0; font-size: 9pt; }
  a { color: inherit; text-decoration: none; }
}
)";

// The text is inserted as markup, so the caller must already have escaped what comes from the
// record. Field and Fields work in the same way.
std::string Cell(const std::string& html, const std::string& cls = {}) {
  return (cls.empty() ? "<td>" : "<td class=\"" + cls + "\">") + html + "</td>";
}

std::string Field(const char* name, const std::string& html) {
  return std::string("<tr><th>") + name + "</th><td>" + html + "</td></tr>";
}

// Two fields side by side; an empty second name leaves its place empty.
std::string Fields(const char* name, const std::string& html, const char* name2,
                   const std::string& html2) {
  // The empty place spans two columns, the heading and the value, so the row keeps the four
  // columns of its neighbours.
  return std::string("<tr><th>") + name + "</th><td>" + html + "</td>" +
         (*name2 ? std::string("<th>") + name2 + "</th><td>" + html2 + "</td>"
                 : "<td colspan=\"2\"></td>") +
         "</tr>";
}

// The verdicts the recorder writes have a look of their own; any other text is shown plain.
std::string VerdictClass(const std::string& verdict) {
  if (verdict == "verified") return "verdict-verified";
  if (verdict == "mismatch") return "verdict-mismatch";
  if (verdict == "not read back") return "verdict-not-read-back";
  return "verdict-other";
}

// Tells whether a run has its own section in this report, and thus whether a link to it has a
// target.
bool Shows(const Selection& shown, int run) {
  return std::any_of(shown.runs.begin(), shown.runs.end(),
                     [&](const Run* r) { return r->number == run; });
}

std::string RunTitle(const Run& run) {
  return run.event == "restore" ? "Run " + std::to_string(run.number) + ": restore of run " +
                                      std::to_string(run.restores)
                                : "Run " + std::to_string(run.number) + ": adjustment";
}

std::string AsFoundCell(const ConstantRow& row) {
  std::string html = Escape(Shown(row.asFound));
  // No value found: the verdict of the last read stands in its place as a problem, or "not read"
  // if there is none. With a value present, a verdict such as "out of range" becomes a note below
  // it.
  if (row.asFound.empty()) {
    html = "<span class=\"problem\">" +
           Escape(row.readVerdict.empty() ? std::string("not read") : row.readVerdict) + "</span>";
  } else if (!row.readVerdict.empty()) {
    html += "<span class=\"note\">" + Escape(row.readVerdict) + "</span>";
  }
  // Compared without surrounding blanks, so an answer of " 12" beside a value of "12" adds
  // nothing. When the value is empty, whatever the instrument answered is shown.
  if (!row.answer.empty() && Shown(row.answer) != Shown(row.asFound))
    html += "<span class=\"raw\">answer \"" + Escape(row.answer) + "\"</span>";
  return Cell(html, "value as-found");
}

std::string VerdictCell(const ConstantRow& row) {
  // The tests go from no write, a blank cell, through a write without a verdict to a write with
  // one. The text read back is added for a verdict other than "verified", where it helps to see
  // what came instead.
  if (row.writes == 0) return Cell("");
  if (row.verdict.empty()) return Cell("<span class=\"note\">no read-back</span>", "verdict");
  std::string html =
      "<span class=\"" + VerdictClass(row.verdict) + "\">" + Escape(row.verdict) + "</span>";
  if (row.verdict != "verified" && !row.readBack.empty())
    html += "<span class=\"raw\">read \"" + Escape(row.readBack) + "\"</span>";
  return Cell(html, "verdict");
}

// Appends one run's section to out: its header fields, the table of constants, then the resent
// writes and the leftover lines where there are some. The section's id "run-N" is what the link of
// a restore points to.
void RunSection(std::string& out, const Run& run, const Selection& shown) {
  const std::string n = std::to_string(run.number);
  out += "<section class=\"run\" id=\"run-" + n + "\" data-run=\"" + n + "\">\n<h2>" +
         Escape(RunTitle(run)) + "</h2>\n<table class=\"fields run-header\"><tbody>\n";
  out +=
      Fields("Time (UTC)", FormatTime(run.time, false), "Time (local)", FormatTime(run.time, true));
  out += Fields("Host", Escape(run.host), "User", Escape(run.user));
  out += Fields("Program version", Escape(run.version), "Interface", Escape(run.interface));
  out += Fields("Mainframe address", Escape(run.address), "Identification",
                Escape(run.identification));
  // Stays empty for an adjustment, and so does the field's name below, which makes Fields leave
  // that half of the row blank. If the restored run was filtered out, its number is given without
  // a link, which would lead nowhere.
  std::string restores;
  if (run.event == "restore") {
    const std::string r = std::to_string(run.restores);
    restores = Shows(shown, run.restores)
                   ? "the as-found values of <a href=\"#run-" + r + "\">run " + r + "</a>"
                   : "the as-found values of run " + r + " (not in this report)";
  }
  out +=
      Fields("Plug-ins", Escape(run.plugins), run.event == "restore" ? "Restores" : "", restores);
  out += "\n</tbody></table>\n";
  if (run.rows.empty()) {
    out += "<p class=\"note\">No constant was read or written in this run.</p>\n";
  } else {
    out +=
        "<table class=\"constants\"><thead><tr><th>Compartment</th><th>Channel</th><th>Setting</th>"
        "<th>Constant</th><th>As-found</th><th>As-left</th><th>Read-back</th><th>Writes</th>"
        "<th>Changed</th></tr></thead><tbody>\n";
    for (const ConstantRow& row : run.rows) {
      const char* name = CompartmentName(row.compartment);
      out += row.changed ? "<tr class=\"changed\">" : "<tr>";
      out += Cell(Escape(name ? std::string(name) : row.compartment));
      out += Cell(Escape(row.channel)) + Cell(SettingText(row.setting));
      out += Cell(Escape(row.compartment + row.constant), "constant");
      out += AsFoundCell(row);
      out +=
          Cell(row.writes ? Escape(Shown(row.asLeft)) : "<span class=\"note\">not written</span>",
               "value as-left");
      out += VerdictCell(row);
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
        "<table class=\"resent\"><thead><tr><th>Line</th><th>Time (UTC)</th><th>Command</th>"
        "<th>Written to</th><th>May also have reached</th><th>Sent again</th></tr></thead>"
        "<tbody>\n";
    for (const app::RecordLine& line : run.resent) {
      const std::string& to = line[app::kAddress];
      const std::string& other = line[app::kValue];
      // In a resent line the address field is where the command was meant to go, and the value
      // field is where it may have gone first. Empty means that is unknown, and equal addresses
      // mean no second instrument was reached; with 5 intended and 9 recorded, address 9 is shown
      // as a problem.
      const std::string reached =
          other.empty() ? "<span class=\"problem\">another instrument (the adapter did not say "
                          "its address)</span>"
          : other == to ? "no other instrument (the adapter came back at " + Escape(to) + ")"
                        : "<span class=\"problem\">address " + Escape(other) +
                              " (the adapter's power-on address)</span>";
      // Only this exact text counts as a yes. Other text is shown as recorded and marked as a
      // problem, with "?" for an empty one.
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
  // The lines ReadRuns could not assign to a row are listed with their line numbers in the record,
  // so that nothing it set aside is lost from the report.
  if (!run.other.empty()) {
    out +=
        "<table class=\"other\"><thead><tr><th>Line</th><th>Time (UTC)</th><th>Event</th>"
        "<th>Constant</th><th>Fields</th></tr></thead><tbody>\n";
    // Runs parallel to kNames below: the same index gives a column and its label, so an entry
    // added, removed or moved here needs the same change there.
    static constexpr app::Column kShown[] = {app::kChannel,  app::kSetting, app::kAnswer,
                                             app::kValue,    app::kAsFound, app::kSent,
                                             app::kReadBack, app::kVerdict};
    static constexpr const char* kNames[] = {"channel",  "setting", "answer",    "value",
                                             "as_found", "sent",    "read_back", "verdict"};
    for (const app::RecordLine& line : run.other) {
      std::string fields;
      for (std::size_t i = 0; i < std::size(kShown); ++i) {
        // Empty fields are left out, so a line may come down to: value "12"; verdict "mismatch".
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
  out += "</section>\n";
}

void HistorySection(std::string& out, const std::vector<History>& histories) {
  out +=
      "<section class=\"history\" id=\"history\">\n<h2>Constant history</h2>\n"
      "<p class=\"notes\">Each constant with a value in two or more of the runs above, on one "
      "mainframe identification: its as-found and as-left values by run, in the record's "
      "order.</p>\n";
  std::string identification;
  for (std::size_t i = 0; i < histories.size(); ++i) {
    const History& h = histories[i];
    // Histories has sorted by mainframe, so a heading is due when the identification changes. The
    // test for i == 0 covers a first mainframe with an empty identification, which equals the
    // initial text and would get no heading.
    if (i == 0 || h.identification != identification) {
      identification = h.identification;
      out += "<h3>Mainframe \"" + Escape(identification) + "\"</h3>\n";
    }
    // Counts through the whole page, not per mainframe, because Plot builds the id of the
    // drawing's title from it and ids must be unique in a document.
    const std::string id = "plot-" + std::to_string(i + 1);
    const char* name = CompartmentName(h.compartment);
    out += "<figure class=\"plot\" id=\"" + id + "\" data-constant=\"" +
           Escape(h.compartment + h.constant) + "\">\n<figcaption>" +
           Escape(h.compartment + h.constant) + " (" +
           Escape(name ? std::string(name) + " compartment" : h.compartment) + ", channel " +
           Escape(h.channel) + ", " + SettingText(h.setting) + ")</figcaption>\n";
    // The drawing has a div of its own so that the style sheet can keep it on one printed page
    // while the table below may run on to the next.
    out += "<div class=\"drawing\">" + Plot(h, id) + "</div>";
    out +=
        "\n<table class=\"numbers\"><thead><tr><th>Run</th><th>Time (UTC)</th><th>As-found</th>"
        "<th>As-left</th></tr></thead><tbody>\n";
    for (const Point& p : h.points) {
      out += "<tr>" + Cell(std::to_string(p.run)) + Cell(FormatTime(p.time, false)) +
             Cell(Escape(Shown(p.asFound)), "value as-found") +
             Cell(Escape(Shown(p.asLeft)), "value as-left") + "</tr>\n";
    }
    out += "</tbody></table>\n</figure>\n";
  }
  out += "</section>\n";
}

}  // namespace

// Builds the whole page in memory, so main has it complete before it opens the output. The time
// now must have the form of the record's stamps, as FormatTime parses it like one.
std::string Html(const std::string& file, const std::vector<Run>& all, const Selection& shown,
                 const Options& options, const std::string& now) {
  std::string out;
  // A starting size and not a limit: three runs reserve 16384 bytes, and the string grows if the
  // page needs more.
  out.reserve(4096 + shown.runs.size() * 4096);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n";
  out += "<meta name=\"generator\" content=\"hfcal-report " + std::string(app::kProgramVersion) +
         "\"/>\n";
  out += "<title>Calibration report: " + Escape(file) + "</title>\n<style>" + std::string(kStyle) +
         "</style>\n</head>\n<body>\n";
  out +=
      "<header>\n<h1>73K19 HF calibration report</h1>\n<table class=\"fields summary\"><tbody>\n";
  out += Field("Record", Escape(file));
  std::string runs = std::to_string(shown.runs.size()) + " of " + std::to_string(all.size());
  if (!all.empty())
    runs += " (the record's runs: " + std::to_string(all.front().number) + " to " +
            std::to_string(all.back().number) + ")";
  out += Field("Runs shown", runs);
  std::string selected;
  // Repeats the numbers as given on the command line, so "--run 3 --run 1" reads "runs 3, 1"
  // although the sections follow the record.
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
      "is shown below. As-left: the last value written in the run. Read-back: the verdict of "
      "reading the last write back. Changed: the value left differs from the value found. Times "
      "in UTC as recorded; local times in the time zone of the computer that made this "
      "report.</p>\n";
  out += "</header>\n";
  if (all.empty()) {
    out += "<p class=\"empty\">The record holds no run.</p>\n";
  } else if (shown.runs.empty()) {
    out += "<p class=\"empty\">No run of the record is selected.</p>\n";
  }
  for (const Run* run : shown.runs) RunSection(out, *run, shown);
  // Built from the selected runs and not from the whole record, so a filter also thins the plots,
  // and a constant left with one selected run has none.
  const std::vector<History> histories = Histories(shown.runs);
  if (!histories.empty()) HistorySection(out, histories);
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace report
