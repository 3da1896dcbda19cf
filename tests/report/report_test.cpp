// The report's reading of a record (as-found, as-left, verdicts, writes per constant),
// the selection of runs, the histories that get a plot, the plot's geometry, and the
// escaping of text that comes from the record.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/record.hpp"
#include "report.hpp"

namespace {

using app::Column;

std::vector<report::Source> Sources(const std::string& path) {
  return {{path, std::string(64, '0')}};
}

// A record's lines as the reader returns them, from the fields that matter to a case.
struct Lines {
  // Handed to ReadRuns as they stand. A case may still edit a line after adding it, as the
  // hostile-text test does with the time of the last one.
  std::vector<app::RecordLine> lines;
  // Number of the run that lines are currently added to. It is 0 until a "run" or "restore" line
  // has been added, so a case starts with one of those.
  int run = 0;
  // Fills in the line's position, time, run number and event, then lets the caller's fields
  // overwrite them. Returning the object itself allows chained calls. In a case table the chain
  // starts on a temporary, which is copied into the case before the temporary is destroyed.
  Lines& Add(const std::string& event, std::vector<std::pair<Column, std::string>> fields) {
    app::RecordLine line;
    // The first line added gets number 2, leaving number 1 for the heading line of the file; the
    // run's header test relies on this.
    line.line = static_cast<int>(lines.size()) + 2;
    // Columns a case does not name exist as empty strings. Without the resize the indexing below
    // would run past the end of the vector.
    line.fields.resize(app::kColumns);
    // Keeps the seconds to one digit so that the time stays well formed. The eleventh line
    // therefore repeats the time of the first, and a test must not take order from the times.
    line.fields[app::kTime] = "2026-12-24T08:00:0" + std::to_string(lines.size() % 10) + ".000Z";
    // Counted before the run number is stored, so the line that opens a run already carries the
    // new number.
    if (event == "run" || event == "restore") ++run;
    line.fields[app::kRun] = std::to_string(run);
    line.fields[app::kEvent] = event;
    for (auto& [c, v] : fields) line.fields[c] = v;
    lines.push_back(std::move(line));
    return *this;
  }
  // The default identification is the same for all runs, which makes them runs of one mainframe
  // unless a case passes another.
  Lines& Run(const std::string& id = "ID QRT80,V1.01") {
    return Add("run", {{app::kVersion, "1.01"}, {app::kIdentification, id}, {app::kAddress, "4"}});
  }
  // An empty verdict stands for a good read. The answer keeps its leading blank, as in " .3725",
  // because the rows are compared as text and not as numbers.
  Lines& Read(const std::string& constant, const std::string& answer,
              const std::string& verdict = "", const std::string& setting = ".001") {
    return Add("read", {{app::kCompartment, "L"},
                        {app::kChannel, "1"},
                        {app::kSetting, setting},
                        {app::kConstant, constant},
                        {app::kAnswer, answer},
                        {app::kVerdict, verdict}});
  }
  // The as-found value here is the one this write replaced, which after an earlier write in the
  // same run is no longer the value first found. The sent text joins constant and value without
  // adding a blank: "53" and " .45" give "LCAL 53: .45".
  Lines& Write(const std::string& constant, const std::string& value, const std::string& asFound,
               const std::string& setting = ".001") {
    return Add("write", {{app::kCompartment, "L"},
                         {app::kChannel, "1"},
                         {app::kSetting, setting},
                         {app::kConstant, constant},
                         {app::kValue, value},
                         {app::kAsFound, asFound},
                         {app::kSent, "LCAL " + constant + ":" + value}});
  }
  // Carries neither channel nor setting, so the row it belongs to has to be found from the
  // compartment and the constant.
  Lines& Verify(const std::string& constant, const std::string& value, const std::string& readBack,
                const std::string& verdict) {
    return Add("verify", {{app::kCompartment, "L"},
                          {app::kConstant, constant},
                          {app::kValue, value},
                          {app::kReadBack, readBack},
                          {app::kVerdict, verdict}});
  }
};

// No error where none is wanted, else one that says `part`.
void ExpectError(const std::string& error, const std::string& part) {
  // The empty part needs its own branch: a search for an empty string succeeds in any text, so an
  // unwanted error would go unnoticed.
  if (part.empty()) {
    EXPECT_EQ(error, "");
  } else {
    EXPECT_NE(error.find(part), std::string::npos) << error;
  }
}

// Reads a record that must come to one run with one row, and returns a copy because the runs die
// with this function. ASSERT macros cannot be used in a function that returns a value, so the
// counts are only EXPECTed and at() throws, failing the test, if there is nothing to return.
report::ConstantRow OnlyRow(const Lines& l) {
  const std::vector<report::Run> runs = report::ReadRuns(l.lines);
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs.at(0).rows.size(), 1u);
  return runs.at(0).rows.at(0);
}

// As-left is what the unit holds as far as the run knows it: the read-back of the last
// write (or a read after it), else the value written; "changed" follows it.
TEST(ReportRows, AsFoundAsLeftVerdictAndWrites) {
  using report::Left;
  struct Case {
    const char* name;
    Lines lines;
    std::string asFound, answer, readVerdict, asLeft;
    Left left;
    std::string written, verdict, readBack;
    int writes;
    bool changed;
  };
  std::vector<Case> cases;
  cases.push_back({"one write, verified",
                   Lines()
                       .Run()
                       .Read("53", " .3725")
                       .Write("53", " .45", " .3725")
                       .Verify("53", " .45", " .45", "verified"),
                   " .3725", " .3725", "", " .45", Left::ReadBack, " .45", "verified", " .45", 1,
                   true});
  // The as-found stays the value first found: later writes replace the run's own values.
  cases.push_back({"three writes, the last read back otherwise",
                   Lines()
                       .Run()
                       .Read("53", " .3725")
                       .Write("53", " .45", " .3725")
                       .Verify("53", " .45", " .45", "verified")
                       .Read("53", " .45")
                       .Write("53", " .55", " .45")
                       .Write("53", " .65", " .55")
                       .Verify("53", " .65", " .6", "mismatch"),
                   " .3725", " .3725", "", " .6", Left::ReadBack, " .65", "mismatch", " .6", 3,
                   true});
  // A write not taken: the unit still holds the value found, so nothing changed.
  cases.push_back({"a write not taken",
                   Lines()
                       .Run()
                       .Read("54", "-.2")
                       .Write("54", "-.1", "-.2")
                       .Verify("54", "-.1", "-.2", "mismatch"),
                   "-.2", "-.2", "", "-.2", Left::ReadBack, "-.1", "mismatch", "-.2", 1, false});
  // Stored rounded: the unit holds the rounded value.
  cases.push_back({"a write stored rounded",
                   Lines()
                       .Run()
                       .Read("53", " .3725")
                       .Write("53", " .45", " .3725")
                       .Verify("53", " .45", " .5 V", "mismatch"),
                   " .3725", " .3725", "", " .5", Left::ReadBack, " .45", "mismatch", " .5 V", 1,
                   true});
  cases.push_back({"a read-back that is no number: what was written",
                   Lines()
                       .Run()
                       .Read("53", " .35")
                       .Write("53", " .45", " .35")
                       .Verify("53", " .45", "E7", "mismatch"),
                   " .35", " .35", "", " .45", Left::Written, " .45", "mismatch", "E7", 1, true});
  cases.push_back({"a write not verified",
                   Lines().Run().Read("53", " .35").Write("53", " .45", " .35"), " .35", " .35", "",
                   " .45", Left::Written, " .45", "", "", 1, true});
  // Without a read-back, a read of the constant after the write tells what it holds.
  cases.push_back({"a read after the write",
                   Lines().Run().Read("54", "-.2").Write("54", "-.1", "-.2").Read("54", "-.2"),
                   "-.2", "-.2", "", "-.2", Left::ReadBack, "-.1", "", "", 1, false});
  cases.push_back({"the value written back as found",
                   Lines()
                       .Run()
                       .Read("56", " .7")
                       .Write("56", " .7", " .7")
                       .Verify("56", " .7", " .7", "verified"),
                   " .7", " .7", "", " .7", Left::ReadBack, " .7", "verified", " .7", 1, false});
  // Equal once rounded to the mainframe's digits: ".70" left where " .7" was found.
  cases.push_back({"same value, other digits",
                   Lines().Run().Read("56", " .7").Write("56", ".70", " .7"), " .7", " .7", "",
                   ".70", Left::Written, ".70", "", "", 1, false});
  cases.push_back({"read only", Lines().Run().Read("53", " .3725").Read("53", " .3725"), " .3725",
                   " .3725", "", "", Left::NotWritten, "", "", "", 0, false});
  cases.push_back({"read failed, then good",
                   Lines().Run().Read("53", "", "no answer").Read("53", " .3"), " .3", " .3", "",
                   "", Left::NotWritten, "", "", "", 0, false});
  cases.push_back({"never read as a number",
                   Lines().Run().Read("53", "", "no answer").Read("53", "E1", "not a number"), "",
                   "E1", "not a number", "", Left::NotWritten, "", "", "", 0, false});
  cases.push_back({"out of range is a value found",
                   Lines().Run().Read("53", " 1.5", "out of range"), " 1.5", " 1.5", "out of range",
                   "", Left::NotWritten, "", "", "", 0, false});
  // A write's as-found value taken from an answer with more than the number in it.
  cases.push_back({"answer differs from the as-found",
                   Lines().Run().Read("53", " .3725 V").Write("53", " .45", " .3725"), " .3725",
                   " .3725 V", "", " .45", Left::Written, " .45", "", "", 1, true});
  cases.push_back({"written without a good read",
                   Lines().Run().Read("53", "", "no answer").Write("53", " .45", ""), "", "",
                   "no answer", " .45", Left::Written, " .45", "", "", 1, true});
  cases.push_back({"read-back lost",
                   Lines()
                       .Run()
                       .Read("53", " .35")
                       .Write("53", " .45", " .35")
                       .Verify("53", " .45", "", "not read back"),
                   " .35", " .35", "", " .45", Left::Written, " .45", "not read back", "", 1,
                   true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const report::ConstantRow row = OnlyRow(c.lines);
    EXPECT_EQ(row.asFound, c.asFound);
    EXPECT_EQ(row.answer, c.answer);
    EXPECT_EQ(row.readVerdict, c.readVerdict);
    EXPECT_EQ(row.asLeft, c.asLeft);
    EXPECT_EQ(row.left, c.left);
    EXPECT_EQ(row.written, c.written);
    EXPECT_EQ(row.verdict, c.verdict);
    EXPECT_EQ(row.readBack, c.readBack);
    EXPECT_EQ(row.writes, c.writes);
    EXPECT_EQ(row.changed, c.changed);
  }
}

TEST(ReportRows, OneRowPerConstantInTheOrderTouchedAndTheRunsHeader) {
  Lines l;
  // The empty setting is passed explicitly to get past the default of ".001". The two reads of 56
  // differ in setting and must still share a row, so the setting is no part of what tells rows
  // apart.
  l.Run()
      .Read("56", " .7", "", "")
      .Write("56", " .7", " .7", "")
      .Read("53", " .3725")
      .Read("56", " .7", "", ".01");
  // A restore opens a run of its own, and its value column holds the number of restores, here 1.
  l.Add("restore",
        {{app::kValue, "1"}, {app::kIdentification, "ID QRT80,V1.01"}, {app::kPlugins, "L:73K19"}});
  // Constant 53 was already read as " .3725" in the first run. The as-found value must start
  // afresh in the second, giving " .45".
  l.Read("53", " .45");
  const std::vector<report::Run> runs = report::ReadRuns(l.lines);
  // The counts are ASSERTed because the lines after them index into the vectors.
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_EQ(runs[0].rows.size(), 2u);
  EXPECT_EQ(runs[0].rows[0].constant, "56");
  // The write test's 56 takes the setting of a later read of it.
  EXPECT_EQ(runs[0].rows[0].setting, ".01");
  EXPECT_EQ(runs[0].rows[1].constant, "53");
  EXPECT_EQ(runs[0].event, "run");
  EXPECT_EQ(runs[0].line, 2);
  EXPECT_EQ(runs[1].event, "restore");
  EXPECT_EQ(runs[1].restores, 1);
  EXPECT_EQ(runs[1].plugins, "L:73K19");
  ASSERT_EQ(runs[1].rows.size(), 1u);
  EXPECT_EQ(runs[1].rows[0].asFound, " .45");
}

// A line of an event this program does not know (a later version's) is kept and shown,
// never taken for a read or a write; so is a read-back without a write before it.
TEST(ReportRows, OtherEventsAreShownNotCounted) {
  Lines l;
  l.Run().Read("53", " .35").Write("53", " .45", " .35");
  l.Add("zeroed", {{app::kCompartment, "L"}, {app::kConstant, "53"}, {app::kSent, "LCAL 53: .45"}});
  l.Verify("53", " .45", " .45", "verified").Verify("54", " .1", " .1", "verified");
  const std::vector<report::Run> runs = report::ReadRuns(l.lines);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].rows.size(), 1u);
  EXPECT_EQ(runs[0].rows[0].writes, 1);
  EXPECT_EQ(runs[0].rows[0].verdict, "verified");
  ASSERT_EQ(runs[0].other.size(), 2u);
  EXPECT_EQ(runs[0].other[0][app::kEvent], "zeroed");
  EXPECT_EQ(runs[0].other[1][app::kConstant], "54");
  const report::Selection all = report::Select(runs, {});
  const std::string html =
      report::Html(Sources("r.csv"), runs, all, {}, "2026-12-24T09:00:00.000Z");
  EXPECT_NE(html.find("<td>zeroed</td>"), std::string::npos);
  EXPECT_NE(html.find("sent \"LCAL 53: .45\""), std::string::npos);
}

// A write sent again after an adapter restart is no write of its own (the constant's row
// counts the one write), and the run says where else its first sending may have gone.
TEST(ReportRows, WritesSentAgainSayWhereElseTheyMayHaveGone) {
  const struct {
    std::string value, verdict;  // the adapter's address after the restart; the outcome
    std::string says;
  } cases[] = {
      {"9", "sent again", "address 9 (the adapter's power-on address)"},
      {"", "sent again", "another instrument (the adapter did not say its address)"},
      {"4", "sent again", "no other instrument (the adapter came back at 4)"},
      {"9", "not sent again", "<span class=\"problem\">not sent again</span>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value + " " + c.verdict);
    Lines l;
    l.Run().Read("53", " .35").Write("53", " .45", " .35");
    l.Add("resent", {{app::kCompartment, "L"},
                     {app::kConstant, "53"},
                     {app::kSent, "LCAL 53: .45"},
                     {app::kAddress, "4"},
                     {app::kValue, c.value},
                     {app::kVerdict, c.verdict}});
    const std::vector<report::Run> runs = report::ReadRuns(l.lines);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].rows.size(), 1u);
    EXPECT_EQ(runs[0].rows[0].writes, 1);
    EXPECT_TRUE(runs[0].other.empty());
    ASSERT_EQ(runs[0].resent.size(), 1u);
    const std::string html = report::Html(Sources("r.csv"), runs, report::Select(runs, {}), {},
                                          "2026-12-24T09:00:00.000Z");
    EXPECT_NE(html.find("<table class=\"resent\">"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"value\">LCAL 53: .45</td><td>address 4</td>"),
              std::string::npos);
    EXPECT_NE(html.find(c.says), std::string::npos) << html;
  }
}

TEST(ReportSelect, RunsAndMainframe) {
  Lines l;
  l.Run("ID QRT80,V1.01").Run("ID QRT80,V1.02").Run("ID QRT81,V1.01");
  const std::vector<report::Run> runs = report::ReadRuns(l.lines);
  struct Case {
    std::vector<int> runs;
    std::string mainframe;
    std::vector<int> want;
    std::string error;  // a part of it
  };
  const Case cases[] = {
      {{}, "", {1, 2, 3}, ""},
      {{3, 1, 3}, "", {1, 3}, ""},  // in the record's order, once each
      {{}, "QRT80", {1, 2}, ""},
      {{2, 3}, "V1.01", {3}, ""},
      {{4}, "", {}, "has no run 4 (its runs: 1 to 3)"},
      {{}, "QRT99", {}, "contains \"QRT99\""},
      {{2}, "QRT81", {}, "no run named of"},
  };
  for (const Case& c : cases) {
    report::Options o;
    o.records = {"r.csv"};
    o.runs = c.runs;
    o.mainframe = c.mainframe;
    const report::Selection s = report::Select(runs, o);
    std::vector<int> got;
    for (const report::Run* r : s.runs) got.push_back(r->number);
    SCOPED_TRACE(c.mainframe + " " + std::to_string(c.runs.size()));
    EXPECT_EQ(got, c.error.empty() ? c.want : std::vector<int>{});
    ExpectError(s.error, c.error);
  }
  report::Options o;
  o.records = {"r.csv"};
  o.runs = {1};
  EXPECT_EQ(report::Select({}, o).error, "r.csv holds no run");
}

TEST(ReportHistories, ConstantsInTwoRunsOfOneMainframe) {
  Lines l;
  l.Run("A").Read("53", " .35").Write("53", " .45", " .35").Read("54", " .1");
  l.Run("B").Read("53", " .2");  // another mainframe: its own history
  l.Run("A").Read("53", " .45").Read("55", "", "no answer");
  l.Run("A").Read("55", " .5");  // 55 has one value only
  l.Run("B").Read("53", " .25");
  const std::vector<report::Run> runs = report::ReadRuns(l.lines);
  std::vector<const report::Run*> shown;
  for (const report::Run& r : runs) shown.push_back(&r);
  const std::vector<report::History> h = report::Histories(shown);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].identification, "A");
  EXPECT_EQ(h[0].constant, "53");
  ASSERT_EQ(h[0].points.size(), 2u);
  EXPECT_EQ(h[0].points[0].run, "1");
  EXPECT_EQ(h[0].points[0].asFound, " .35");
  EXPECT_EQ(h[0].points[0].asLeft, " .45");
  EXPECT_EQ(h[0].points[1].run, "3");
  EXPECT_EQ(h[0].points[1].asLeft, "");
  EXPECT_EQ(h[1].identification, "B");
  EXPECT_EQ(h[1].points.size(), 2u);
  // Only the runs shown count: run 3 alone leaves constant 53 of A one value.
  EXPECT_TRUE(report::Histories({&runs[0], &runs[1]}).empty());
}

// The marks stand where the axis labels put them, negative values included.
TEST(ReportPlot, PointsOnTheAxis) {
  report::History h;
  h.identification = "ID <QRT80>";
  h.compartment = "L";
  h.constant = "54";
  h.points = {{"1", "2026-12-24T08:00:00.000Z", " -.2", " -.3"},
              {"2", "2026-12-25T08:00:00.000Z", " -.3", ""},
              {"3", "2026-12-26T08:00:00.000Z", "", " .15"}};
  const std::string svg = report::Plot(h, "plot-1");
  EXPECT_NE(svg.find("ID &lt;QRT80&gt;"), std::string::npos);
  std::vector<std::pair<double, double>> ticks;  // y, value
  const std::regex tick(
      R"re(<g class="y-tick"><line [^>]*y1="([-0-9.]+)"[^>]*/><text [^>]*>([-0-9.]+)</text>)re");
  for (std::sregex_iterator i(svg.begin(), svg.end(), tick), end; i != end; ++i)
    ticks.emplace_back(std::stod((*i)[1]), std::stod((*i)[2]));
  ASSERT_GE(ticks.size(), 2u);
  EXPECT_LE(ticks.front().second, -.3);
  EXPECT_GE(ticks.back().second, .15);
  const auto y = [&](double v) {
    const auto [y0, v0] = ticks.front();
    const auto [y1, v1] = ticks.back();
    return y0 + (v - v0) * (y1 - y0) / (v1 - v0);
  };
  const std::regex circle(
      R"re(<circle class="point as-found" data-run="(\d)" data-value="([-.0-9]+)" cx="[0-9.]+" cy="([0-9.]+)")re");
  const std::regex square(
      R"re(<rect class="point as-left" data-run="(\d)" data-value="([-.0-9]+)" x="[0-9.]+" y="([0-9.]+)")re");
  std::string runs;
  for (std::sregex_iterator i(svg.begin(), svg.end(), circle), end; i != end; ++i) {
    runs += (*i)[1].str() + "f ";
    EXPECT_NEAR(std::stod((*i)[3]), y(std::stod((*i)[2])), 0.11);
  }
  for (std::sregex_iterator i(svg.begin(), svg.end(), square), end; i != end; ++i) {
    runs += (*i)[1].str() + "l ";
    EXPECT_NEAR(std::stod((*i)[3]) + 3.5, y(std::stod((*i)[2])), 0.11);
  }
  EXPECT_EQ(runs, "1f 2f 1l 3l ");
}

TEST(ReportText, Escape) {
  const std::pair<std::string, std::string> cases[] = {
      {"ID QRT80,V1.01", "ID QRT80,V1.01"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"a&b \"c\"", "a&amp;b &quot;c&quot;"},
      {std::string("\x01\t\r\n\x7f", 5), "\\x01\\x09\\x0D\\x0A\\x7F"},
      {"C:\\cal", "C:\\x5Ccal"},
      {"m\xC3\xA4tning \xE2\x82\xAC", "m\xC3\xA4tning \xE2\x82\xAC"},  // UTF-8 stays
      {"\x81\xFF", "\\x81\\xFF"},                                      // not UTF-8
      {"\xC3", "\\xC3"},                                               // cut sequence
      {"\xC0\xAF", "\\xC0\\xAF"},                                      // overlong
      {"\xC2\x85", "\\xC2\\x85"},                                      // a C1 control
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                             // a surrogate
      {std::string("a\0b", 3), "a\\x00b"},
      {"SN \xE2\x80\xAE"
       "1A",
       "SN \\xE2\\x80\\xAE1A"},  // a bidirectional override
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(report::Escape(in), want) << in;
}

// Nothing a record holds becomes markup: every field of every line, hostile.
TEST(ReportText, RecordTextNeverBecomesMarkup) {
  const std::string evil = "<b onload=x>&amp;\"'";
  Lines l;
  l.Add("run", {{app::kHost, evil},
                {app::kUser, evil},
                {app::kVersion, evil},
                {app::kInterface, evil},
                {app::kAddress, evil},
                {app::kIdentification, evil},
                {app::kPlugins, evil}});
  l.Add("read", {{app::kCompartment, evil},
                 {app::kChannel, evil},
                 {app::kSetting, evil},
                 {app::kConstant, evil},
                 {app::kAnswer, evil},
                 {app::kVerdict, evil}});
  l.Add("write", {{app::kCompartment, evil},
                  {app::kConstant, evil},
                  {app::kValue, evil},
                  {app::kAsFound, evil}});
  l.Add("write", {{app::kCompartment, evil},
                  {app::kConstant, evil},
                  {app::kValue, " .4"},
                  {app::kAsFound, evil}});
  l.Add("verify", {{app::kCompartment, evil},
                   {app::kConstant, evil},
                   {app::kReadBack, evil},
                   {app::kVerdict, evil}});
  l.Add(evil, {{app::kAnswer, evil}, {app::kConstant, evil}});
  l.Add("run", {{app::kIdentification, evil}});
  l.Add("read", {{app::kCompartment, evil}, {app::kConstant, evil}, {app::kAnswer, " .5"}});
  l.lines.back().fields[app::kTime] = evil;
  const std::vector<report::Run> runs = report::ReadRuns(l.lines);
  report::Options o;
  o.records = {evil};
  o.mainframe = "<b";
  const report::Selection s = report::Select(runs, o);
  ASSERT_EQ(s.runs.size(), 2u);
  const std::string html = report::Html(Sources(evil), runs, s, o, "2026-12-24T09:00:00.000Z");
  EXPECT_EQ(html.find("<b "), std::string::npos);
  EXPECT_EQ(html.find("&amp;\""), std::string::npos);
  EXPECT_NE(html.find("&lt;b onload=x&gt;&amp;amp;&quot;&#39;"), std::string::npos);
  EXPECT_NE(html.find("<svg"), std::string::npos);  // two runs of one identification
}

TEST(ReportOptions, CommandLine) {
  struct Case {
    std::vector<const char*> args;
    std::vector<std::string> records;
    std::string output, mainframe;
    std::vector<int> runs;
    bool help = false, version = false;
    std::string error = {};  // a part of it
  };
  const Case cases[] = {
      {{"r.csv"}, {"r.csv"}, "", "", {}},
      {{"r.csv", "-o", "out.html", "--run", "2", "--run=5", "--mainframe", "ID QRT80"},
       {"r.csv"},
       "out.html",
       "ID QRT80",
       {2, 5}},
      {{"-oout.html", "--output=x.html", "r.csv"}, {"r.csv"}, "x.html", "", {}},
      {{"-o", "-", "r.csv"}, {"r.csv"}, "-", "", {}},
      {{"--", "-r.csv"}, {"-r.csv"}, "", "", {}},
      {{"-h"}, {}, "", "", {}, true},
      {{"--version"}, {}, "", "", {}, false, true},
      {{}, {}, "", "", {}, false, false, "no record named"},
      {{"a.csv", "-o", "r.html", "b.csv"}, {"a.csv", "b.csv"}, "r.html", "", {}},
      {{"a.csv", ""}, {"a.csv", ""}, "", "", {}, false, false, "a record's name is empty"},
      {{"r.csv", "--run", "0"}, {"r.csv"}, "", "", {0}, false, false, "--run needs a run number"},
      {{"r.csv", "--run", "x"}, {"r.csv"}, "", "", {0}, false, false, "not \"x\""},
      {{"r.csv", "--run"}, {"r.csv"}, "", "", {0}, false, false, "--run needs a value"},
      {{"r.csv", "-o"}, {"r.csv"}, "", "", {}, false, false, "-o needs a value"},
      {{"r.csv", "--mainframe="}, {"r.csv"}, "", "", {}, false, false, "--mainframe needs"},
      {{"r.csv", "--runs", "2"}, {"r.csv", "2"}, "", "", {}, false, false, "unknown option --runs"},
      {{"r.csv", "-x"}, {"r.csv"}, "", "", {}, false, false, "unknown option -x"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"hfcal-report"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const report::Options o = report::ParseOptions(static_cast<int>(argv.size()), argv.data());
    const std::string name = c.args.empty() ? std::string("(none)") : c.args.back();
    SCOPED_TRACE(name);
    EXPECT_EQ(o.records, c.records);
    EXPECT_EQ(o.output, c.output);
    EXPECT_EQ(o.mainframe, c.mainframe);
    EXPECT_EQ(o.runs, c.runs);
    EXPECT_EQ(o.help, c.help);
    EXPECT_EQ(o.version, c.version);
    ExpectError(o.error, c.error);
  }
}

TEST(ReportOptions, DefaultOutput) {
  // A .csv ending is replaced whatever its case; any other name gets .html appended, so "cal.2026"
  // keeps its ".2026". A file name that is nothing but ".csv" counts as a name and not as an
  // ending.
  const std::pair<const char*, const char*> cases[] = {
      {"73K19-records.csv", "73K19-records.html"},
      {"/cal/r.CSV", "/cal/r.html"},
      {"records", "records.html"},
      {"cal.2026", "cal.2026.html"},
      {"/cal/.csv", "/cal/.csv.html"},
      {".csv", ".csv.html"},
  };
  for (const auto& [record, want] : cases) EXPECT_EQ(report::DefaultOutput(record), want) << record;
}

}  // namespace

namespace {

// A run header with the details after the plug-ins, as a record with them holds it.
app::RecordLine Header(int run, const std::string& time, const std::string& source,
                       const std::vector<std::string>& details) {
  app::RecordLine line;
  line.line = run + 1;
  line.fields.resize(app::kUnitL);
  line.fields[app::kTime] = time;
  line.fields[app::kRun] = std::to_string(run);
  line.fields[app::kEvent] = "run";
  line.fields[app::kHost] = source;
  line.fields[app::kIdentification] = "ID QRT80,V1.01";
  line.fields[app::kPlugins] = "L:73K19 C:empty R:73K11";
  line.fields.insert(line.fields.end(), details.begin(), details.end());
  line.fields.resize(app::kColumns);
  return line;
}

app::RecordLine ReadOf(int run, const std::string& compartment, const std::string& answer) {
  app::RecordLine line;
  line.fields.resize(app::kColumns);
  line.fields[app::kRun] = std::to_string(run);
  line.fields[app::kEvent] = "read";
  line.fields[app::kCompartment] = compartment;
  line.fields[app::kChannel] = "1";
  line.fields[app::kSetting] = ".001";
  line.fields[app::kConstant] = "53";
  line.fields[app::kAnswer] = answer;
  return line;
}

}  // namespace

// The details sit at fixed columns after the plug-ins; a line of an older record, or one
// cut before them, has none of them (never a read past the line).
TEST(ReportDetails, ReadWhereTheLineHasThemElseNotGiven) {
  const struct {
    std::vector<std::string> details;
    std::string unitL, unitR, technician, note;
  } cases[] = {
      {{}, "", "", "", ""},
      {{"SN-1", "", "SN-3", "MF-9", "Ann", "WO-1", "yearly"}, "SN-1", "SN-3", "Ann", "yearly"},
      {{"SN-1", "", "SN-3"}, "SN-1", "SN-3", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.details.size());
    const std::vector<report::Run> runs =
        report::ReadRuns({Header(1, "2026-01-01T08:00:00.000Z", "a", c.details)});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Unit("L"), c.unitL);
    EXPECT_EQ(runs[0].Unit("C"), "");
    EXPECT_EQ(runs[0].Unit("R"), c.unitR);
    EXPECT_EQ(runs[0].Unit("X"), "");
    EXPECT_EQ(runs[0].technician, c.technician);
    EXPECT_EQ(runs[0].note, c.note);
  }
}

// One history per plug-in (serial and compartment), joined across records in time order;
// the runs without a serial by identification.
TEST(ReportHistories, OnePerUnitAcrossRecords) {
  const std::vector<std::string> a = {"SN-A", "", "SN-R"}, b = {"SN-B"};
  std::vector<report::Run> runs;
  for (const auto& [source, lines] :
       std::vector<std::pair<std::size_t, std::vector<app::RecordLine>>>{
           {0,
            {Header(1, "2026-01-01T08:00:00.000Z", "a", a), ReadOf(1, "L", " .1"),
             ReadOf(1, "R", " .5"), Header(2, "2026-03-01T08:00:00.000Z", "a", b),
             ReadOf(2, "L", " .2"), Header(3, "2026-05-01T08:00:00.000Z", "a", {}),
             ReadOf(3, "L", " .7")}},
           {1,
            {Header(1, "2026-02-01T08:00:00.000Z", "b", a), ReadOf(1, "L", " .3"),
             ReadOf(1, "R", " .6"), Header(2, "2026-04-01T08:00:00.000Z", "b", b),
             ReadOf(2, "L", " .4"), Header(3, "2026-06-01T08:00:00.000Z", "b", {}),
             ReadOf(3, "L", " .8")}}}) {
    std::vector<report::Run> more = report::ReadRuns(lines, source);
    runs.insert(runs.end(), more.begin(), more.end());
  }
  report::InTimeOrder(runs, 2);
  std::vector<std::string> order;
  for (const report::Run& r : runs) order.push_back(r.label);
  EXPECT_EQ(order, (std::vector<std::string>{"1:1", "2:1", "1:2", "2:2", "1:3", "2:3"}));
  std::vector<const report::Run*> shown;
  for (const report::Run& r : runs) shown.push_back(&r);
  std::vector<std::string> got;
  for (const report::History& h : report::Histories(shown)) {
    std::string points;
    for (const report::Point& p : h.points) points += " " + p.run + "=" + p.asFound;
    got.push_back((h.serial.empty() ? "id " + h.identification : h.serial + " " + h.plugin) + " " +
                  h.compartment + h.constant + points);
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "SN-A 73K19 L53 1:1= .1 2:1= .3", "SN-R 73K11 R53 1:1= .5 2:1= .6",
                     "SN-B 73K19 L53 1:2= .2 2:2= .4", "id ID QRT80,V1.01 L53 1:3= .7 2:3= .8"}));
}

TEST(ReportId, TheSameForTheSameRecordsAnotherForAChangedOne) {
  EXPECT_EQ(report::Sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(report::Sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string a = report::Sha256Hex("a"), b = report::Sha256Hex("b");
  const std::string id = report::ReportId({{"a.csv", a}, {"b.csv", b}});
  EXPECT_TRUE(std::regex_match(id, std::regex("HR-[0-9a-f]{16}"))) << id;
  EXPECT_EQ(report::ReportId({{"/elsewhere/b.csv", b}, {"a.csv", a}}), id);
  EXPECT_NE(report::ReportId({{"a.csv", a}, {"b.csv", report::Sha256Hex("b ")}}), id);
  EXPECT_NE(report::ReportId({{"a.csv", a}}), id);
}

// The record's path stands in the page's style sheet too (the running footer): no path
// ends the style element or its string, and a bidirectional control is escaped there.
TEST(ReportText, ThePathInTheRunningFooterStaysAString) {
  const std::string path = "/cal/</style><b>\"x\\\n\xE2\x80\xAE.csv";
  const std::string html = report::Html({{path, std::string(64, '0')}}, {}, {}, {}, "");
  std::size_t styles = 0;
  for (std::size_t at = html.find("</style"); at != std::string::npos;
       at = html.find("</style", at + 1))
    ++styles;
  EXPECT_EQ(styles, 1u);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("\xE2\x80\xAE"), std::string::npos);
  EXPECT_NE(html.find("@bottom-left { content: \"Record /cal/\\3C "), std::string::npos) << html;
}
