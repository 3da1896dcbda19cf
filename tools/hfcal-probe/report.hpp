#pragma once
// The probe's report: sections of "name: value" lines, some with a verdict on something
// hfcal relies on, rendered as plain text or as one JSON object with the same data.
//
// Text:
//   [section]
//   name: value
//   name: ok (detail)            a check: ok, missing or unknown, the detail in brackets;
//                                lost when the link failed during the checks, which then
//                                ended
//   ...
//   [summary]
//   missing: NAME - what it means for hfcal
//   unknown: NAME - why it could not be told
//   lost: NAME - why the checks ended
//   result: ...
//
// JSON: {"program", "version", "sections": [{"name", "lines": [{"name", "value",
// "verdict"?, "meaning"?, "figures"?}]}], "missing": [{"name", "meaning"}], "unknown":
// [{"name", "detail"}], "lost": [{"name", "detail"}], "exit_status"}. Every text in both forms is
// printable ASCII: bytes a peer sent are written as \xHH (a backslash as \\), so a report stays one
// line per item whatever an adapter answers.
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace probe {

enum class Verdict { None, Ok, Missing, Unknown, Lost };
const char* VerdictName(Verdict v);

struct Line {
  std::string name;
  std::string value;  // for a check: the detail behind its verdict ("" for none)
  Verdict verdict = Verdict::None;
  std::string meaning;  // a missing check: what that means for hfcal
  // Figures for programs reading the JSON, by name ("median_ms"): the same numbers the
  // value shows.
  std::vector<std::pair<std::string, double>> figures;
};

struct Section {
  std::string name;
  std::deque<Line> lines;  // a deque: a Line& stays valid as lines are added

  Line& Add(std::string name, std::string value);
  Line& Check(std::string name, Verdict verdict, std::string detail, std::string meaning = {});
};

// Exit statuses of the probe.
inline constexpr int kAllThere = 0;
inline constexpr int kSomethingMissing = 1;
inline constexpr int kUsage = 2;
inline constexpr int kCannotOpen = 3;
inline constexpr int kLost = 4;  // the link failed during the checks: they ended there
inline constexpr int kInterrupted = 130;

class Report {
 public:
  // A new section, or the one of that name already there. Sections without lines are
  // left out of both forms, so a run can lay out their order first.
  Section& operator[](std::string_view name);
  const std::deque<Section>& Sections() const { return sections_; }

  // Every missing check (each with its meaning) and every unknown one, in order.
  std::vector<const Line*> Missing() const { return WithVerdict(Verdict::Missing); }
  std::vector<const Line*> Unknown() const { return WithVerdict(Verdict::Unknown); }
  std::vector<const Line*> Lost() const { return WithVerdict(Verdict::Lost); }
  std::vector<const Line*> WithVerdict(Verdict verdict) const;

  // 0 when nothing hfcal relies on is missing, 1 otherwise; 4 when the link was lost
  // during the checks; 3 when the interface could not be opened.
  int ExitStatus() const;
  void SetCannotOpen(std::string reason) { cannotOpen_ = std::move(reason); }
  const std::string& CannotOpen() const { return cannotOpen_; }
  // The interface has nothing to check (the simulated bench): the summary says why.
  void SetNothingToCheck(std::string why) { nothingToCheck_ = std::move(why); }

  // The summary section from the verdicts, added at the end (once).
  void Conclude();

  std::string Text() const;
  std::string Json(std::string_view version) const;

 private:
  std::deque<Section> sections_;  // a Section& stays valid as sections are added
  std::string cannotOpen_;
  std::string nothingToCheck_;
  bool concluded_ = false;
};

// Bytes as report text: printable ASCII as it is, a backslash as \\, anything else \xHH.
using base::LogText;
// A JSON string literal of printable ASCII (quotes and backslashes escaped).
std::string JsonString(std::string_view text);
// Milliseconds with a sensible number of digits: "0.021 ms", "2.10 ms", "12.3 ms", "1520 ms".
std::string Ms(double ms);

// The median and the largest of a set of figures (0 for none).
struct Spread {
  double median = 0, worst = 0;
  std::size_t count = 0;
};
Spread SpreadOf(std::vector<double> values);

}  // namespace probe
