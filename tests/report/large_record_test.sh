#!/usr/bin/env bash
# A record of 10 000 runs (years of daily adjustments on two mainframes) gives a whole
# report: every run, every row, the history plots of all of them (as lines: past a few
# hundred runs a plot has no marks, the table beside it every number). Prints the time
# and the sizes; asserts none of them.
set -euo pipefail
BIN_DIR=${1:?binary directory}
HERE=$(cd "$(dirname "$0")" && pwd)
REPORT=$BIN_DIR/tools/hfcal-report/hfcal-report
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$REPORT" ] || { echo "SKIP: no $REPORT"; exit 77; }
RUNS=10000

# Each run: the write test of L56 and an adjustment of L53, verified; every tenth run
# also reads R181; every seventh is made on the second mainframe. Prints the summary the
# report must have.
python3 - "$WORK/big.csv" "$RUNS" >"$WORK/want.txt" <<'PY'
import csv, random, sys
path, runs = sys.argv[1], int(sys.argv[2])
head = ("time,run,event,compartment,channel,setting,constant,answer,value,as_found,sent,"
        "read_back,verdict,host,user,version,interface,address,identification,plugins").split(",")
rnd = random.Random(24)
value = {"A": 0.35, "B": -0.2}
def text(v, digits):  # as the mainframe answers: " .3725", "-.2"
    t = f"{v:.{digits}f}"
    return " " + t[1:] if t.startswith("0.") else "-" + t[2:] if t.startswith("-0.") else t
with open(path, "w", newline="") as f:
    w = csv.writer(f, lineterminator="\r\n")
    w.writerow(head)
    def line(n, t, event, **fields):
        w.writerow([f"2020-01-01T{t}Z", n, event] + [fields.get(c, "") for c in head[3:]])
    for n in range(1, runs + 1):
        mf = "B" if n % 7 == 0 else "A"
        day = f"{(n % 28) + 1:02d}"
        line(n, "08:00:00.000", "run", host="bench", user="tech", version="1.01",
             interface="prologix-tcp://127.0.0.1:1234", address="4",
             identification=f"ID QRT80,V1.01 {mf}", plugins="L:73K19 C:empty R:73K19")
        line(n, "08:00:01.000", "read", compartment="L", channel="1", constant="56", answer=" .7", value=" .7")
        line(n, "08:00:01.100", "write", compartment="L", channel="1", constant="56", value=" .7",
             as_found=" .7", sent="LCAL 56: .7")
        line(n, "08:00:01.200", "verify", compartment="L", channel="1", constant="56", value=" .7",
             read_back=" .7", verdict="verified")
        found = value[mf]
        found_text = text(found, 4)
        left = round(max(-1.0, min(1.0, found + rnd.choice([-0.1, -0.05, 0.05, 0.1]))), 2)
        left_text = text(left, 2)
        line(n, "08:00:02.000", "read", compartment="L", channel="1", setting=".001", constant="53",
             answer=found_text, value=found_text)
        line(n, "08:00:03.000", "write", compartment="L", channel="1", setting=".001", constant="53",
             value=left_text, as_found=found_text, sent=f"LCAL 53:{left_text}")
        line(n, "08:00:03.100", "verify", compartment="L", channel="1", setting=".001", constant="53",
             value=left_text, read_back=left_text, verdict="verified")
        value[mf] = left + rnd.uniform(-0.004, 0.004)
        if n % 10 == 0:
            line(n, "08:00:04.000", "read", compartment="R", channel="2", setting=".001",
                 constant="181", answer=" .05", value=" .05")
rows = 2 * runs + runs // 10
points = 2 * runs + 2 * runs + runs // 10
print(f"runs {runs} rows {rows} plots 6 points {points}")
PY

start=$(date +%s.%N)
"$REPORT" "$WORK/big.csv" -o "$WORK/big.html" || fail "hfcal-report failed on $RUNS runs"
end=$(date +%s.%N)
python3 "$HERE/report_page.py" "$WORK/big.html" --summary >"$WORK/got.txt" || fail "the report does not read back"
diff -u "$WORK/want.txt" "$WORK/got.txt" || fail "the report of $RUNS runs is not whole"
awk -v runs="$RUNS" -v record="$(stat -c %s "$WORK/big.csv")" -v report="$(stat -c %s "$WORK/big.html")" \
  -v start="$start" -v end="$end" \
  'BEGIN { printf "%d runs: record %d bytes, report %d bytes, written in %.2f s\n", runs, record, report, end - start }'
