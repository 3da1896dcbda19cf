/*
 * Gathers the probe's findings as named sections of lines and renders them as plain text or as one
 * JSON object. Section::Check puts a verdict on a line, and the missing, unknown and lost lists,
 * the exit status and the summary are all worked out from those verdicts. Conclude() writes the
 * summary, so it has to come after the last check and before Text() or Json(), which render
 * whatever is there at that moment. The remaining functions format numbers, durations and JSON
 * strings.
 */
#include "report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace probe {

const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::Ok:
      return "ok";
    case Verdict::Missing:
      return "missing";
    case Verdict::Unknown:
      return "unknown";
    case Verdict::Lost:
      return "lost";
    case Verdict::None:
      break;
  }
  return "";
}

// The line is returned so that the caller can attach figures to it after it has been stored.
Line& Section::Add(std::string name, std::string value) {
  lines.push_back(Line{std::move(name), std::move(value), Verdict::None, {}, {}});
  return lines.back();
}

Line& Section::Check(std::string name, Verdict verdict, std::string detail, std::string meaning) {
  lines.push_back(Line{std::move(name), std::move(detail), verdict, std::move(meaning), {}});
  return lines.back();
}

// A linear search, then an append: even a lookup meant for reading creates the section, which
// stays invisible until it gets a line.
Section& Report::operator[](std::string_view name) {
  for (Section& s : sections_) {
    if (s.name == name) return s;
  }
  sections_.push_back(Section{std::string(name), {}});
  return sections_.back();
}

// The pointers lead into the report's own lines, in section order and then line order, so they
// must not outlive the report.
std::vector<const Line*> Report::WithVerdict(Verdict verdict) const {
  std::vector<const Line*> out;
  for (const Section& s : sections_) {
    for (const Line& l : s.lines) {
      if (l.verdict == verdict) out.push_back(&l);
    }
  }
  return out;
}

// The order of the tests is the precedence: cannot open (3), lost (4), missing (1), none of these
// (0). One missing and one lost check give 4; unknown checks alone still give 0.
int Report::ExitStatus() const {
  if (!cannotOpen_.empty()) return kCannotOpen;
  if (!Lost().empty()) return kLost;
  return Missing().empty() ? kAllThere : kSomethingMissing;
}

void Report::Conclude() {
  if (concluded_) return;
  // Set before any line is added, so a second call cannot append another summary.
  concluded_ = true;
  // Taken before the summary exists: its own lines carry no verdicts.
  const auto missing = Missing();
  const auto unknown = Unknown();
  const auto lost = Lost();
  int ok = 0;
  for (const Section& s : sections_) {
    ok += static_cast<int>(std::count_if(s.lines.begin(), s.lines.end(),
                                         [](const Line& l) { return l.verdict == Verdict::Ok; }));
  }
  // The texts are copied out, so the loops that fill the summary walk their own lists and not the
  // sections being added to.
  std::vector<std::pair<std::string, std::string>> missingLines, unknownLines, lostLines;
  for (const Line* l : missing) missingLines.emplace_back(l->name, l->meaning);
  for (const Line* l : unknown) unknownLines.emplace_back(l->name, l->value);
  for (const Line* l : lost) lostLines.emplace_back(l->name, l->value);
  Section& summary = (*this)["summary"];
  for (const auto& [name, meaning] : missingLines) summary.Add("missing", name + " - " + meaning);
  for (const auto& [name, detail] : unknownLines) {
    summary.Add("unknown", detail.empty() ? name : name + " - " + detail);
  }
  for (const auto& [name, detail] : lostLines) summary.Add("lost", name + " - " + detail);
  const auto things = [](std::size_t n) {
    return std::to_string(n) +
           (n == 1 ? " thing hfcal relies on is" : " things hfcal relies on are");
  };
  std::string result;
  if (!cannotOpen_.empty()) {
    result = "the interface cannot be opened: " + cannotOpen_;
  } else if (!nothingToCheck_.empty() && ok == 0 && missingLines.empty() && unknownLines.empty() &&
             lostLines.empty()) {
    // Taken just when no check gave any verdict; a single ok or unknown is enough to get one of
    // the results below.
    result = nothingToCheck_;
  } else if (!lostLines.empty()) {
    // What the checks did not reach is not known either way.
    result = "the checks ended early: the link to the interface was lost";
    if (!missingLines.empty())
      result += "; before that " + things(missingLines.size()) + " missing";
  } else if (!missingLines.empty()) {
    result = things(missingLines.size()) + " missing";
  } else if (!unknownLines.empty()) {
    result = "nothing hfcal relies on is missing, but " + std::to_string(unknownLines.size()) +
             (unknownLines.size() == 1 ? " thing" : " things") + " could not be told here";
  } else {
    result = "everything hfcal relies on is there";
  }
  if (cannotOpen_.empty() && result != nothingToCheck_) {
    // With 5 ok and 1 missing the whole line reads "1 thing hfcal relies on is missing (5 ok, 1
    // missing, 0 unknown)"; the lost count shows up when there is one.
    result += " (" + std::to_string(ok) + " ok, " + std::to_string(missingLines.size()) +
              " missing, " + std::to_string(unknownLines.size()) + " unknown" +
              (lostLines.empty() ? "" : ", " + std::to_string(lostLines.size()) + " lost") + ")";
  }
  Line& r = summary.Add("result", result);
  r.figures = {{"ok", ok},
               {"missing", static_cast<double>(missingLines.size())},
               {"unknown", static_cast<double>(unknownLines.size())},
               {"lost", static_cast<double>(lostLines.size())}};
  summary.Add("exit status", std::to_string(ExitStatus()));
}

std::string Report::Text() const {
  std::string out;
  for (const Section& s : sections_) {
    if (s.lines.empty()) continue;
    if (!out.empty()) out += '\n';
    out += "[" + s.name + "]\n";
    for (const Line& l : s.lines) {
      out += l.name + ":";
      // A check renders as "device_lock: ok (detail)", a plain line as "name: value"; an empty
      // text leaves out the brackets or the space.
      if (l.verdict != Verdict::None) {
        out += ' ';
        out += VerdictName(l.verdict);
        if (!l.value.empty()) out += " (" + l.value + ")";
      } else if (!l.value.empty()) {
        out += ' ' + l.value;
      }
      out += '\n';
    }
  }
  return out;
}

namespace {

std::string JsonNumber(double v) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(v)) return "null";
  char buf[32];
  // Whole numbers below 1e15 are written in full, as 1048576; "%.6g" would make that 1.04858e+06.
  // Others keep six digits: 2.345678 becomes 2.34568.
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.6g", v);
  }
  return buf;
}

}  // namespace

std::string Report::Json(std::string_view version) const {
  std::string out = "{\"program\": \"hfcal-probe\", \"version\": " + JsonString(version);
  out += ",\n \"sections\": [";
  // The separator starts without its comma and gains one after the first item, so skipped empty
  // sections leave no stray comma. The lists below work the same way.
  const char* sectionSep = "\n  ";
  for (const Section& s : sections_) {
    if (s.lines.empty()) continue;
    out += sectionSep;
    sectionSep = ",\n  ";
    out += "{\"name\": " + JsonString(s.name) + ", \"lines\": [";
    const char* lineSep = "\n   ";
    for (const Line& l : s.lines) {
      out += lineSep;
      lineSep = ",\n   ";
      out += "{\"name\": " + JsonString(l.name) + ", \"value\": " + JsonString(l.value);
      if (l.verdict != Verdict::None) out += ", \"verdict\": " + JsonString(VerdictName(l.verdict));
      if (!l.meaning.empty()) out += ", \"meaning\": " + JsonString(l.meaning);
      if (!l.figures.empty()) {
        out += ", \"figures\": {";
        const char* sep = "";
        for (const auto& [name, value] : l.figures) {
          out += sep + JsonString(name) + ": " + JsonNumber(value);
          sep = ", ";
        }
        out += "}";
      }
      out += "}";
    }
    out += "]}";
  }
  out += "],\n \"missing\": [";
  const char* sep = "";
  for (const Line* l : Missing()) {
    out += sep;
    sep = ", ";
    out += "{\"name\": " + JsonString(l->name) + ", \"meaning\": " + JsonString(l->meaning) + "}";
  }
  out += "],\n \"unknown\": [";
  sep = "";
  for (const Line* l : Unknown()) {
    out += sep;
    sep = ", ";
    out += "{\"name\": " + JsonString(l->name) + ", \"detail\": " + JsonString(l->value) + "}";
  }
  out += "],\n \"lost\": [";
  sep = "";
  for (const Line* l : Lost()) {
    out += sep;
    sep = ", ";
    out += "{\"name\": " + JsonString(l->name) + ", \"detail\": " + JsonString(l->value) + "}";
  }
  out += "],\n \"exit_status\": " + std::to_string(ExitStatus()) + "}\n";
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  // Read as unsigned char: a plain char may be negative for bytes from 0x80 up, and "%04x" would
  // then print eight digits.
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c >= 127) {
      // Not expected (report texts are printable), but never an invalid document.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Ms(double ms) {
  char buf[32];
  // The branch is chosen before rounding, so 9.996 still takes two decimals and prints as "10.00
  // ms".
  if (ms < 1) {
    std::snprintf(buf, sizeof buf, "%.3f ms", ms);
  } else if (ms < 10) {
    std::snprintf(buf, sizeof buf, "%.2f ms", ms);
  } else if (ms < 100) {
    std::snprintf(buf, sizeof buf, "%.1f ms", ms);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f ms", ms);
  }
  return buf;
}

// Sorts its own copy. For 4, 1, 9, 2 the sorted middle pair is 2 and 4, so the median is 3 and the
// worst 9; for an odd count the middle value itself is the median.
Spread SpreadOf(std::vector<double> values) {
  Spread s;
  s.count = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  s.worst = values.back();
  return s;
}

}  // namespace probe
