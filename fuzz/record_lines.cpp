// The record reader's lines, lost or gained, as a property over any text: every line it
// hands on is a line of the text, in order and with the same fields; a line of the text
// it leaves out is one a cut event right after the next run's header names, or the last
// line cut short; read in pieces of any length it reads as whole; and the next run's
// first bytes, as hfcal writes them (the cut line's ending, the header, a cut event where
// the line was no whole line), make a record that reads as the lines before and those.
#include <utility>

#include "app/record.hpp"
#include "fuzz.hpp"

namespace {

struct Split {
  int line = 0;
  std::vector<std::string> fields;
};

// The text's lines as plain CSV, with no check of what they hold; the last one without
// its line end is left out.
std::vector<Split> SplitCsv(std::string_view text) {
  std::vector<Split> out;
  int physical = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    Split line;
    line.line = physical;
    std::string field;
    bool quoted = false, ended = false;
    for (; i < text.size() && !ended; ++i) {
      const char c = text[i];
      if (quoted) {
        if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else if (c == '"') {
          quoted = false;
        } else {
          if (c == '\n') ++physical;
          field += c;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == ',') {
        line.fields.push_back(std::exchange(field, {}));
      } else if (c == '\n' || c == '\r') {
        // The reader refuses a CR alone; only records it reads matter.
        if (c == '\r' && i + 1 >= text.size()) break;
        if (c == '\r') ++i;
        line.fields.push_back(std::exchange(field, {}));
        ++physical;
        ended = true;
      } else {
        field += c;
      }
    }
    if (!ended) break;
    out.push_back(std::move(line));
  }
  return out;
}

struct Outcome {
  std::vector<app::RecordLine> lines;
  app::RecordCut cut;
  std::string error;
  std::size_t columns = 0;
};

Outcome Read(std::string_view text, std::size_t piece) {
  Outcome o;
  app::RecordReader reader(
      "fuzz.csv", [&](app::RecordLine&& line) { o.lines.push_back(std::move(line)); }, true);
  try {
    for (std::size_t at = 0; at < text.size(); at += piece) reader.Feed(text.substr(at, piece));
    o.cut = reader.End();
  } catch (const app::RecordError& e) {
    o.error = e.what();
    if (o.error.rfind("fuzz.csv", 0) != 0) fuzz::Fail("an error not naming the file");
  }
  o.columns = reader.Columns();
  return o;
}

bool Same(const Outcome& a, const Outcome& b) {
  if (a.error != b.error || a.lines.size() != b.lines.size() || a.cut.line != b.cut.line ||
      a.cut.kept != b.cut.kept || a.cut.ending != b.cut.ending)
    return false;
  for (std::size_t k = 0; k < a.lines.size(); ++k)
    if (a.lines[k].line != b.lines[k].line || a.lines[k].fields != b.lines[k].fields) return false;
  return true;
}

bool IsHeader(const std::vector<std::string>& fields) {
  return fields.size() > app::kEvent &&
         (fields[app::kEvent] == "run" || fields[app::kEvent] == "restore");
}

}  // namespace

HFCAL_FUZZ_TARGET {
  fuzz::Bytes in(data, size);
  const std::size_t piece = 1 + in.Byte() % 23;
  std::string text = in.Rest();
  // Most inputs start with a header row, so the fuzzer spends its time on the lines.
  if (!text.empty() && text[0] == 'H') text = app::RecordHeaderRow() + "\r\n" + text.substr(1);
  if (!text.empty() && text[0] == 'O')
    text = app::RecordHeaderRow(app::kOldColumns) + "\r\n" + text.substr(1);

  const Outcome whole = Read(text, text.size() + 1);
  if (!Same(whole, Read(text, piece))) fuzz::Fail("read in pieces, the record reads otherwise");
  if (!whole.error.empty() || whole.cut.header || whole.columns == 0) return 0;

  // Every line handed on is the text's, in order; each one left out is named by the cut
  // event right after the next header, or is the last line, cut short.
  const std::vector<Split> split = SplitCsv(text);
  std::size_t k = 0;
  for (std::size_t s = 1; s < split.size(); ++s) {
    std::vector<std::string> fields = split[s].fields;
    const std::size_t count = fields.size();
    fields.resize(app::kColumns);
    if (k < whole.lines.size() && whole.lines[k].line == split[s].line) {
      if (whole.lines[k].fields != fields || count != whole.columns)
        fuzz::Fail("a line handed on otherwise than it stands");
      ++k;
      continue;
    }
    const bool named = s + 2 < split.size() && IsHeader(split[s + 1].fields) &&
                       split[s + 2].fields.size() > app::kValue &&
                       split[s + 2].fields[app::kEvent] == "cut" &&
                       split[s + 2].fields[app::kValue] == std::to_string(split[s].line);
    if (!named) fuzz::Fail("a line left out that no cut event names");
  }
  if (whole.cut.kept) {
    if (k + 1 != whole.lines.size() || whole.lines.back().line != whole.cut.line)
      fuzz::Fail("a line whole but for its line end not handed on as the last");
  } else if (k != whole.lines.size()) {
    fuzz::Fail("a line handed on that is not in the text");
  }

  // The next run, as hfcal begins it.
  int last = 0;
  for (const app::RecordLine& line : whole.lines)
    if (line[app::kEvent] == "run" || line[app::kEvent] == "restore")
      last = std::atoi(line[app::kRun].c_str());
  if (last >= app::kMaxRun) return 0;
  std::vector<std::string> header(whole.columns), event(whole.columns);
  header[app::kRun] = event[app::kRun] = std::to_string(last + 1);
  header[app::kEvent] = "run";
  event[app::kEvent] = "cut";
  event[app::kValue] = std::to_string(whole.cut.line);
  std::string next = text + whole.cut.ending + app::CsvLine(header);
  const bool cutEvent = whole.cut.line > 0 && !whole.cut.kept;
  if (cutEvent) next += app::CsvLine(event);
  const Outcome after = Read(next, next.size() + 1);
  if (!after.error.empty()) fuzz::Fail("the next run's record does not read: " + after.error);
  if (after.cut.line != 0) fuzz::Fail("the next run's record ends cut short");
  const std::size_t added = cutEvent ? 2 : 1;
  if (after.lines.size() != whole.lines.size() + added)
    fuzz::Fail("the next run's record lost or gained lines");
  for (std::size_t n = 0; n < whole.lines.size(); ++n)
    if (after.lines[n].fields != whole.lines[n].fields ||
        after.lines[n].line != whole.lines[n].line)
      fuzz::Fail("the next run's record reads an earlier line otherwise");
  return 0;
}
