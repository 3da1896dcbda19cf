#!/usr/bin/env bash
# hfcal-report on records of every kind: empty ones, ones that hfcal refuses (refused in
# hfcal's own words: the file, the line and the reason, exit status 3), bad command
# lines, where the report goes, and text from the record that must stay text. Each
# report is read back with tests/report/report_page.py (Python's HTML and XML parsers).
set -euo pipefail
BIN_DIR=${1:?binary directory}
HERE=$(cd "$(dirname "$0")" && pwd)
REPORT=$BIN_DIR/tools/hfcal-report/hfcal-report
HFCAL=$BIN_DIR/app/hfcal
PAGE=$HERE/report_page.py
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$REPORT" ] || { echo "SKIP: no $REPORT"; exit 77; }

HEADER='time,run,event,compartment,channel,setting,constant,answer,value,as_found,sent,read_back,verdict,host,user,version,interface,address,identification,plugins'
# crlf: standard input with CR LF line ends, as the record has them.
crlf() { sed 's/$/\r/'; }
RUN1='2026-12-24T08:12:34.840Z,1,run,,,,,,,,,,,vm,root,1.01,prologix-tcp://127.0.0.1:1234,4,"ID QRT80,V1.01",L:73K19 C:73K11 R:73K19'
READ1='2026-12-24T08:12:34.899Z,1,read,L,1,.001,53," .3725"," .35",,,,,,,,,,,'

# run_report EXPECTED-STATUS ARGS...: stdout in $WORK/out, stderr in $WORK/err.
run_report() {
  local want=$1 rc=0
  shift
  "$REPORT" "$@" >"$WORK/out" 2>"$WORK/err" || rc=$?
  [ "$rc" -eq "$want" ] || fail "hfcal-report $* ended with $rc, not $want: $(cat "$WORK/err")"
}

# --- Empty records: a new file and one that holds the header row only.
: >"$WORK/new.csv"
printf '%s\n' "$HEADER" | crlf >"$WORK/header.csv"
for record in new header; do
  run_report 0 "$WORK/$record.csv"
  python3 "$PAGE" "$WORK/$record.html" >"$WORK/page.txt" || fail "the report of $record.csv does not read back"
  [ "$(grep -v "^summary " "$WORK/page.txt")" = "note The record holds no run." ] || fail "$record.csv: $(cat "$WORK/page.txt")"
done
cmp -s "$WORK/new.csv" /dev/null || fail "the empty record was written to"
run_report 2 "$WORK/header.csv" --run 1
grep -qx "hfcal-report: $WORK/header.csv holds no run" "$WORK/err" || fail "--run on an empty record: $(cat "$WORK/err")"

# --- Refused records: the same file, line and reason as hfcal gives (its "--restore"
# reads the record before anything else and stops there, exit status 3).
cat >"$WORK/gpib.conf" <<'CONF'
[GPIB0]
interface = sim
[VORDEV1]
pad = 1
CONF
refused() {
  local name=$1 line=$2 reason=$3 record=$WORK/$1.csv
  run_report 3 "$record"
  local said
  said=$(cat "$WORK/err")
  [ "$said" = "hfcal-report: record $record:$line: $reason" ] || fail "$name: said \"$said\""
  [ ! -e "$WORK/$name.html" ] || fail "$name: a report was written"
  local rc=0
  HFCAL_GPIB_CONF=$WORK/gpib.conf "$HFCAL" --restore "$record" </dev/null >/dev/null 2>"$WORK/hfcal.err" || rc=$?
  [ "$rc" -eq 3 ] || fail "$name: hfcal ended with $rc: $(cat "$WORK/hfcal.err")"
  [ "$(sed 's/^hfcal: //; s/ - nothing is appended to it$//' "$WORK/hfcal.err")" = "${said#hfcal-report: }" ] ||
    fail "$name: hfcal says \"$(cat "$WORK/hfcal.err")\", hfcal-report \"$said\""
}
printf '%s\n' "${HEADER/plugins/plug-ins}" "$RUN1" | crlf >"$WORK/other-version.csv"
refused other-version 1 "not an adjustment record of this program version (the first line is not the header row \"$HEADER,unit_l,unit_c,unit_r,mainframe_serial,technician,reference,note\")"
printf '%s\n' "$HEADER" "$RUN1" '2026-12-24T08:12:34.899Z,1,read,L,1,.001,53, .37"25," .35",,,,,,,,,,,' | crlf >"$WORK/quote.csv"
refused quote 3 'a quote inside an unquoted field'
printf '%s\n' "$HEADER" "$RUN1" "$READ1" '2026-12-24T08:12:35.000Z,1,read,L,1,.001,53' | crlf >"$WORK/fields.csv"
refused fields 4 '7 fields, not 20'
printf '%s\n' "$HEADER" "$RUN1" "${READ1/,read,/,bogus,}" | crlf >"$WORK/event.csv"
refused event 3 'unknown event "bogus"'
printf '%s\n' "$HEADER" "$RUN1" "${RUN1/,1,run,/,1,restore,}" | crlf >"$WORK/order.csv"
refused order 3 'run 1 after run 1 (out of order)'

# A last line cut short (a full disk, a crash): read as hfcal reads it, the whole runs
# before it reported, with a warning naming the line.
{ printf '%s\r\n' "$HEADER" "$RUN1" "$READ1"; printf '2026-12-24T08:12:3'; } >"$WORK/cut.csv"
run_report 0 "$WORK/cut.csv"
grep -qx "hfcal-report: warning: $WORK/cut.csv:4: the last line has no line end (cut short?): only the whole lines before it are reported" "$WORK/err" ||
  fail "a cut last line: $(cat "$WORK/err")"
grep -q '\.3725' "$WORK/cut.html" || fail "a cut last line: the run before it is not in the report"

run_report 3 "$WORK/missing.csv"
grep -qx "hfcal-report: record $WORK/missing.csv: cannot be opened: No such file or directory" "$WORK/err" ||
  fail "a missing record: $(cat "$WORK/err")"
mkdir "$WORK/dir.csv"
run_report 3 "$WORK/dir.csv"
grep -qx "hfcal-report: record $WORK/dir.csv: is a directory, not a file" "$WORK/err" || fail "a directory: $(cat "$WORK/err")"
truncate -s 65M "$WORK/huge.csv"
run_report 3 "$WORK/huge.csv"
grep -qx "hfcal-report: record $WORK/huge.csv: is larger than 64 MiB" "$WORK/err" || fail "a huge record: $(cat "$WORK/err")"

# --- A record of three runs on two mainframes.
printf '%s\n' "$HEADER" "$RUN1" "$READ1" \
  '2026-12-24T08:12:35.246Z,1,write,L,1,.001,53,," .45"," .3725",LCAL 53: .45,,,,,,,,,' \
  '2026-12-24T09:00:00.000Z,2,run,,,,,,,,,,,vm,root,1.01,prologix-tcp://127.0.0.1:1234,4,"ID QRT81,V1.01",L:73K19' \
  '2026-12-24T09:00:01.000Z,2,read,L,1,.001,53," .2"," .2",,,,,,,,,,,' \
  '2026-12-25T08:00:00.000Z,3,run,,,,,,,,,,,vm,root,1.01,prologix-tcp://127.0.0.1:1234,4,"ID QRT80,V1.01",L:73K19' \
  '2026-12-25T08:00:01.000Z,3,read,L,1,.001,53," .45"," .45",,,,,,,,,,,' | crlf >"$WORK/three.csv"
cp "$WORK/three.csv" "$WORK/three.kept"

# Usage faults: status 2, the record untouched, no report.
usage() {
  run_report 2 "$@"
  grep -q "^hfcal-report: " "$WORK/err" || fail "hfcal-report $*: no message"
  [ ! -e "$WORK/three.html" ] || fail "hfcal-report $*: a report was written"
}
usage
usage "$WORK/three.csv" --bogus
usage "$WORK/three.csv" --run 0
usage "$WORK/three.csv" --run 4
grep -qx "hfcal-report: $WORK/three.csv has no run 4 (its runs: 1 to 3)" "$WORK/err" || fail "--run 4: $(cat "$WORK/err")"
usage "$WORK/three.csv" --mainframe QRT99
grep -qF 'whose identification contains "QRT99"' "$WORK/err" || fail "--mainframe QRT99: $(cat "$WORK/err")"
usage "$WORK/three.csv" -o "$WORK/three.csv"
ln -s three.csv "$WORK/link.csv"
usage "$WORK/three.csv" -o "$WORK/link.csv"
cmp -s "$WORK/three.csv" "$WORK/three.kept" || fail "the record was changed"
run_report 0 --help
grep -q '^Usage: hfcal-report RECORD' "$WORK/out" || fail "--help: $(head -n 2 "$WORK/out")"
run_report 0 -V
grep -Eqx 'hfcal-report [0-9]+\.[0-9]+ .*' "$WORK/out" || fail "-V: $(cat "$WORK/out")"

# Selections, and where the report goes: beside the record by default, replacing a
# previous report whole; standard output with -o -.
echo "an old report" >"$WORK/three.html"
run_report 0 "$WORK/three.csv" --mainframe QRT80
python3 "$PAGE" "$WORK/three.html" >"$WORK/page.txt" || fail "the report of three.csv does not read back"
[ "$(grep -c '^run ' "$WORK/page.txt")" = 2 ] || fail "--mainframe QRT80: $(grep '^run ' "$WORK/page.txt")"
grep -qx 'plot L53 as-found 1=.3725 3=.45' "$WORK/page.txt" || fail "no history of L53: $(cat "$WORK/page.txt")"
[ -z "$(find "$WORK" -name '.three.html.*')" ] || fail "a temporary file was left"
run_report 0 "$WORK/three.csv" --run 2 --run 1 -o -
python3 "$PAGE" /dev/stdin <"$WORK/out" >"$WORK/page.txt" || fail "the report on standard output does not read back"
[ "$(grep '^run ' "$WORK/page.txt" | cut -d' ' -f2 | tr '\n' ' ')" = "1 2 " ] || fail "--run 2 --run 1: $(cat "$WORK/page.txt")"
grep -q '^plot ' "$WORK/page.txt" && fail "runs of two mainframes have a common history"
cp "$WORK/three.csv" "$WORK/records"
run_report 0 "$WORK/records"
[ -s "$WORK/records.html" ] || fail "no records.html beside a record without .csv"
# A report that cannot be written: status 3, and an old report stays as it was.
run_report 3 "$WORK/three.csv" -o /dev/full
grep -q '^hfcal-report: report not written: /dev/full: ' "$WORK/err" || fail "/dev/full: $(cat "$WORK/err")"
run_report 3 "$WORK/three.csv" -o "$WORK/no/such/dir/r.html"
grep -q "^hfcal-report: report not written: $WORK/no/such/dir/r.html: " "$WORK/err" || fail "no dir: $(cat "$WORK/err")"
# A record held by a running hfcal (its lock) is read all the same.
flock "$WORK/three.csv" "$REPORT" "$WORK/three.csv" -o "$WORK/locked.html" || fail "a locked record was not read"

# --- Text from the record stays text: markup, quotes, a line end, control bytes and
# bytes that are not UTF-8, in every field the page shows.
evil='<script>alert("x")</script> & '"'"'q'"'"
python3 - "$WORK/evil.csv" "$evil" <<'PY'
import csv, sys
path, evil = sys.argv[1], sys.argv[2]
head = "time,run,event,compartment,channel,setting,constant,answer,value,as_found,sent,read_back,verdict,host,user,version,interface,address,identification,plugins".split(",")
def row(**f):
    return [f.get(c, "") for c in head]
rows = [row(time="2026-12-24T08:00:00.000Z", run="1", event="run", host=evil, user=evil + "\r\nx",
            version="1.01", interface=evil, address="4", identification=evil, plugins="L:\x01\x7f\udcff")]
rows.append(row(time="2026-12-24T08:00:01.000Z", run="1", event="read", compartment="L", channel="1",
                setting=".001", constant="53", answer=" .35" + evil, verdict="not a number"))
with open(path, "w", newline="", encoding="utf-8", errors="surrogateescape") as f:
    w = csv.writer(f, lineterminator="\r\n")
    w.writerow(head)
    w.writerows(rows)
PY
run_report 0 "$WORK/evil.csv"
python3 "$PAGE" "$WORK/evil.html" >"$WORK/page.txt" || fail "the report of a hostile record does not read back"
grep -qxF "field 1 Host=$evil" "$WORK/page.txt" || fail "the host is not shown as text: $(grep Host "$WORK/page.txt")"
grep -qxF "field 1 Identification=$evil" "$WORK/page.txt" || fail "the identification is not shown as text"
grep -qxF "field 1 User=$evil\\x0D\\x0Ax" "$WORK/page.txt" || fail "the line end is not shown: $(grep User "$WORK/page.txt")"
grep -qxF 'field 1 Plug-ins=L:\x01\x7F\xFF' "$WORK/page.txt" || fail "the bytes are not shown: $(grep Plug "$WORK/page.txt")"
grep -qxF "row 1 L53 setting=1 mV/div as-found=not a number answer=answer \" .35$evil\" as-left=- (not written) read-back=- writes=0 changed=no" \
  "$WORK/page.txt" || fail "the answer is not shown as text: $(grep '^row' "$WORK/page.txt")"
echo "records passed"
