#!/usr/bin/env bash
# One report of several records, with the run details that say which unit was adjusted:
# two plug-ins of different serials adjusted on one mainframe identification, each on two
# benches (two records, written here by hand with the details' columns after the
# plug-ins). The page (report_page.py) has the runs in time order, each naming its record
# (path and SHA-256) and host and giving its details ("not given" where missing), one
# history per plug-in joining its runs across the records, and a report identifier that
# stays for the same records and changes with a record; printed (headless Chromium), the
# sign-off block of each run. A record of the older form (no details) in the same report
# is grouped by identification, with the warning that units may be mixed. Details with
# control bytes, bidirectional controls, quotes, commas and 10 kB stay text on the page.
set -euo pipefail
BIN_DIR=${1:?binary directory}
HERE=$(cd "$(dirname "$0")" && pwd)
REPORT=$BIN_DIR/tools/hfcal-report/hfcal-report
PAGE=$HERE/report_page.py
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$REPORT" ] || { echo "SKIP: no $REPORT"; exit 77; }

# record PATH HOST RUN...: a record with the details' columns; each RUN is
# "TIME|SERIAL|FOUND|LEFT|TECHNICIAN|REFERENCE|NOTE" (an adjustment of L53, verified).
record() {
  python3 - "$@" <<'PY'
import csv, sys
path, host, runs = sys.argv[1], sys.argv[2], sys.argv[3:]
head = ("time,run,event,compartment,channel,setting,constant,answer,value,as_found,sent,read_back,"
        "verdict,host,user,version,interface,address,identification,plugins,unit_l,unit_c,unit_r,"
        "mainframe_serial,technician,reference,note").split(",")
with open(path, "w", newline="", encoding="utf-8", errors="surrogateescape") as f:
    w = csv.writer(f, lineterminator="\r\n")
    w.writerow(head)
    for n, desc in enumerate(runs, 1):
        time, serial, found, left, tech, ref, note = desc.split("|")
        def line(event, t, **fields):
            w.writerow([t, n, event] + [fields.get(c, "") for c in head[3:]])
        line("run", time + ".000Z", host=host, user="root", version="1.01",
             interface="prologix-tcp://127.0.0.1:1234", address="4", identification="ID QRT80,V1.01",
             plugins="L:73K19 C:empty R:73K19", unit_l=serial, mainframe_serial="MF-0042",
             technician=tech, reference=ref, note=note)
        at = dict(compartment="L", channel="1", setting=".001", constant="53")
        line("read", time + ".100Z", answer=found, value=found, **at)
        line("write", time + ".200Z", value=left, as_found=found, sent="LCAL 53:" + left, **at)
        line("verify", time + ".300Z", value=left, read_back=left, verdict="verified", **at)
PY
}
A=$WORK/bench-a.csv
B=$WORK/bench-b.csv
record "$A" bench-a '2026-01-10T08:00:00| SN-A1| .35| .45|Ann Tech|WO-17|yearly' \
  '2026-03-10T08:00:00| SN-B2| .30| .40|Ann Tech|WO-18|'
record "$B" bench-b '2026-02-10T08:00:00| SN-A1| .44| .45|Bo Smith||after repair' \
  '2026-04-10T08:00:00| SN-B2| .41| .40|||'
sed -i 's/, SN-/,SN-/' "$A" "$B" 2>/dev/null || true

report() { "$REPORT" "$@" 2>"$WORK/err"; }
report "$A" "$B" -o "$WORK/r.html" || fail "hfcal-report failed: $(cat "$WORK/err")"
grep -qx "hfcal-report: 4 runs (of 4 in 2 records) written to $WORK/r.html" "$WORK/err" ||
  fail "not said where it wrote: $(cat "$WORK/err")"
python3 "$PAGE" "$WORK/r.html" >"$WORK/page.txt" || fail "the report does not read back"

# The runs in time order, each with its record's number.
[ "$(grep '^run ' "$WORK/page.txt" | cut -d' ' -f2 | tr '\n' ' ')" = "1:1 2:1 1:2 2:2 " ] ||
  fail "not in time order: $(grep '^run ' "$WORK/page.txt")"
sha_a=$(sha256sum "$A" | cut -d' ' -f1)
sha_b=$(sha256sum "$B" | cut -d' ' -f1)
for want in "field 1:1 Record=$A SHA-256 $sha_a" "field 2:1 Record=$B SHA-256 $sha_b" \
  'field 1:1 Host=bench-a' 'field 2:2 Host=bench-b' \
  'field 1:1 Plug-in serials=L: SN-A1; C: not given; R: not given' \
  'field 2:2 Plug-in serials=L: SN-B2; C: not given; R: not given' \
  'field 1:1 Mainframe serial=MF-0042' 'field 1:1 Technician=Ann Tech' 'field 1:1 Reference=WO-17' \
  'field 1:1 Note=yearly' 'field 2:1 Reference=not given' 'field 2:1 Note=after repair' \
  'field 2:2 Technician=not given' 'signoff 1:1 Adjusted by=Ann Tech' 'signoff 2:2 Adjusted by=not given' \
  "summary Record 1=$A SHA-256 $sha_a" "summary Record 2=$B SHA-256 $sha_b" \
  'unit Plug-in SN-A1 (73K19) in the left compartment' 'unit Plug-in SN-B2 (73K19) in the left compartment' \
  'plot L53/SN-A1 as-found 1:1=.35 2:1=.44' 'plot L53/SN-A1 as-left 1:1=.45 2:1=.45' \
  'plot L53/SN-B2 as-found 1:2=.30 2:2=.41' 'plot L53/SN-B2 as-left 1:2=.40 2:2=.40'; do
  grep -qxF "$want" "$WORK/page.txt" || fail "the page lacks \"$want\": $(cat "$WORK/page.txt")"
done
grep -q '^warning history' "$WORK/page.txt" && fail "a warning of mixed units where every serial is given"
[ "$(grep -c '^plot ' "$WORK/page.txt")" = 4 ] || fail "not two histories: $(grep '^plot ' "$WORK/page.txt")"

# The identifier: the same for the same records (in either order), another for a changed one.
id_of() { sed -n 's/^summary Report=//p' "$1"; }
id=$(id_of "$WORK/page.txt")
[[ "$id" =~ ^HR-[0-9a-f]{16}$ ]] || fail "no report identifier: $id"
report "$B" "$A" -o - >"$WORK/again.html" || fail "hfcal-report B A failed"
python3 "$PAGE" "$WORK/again.html" >"$WORK/again.txt" || fail "the report B A does not read back"
[ "$(id_of "$WORK/again.txt")" = "$id" ] || fail "the same records gave $(id_of "$WORK/again.txt"), not $id"
cp "$B" "$WORK/b-changed.csv"
sed -i 's/after repair/after a repair/' "$WORK/b-changed.csv"
report "$A" "$WORK/b-changed.csv" -o - >"$WORK/changed.html" || fail "hfcal-report failed on the changed record"
python3 "$PAGE" "$WORK/changed.html" >"$WORK/changed.txt" || fail "the changed report does not read back"
[ "$(id_of "$WORK/changed.txt")" != "$id" ] || fail "a changed record kept the identifier $id"
grep -qF "$id" "$WORK/r.html" || fail "the identifier is not on the page"
grep -qF "content: \"Report $id\"" "$WORK/r.html" || fail "the identifier is not in the running header"

# --run N with several records: run N of each.
report "$A" "$B" --run 2 -o - >"$WORK/run2.html" || fail "--run 2 failed"
python3 "$PAGE" "$WORK/run2.html" | grep '^run ' | cut -d' ' -f2 | tr '\n' ' ' >"$WORK/run2.txt"
[ "$(cat "$WORK/run2.txt")" = "1:2 2:2 " ] || fail "--run 2: $(cat "$WORK/run2.txt")"
rc=0
report "$A" "$B" --run 3 -o - >/dev/null || rc=$?
[ "$rc" = 2 ] && grep -qx 'hfcal-report: no record has a run 3' "$WORK/err" || fail "--run 3: $rc $(cat "$WORK/err")"
rc=0
report "$A" "$WORK/../$(basename "$WORK")/bench-a.csv" -o - >/dev/null || rc=$?
[ "$rc" = 2 ] && grep -q 'is named twice' "$WORK/err" || fail "one record twice: $rc $(cat "$WORK/err")"
# A line without the details' columns in a record that has them is refused, file and line.
printf '%s\r\n' '2026-05-01T08:00:00.000Z,3,read,L,1,.001,53, .3, .3,,,,,,,,,,,' >>"$WORK/b-changed.csv"
rc=0
report "$WORK/b-changed.csv" -o - >/dev/null || rc=$?
[ "$rc" = 3 ] && grep -qx "hfcal-report: record $WORK/b-changed.csv:10: 20 fields, not 27" "$WORK/err" ||
  fail "a short line: $rc $(cat "$WORK/err")"

# An older record (no details) in the same report: its runs grouped by identification,
# said to maybe mix units; its runs' details not given.
HEADER='time,run,event,compartment,channel,setting,constant,answer,value,as_found,sent,read_back,verdict,host,user,version,interface,address,identification,plugins'
printf '%s\r\n' "$HEADER" \
  '2026-05-01T08:00:00.000Z,1,run,,,,,,,,,,,old,root,1.01,sim,4,"ID QRT80,V1.01",L:73K19' \
  '2026-05-01T08:00:01.000Z,1,read,L,1,.001,53," .3"," .3",,,,,,,,,,,' \
  '2026-06-01T08:00:00.000Z,2,run,,,,,,,,,,,old,root,1.01,sim,4,"ID QRT80,V1.01",L:73K19' \
  '2026-06-01T08:00:01.000Z,2,read,L,1,.001,53," .31"," .31",,,,,,,,,,,' >"$WORK/old.csv"
report "$A" "$B" "$WORK/old.csv" -o "$WORK/mixed.html" || fail "hfcal-report with an old record failed: $(cat "$WORK/err")"
python3 "$PAGE" "$WORK/mixed.html" >"$WORK/mixed.txt" || fail "the mixed report does not read back"
for want in 'field 3:1 Plug-in serials=L: not given; C: not given; R: not given' 'field 3:2 Technician=not given' \
  'unit Mainframe "ID QRT80,V1.01", no plug-in serial recorded' 'plot L53 as-found 3:1=.3 3:2=.31'; do
  grep -qxF "$want" "$WORK/mixed.txt" || fail "the mixed report lacks \"$want\": $(cat "$WORK/mixed.txt")"
done
grep -q '^warning history These runs record no plug-in serial: .* several units may be mixed' "$WORK/mixed.txt" ||
  fail "no warning that units may be mixed"

# Hostile details: control bytes, a bidirectional override, quotes, commas, markup, 10 kB.
python3 - "$WORK/evil.csv" <<'PY'
import csv, sys
head = ("time,run,event,compartment,channel,setting,constant,answer,value,as_found,sent,read_back,"
        "verdict,host,user,version,interface,address,identification,plugins,unit_l,unit_c,unit_r,"
        "mainframe_serial,technician,reference,note").split(",")
row = dict(time="2026-07-01T08:00:00.000Z", run="1", event="run", host="h", user="u", version="1.01",
           interface="sim", address="4", identification="ID QRT80,V1.01", plugins="L:73K19",
           unit_l="SN\u202e1A", unit_c="a,\"b\"", unit_r="<i>x</i>", mainframe_serial="\x1b[2J",
           technician="Ann \u2066Tech\u2069\r\nX", reference="WO \u200f\u061c1", note="N" * 10000)
with open(sys.argv[1], "w", newline="", encoding="utf-8") as f:
    w = csv.writer(f, lineterminator="\r\n")
    w.writerow(head)
    w.writerow([row.get(c, "") for c in head])
PY
report "$WORK/evil.csv" -o "$WORK/evil.html" || fail "hfcal-report failed on hostile details: $(cat "$WORK/err")"
python3 "$PAGE" "$WORK/evil.html" >"$WORK/evil.txt" || fail "the report of hostile details does not read back"
for want in 'field 1 Plug-in serials=L: SN\xE2\x80\xAE1A; C: a,"b"; R: <i>x</i>' 'field 1 Mainframe serial=\x1B[2J' \
  'field 1 Technician=Ann \xE2\x81\xA6Tech\xE2\x81\xA9\x0D\x0AX' 'field 1 Reference=WO \xE2\x80\x8F\xD8\x9C1' \
  "field 1 Note=$(printf 'N%.0s' $(seq 10000))" 'signoff 1 Adjusted by=Ann \xE2\x81\xA6Tech\xE2\x81\xA9\x0D\x0AX'; do
  grep -qxF "$want" "$WORK/evil.txt" || fail "hostile details: no \"${want:0:80}\": $(grep -E '^(field|signoff) ' "$WORK/evil.txt" | cut -c1-200)"
done
# No bidirectional control reaches the page as itself.
python3 - "$WORK/evil.html" <<'PY' || fail "a bidirectional control on the page"
import sys
text = open(sys.argv[1], encoding="utf-8").read()
bad = [c for c in "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069\u200e\u200f\u061c" if c in text]
sys.exit(f"found {[hex(ord(c)) for c in bad]}" if bad else 0)
PY

# Printed: the sign-off block of each run, with the technician and the identifier.
CHROMIUM=$(command -v chromium || true)
if [ -n "$CHROMIUM" ] && command -v pdftotext >/dev/null; then
  sandbox=()
  [ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
  timeout 120 "$CHROMIUM" --headless --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$WORK/profile" "${sandbox[@]}" \
    --print-to-pdf="$WORK/r.pdf" "file://$WORK/r.html" >"$WORK/chromium.log" 2>&1 ||
    fail "chromium: $(tail -n 5 "$WORK/chromium.log")"
  pdftotext -layout "$WORK/r.pdf" "$WORK/r.txt"
  [ "$(grep -Ec '^ *Adjusted by +Ann Tech' "$WORK/r.txt")" = 2 ] || fail "the PDF lacks Ann Tech's sign-offs: $(cat "$WORK/r.txt")"
  [ "$(grep -Ec '^ *Adjusted by +Bo Smith' "$WORK/r.txt")" = 1 ] || fail "the PDF lacks Bo Smith's sign-off"
  [ "$(grep -Ec '^ *Adjusted by +not given' "$WORK/r.txt")" = 1 ] || fail "the PDF lacks the sign-off without a technician"
  [ "$(grep -Ec '^ *Reviewed by +Date +Signature' "$WORK/r.txt")" = 4 ] || fail "not four sign-off blocks"
  [ "$(grep -c "Report $id" "$WORK/r.txt")" -ge 4 ] || fail "the identifier is not on every page"
  # On screen the block is not shown: the same page drawn without print rules.
  grep -q 'div.sign-off { display: none; }' "$WORK/r.html" || fail "the sign-off block is shown on screen"
else
  echo "no chromium or pdftotext: the printed sign-off is not checked"
fi
echo "units passed"
