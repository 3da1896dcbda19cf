#!/usr/bin/env bash
# Two plug-ins adjusted one after the other in the left compartment of one mainframe
# (one identification), over the Prologix protocol on loopback TCP, each with its serial
# in a record of its own, then one report of both records:
# - each plug-in is adjusted, swapped out, put back and restored (a restore takes the
#   details of the run it restores), so the runs of the two records interleave in time;
# - the page (tests/report/report_page.py) has the runs in time order, each naming its
#   record (path and SHA-256) and giving the details hfcal was given, quotes and commas
#   as typed; one history per plug-in, no warning that units may be mixed;
# - printed by headless Chromium, pdftotext finds each run's sign-off block with its
#   technician, and the report identifier;
# - the identifier is the same for the same records (twice, and in the other order) and
#   another once a record changes: a run appended, one byte changed.
source "$(dirname "$0")/lib.sh" "$1"
source "$E2E_DIR/record_steps.sh"
REPORT=$BIN_DIR/tools/hfcal-report/hfcal-report
PAGE=$E2E_DIR/../report/report_page.py
[ -x "$REPORT" ] || { echo "SKIP: no $REPORT"; exit 77; }
R1=$WORK/R1.csv
R2=$WORK/R2.csv
NOTE='after repair, "bad" attenuator'

# plug_in L53: the bench restarted with the left plug-in's constant 53 at L53 (the other
# plug-in in the compartment); hfcal's configuration follows the bench's new port.
plug_in() {
  stop_bench
  start_mainframe_bench "L53 = $1"
}
# adjust RECORD ARGS...: one adjustment of L53 one step down, recorded in RECORD.
adjust() {
  local record=$1
  shift
  restart_server
  run_hfcal --record "$record" "$@"
  adjust_53
  wait_bench 'data LCAL 53: '
  quit_from_hi
  screen | grep -q '^EXIT=0$' || e2e_fail "the adjustment into $record did not end normally"
}
# restore RECORD TECHNICIAN: the last adjustment of RECORD restored, by TECHNICIAN.
restore() {
  restart_server
  start_shell
  send "(HFCAL_GPIB_CONF=$WORK/gpib.conf exec $HFCAL --restore $1 --yes --technician '$2'); echo EXIT=\$?" Enter
  wait_for 'EXIT=[0-9]+' 40
  joined | grep -q '^EXIT=0$' || e2e_fail "the restore from $1 failed: $(joined)"
}
# written: the value of the bench's last write of L53.
written() { sed -n 's/^ *[0-9.]* data LCAL 53: *\([^ ]*\).*$/\1/p' "$WORK/bench.log" | tail -n 1; }
report() { "$REPORT" "$@" 2>"$WORK/err" || fail "hfcal-report $*: $(cat "$WORK/err")"; }
# id_of ARGS...: the report identifier of hfcal-report ARGS, read from its page.
id_of() {
  report "$@" -o "$WORK/id.html"
  python3 "$PAGE" "$WORK/id.html" >"$WORK/id.txt" || fail "the report of $* does not read back"
  sed -n 's/^summary Report=//p' "$WORK/id.txt"
}

# --- Plug-in SN-A1 adjusted, then SN-B2 in its place, then A1 back and restored.
plug_in .3725
adjust "$R1" --unit L=SN-A1 --mainframe-serial MF-0042 --technician "'Ann Tech'" --reference WO-17 --note "'$NOTE'"
a_left=$(written)
plug_in .5
adjust "$R2" --unit L=SN-B2 --mainframe-serial MF-0042 --technician "'Bo Smith'" --reference WO-18
b_left=$(written)
[ "$a_left" != "$b_left" ] || fail "both plug-ins were left at $a_left: the histories would not tell them apart"
plug_in "$a_left"
restore "$R1" 'Cy Lund'
wait_bench 'data LCAL 53: \.3725'
id_three=$(id_of "$R1" "$R2")
# --- SN-B2 back and restored: a run appended to R2.
plug_in "$b_left"
restore "$R2" 'Di Berg'
wait_bench 'data LCAL 53: \.5'

report "$R1" "$R2" -o "$WORK/r.html"
grep -qx "hfcal-report: 4 runs (of 4 in 2 records) written to $WORK/r.html" "$WORK/err" ||
  fail "not said where it wrote: $(cat "$WORK/err")"
python3 "$PAGE" "$WORK/r.html" >"$WORK/page.txt" || fail "the report does not read back"

# The runs in time order, record:run.
[ "$(grep '^run ' "$WORK/page.txt" | cut -d' ' -f2 | tr '\n' ' ')" = "1:1 2:1 1:2 2:2 " ] ||
  fail "the runs are not in time order: $(grep '^run ' "$WORK/page.txt")"
sha1=$(sha256sum "$R1" | cut -d' ' -f1)
sha2=$(sha256sum "$R2" | cut -d' ' -f1)
a=${a_left# }
b=${b_left# }
for want in "summary Record 1=$R1 SHA-256 $sha1" "summary Record 2=$R2 SHA-256 $sha2" \
  "field 1:1 Record=$R1 SHA-256 $sha1" "field 2:2 Record=$R2 SHA-256 $sha2" \
  'field 1:1 Plug-in serials=L: SN-A1; C: not given; R: not given' 'field 1:1 Technician=Ann Tech' \
  'field 1:1 Reference=WO-17' "field 1:1 Note=$NOTE" 'field 1:1 Mainframe serial=MF-0042' \
  'field 2:1 Plug-in serials=L: SN-B2; C: not given; R: not given' 'field 2:1 Technician=Bo Smith' \
  'field 2:1 Reference=WO-18' 'field 2:1 Note=not given' 'field 2:1 Mainframe serial=MF-0042' \
  'field 1:2 Plug-in serials=L: SN-A1; C: not given; R: not given' 'field 1:2 Technician=Cy Lund' \
  'field 1:2 Reference=WO-17' "field 1:2 Note=$NOTE" \
  'field 2:2 Plug-in serials=L: SN-B2; C: not given; R: not given' 'field 2:2 Technician=Di Berg' \
  'field 2:2 Reference=WO-18' 'field 1:1 Identification=ID QRT80,V1.01' 'field 2:1 Identification=ID QRT80,V1.01' \
  'signoff 1:1 Adjusted by=Ann Tech' 'signoff 2:1 Adjusted by=Bo Smith' \
  'signoff 1:2 Adjusted by=Cy Lund' 'signoff 2:2 Adjusted by=Di Berg' \
  'unit Plug-in SN-A1 (73K19) in the left compartment' 'unit Plug-in SN-B2 (73K19) in the left compartment' \
  "plot L53/SN-A1 as-found 1:1=.3725 1:2=$a" "plot L53/SN-A1 as-left 1:1=$a 1:2=.3725" \
  "plot L53/SN-B2 as-found 2:1=.5 2:2=$b" "plot L53/SN-B2 as-left 2:1=$b 2:2=.5"; do
  grep -qxF "$want" "$WORK/page.txt" || fail "the page lacks \"$want\": $(cat "$WORK/page.txt")"
done
# Every history is one plug-in's: none by identification, no warning of mixed units.
grep '^plot ' "$WORK/page.txt" | grep -vE '^plot [LCR][0-9]+/SN-(A1|B2) ' &&
  fail "a history that is no single plug-in's"
grep -q '^warning history' "$WORK/page.txt" && fail "a warning of mixed units where every serial is given"
grep -q '^unit Mainframe' "$WORK/page.txt" && fail "a history by the mainframe's identification"

# --- The identifier: the same for the same records, twice and in the other order.
id=$(sed -n 's/^summary Report=//p' "$WORK/page.txt")
[[ "$id" =~ ^HR-[0-9a-f]{16}$ ]] || fail "no report identifier: $id"
[ "$(id_of "$R1" "$R2")" = "$id" ] || fail "the same records gave another identifier the second time"
[ "$(id_of "$R2" "$R1")" = "$id" ] || fail "the records in the other order gave another identifier"
# Another once a record changes: R2 before its restore was appended, one byte of R1.
[ "$id_three" != "$id" ] || fail "a run appended to R2 kept the identifier $id"
cp "$R1" "$WORK/R1-copy.csv"
[ "$(id_of "$WORK/R1-copy.csv" "$R2")" = "$id" ] || fail "a copy of R1 elsewhere gave another identifier"
sed -i '0,/WO-17/s//WO-19/' "$WORK/R1-copy.csv"
[ "$(cmp -l "$R1" "$WORK/R1-copy.csv" | wc -l)" = 1 ] || fail "the copy is not R1 with one byte changed"
changed=$(id_of "$WORK/R1-copy.csv" "$R2")
[ "$changed" != "$id" ] && [[ "$changed" =~ ^HR-[0-9a-f]{16}$ ]] || fail "a changed R1 gave the identifier $changed"

# --- Printed: each run's sign-off block with its technician, the identifier on each page.
CHROMIUM=$(command -v chromium || true)
if [ -z "$CHROMIUM" ] || ! command -v pdftotext >/dev/null; then
  echo "SKIP: no chromium or pdftotext (tools/deps.sh installs them): the printed page is not checked"
  exit 77
fi
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
timeout 120 "$CHROMIUM" --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$WORK/profile" "${sandbox[@]}" \
  --print-to-pdf="$WORK/r.pdf" "file://$WORK/r.html" >"$WORK/chromium.log" 2>&1 ||
  fail "chromium: $(tail -n 5 "$WORK/chromium.log")"
pdftotext -layout "$WORK/r.pdf" "$WORK/r.txt" || fail "pdftotext: no text in the PDF"
for tech in 'Ann Tech' 'Bo Smith' 'Cy Lund' 'Di Berg'; do
  [ "$(grep -Ec "^ *Adjusted by +$tech( |$)" "$WORK/r.txt")" = 1 ] || fail "the PDF lacks the sign-off of $tech: $(cat "$WORK/r.txt")"
done
[ "$(grep -Ec '^ *Reviewed by +Date +Signature' "$WORK/r.txt")" = 4 ] || fail "not one sign-off block per run: $(cat "$WORK/r.txt")"
pages=$(pdfinfo "$WORK/r.pdf" 2>/dev/null | sed -n 's/^Pages: *//p')
[ "$(grep -c "Report $id" "$WORK/r.txt")" -ge "${pages:-1}" ] || fail "the identifier is not on every page"
grep -Eq 'Plug-in serials +L: SN-A1; C: not given; R: not given' "$WORK/r.txt" || fail "the PDF lacks the serial of SN-A1"
grep -Eq 'Plug-in serials +L: SN-B2; C: not given; R: not given' "$WORK/r.txt" || fail "the PDF lacks the serial of SN-B2"
echo "report of two units passed"
