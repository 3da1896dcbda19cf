#!/usr/bin/env bash
# The report in a real browser: headless Chromium takes a screenshot of the report of a
# record made over the emulator (fixtures/real_runs.csv: two adjustments and a restore)
# and prints it to PDF as a plain --print-to-pdf does (no option about headers and
# footers). The screenshot shows the tables and the plots (their colours are on it); the
# PDF is A4, pdftotext finds the tables' values, the report's own running header and
# footer (its identifier, the record, "page N of M") and the sign-off block (printed only)
# on it, and neither the browser's date nor the file's address; every page's ink stays
# within the page's text area, also for a record with 10 kB values. A record of two long
# runs shows that a run is not split over two pages when it fits on one: without the
# print rule the second run starts on the first page.
# The screenshot, the PDFs and the pages are left in BUILD/tests/report/browser/.
set -euo pipefail
BIN_DIR=${1:?binary directory}
HERE=$(cd "$(dirname "$0")" && pwd)
REPORT=$BIN_DIR/tools/hfcal-report/hfcal-report
OUT=$(cd "$BIN_DIR" && pwd)/tests/report/browser
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$REPORT" ] || { echo "SKIP: no $REPORT"; exit 77; }
CHROMIUM=$(command -v chromium || true)
if [ -z "$CHROMIUM" ]; then
  echo "SKIP: Debian's chromium is not installed (tools/deps.sh installs it)"
  exit 77
fi
for tool in pdfinfo pdftotext; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (poppler-utils; tools/deps.sh installs it)"; exit 77; }
done
mkdir -p "$OUT"
rm -f "$OUT"/*

# browser ARGS... URL: one headless Chromium with a profile of its own, nothing fetched
# or updated in the background; the sandbox needs a user other than root.
browser() {
  local profile sandbox=()
  profile=$(mktemp -d "$WORK/profile.XXXXXX")
  [ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
  timeout 120 "$CHROMIUM" --headless --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" "${sandbox[@]}" "$@" >"$WORK/chromium.log" 2>&1 ||
    fail "chromium $*: $(tail -n 20 "$WORK/chromium.log")"
}
# to_pdf HTML PDF: printed as a user prints it with a plain --print-to-pdf; the page's
# own margin boxes leave the browser no room for its header and footer.
to_pdf() {
  browser --print-to-pdf="$2" "file://$1"
  [ -s "$2" ] || fail "chromium printed no PDF of $1: $(tail -n 20 "$WORK/chromium.log")"
}
# clean_pages PDF: each page has the report's running header and footer, and nothing of
# the browser's (the date it printed, the file's address); every page's ink lies within
# the page's text area (A4, 12 mm side margins): a table cut at its right border shows
# as ink beyond it.
clean_pages() {
  local pdf=$1 n p text
  n=$(pages "$pdf")
  for ((p = 1; p <= n; p++)); do
    text=$(page_text "$pdf" "$p")
    grep -q "page $p of $n" <<<"$text" || fail "$pdf page $p: no \"page $p of $n\": $text"
    grep -Eq 'Report HR-[0-9a-f]{16}' <<<"$text" || fail "$pdf page $p: no report identifier"
    grep -Eq '^ *Records? ' <<<"$text" || fail "$pdf page $p: the footer names no record"
    if grep -Eq 'file:/|[0-9]{1,2}/[0-9]{1,2}/[0-9]{2},? +[0-9]{1,2}:[0-9]{2}' <<<"$text"; then
      fail "$pdf page $p: the browser's header or footer: $text"
    fi
  done
  pdftoppm -r 72 "$pdf" "$WORK/ink"
  python3 - "$WORK"/ink-*.ppm <<'PY' || fail "$pdf: ink outside the text area"
import sys
for path in sys.argv[1:]:
    data = open(path, "rb").read()
    parts = data.split(maxsplit=4)
    assert parts[0] == b"P6", path
    w, h = int(parts[1]), int(parts[2])
    pix = parts[4]
    margin = round(12 / 25.4 * 72) - 2  # 12 mm, less a border's width and rounding
    inked = set()
    for y in range(h):
        row = pix[y * w * 3:(y + 1) * w * 3]
        for x in list(range(0, margin)) + list(range(w - margin, w)):
            r, g, b = row[x * 3], row[x * 3 + 1], row[x * 3 + 2]
            if r + g + b < 700:
                inked.add(x)
    if inked:
        sys.exit(f"{path}: ink in the side margins at x {min(inked)}..{max(inked)} of {w}")
print("ink within the text area on", len(sys.argv) - 1, "pages")
PY
  rm -f "$WORK"/ink-*.ppm
}
pages() { pdfinfo "$1" | sed -n 's/^Pages: *//p'; }
# page_text PDF N: the text of page N, laid out as on the page.
page_text() { pdftotext -layout -f "$2" -l "$2" "$1" -; }

# --- The record of real runs.
TZ='CET-1CEST,M3.5.0,M10.5.0/3' "$REPORT" "$HERE/fixtures/real_runs.csv" -o "$OUT/report.html" 2>/dev/null ||
  fail "hfcal-report failed"
python3 "$HERE/report_page.py" "$OUT/report.html" >/dev/null || fail "the report does not read back"

browser --window-size=1000,3000 --hide-scrollbars --screenshot="$OUT/report.png" "file://$OUT/report.html"
# The screenshot is the page drawn: its size, the ink of the tables, the highlight of a
# changed row and both series of the first plot.
python3 - "$OUT/report.png" <<'PY' || fail "the screenshot does not show the report"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
pos, idat = 8, b""
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b"IHDR":
        width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
assert (width, height) == (1000, 3000), f"size {width}x{height}"
assert depth == 8 and colour in (2, 6) and interlace == 0, f"depth {depth} colour type {colour}"
bpp = 3 if colour == 2 else 4
raw, stride = zlib.decompress(idat), width * bpp
rows, prev = [], bytearray(stride)
for y in range(height):
    f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b, c = prev[i], prev[i - bpp] if i >= bpp else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(bytes(line))
    prev = line
colours = {}
for line in rows:
    for x in range(0, stride, bpp):
        px = line[x:x + 3]
        colours[px] = colours.get(px, 0) + 1
want = {"as-found blue": b"\x1f\x5f\xa8", "as-left orange": b"\xc2\x41\x0c",
        "changed row": b"\xff\xf1\xc2", "text": b"\x11\x11\x11"}
for name, rgb in want.items():
    assert colours.get(rgb, 0) >= 20, f"no {name} on it ({colours.get(rgb, 0)} pixels)"
print(f"screenshot {width}x{height}, {len(colours)} colours")
PY

to_pdf "$OUT/report.html" "$OUT/report.pdf"
pdfinfo "$OUT/report.pdf" | grep -Eq '^Page size: .*\(A4\)' || fail "not A4: $(pdfinfo "$OUT/report.pdf" | grep 'Page size')"
clean_pages "$OUT/report.pdf"
pdftotext -layout "$OUT/report.pdf" "$WORK/all.txt"
for re in 'Run 1: adjustment' 'Run 2: adjustment' 'Run 3: restore of run 2' \
  'Identification +ID QRT80,V1\.01' 'Time \(local\) +2026-12-25 22:21:59' \
  'Restores +the as-found values of run 2' 'Written but not read back: L56, L53' \
  'L56 +\.7 +\.7 +read back equal +1' 'L53 +\.3725 +\.45 +read back equal +1 changed' \
  'L56 +\.7 +\.7 +no read-back +1' 'L53 +\.45 +\.55 +no read-back +1 changed' \
  'L53 +\.55 +\.45 +read back equal +1 changed' 'Adjusted by +not given' 'Reviewed by' \
  'Constant history' 'L53 \(left compartment, channel 1, 1 mV/div\)' 'L56 \(left compartment' \
  '1 +2026-12-25 21:21:59 UTC +\.3725 +\.45' '2 +2026-12-25 21:22:00 UTC +\.45 +\.55' \
  '3 +2026-12-25 21:22:02 UTC +\.55 +\.45' 'as-found +as-left' '0\.55' 'value'; do
  grep -Eq "$re" "$WORK/all.txt" || fail "the PDF lacks /$re/: $(cat "$WORK/all.txt")"
done
[ "$(grep -c 'Adjusted by' "$WORK/all.txt")" = 3 ] || fail "not one sign-off block per run"
# Keep-together: each run whole on one page.
for n in 1 2 3; do
  for ((p = 1; p <= $(pages "$OUT/report.pdf"); p++)); do
    grep -q "^Run $n: " <<<"$(page_text "$OUT/report.pdf" "$p")" && break
  done
  page_text "$OUT/report.pdf" "$p" >"$WORK/run-page.txt"
  awk -v n="$n" '$0 ~ "^Run " n ": " {on = 1} on && /Reviewed by/ {ok = 1} END {exit !ok}' "$WORK/run-page.txt" ||
    fail "run $n is not whole on page $p"
done
# The sign-off block is for paper only: the screen does not show it.
grep -q 'div.sign-off { display: none; }' "$OUT/report.html" || fail "the sign-off block shows on screen"

# --- Values of 10 kB without a blank (a hostile record): the tables still fit the page.
python3 - "$WORK/wide.csv" <<'PY'
import csv, sys
head = ("time,run,event,compartment,channel,setting,constant,answer,value,as_found,sent,"
        "read_back,verdict,host,user,version,interface,address,identification,plugins").split(",")
wide = "W" * 10000
with open(sys.argv[1], "w", newline="") as f:
    w = csv.writer(f, lineterminator="\r\n")
    w.writerow(head)
    w.writerow(["2026-12-24T08:00:00.000Z", 1, "run"] + [""] * 10 + [wide, "tech", "1.01", wide, "4", wide, wide])
    w.writerow(["2026-12-24T08:00:01.000Z", 1, "read", "L", "1", ".001", "53", " .35" + wide, "", "", "", "", "not a number"] + [""] * 7)
PY
"$REPORT" "$WORK/wide.csv" -o "$OUT/wide.html" 2>/dev/null || fail "hfcal-report failed on 10 kB values"
to_pdf "$OUT/wide.html" "$OUT/wide.pdf"
clean_pages "$OUT/wide.pdf"

# --- Two runs of 24 constants each, on two mainframes (no history): each too long to be
# kept on one page with the rest, so the first begins on the first page, under the
# report's header, and goes on over the next.
python3 - "$WORK/long.csv" <<'PY'
import csv, sys
head = ("time,run,event,compartment,channel,setting,constant,answer,value,as_found,sent,"
        "read_back,verdict,host,user,version,interface,address,identification,plugins").split(",")
sens = [".001", ".002", ".005", ".01", ".02", ".05"]
with open(sys.argv[1], "w", newline="") as f:
    w = csv.writer(f, lineterminator="\r\n")
    w.writerow(head)
    def line(n, event, **fields):
        w.writerow([f"2026-12-2{n}T08:00:00.000Z", n, event] + [fields.get(c, "") for c in head[3:]])
    for n in (1, 2):
        line(n, "run", host="bench", user="tech", version="1.01", interface="prologix-tcp://127.0.0.1:1234",
             address="4", identification=f"ID QRT80,V1.01 unit {n}", plugins="L:73K19 C:empty R:73K19")
        for slot in "LR":
            for channel, base in ((1, 53), (2, 181)):
                for i in range(6):
                    c, found, left = str(base + i), f" .{n}{i}{channel}", f" .{n}{i}{channel + 4}"
                    at = dict(compartment=slot, channel=str(channel), setting=sens[i], constant=c)
                    line(n, "read", answer=found, value=found, **at)
                    line(n, "write", value=left, as_found=found, sent=f"{slot}CAL {c}:{left}", **at)
                    line(n, "verify", value=left, read_back=left, verdict="verified", **at)
PY
"$REPORT" "$WORK/long.csv" -o "$OUT/long.html" 2>/dev/null || fail "hfcal-report failed on two long runs"
to_pdf "$OUT/long.html" "$OUT/long.pdf"
clean_pages "$OUT/long.pdf"
# page_of PDF TEXT: the first page that holds TEXT at a line's start.
page_of() {
  local p
  for ((p = 1; p <= $(pages "$1"); p++)); do
    grep -q "^$2" <<<"$(page_text "$1" "$p")" && { echo "$p"; return; }
  done
  echo 0
}
[ "$(page_of "$OUT/long.pdf" 'Run 1: adjustment')" = 1 ] || fail "run 1 does not begin on page 1, under the report's header"
pdftotext -layout "$OUT/long.pdf" "$WORK/long.txt"
for n in 1 2; do
  count=$(grep -Ec "^ *(left|right) +[12] +[0-9]+ mV/div +[LR][0-9]+ +\.${n}[0-5][12] +\.${n}[0-5][56] +read back equal +1 changed" \
    "$WORK/long.txt" || true)
  [ "$count" = 24 ] || fail "the PDF holds $count of run $n's 24 rows: $(cat "$WORK/long.txt")"
done
# Run 1 goes on from page 1: no page is left mostly blank.
[ "$(pages "$OUT/long.pdf")" = 2 ] || fail "two long runs: $(pages "$OUT/long.pdf") pages, not 2"

# --- Six runs of ten constants each: each is kept whole on one page; without the rule
# that keeps a run together one of them is split over two pages (so the pages above are
# the rule's doing, not the runs' length).
python3 - "$WORK/short.csv" <<'PY'
import csv, sys
head = ("time,run,event,compartment,channel,setting,constant,answer,value,as_found,sent,"
        "read_back,verdict,host,user,version,interface,address,identification,plugins").split(",")
with open(sys.argv[1], "w", newline="") as f:
    w = csv.writer(f, lineterminator="\r\n")
    w.writerow(head)
    for n in range(1, 7):
        t = f"2026-12-0{n}T08:00:00.000Z"
        w.writerow([t, n, "run"] + [""] * 10 + ["bench", "tech", "1.01", "x", "4", f"ID QRT80,V1.01 unit {n}", "L:73K19"])
        for c in range(53, 63):
            w.writerow([t, n, "read", "L", "1", ".001", str(c), " .35", " .35"] + [""] * 11)
PY
"$REPORT" "$WORK/short.csv" -o "$OUT/short.html" 2>/dev/null || fail "hfcal-report failed on six short runs"
# split_runs PDF: the runs whose title and sign-off are on different pages.
split_runs() {
  local n p text
  for n in 1 2 3 4 5 6; do
    p=$(page_of "$1" "Run $n: adjustment")
    [ "$p" -gt 0 ] || fail "no run $n in $1"
    text=$(page_text "$1" "$p")
    # Its sign-off (the run's end) follows its title on the same page.
    awk -v n="$n" '$0 ~ "^Run " n ": " {on = 1} on && /Reviewed by/ {ok = 1} END {exit !ok}' <<<"$text" || echo "$n"
  done
}
to_pdf "$OUT/short.html" "$OUT/short.pdf"
clean_pages "$OUT/short.pdf"
[ -z "$(split_runs "$OUT/short.pdf")" ] || fail "runs split over two pages: $(split_runs "$OUT/short.pdf")"
sed 's/section.run.whole { break-inside: avoid; page-break-inside: avoid; }//' "$OUT/short.html" >"$WORK/split.html"
to_pdf "$WORK/split.html" "$WORK/split.pdf"
[ -n "$(split_runs "$WORK/split.pdf")" ] || fail "without the rule, no run is split"

# --- A history longer than a page (60 runs): its plot starts on the page of its heading,
# and the table goes on over the next pages.
python3 - "$WORK/history.csv" <<'PY'
import csv, sys
head = ("time,run,event,compartment,channel,setting,constant,answer,value,as_found,sent,"
        "read_back,verdict,host,user,version,interface,address,identification,plugins").split(",")
with open(sys.argv[1], "w", newline="") as f:
    w = csv.writer(f, lineterminator="\r\n")
    w.writerow(head)
    for n in range(1, 61):
        t = f"2026-{(n - 1) // 28 + 1:02d}-{(n - 1) % 28 + 1:02d}T08:00:00.000Z"
        w.writerow([t, n, "run"] + [""] * 10 + ["bench", "tech", "1.01", "prologix-tcp://127.0.0.1:1234", "4",
                                                 "ID QRT80,V1.01", "L:73K19"])
        found = f" .{3000 + n:04d}"
        w.writerow([t, n, "read", "L", "1", ".001", "53", found, found] + [""] * 11)
PY
"$REPORT" "$WORK/history.csv" -o "$OUT/history.html" 2>/dev/null || fail "hfcal-report failed on 60 runs"
to_pdf "$OUT/history.html" "$OUT/history.pdf"
clean_pages "$OUT/history.pdf"
# The history's table goes on over pages: where it does, its header says "continued".
[ "$(pdftoppm -v >/dev/null 2>&1; pdftotext -layout "$OUT/history.pdf" - | grep -c 'L53 (left compartment, channel 1, 1 mV/div)')" -ge 2 ] ||
  fail "the history's table goes on without its title"
for ((p = 1; p <= $(pages "$OUT/history.pdf"); p++)); do
  page_text "$OUT/history.pdf" "$p" >"$WORK/history-page.txt"
  grep -q 'Constant history' "$WORK/history-page.txt" && break
done
grep -q 'L53 (left compartment, channel 1, 1 mV/div)' "$WORK/history-page.txt" ||
  fail "the plot is not on the page of its heading ($p): $(cat "$WORK/history-page.txt")"
grep -Eq '^ *60 +2026-03-04 08:00:00 UTC +\.3060' <(pdftotext -layout "$OUT/history.pdf" -) ||
  fail "the history's table lacks its last run"
# The page of its last run shows the table's header again, with "continued" (on the page
# where the table begins the title above it covers the word).
p=$(page_of "$OUT/history.pdf" ' *60 +2026-03-04')
grep -q '^ *L53 (left compartment, channel 1, 1 mV/div) (continued)' <<<"$(page_text "$OUT/history.pdf" "$p")" ||
  fail "page $p, where the history's table goes on, does not say so"

for pdf in report long short history wide; do pdftoppm -r 50 -png "$OUT/$pdf.pdf" "$OUT/$pdf-page"; done 2>/dev/null || true
echo "browser passed: $OUT/report.png and the PDFs report, long and history in $OUT"
