#!/usr/bin/env bash
# Ctrl-C while hfcal waits for an answer that does not come (the adapter passes "LCAL? 53"
# on, the instrument stays silent past the read's 3 s): the wait ends at once, the
# program ends with status 130 and the terminal is the shell's again. Over TCP, over the
# pseudo-terminal and through a VXI-11 gateway. Prints how long the end took after the key.
source "$(dirname "$0")/lib.sh" "$1"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

for transport in tcp pty vxi11; do
  echo "case: $transport"
  bench_for "$transport" --fault "slow:60000@LCAL? 53"
  run_hfcal
  reach_menus
  pid=$(program_pid)
  choose_left_1mv
  wait_bench 'data LCAL\? 53'
  if [ "$transport" = vxi11 ]; then
    wait_bench 'rpc device_read'
  else
    wait_bench 'cmd \+\+read eoi'
  fi
  sleep 0.5  # well inside the read
  kill -0 "$pid" 2>/dev/null || e2e_fail "$transport: hfcal ended before the interrupt"
  start=$(now_ms)
  send C-c
  for ((i = 0; i < 500; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.005
  done
  took=$(($(now_ms) - start))
  kill -0 "$pid" 2>/dev/null && e2e_fail "$transport: hfcal still runs 2.5 s after Ctrl-C"
  echo "$transport: ended ${took} ms after Ctrl-C"
  # A wait that only looked for Ctrl-C after the read would take the rest of its 3 s.
  [ "$took" -lt 1000 ] || e2e_fail "$transport: the read was waited out (${took} ms)"
  wait_for '^EXIT=130' 5
  check_restored 0
  restart_server
  stop_bench
done
echo "interrupted reads passed"
