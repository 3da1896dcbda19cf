#!/usr/bin/env python3
"""Checks hfcal-probe reports against an expectation file, line by line.

Usage: check_report.py EXPECT TAGS TEXT TEXT_STATUS JSON JSON_STATUS
       check_report.py --same TEXT TEXT_STATUS JSON JSON_STATUS

EXPECT mirrors a report: "[section]" lines, then one line per report line,
"name: REGEX", where the name is taken as written and the regex must match the whole
rest of the line ("ok (detail)" for a check). Every report line must be expected, in
order, and every expected line must be there, except:
  ?name: REGEX          an optional line
  {tag,tag}name: REGEX  a line of these cases only ({!tag}: of the other cases); with
                        more groups ({a}{!b}), of the cases every group allows
TAGS names the cases of this run, separated by commas.

The JSON report is parsed with the json module and must hold the same lines (each
line rebuilt as the text form has it), its "missing", "unknown" and "lost" lists must be the
lines with those verdicts, each missing one with its meaning, and its exit status and
the text's "exit status" line must be the statuses the runs ended with.

A JSON of "-" leaves the JSON out (a report quoted in the README). With --same there is
no expectation: the two reports (of two runs) must have the same
sections, line names and verdicts, with the same checks on the JSON and the statuses.
"""
import json
import re
import sys


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def parse_text(text):
    sections = []
    for raw in text.splitlines():
        if not raw:
            continue
        m = re.fullmatch(r"\[(.+)\]", raw)
        if m:
            sections.append((m.group(1), []))
            continue
        if not sections:
            fail("report line outside a section: %r" % raw)
        if not all(32 <= ord(c) < 127 for c in raw):
            fail("report line with a byte outside printable ASCII: %r" % raw)
        name, sep, rest = raw.partition(": ")
        if not sep:
            name, rest = raw.rstrip(":"), ""
        sections[-1][1].append((name, rest))
    return sections


def json_lines(doc):
    sections = []
    for s in doc["sections"]:
        lines = []
        for line in s["lines"]:
            verdict = line.get("verdict")
            value = line["value"]
            if verdict:
                if verdict not in ("ok", "missing", "unknown", "lost"):
                    fail("verdict %r in the JSON" % verdict)
                rest = verdict + (" (" + value + ")" if value else "")
                if verdict == "missing" and not line.get("meaning"):
                    fail("missing line %r without a meaning" % line["name"])
            else:
                rest = value
            for k, v in line.get("figures", {}).items():
                if not isinstance(v, (int, float)):
                    fail("figure %s of %r is not a number" % (k, line["name"]))
            lines.append((line["name"], rest))
        sections.append((s["name"], lines))
    return sections


def parse_expect(path, tags):
    sections = []
    with open(path, encoding="ascii") as f:
        for number, raw in enumerate(f, 1):
            raw = raw.rstrip("\n")
            if not raw or raw.startswith("#"):
                continue
            where = "%s:%d" % (path, number)
            m = re.fullmatch(r"\[(.+)\]", raw)
            if m:
                sections.append((m.group(1), []))
                continue
            optional = raw.startswith("?")
            if optional:
                raw = raw[1:]
            applies = True
            while (m := re.match(r"\{([^}]*)\}", raw)):
                raw = raw[m.end():]
                wanted = [t.strip() for t in m.group(1).split(",")]
                applies = applies and any(
                    (t[1:] not in tags) if t.startswith("!") else (t in tags) for t in wanted)
            if not applies:
                continue
            name, sep, rest = raw.partition(": ")
            if not sep:
                name, rest = raw.rstrip(":"), ""
            try:
                pattern = re.compile(rest)
            except re.error as e:
                fail("%s: bad regex: %s" % (where, e))
            sections[-1][1].append((name, pattern, optional, where))
    return [(name, lines) for name, lines in sections if lines]


def compare(expect, got, what):
    names = [s for s, _ in got]
    if names != [s for s, _ in expect]:
        fail("%s: sections %s, expected %s" % (what, names, [s for s, _ in expect]))
    for (section, want), (_, lines) in zip(expect, got):
        i = 0
        for name, pattern, optional, where in want:
            if i < len(lines) and lines[i][0] == name and pattern.fullmatch(lines[i][1]):
                i += 1
                continue
            if optional:
                continue
            have = ("%s: %s" % lines[i]) if i < len(lines) else "the end of the section"
            fail("%s [%s]: expected %s: /%s/ (%s), got %s"
                 % (what, section, name, pattern.pattern, where, have))
        if i < len(lines):
            fail("%s [%s]: unexpected line %s: %s" % ((what, section) + lines[i]))


def verdicts(sections):
    return [(s, [(n, r.split(" (")[0] if r.split(" (")[0] in ("ok", "missing", "unknown", "lost")
                  else None) for n, r in lines]) for s, lines in sections]


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "--same":
        expect = None
        text_path, text_status, json_path, json_status = sys.argv[2:]
    elif len(sys.argv) == 7:
        expect_path, tags, text_path, text_status, json_path, json_status = sys.argv[1:]
        expect = parse_expect(expect_path, set(t for t in tags.split(",") if t))
    else:
        fail(__doc__)
    with open(text_path, encoding="ascii") as f:
        text = parse_text(f.read())
    if expect is not None:
        compare(expect, text, "text report")
    summary = dict(text[-1][1]) if text and text[-1][0] == "summary" else {}
    if summary.get("exit status") != text_status:
        fail("the text report says exit status %r, the run ended with %s"
             % (summary.get("exit status"), text_status))

    if json_path == "-":  # a report on paper (the README's example): the text alone
        return
    with open(json_path, encoding="ascii") as f:
        doc = json.load(f)
    if doc.get("program") != "hfcal-probe" or not isinstance(doc.get("version"), str):
        fail("the JSON does not name the program and its version")
    lines = json_lines(doc)
    if expect is not None:
        compare(expect, lines, "JSON report")
    elif verdicts(lines) != verdicts(text):
        fail("the JSON report's lines and verdicts differ from the text's:\n%s\n%s"
             % (verdicts(text), verdicts(lines)))
    every = [(n, r) for _, ls in lines for n, r in ls]
    for verdict, key in (("missing", "missing"), ("unknown", "unknown"), ("lost", "lost")):
        listed = [e["name"] for e in doc[key]]
        having = [n for n, r in every if r == verdict or r.startswith(verdict + " (")]
        if listed != having:
            fail("JSON %s lists %s, the lines say %s" % (key, listed, having))
    for e in doc["missing"]:
        if not e.get("meaning"):
            fail("JSON missing entry %r without a meaning" % e["name"])
    if str(doc["exit_status"]) != json_status:
        fail("the JSON says exit status %s, the run ended with %s" % (doc["exit_status"], json_status))
    # A lost link is status 4 whatever was missing before it.
    if bool(doc["lost"]) != (doc["exit_status"] == 4):
        fail("exit status %s with %d lost" % (doc["exit_status"], len(doc["lost"])))
    if bool(doc["missing"]) != (doc["exit_status"] == 1) and doc["exit_status"] in (0, 1):
        fail("exit status %s with %d missing" % (doc["exit_status"], len(doc["missing"])))


main()
