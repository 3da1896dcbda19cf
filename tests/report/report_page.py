#!/usr/bin/env python3
"""Reads a report of hfcal-report as a browser would, with Python's HTML parser, and each
of its plots with an XML parser; checks what holds of every report (nothing loaded from
outside, no script, links that lead somewhere, every plot drawn where its numbers say)
and prints what the page holds, one fact a line, for the tests to compare:

  run N TITLE
  field N NAME=VALUE
  row N CONSTANT setting=S as-found=V answer=A as-left=V read-back=V writes=N changed=yes|no
  warning N TEXT                   (at the head of run N; "history" for the history's)
  signoff N NAME=VALUE             (the sign-off block, shown when printed)
  other N LINE EVENT CONSTANT
  resent N LINE COMMAND to=ADDRESS reached=TEXT again=yes|TEXT
  summary NAME=VALUE               (the report's own header)
  unit TEXT                        (a heading of the history: one unit)
  plot CONSTANT SERIES RUN=VALUE RUN=VALUE ...
  note TEXT                        (a page without runs says why)

Usage: report_page.py REPORT.html [--summary]   (--summary: counts only)
Exit status 1 with the reason when a check fails.
"""
import html.parser
import re
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"


class Fail(Exception):
    pass


class Page(html.parser.HTMLParser):
    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.text = text
        self.line_starts = [0] + [m.end() for m in re.finditer("\n", text)]
        self.stack = []  # open elements: (tag, attrs)
        self.ids, self.hrefs, self.styles = set(), [], []
        self.runs = {}  # run label -> {"title", "fields", "tables": [rows], "warnings"}
        self.summary, self.units, self.history_warnings = [], [], []
        self.para = None  # the text of a warning paragraph being read
        self.unit = None
        self.figures = {}  # constant -> {"svg", "rows"}
        self.figure_order = []
        self.notes = []
        self.run = self.figure = None
        self.table = self.row = self.cell = None
        self.svg_start = None
        self.heading = None
        self.in_style = False
        self.in_empty = False

    def place(self):
        line, col = self.getpos()
        return self.line_starts[line - 1] + col

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if self.svg_start is None:
            self.handle_endtag(tag)

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag in ("script", "link", "img", "iframe", "object", "embed", "base", "image", "use"):
            raise Fail(f"<{tag}> in the page: a report loads nothing and runs nothing")
        for name, value in attrs:
            if name in ("src", "srcset", "xlink:href") or name.startswith("on"):
                raise Fail(f"attribute {name} on <{tag}>")
            if name == "style" and value and ("url(" in value or "@import" in value):
                raise Fail(f"style attribute loads from outside: {value}")
            if name == "id":
                if value in self.ids:
                    raise Fail(f"id {value} twice")
                self.ids.add(value)
        if self.svg_start is not None:
            return  # the XML parser reads the plot
        if tag == "a" and "href" in a:
            self.hrefs.append(a["href"])
        self.stack.append((tag, a))
        cls = a.get("class", "").split()
        if tag == "svg":
            self.svg_start = self.place()
        elif tag == "style":
            self.in_style = True
        elif tag == "section" and "run" in cls:
            self.run = a["data-run"]
            if self.run in self.runs:
                raise Fail(f"run {self.run} twice")
            self.runs[self.run] = {"title": "", "fields": [], "tables": [], "warnings": []}
        elif tag == "figure" and "plot" in cls:
            self.figure = a["data-constant"]
            if a.get("data-unit"):
                self.figure += "/" + a["data-unit"]
            if self.figure in self.figures:
                self.figure += "@" + str(len(self.figure_order))
            self.figures[self.figure] = {"svg": None, "rows": []}
            self.figure_order.append(self.figure)
        elif tag == "h2":
            self.heading = ""
        elif tag == "p" and "warning" in cls:
            self.para = ""
        elif tag == "h3" and "unit" in cls:
            self.unit = ""
        elif tag == "p" and "empty" in cls:
            self.in_empty = True
            self.notes.append("")
        elif tag == "table":
            self.table = {"class": cls, "rows": []}
        elif tag == "tr" and self.table is not None:
            # The header a table repeats on the pages it goes on to is no row of it.
            self.row = [] if "continued" not in cls else None
        elif tag in ("td", "th") and self.row is not None:
            self.cell = {"tag": tag, "class": cls, "text": "", "raw": "", "note": ""}
            self.row.append(self.cell)
            for _ in range(int(a.get("colspan", "1")) - 1):
                self.row.append({"tag": tag, "class": [], "text": "", "raw": "", "note": ""})

    def span_class(self):
        for tag, a in reversed(self.stack):
            if tag == "span":
                for c in a.get("class", "").split():
                    if c in ("raw", "note"):
                        return c
            if tag in ("td", "th"):
                break
        return "text"

    def handle_data(self, data):
        if self.svg_start is not None:
            return
        if self.in_style:
            self.styles.append(data)
        elif self.cell is not None:
            self.cell[self.span_class()] += data
        elif self.para is not None:
            self.para += data
        elif self.unit is not None:
            self.unit += data
        elif self.heading is not None:
            self.heading += data
        elif self.in_empty:
            self.notes[-1] += data

    def handle_endtag(self, tag):
        if self.svg_start is not None:
            if tag != "svg":
                return
            end = self.place() + len("</svg>")
            self.figures[self.figure]["svg"] = self.text[self.svg_start:end]
            self.svg_start = None
        if not self.stack or self.stack[-1][0] != tag:
            raise Fail(f"</{tag}> closes <{self.stack[-1][0] if self.stack else 'nothing'}>")
        self.stack.pop()
        if tag == "style":
            self.in_style = False
        elif tag == "h2" and self.heading is not None:
            if self.run is not None:
                self.runs[self.run]["title"] = self.heading.strip()
            self.heading = None
        elif tag == "p":
            self.in_empty = False
            if self.para is not None:
                text = " ".join(self.para.split())
                if self.run is not None:
                    self.runs[self.run]["warnings"].append(text)
                else:
                    self.history_warnings.append(text)
                self.para = None
        elif tag == "h3" and self.unit is not None:
            self.units.append(" ".join(self.unit.split()))
            self.unit = None
        elif tag in ("td", "th"):
            self.cell = None
        elif tag == "tr" and self.row is not None:
            self.table["rows"].append(self.row)
            self.row = None
        elif tag == "table" and self.table is not None:
            if self.figure is not None and "numbers" in self.table["class"]:
                self.figures[self.figure]["rows"] = self.table["rows"]
            elif self.run is None and "summary" in self.table["class"]:
                for row in self.table["rows"]:
                    self.summary.append((row[0]["text"], row[1]["text"] + row[1]["raw"]))
            elif self.run is not None and "sign-off" in self.table["class"]:
                for row in self.table["rows"]:
                    for i in range(0, len(row) - 1, 2):
                        self.runs[self.run]["fields"].append(("signoff " + row[i]["text"], row[i + 1]["text"]))
            elif self.run is not None and "run-header" in self.table["class"]:
                for row in self.table["rows"]:
                    for i in range(0, len(row) - 1, 2):
                        if row[i]["tag"] == "th":
                            self.runs[self.run]["fields"].append(
                                (row[i]["text"], row[i + 1]["text"] + row[i + 1]["raw"]))
            elif self.run is not None:
                self.runs[self.run]["tables"].append(self.table)
            self.table = None
        elif tag == "section":
            self.run = None
        elif tag == "figure":
            self.figure = None


def text(cell):
    return " ".join(cell["text"].split())


def check_page(page):
    if page.stack:
        raise Fail(f"elements left open: {[t for t, _ in page.stack]}")
    for href in page.hrefs:
        if not href.startswith("#") or href[1:] not in page.ids:
            raise Fail(f"link {href} leads nowhere in the page")
    style = "".join(page.styles)
    if "url(" in style or "@import" in style:
        raise Fail("the style sheet loads from outside")


def number(s):
    return float(s) if s else None


def check_plot(constant, fig):
    """The plot's marks stand where its axis and its table say."""
    root = ET.fromstring(fig["svg"])
    if root.tag != SVG + "svg":
        raise Fail(f"plot {constant}: not an SVG element")
    title = root.find(SVG + "title")
    if title is None or not (title.text or "").strip():
        raise Fail(f"plot {constant}: no title")
    texts = [t.text for t in root.iter(SVG + "text")]
    for word in ("value", "run", "as-found", "as-left"):
        if word not in texts:
            raise Fail(f"plot {constant}: no label \"{word}\"")
    ticks = []
    for g in root.iter(SVG + "g"):
        if g.get("class") == "y-tick":
            ticks.append((float(g.find(SVG + "line").get("y1")), float(g.find(SVG + "text").text)))
    if len(ticks) < 2:
        raise Fail(f"plot {constant}: fewer than two ticks on the value axis")
    (y0, v0), (y1, v1) = ticks[0], ticks[-1]
    to_y = lambda v: y0 + (v - v0) * (y1 - y0) / (v1 - v0)
    xs = {}
    for g in root.iter(SVG + "g"):
        if g.get("class") == "x-tick":
            xs[g.get("data-run")] = float(g.find(SVG + "line").get("x1"))
            if g.find(SVG + "text").text != g.get("data-run"):
                raise Fail(f"plot {constant}: a run's label is not its number")

    table = {}
    for row in fig["rows"][1:]:
        run = text(row[0])
        if run in table:
            raise Fail(f"plot {constant}: run {run} twice in its table")
        table[run] = {"as-found": text(row[2]), "as-left": text(row[3])}
    runs = list(table)
    if len(runs) < 2:
        raise Fail(f"plot {constant}: the table's runs {runs} are not two or more")
    place = {r: i for i, r in enumerate(runs)}  # the table's order is the runs' order

    series = {"as-found": {}, "as-left": {}}
    marks = 0
    for el in root.iter():
        cls = (el.get("class") or "").split()
        if "point" not in cls:
            continue
        marks += 1
        name = "as-found" if "as-found" in cls else "as-left"
        if el.tag == SVG + "circle":
            cx, cy = float(el.get("cx")), float(el.get("cy"))
        else:
            cx = float(el.get("x")) + float(el.get("width")) / 2
            cy = float(el.get("y")) + float(el.get("height")) / 2
        run, value = el.get("data-run"), el.get("data-value")
        if abs(cy - to_y(float(value))) > 0.6:
            raise Fail(f"plot {constant}: {name} of run {run} ({value}) drawn at y {cy}, "
                       f"the axis puts it at {to_y(float(value)):.1f}")
        if run in xs and abs(xs[run] - cx) > 0.2:
            raise Fail(f"plot {constant}: run {run} drawn at x {cx}, its label at {xs[run]}")
        series[name][run] = (cx, value)
    for name, points in series.items():
        want = {r: v[name] for r, v in table.items() if v[name]}
        got = {r: v for r, (_, v) in points.items()}
        if marks and got != want:
            raise Fail(f"plot {constant}: {name} marks {got}, its table {want}")
        xs_in_order = [points[r][0] for r in sorted(points, key=place.get)]
        if xs_in_order != sorted(xs_in_order):
            raise Fail(f"plot {constant}: {name} runs not left to right")
    # The lines go through the values too (also where the marks are left out).
    for line in root.iter(SVG + "polyline"):
        name = "as-found" if "as-found" in line.get("class") else "as-left"
        pts = [tuple(map(float, p.split(","))) for p in line.get("points").split()]
        values = [float(v[name]) for v in table.values() if v[name]]
        if len(pts) != len(values):
            raise Fail(f"plot {constant}: the {name} line has {len(pts)} points, the table {len(values)}")
        for (px, py), v in zip(pts, values):
            if abs(py - to_y(v)) > 0.6:
                raise Fail(f"plot {constant}: the {name} line passes {v} at y {py}")
    return {name: {r: table[r][name] for r in table if table[r][name]} for name in series}


def main():
    path = sys.argv[1]
    summary = "--summary" in sys.argv[2:]
    with open(path, encoding="utf-8") as f:
        source = f.read()
    page = Page(source)
    try:
        page.feed(source)
        page.close()
        check_page(page)
        out = []
        rows = 0
        for name, value in page.summary:
            out.append(f"summary {' '.join(name.split())}={' '.join(value.split())}")
        for n, run in page.runs.items():
            out.append(f"run {n} {run['title']}")
            for warning in run["warnings"]:
                out.append(f"warning {n} {warning}")
            for name, value in run["fields"]:
                if name.startswith("signoff "):
                    out.append(f"signoff {n} {name[8:]}={' '.join(value.split())}")
                elif name:
                    out.append(f"field {n} {name}={' '.join(value.split())}")
            for table in run["tables"]:
                head = [text(c) for c in table["rows"][0]]
                for row in table["rows"][1:]:
                    cells = dict(zip(head, row))
                    if "Fields" in head:
                        out.append(f"other {n} {text(cells['Line'])} {text(cells['Event'])} "
                                   f"{text(cells['Constant'])}")
                        continue
                    if "May also have reached" in head:
                        out.append(f"resent {n} {text(cells['Line'])} {text(cells['Command'])} "
                                   f"to={text(cells['Written to'])} "
                                   f"reached={text(cells['May also have reached'])} "
                                   f"again={text(cells['Sent again'])}")
                        continue
                    rows += 1
                    found = cells["As-found"]
                    answer = " ".join(found["raw"].split()) or "-"
                    out.append(
                        f"row {n} {text(cells['Constant'])} setting={text(cells['Setting'])} "
                        f"as-found={text(found) or '-'} answer={answer} "
                        f"as-left={text(cells['As-left']) or '-'}{' (' + cells['As-left']['note'] + ')' if cells['As-left']['note'] else ''}"
                        f"{' [' + ' '.join(cells['As-left']['raw'].split()) + ']' if cells['As-left']['raw'] else ''} "
                        f"read-back={text(cells['Read-back']) or cells['Read-back']['note'] or '-'} "
                        f"writes={text(cells['Writes'])} changed={'yes' if text(cells['Changed']) == 'changed' else 'no'}")
        points = 0
        for unit in page.units:
            out.append(f"unit {unit}")
        for warning in page.history_warnings:
            out.append(f"warning history {warning}")
        for constant in page.figure_order:
            values = check_plot(constant, page.figures[constant])
            for name, by_run in values.items():
                points += len(by_run)
                out.append(f"plot {constant} {name} " + " ".join(f"{r}={v}" for r, v in by_run.items()))
        for note in page.notes:
            out.append("note " + " ".join(note.split()))
    except Fail as e:
        print(f"FAIL: {path}: {e}", file=sys.stderr)
        sys.exit(1)
    if summary:
        print(f"runs {len(page.runs)} rows {rows} plots {len(page.figure_order)} points {points}")
    else:
        print("\n".join(out))


if __name__ == "__main__":
    main()
