#!/usr/bin/env bash
# The calibration report of a record made by real runs over the Prologix protocol on
# loopback TCP: an adjustment with --verify moves L53 from " .3725" to .45, a second one
# without --verify moves it to .55, and a restore puts the second run's as-found .45
# back. hfcal-report's page, read with Python's HTML parser and its plots with an XML
# parser, must hold those values, the verdicts and the plotted points.
source "$(dirname "$0")/lib.sh" "$1"
REPORT_BIN=$BIN_DIR/tools/hfcal-report/hfcal-report
PAGE=$E2E_DIR/../report/report_page.py
[ -x "$REPORT_BIN" ] || { echo "SKIP: no $REPORT_BIN"; exit 77; }

cat >"$WORK/bench.conf" <<CONF
[SIM.4]
type = mainframe
L53 = .3725
CONF
start_bench --conf "$WORK/bench.conf"
write_conf "prologix-tcp://127.0.0.1:$BENCH_PORT"
RECORD=$WORK/73K19-records.csv

# adjust_53 EXPECTED [hfcal options]: one step down in the Hi menu of L53, then quit.
adjust_53() {
  local expected=$1
  shift
  local before
  before=$(bench_count 'data LCAL 53:')
  run_hfcal --record "$RECORD" "$@"
  reach_menus
  choose_left_1mv
  sleep 0.3
  send Down
  send Enter
  local i
  for ((i = 0; i < 200; i++)); do
    [ "$(bench_count 'data LCAL 53:')" -gt "$before" ] && break
    sleep 0.05
  done
  bench_has "data LCAL 53: $expected" || e2e_fail "the adjustment did not write $expected"
  sleep 0.3  # the read-back, with --verify
  quit_from_hi
  screen | grep -q '^EXIT=0$' || e2e_fail "the adjustment did not end normally"
  restart_server
}
adjust_53 '\.45' --verify
adjust_53 '\.55'
start_shell
send "HFCAL_GPIB_CONF=$WORK/gpib.conf $HFCAL --restore $RECORD --yes; echo EXIT=\$?" Enter
wait_for '^EXIT=[0-9]+' 40
screen | grep -q '^EXIT=0$' || e2e_fail "the restore failed: $(screen)"
wait_bench 'data LCAL 53: \.45$'

TZ=UTC0 "$REPORT_BIN" "$RECORD" || e2e_fail "hfcal-report failed on $(cat "$RECORD")"
[ -s "$WORK/73K19-records.html" ] || e2e_fail "no report beside the record"
python3 "$PAGE" "$WORK/73K19-records.html" >"$WORK/page.txt" || e2e_fail "the report does not read back"
cat "$WORK/page.txt"

# The rows and plots, in the page's order; the write test's L56 is in every run, named by
# its setting in each, and the restore's L56 already held its as-found value (only the
# write test wrote it). The run made without --verify says that its As-left values are
# the values written.
cat >"$WORK/want.txt" <<'WANT'
run 1 Run 1: adjustment
row 1 L56 setting=10 mV/div (write test) as-found=.7 answer=- as-left=.7 read-back=read back equal writes=1 changed=no
row 1 L53 setting=1 mV/div as-found=.3725 answer=- as-left=.45 read-back=read back equal writes=1 changed=yes
run 2 Run 2: adjustment
row 2 L56 setting=10 mV/div (write test) as-found=.7 answer=- as-left=.7 (written, not read back) read-back=no read-back writes=1 changed=no
row 2 L53 setting=1 mV/div as-found=.45 answer=- as-left=.55 (written, not read back) read-back=no read-back writes=1 changed=yes
run 3 Run 3: restore of run 2
row 3 L56 setting=10 mV/div (write test) as-found=.7 answer=- as-left=.7 read-back=read back equal writes=1 changed=no
row 3 L53 setting=1 mV/div as-found=.55 answer=- as-left=.45 read-back=read back equal writes=1 changed=yes
plot L53 as-found 1=.3725 2=.45 3=.55
plot L53 as-left 1=.45 2=.55 3=.45
plot L56 as-found 1=.7 2=.7 3=.7
plot L56 as-left 1=.7 2=.7 3=.7
WANT
grep -E '^(run|row|plot) ' "$WORK/page.txt" | diff -u "$WORK/want.txt" - || e2e_fail "the report's rows or plots differ"

# Each run's header as the record holds it.
for n in 1 2 3; do
  grep -qx "field $n Identification=ID QRT80,V1.01" "$WORK/page.txt" || e2e_fail "run $n: no identification"
  grep -Eqx "field $n Interface=prologix-tcp://127\.0\.0\.1:$BENCH_PORT" "$WORK/page.txt" ||
    e2e_fail "run $n: no interface"
  grep -qx "field $n Mainframe address=4" "$WORK/page.txt" || e2e_fail "run $n: no address"
  grep -qx "field $n Program version=1.01" "$WORK/page.txt" || e2e_fail "run $n: no version"
  grep -qx "field $n User=$(id -un)" "$WORK/page.txt" || e2e_fail "run $n: no user"
  grep -qx "field $n Host=$(hostname)" "$WORK/page.txt" || e2e_fail "run $n: no host"
  time=$(awk -F, -v n="$n" '$2 == n && ($3 == "run" || $3 == "restore") {print $1}' "$RECORD")
  utc=$(sed -E 's/T/ /; s/\.[0-9]+Z$/ UTC/' <<<"$time")
  grep -qx "field $n Time (UTC)=$utc" "$WORK/page.txt" || e2e_fail "run $n: not its time $utc"
done
grep -qx 'field 3 Restores=the as-found values of run 2' "$WORK/page.txt" || e2e_fail "the restore names no run"

# Selected runs: the restore alone names a run that is not in the report, and a single
# run has no history.
"$REPORT_BIN" "$RECORD" --run 3 -o - >"$WORK/run3.html" || e2e_fail "hfcal-report --run 3 failed"
python3 "$PAGE" "$WORK/run3.html" >"$WORK/run3.txt" || e2e_fail "the report of run 3 does not read back"
grep -qx 'field 3 Restores=the as-found values of run 2 (not in this report)' "$WORK/run3.txt" ||
  e2e_fail "run 3 alone: $(cat "$WORK/run3.txt")"
grep -q '^run [12] ' "$WORK/run3.txt" && e2e_fail "run 3 alone shows other runs"
grep -q '^plot ' "$WORK/run3.txt" && e2e_fail "one run has a history plot"
echo "report of real runs passed"
