#!/usr/bin/env bash
# Run details in the record, over the Prologix protocol on loopback TCP, and records of
# the form before them:
# - a record written by hfcal 1.01 before the run details (tests/app/fixtures) is
#   reported, restored from and appended to in its own form (20 columns), with a word on
#   stderr; details given for it are refused before the bus is touched;
# - the details given on the command line are recorded in the run's header, quotes and
#   commas kept by the CSV quoting, and a restore copies them (not the technician: who
#   restores); bad details (control bytes, 10 kB, no compartment) end with status 2.
source "$(dirname "$0")/lib.sh" "$1"
source "$E2E_DIR/record_steps.sh"
REPORT=$BIN_DIR/tools/hfcal-report/hfcal-report
FIXTURE=$E2E_DIR/../app/fixtures/record-1.01.csv

start_mainframe_bench "L53 = .45"

# --- The record of hfcal 1.01.
RECORD=$WORK/old.csv
cp "$FIXTURE" "$RECORD"
"$REPORT" "$RECORD" -o "$WORK/old.html" 2>"$WORK/err" || fail "the old record is not reported: $(cat "$WORK/err")"
# Nothing but where the report went: no warning about the old form.
[ "$(grep -v ' written to ' "$WORK/err")" = "" ] || fail "the old record is reported with a word: $(cat "$WORK/err")"
grep -q 'L53' "$WORK/old.html" && grep -q '\.3725' "$WORK/old.html" || fail "the report lacks L53 .3725"
# Its tables and histories as before the details, grouped by identification with the
# word that units may be mixed.
python3 "$E2E_DIR/../report/report_page.py" "$WORK/old.html" | grep -E '^(row|plot|unit|warning|other|resent) ' >"$WORK/old.txt" ||
  fail "the old record's report does not read back"
diff -u - "$WORK/old.txt" >"$WORK/old.diff" <<'PAGE' || fail "the old record's tables changed: $(cat "$WORK/old.diff")"
row 1 L56 setting=10 mV/div (write test) as-found=.7 answer=- as-left=.7 read-back=read back equal writes=1 changed=no
row 1 L53 setting=1 mV/div as-found=.3725 answer=- as-left=.45 read-back=read back equal writes=1 changed=yes
row 2 L56 setting=10 mV/div (write test) as-found=.7 answer=- as-left=.7 read-back=read back equal writes=1 changed=no
row 2 L53 setting=1 mV/div as-found=.45 answer=- as-left=.3725 read-back=read back equal writes=1 changed=yes
unit Mainframe "ID QRT80,V1.01", no plug-in serial recorded
warning history These runs record no plug-in serial: they are grouped by the mainframe's identification, which every mainframe of a model gives, so several units may be mixed in one history.
plot L53 as-found 1=.3725 2=.45
plot L53 as-left 1=.45 2=.3725
plot L56 as-found 1=.7 2=.7
plot L56 as-left 1=.7 2=.7
PAGE
rc=0
HFCAL_GPIB_CONF=$WORK/gpib.conf "$HFCAL" --restore "$RECORD" --yes --technician Ann </dev/null >/dev/null 2>"$WORK/err" || rc=$?
[ "$rc" = 3 ] || fail "details for an old record: status $rc"
grep -qF "hfcal: record $RECORD: is of the older form, which has no room for run details (--technician): start a new record to keep them, or leave them out" "$WORK/err" ||
  fail "details for an old record: $(cat "$WORK/err")"
cmp -s "$RECORD" "$FIXTURE" || fail "the refused old record was changed"
restore_yes
joined | grep -q '^EXIT=0$' || e2e_fail "the restore from the old record failed: $(joined)"
wait_bench 'data LCAL 53: \.3725'
joined | grep -qF "hfcal: record $RECORD: is of the older form: run 3 is recorded without its details" ||
  fail "no word of the older form: $(joined)"
cmp -s <(head -c "$(stat -c %s "$FIXTURE")" "$RECORD") "$FIXTURE" || fail "the old record's lines were changed"
grep -qE '^[^,]*,3,restore,,,,,,1,,,,,[^,]*,[^,]*,1\.01,prologix-tcp://127\.0\.0\.1:[0-9]+,4,"ID QRT80,V1\.01",L:73K19 C:73K11 R:73K19'$'\r''$' "$RECORD" ||
  fail "the restore's header is not in the old form: $(tail -n 8 "$RECORD")"
"$REPORT" "$RECORD" -o "$WORK/old.html" 2>"$WORK/err" || fail "the appended old record is not reported: $(cat "$WORK/err")"

# --- Details on the command line.
RECORD=$WORK/new.csv
NOTE='after repair, "bad" attenuator'
restart_server
run_hfcal --record "$RECORD" --unit L=SN-1001 --unit r=SN,2 --mainframe-serial "'MF \"7\"'" \
  --technician "'Åsa Öberg'" --reference WO-42 --note "'$NOTE'"
adjust_53
wait_bench_count 'data LCAL 53: \.45' 1
quit_from_hi
screen | grep -q '^EXIT=0$' || e2e_fail "the run with details did not end normally"
head -n 1 "$RECORD" | grep -q ',plugins,unit_l,unit_c,unit_r,mainframe_serial,technician,reference,note'$'\r''$' ||
  fail "no header row of the details: $(head -n 1 "$RECORD")"
grep -qF ',L:73K19 C:73K11 R:73K19,SN-1001,,"SN,2","MF ""7""",Åsa Öberg,WO-42,"after repair, ""bad"" attenuator"'$'\r' "$RECORD" ||
  fail "the details are not in the run's header: $(sed -n 2p "$RECORD")"
# The restore takes them, all but the technician, who is the one restoring.
restore_yes
joined | grep -q '^EXIT=0$' || e2e_fail "the restore failed: $(joined)"
header=$(grep ',2,restore,' "$RECORD")
case "$header" in
  *',SN-1001,,"SN,2","MF ""7""",'*',WO-42,"after repair, ""bad"" attenuator"'$'\r') ;;
  *) fail "the restore did not copy the details: $header" ;;
esac
case "$header" in *Åsa*) fail "the restore copied the technician: $header" ;; esac
"$REPORT" "$RECORD" -o "$WORK/new.html" 2>"$WORK/err" || fail "the new record is not reported: $(cat "$WORK/err")"

# --- Bad details: refused with status 2 before anything is opened.
ten_kb=$(head -c 10240 /dev/zero | tr '\0' x)
refused() {
  local want=$1 rc=0
  shift
  "$HFCAL" --record "$WORK/bad.csv" "$@" </dev/null >/dev/null 2>"$WORK/err" || rc=$?
  [ "$rc" = 2 ] || fail "$1: status $rc: $(cat "$WORK/err")"
  grep -qF "hfcal: $want (see hfcal --help)" "$WORK/err" || fail "$1: said $(cat "$WORK/err")"
  [ ! -e "$WORK/bad.csv" ] || fail "$1: the record was made"
}
refused "--note holds a control character" --note "$(printf 'one\033[2Jtwo')"
refused "--technician holds a control character" --technician "$(printf 'Ann\nBob')"
refused "--reference is longer than 64 characters" --reference "$ten_kb"
refused "--note is longer than 200 characters" --note "$ten_kb"
refused "--mainframe-serial is not UTF-8 text" --mainframe-serial "$(printf 'MF\377')"
refused "--unit needs a compartment and a serial number (L=SERIAL, C=SERIAL or R=SERIAL)" --unit X=1
refused "--unit gives L twice" --unit L=1 --unit l=2
refused "--note needs a value" --note
echo "run details passed"
