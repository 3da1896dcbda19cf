#!/usr/bin/env bash
# One whole adjustment over the Prologix protocol on loopback TCP, with hfcal under
# valgrind's memory checker: no invalid access, no use of an uninitialised value, no
# leaked block, from the start through the bus session's close to the end of main.
# (A sanitizer build cannot run under valgrind: skipped there.)
source "$(dirname "$0")/lib.sh" "$1"

command -v valgrind >/dev/null || { echo "SKIP: no valgrind"; exit 77; }
if ldd "$HFCAL" 2>/dev/null | grep -qE 'lib(a|ub|t)san'; then
  echo "SKIP: a sanitizer build"
  exit 77
fi
HFCAL="valgrind -q --error-exitcode=1 --leak-check=full --log-file=$WORK/valgrind.log $HFCAL"

start_bench
write_conf "prologix-tcp://127.0.0.1:$BENCH_PORT"
run_hfcal
# Slower under valgrind: the waits are generous, and no timing-dependent wire bytes are
# checked (the adapter's read timeout follows the time left).
wait_for '73K19 HF Calibration' 30
ps -o comm= -p "$(program_pid)" | grep -q memcheck || e2e_fail "hfcal does not run under valgrind"
send Space
wait_for 'Slot .*Channel .*Setting' 60
choose_left_1mv
wait_bench 'data LCAL\? 53' 30
sleep 1
send Down
send Enter
wait_bench 'data LCAL 53:' 30
send Right
send Right
send Enter
wait_for '^EXIT=[0-9]+' 60
screen | grep -q '^EXIT=0$' || e2e_fail "hfcal under valgrind did not end normally"
grep -E '^ *[0-9.]+ data ' "$WORK/bench.log" | tail -n 1 | grep -q 'data INIT' || e2e_fail "no INIT at the end"
if [ -s "$WORK/valgrind.log" ]; then
  cat "$WORK/valgrind.log" >&2
  e2e_fail "valgrind found errors"
fi
echo "valgrind: clean"
