#!/usr/bin/env bash
# What the unit holds after a run, as the report says it: hfcal adjusts with --verify a
# mainframe on hfcal-bench that stores L53 rounded to one decimal and takes writes of L54
# without storing them. The page (read with report_page.py) gives as As-left what was
# read back, the value written beside it, "changed" only for L53 (L54 still holds its
# as-found value), and a warning at the head of each run that a write was not read back
# equal.
source "$(dirname "$0")/../e2e/lib.sh" "$1"
source "$E2E_DIR/record_steps.sh"
REPORT_BIN=$BIN_DIR/tools/hfcal-report/hfcal-report
PAGE=$E2E_DIR/../report/report_page.py
[ -x "$REPORT_BIN" ] || { echo "SKIP: no $REPORT_BIN"; exit 77; }

start_mainframe_bench 'L53 = .3725' 'L54 = -.2' 'rounds = L53' 'ignores = L54'

# adjust CONSTANT DOWNS: one Hi step down in the constant of the setting DOWNS lines below
# 1 mV/div (left, channel 1), with --verify, then quit.
adjust() {
  local constant=$1 downs=$2 before i
  before=$(bench_count "data LCAL $constant:")
  run_hfcal --record "$RECORD" --verify
  reach_menus
  send Enter
  send Right
  send Enter
  send Right
  for ((i = 0; i < downs; i++)); do send Down; done
  send Enter
  wait_bench "data LCAL\\? $constant"
  sleep 0.3
  send Down
  send Enter
  wait_bench_count "data LCAL $constant:" $((before + 1))
  sleep 0.5  # the read-back
  quit_from_hi
  screen | grep -q '^EXIT=0$' || e2e_fail "the adjustment of $constant did not end normally"
  restart_server
}
adjust 53 0
adjust 54 1
written() { grep -E "^ *[0-9.]+ data LCAL $1:" "$WORK/bench.log" | tail -n 1 | sed "s/.*data LCAL $1://"; }
w53=$(written 53)
w54=$(written 54)
echo "wrote L53 $w53, L54 $w54"

TZ=UTC0 "$REPORT_BIN" "$RECORD" -o "$WORK/report.html" 2>"$WORK/report.err" ||
  e2e_fail "hfcal-report failed: $(cat "$WORK/report.err")"
python3 "$PAGE" "$WORK/report.html" >"$WORK/page.txt" || e2e_fail "the report does not read back"
grep -E '^(row|warning) ' "$WORK/page.txt"
show() { sed 's/^ *//' <<<"$1"; }
cat >"$WORK/want.txt" <<WANT
warning 1 Not read back equal: L53. The unit does not hold what was written; As-left is the value read back.
row 1 L56 setting=10 mV/div (write test) as-found=.7 answer=- as-left=.7 read-back=read back equal writes=1 changed=no
row 1 L53 setting=1 mV/div as-found=.3725 answer=- as-left=.5 [written "$(show "$w53")"] read-back=mismatch writes=1 changed=yes
warning 2 Not read back equal: L54. The unit does not hold what was written; As-left is the value read back.
row 2 L56 setting=10 mV/div (write test) as-found=.7 answer=- as-left=.7 read-back=read back equal writes=1 changed=no
row 2 L54 setting=2 mV/div as-found=-.2 answer=- as-left=-.2 [written "$(show "$w54")"] read-back=mismatch writes=1 changed=no
WANT
grep -E "^(row|warning) [0-9]" "$WORK/page.txt" | diff -u "$WORK/want.txt" - || e2e_fail "the page does not say what the unit holds"
# The history holds what the unit held: L54 unchanged from run to run.
grep -qx 'summary Runs shown=2 of 2 (the record'"'"'s runs: 1 to 2)' "$WORK/page.txt" || e2e_fail "not two runs"
grep -qx "hfcal-report: 2 runs (of 2 in 1 record) written to $WORK/report.html" "$WORK/report.err" ||
  e2e_fail "hfcal-report did not say where it wrote: $(cat "$WORK/report.err")"
echo "held values passed"
