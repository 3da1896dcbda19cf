// The adjustment record's reader fed any text: it returns whole lines of a record or a
// RecordError naming the file, and nothing else escapes. Reading with and without the
// allowance for a cut last line agrees wherever nothing is cut; where the last line is
// cut, the ending the reader names, followed by the next run's header and its cut event
// (none for a line whole but for its LF, which was read), makes a record that reads in
// full with the lines read before and those.
#include <set>

#include "app/record.hpp"
#include "fuzz.hpp"

namespace {

void CheckLines(const std::vector<app::RecordLine>& lines) {
  int previous = 1;
  for (const app::RecordLine& line : lines) {
    if (line.fields.size() != app::kColumns) fuzz::Fail("a line without all its fields");
    if (line.line <= previous) fuzz::Fail("line numbers that do not grow");
    previous = line.line;
  }
}

std::vector<std::string> FieldsOf(const std::vector<app::RecordLine>& lines) {
  std::vector<std::string> out;
  for (const app::RecordLine& line : lines)
    for (const std::string& f : line.fields) out.push_back(f);
  return out;
}

}  // namespace

HFCAL_FUZZ_TARGET {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Most inputs start with the header row, so the fuzzer spends its time on the lines.
  if (!text.empty() && text[0] == 'H') text = app::RecordHeaderRow() + "\r\n" + text.substr(1);

  std::vector<app::RecordLine> strict, tolerant;
  bool strictOk = false, tolerantOk = false;
  app::RecordCut cut;
  try {
    strict = app::ParseRecord(text, "fuzz.csv");
    strictOk = true;
    CheckLines(strict);
  } catch (const app::RecordError& e) {
    if (std::string(e.what()).rfind("fuzz.csv", 0) != 0) fuzz::Fail("an error not naming the file");
  }
  try {
    tolerant = app::ParseRecord(text, "fuzz.csv", &cut);
    tolerantOk = true;
    CheckLines(tolerant);
  } catch (const app::RecordError& e) {
    if (std::string(e.what()).rfind("fuzz.csv", 0) != 0) fuzz::Fail("an error not naming the file");
  }
  if (strictOk && (!tolerantOk || cut.line != 0 || FieldsOf(strict) != FieldsOf(tolerant)))
    fuzz::Fail("a whole record read differently when a cut is allowed");
  if (!tolerantOk || cut.line == 0 || cut.header) return 0;
  if (cut.ending.empty() ||
      (!tolerant.empty() && tolerant.back().line >= cut.line + (cut.kept ? 1 : 0)))
    fuzz::Fail("a cut that is not after the whole lines");

  // What the next run writes: the ending, its header, the cut event naming the line.
  int last = 0;
  for (const app::RecordLine& line : tolerant)
    if (line[app::kEvent] == "run" || line[app::kEvent] == "restore")
      last = std::atoi(line[app::kRun].c_str());
  if (last >= app::kMaxRun) return 0;
  // In the record's own form: the header row it starts with (after a byte order mark).
  const std::string_view body =
      std::string_view(text).substr(text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0);
  const std::string old = app::RecordHeaderRow(app::kOldColumns);
  const bool oldForm = body.starts_with(old) && body.size() > old.size() &&
                       (body[old.size()] == '\r' || body[old.size()] == '\n');
  const std::size_t columns = oldForm ? app::kOldColumns : app::kColumns;
  std::vector<std::string> header(columns), event(columns);
  header[app::kRun] = event[app::kRun] = std::to_string(last + 1);
  header[app::kEvent] = "run";
  event[app::kEvent] = "cut";
  event[app::kValue] = std::to_string(cut.line);
  // A line whole but for its LF was read as one: it gets the LF and no cut event.
  const std::size_t added = cut.kept ? 1 : 2;
  const std::string ended =
      text + cut.ending + app::CsvLine(header) + (cut.kept ? "" : app::CsvLine(event));
  try {
    const std::vector<app::RecordLine> after = app::ParseRecord(ended, "fuzz.csv");
    if (after.size() != tolerant.size() + added)
      fuzz::Fail("the ended record lost or gained lines");
    std::vector<app::RecordLine> before(after.begin(), after.end() - added);
    if (FieldsOf(before) != FieldsOf(tolerant)) fuzz::Fail("the ended record reads otherwise");
  } catch (const app::RecordError& e) {
    fuzz::Fail(std::string("the ended record does not read: ") + e.what());
  }
  return 0;
}
