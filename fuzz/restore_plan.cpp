// The restore's plan and table from any record: the plan is refused with a RecordError
// naming the file, or holds only as-found values the restore may write (clean numbers of
// magnitude below 1.1 that the program's number form holds), each constant once. Its
// table, with current and read-back answers of any bytes, has one line per constant
// after its heading, each ending in its own line end, and no control byte or invalid
// UTF-8 from the record or the answers in it.
#include <cmath>
#include <set>

#include "app/calibrate.hpp"
#include "app/record.hpp"
#include "app/restore.hpp"
#include "console/numtext.hpp"
#include "fuzz.hpp"

namespace {

bool ValidUtf8WithoutControls(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) return false;
    std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    if (c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) return false;  // C1
    i += n;
  }
  return true;
}

}  // namespace

HFCAL_FUZZ_TARGET {
  fuzz::Bytes in(data, size);
  const int run = in.Byte() % 4;
  const std::uint8_t flags = in.Byte();
  const std::string answers = in.Text(in.Byte());
  std::string text = in.Rest();
  if (!text.empty() && text[0] == 'H') text = app::RecordHeaderRow() + "\r\n" + text.substr(1);

  std::vector<app::RecordLine> lines;
  app::RecordCut cut;
  try {
    lines = app::ParseRecord(text, "fuzz.csv", &cut);
  } catch (const app::RecordError&) {
    return 0;
  }
  app::RestorePlan plan;
  try {
    plan = app::PlanRestore(lines, "fuzz.csv", run);
  } catch (const app::RecordError& e) {
    if (std::string(e.what()).rfind("fuzz.csv", 0) != 0) fuzz::Fail("an error not naming the file");
    return 0;
  }
  if (plan.items.empty()) fuzz::Fail("a plan without a constant");
  std::set<std::string> seen;
  for (const app::RestoreItem& item : plan.items) {
    const double v = console::Val(item.asFound);
    if (!app::IsNumberText(item.asFound) || !std::isfinite(v) || std::fabs(v) >= 1.1)
      fuzz::Fail("an as-found value the restore must not write: " + item.asFound);
    if (console::Val(console::NumText(v)) != v)
      fuzz::Fail("an as-found value the number form does not hold: " + item.asFound);
    if (!seen.insert(item.at.compartment + std::to_string(item.at.constant)).second)
      fuzz::Fail("a constant planned twice");
  }

  // The answers of the mainframe, cut from the input's bytes.
  std::size_t pos = 0;
  auto next = [&] {
    const std::size_t n = pos < answers.size() ? static_cast<unsigned char>(answers[pos]) % 40 : 0;
    std::string out = pos + 1 < answers.size() ? answers.substr(pos + 1, n) : std::string();
    pos += 1 + n;
    return out;
  };
  for (app::RestoreItem& item : plan.items) {
    item.current = next();
    item.readBack = next();
    item.verdict = flags & 4 ? "verified" : "not restored: not read";
  }
  plan.shown = flags & 1;
  plan.written = flags & 2;
  const std::string table = app::RestoreTable(plan);
  std::size_t rows = 0;
  for (char c : table) rows += c == '\n';
  if (rows != plan.items.size() + 1 || table.empty() || table.back() != '\n')
    fuzz::Fail("a table without one line per constant");
  if (!ValidUtf8WithoutControls(table)) fuzz::Fail("a control byte or invalid UTF-8 in the table");
  return 0;
}
