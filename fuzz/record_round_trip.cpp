// The record as written and read back, as a property: lines of any field bytes, written
// as the program writes them, read back as the same fields; and the same text cut at any
// byte reads, allowing for the cut, as the lines wholly before the cut (and the cut one
// when only its LF is missing).
#include "app/record.hpp"
#include "fuzz.hpp"

namespace {

constexpr const char* kEvents[] = {"run", "restore", "read", "write", "verify"};

}  // namespace

HFCAL_FUZZ_TARGET {
  fuzz::Bytes in(data, size);
  const std::size_t cutAt = in.Byte() | in.Byte() << 8;
  std::vector<std::vector<std::string>> written;
  std::string text = app::RecordHeaderRow() + "\r\n";
  std::vector<std::size_t> ends;  // where each line ends in the text
  int run = 0;
  while (!in.Empty() && written.size() < 64) {
    std::vector<std::string> fields(app::kColumns);
    const std::uint8_t kind = in.Byte();
    const std::string event = run == 0 ? "run" : kEvents[kind % std::size(kEvents)];
    if (event == "run" || event == "restore") ++run;
    fields[app::kEvent] = event;
    fields[app::kRun] = std::to_string(run);
    // The other fields: any bytes, from the input, as long as the byte before says.
    for (std::size_t c = 0; c < app::kColumns; ++c) {
      if (c == app::kEvent || c == app::kRun) continue;
      if (kind & 0x80 || c % 3 == kind % 3) fields[c] = in.Text(in.Byte() % 24);
    }
    text += app::CsvLine(fields);
    ends.push_back(text.size());
    written.push_back(std::move(fields));
  }

  std::vector<app::RecordLine> lines;
  try {
    lines = app::ParseRecord(text, "fuzz.csv");
  } catch (const app::RecordError& e) {
    fuzz::Fail(std::string("a record as written does not read: ") + e.what());
  }
  if (lines.size() != written.size()) fuzz::Fail("another number of lines read than written");
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (lines[k].fields != written[k]) fuzz::Fail("a line reads back otherwise than written");

  // Cut: the whole lines before the cut, and the cut named, whatever byte it falls on.
  const std::size_t header = app::RecordHeaderRow().size() + 2;
  if (written.empty() || cutAt % text.size() <= header) return 0;
  const std::size_t at = cutAt % text.size();
  std::size_t whole = 0;
  while (whole < ends.size() && ends[whole] <= at) ++whole;
  app::RecordCut cut;
  try {
    lines = app::ParseRecord(std::string_view(text).substr(0, at), "fuzz.csv", &cut);
  } catch (const app::RecordError& e) {
    fuzz::Fail(std::string("a record cut short does not read: ") + e.what());
  }
  const bool onLineEnd = whole > 0 && ends[whole - 1] == at;
  // Cut between its CR and LF, a line is whole but for the LF, and read.
  const bool beforeLf = whole < ends.size() && ends[whole] == at + 1;
  if (lines.size() != whole + (beforeLf ? 1 : 0))
    fuzz::Fail("a cut record reads other lines than the whole ones");
  if (cut.kept != beforeLf) fuzz::Fail("a line read that is not whole but for its LF");
  if ((cut.line == 0) != onLineEnd) fuzz::Fail("a cut not found, or found where there is none");
  return 0;
}
