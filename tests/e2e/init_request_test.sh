#!/usr/bin/env bash
# INIT's service request is never lost, however soon it comes: a mainframe that is done
# with INIT at once, and one behind a slow link (every line after INIT reaches the
# adapter 40 ms late, so the mainframe is done before any poll of the program arrives).
# Old requests are polled away before INIT goes out; after INIT the program only waits,
# and the menus come.
source "$(dirname "$0")/lib.sh" "$1"

for case in at-once slow-link; do
  echo "case: $case"
  if [ "$case" = at-once ]; then
    printf '[SIM.4]\ntype = mainframe\ninit_busy = 0\n[SIM.9]\nid = ID SIMCOUNTER,V2.0\n' >"$WORK/bench.conf"
    start_bench --conf "$WORK/bench.conf"
  else
    start_bench --fault lag:40@INIT
  fi
  write_conf "prologix-tcp://127.0.0.1:$BENCH_PORT"
  run_hfcal
  reach_menus
  bench_has 'data CONFIG\?' || e2e_fail "$case: no CONFIG? after INIT"
  # The polls come before INIT; after it, the wait alone.
  after=$(grep -A1 -F 'data="INIT"' "$WORK/trace.txt" | tail -n 1)
  grep -q ' ibwait .*mask=0x0800 ' <<<"$after" || e2e_fail "$case: not the wait right after INIT: $after"
  grep -B1 -F 'data="INIT"' "$WORK/trace.txt" | head -n 1 | grep -q ' ibrsp ' ||
    e2e_fail "$case: the poll queue was not emptied before INIT"
  send Down Down Down Enter
  wait_for 'Back to DOS'
  send Enter
  wait_for '^EXIT=0' 20
  restart_server
  stop_bench
done
echo "INIT requests passed"
