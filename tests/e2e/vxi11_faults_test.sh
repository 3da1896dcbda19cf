#!/usr/bin/env bash
# Faults of a VXI-11 gateway around constant 53 of the left plug-in: at the query
# "LCAL? 53" (the connection dropped, the gateway silent, an RPC error, an unreadable
# reply, half an answer, an answer too slow) each ends in the driver's error on the
# screen with the reason in the trace, and no calibration write reaches the bench; an
# RPC error at the write "LCAL 53:" is shown and the constant is not written. A slow
# answer within the device's 3 s timeout is no fault.
source "$(dirname "$0")/lib.sh" "$1"

# fault ; screen shows (regex) ; trace note (regex); empty: no fault
cases=(
  "drop@LCAL? 53;GPIB ERROR # 0 - DOS error;connection closed"
  "silence@LCAL? 53;GPIB ERROR;no answer"
  "rpcerror@LCAL? 53;GPIB ERROR # 0 - DOS error;RPC error from the gateway: system error"
  "garbage@LCAL? 53;GPIB ERROR # 0 - DOS error;RPC error from the gateway: malformed reply"
  "half@LCAL? 53;GPIB ERROR # 6 - timeout;read timeout"
  "slow:20000@LCAL? 53;GPIB ERROR # 6 - timeout;read timeout"
  "slow:1500@LCAL? 53;;"
  "rpcerror@LCAL 53:;GPIB ERROR # 0 - DOS error;RPC error from the gateway: system error"
)

for c in "${cases[@]}"; do
  IFS=';' read -r fault expect note <<<"$c"
  echo "case: $fault"
  start_gateway --fault "$fault"
  write_conf "vxi11://127.0.0.1/gpib0?portmap=$GATEWAY_PORTMAP"
  run_hfcal
  reach_menus
  choose_left_1mv
  wait_bench 'data LCAL\? 53|fault'
  if [ -z "$expect" ]; then
    # Read normally: the Hi choice writes the constant.
    sleep 2.5
    screen | grep -q 'GPIB ERROR' && e2e_fail "$fault: an error for a slow answer within the timeout"
    send Down
    send Enter
    wait_bench 'data LCAL 53:'
  elif [[ $fault == *"@LCAL 53:"* ]]; then
    # The constant was read; its write meets the fault.
    sleep 0.5
    send Down
    send Enter
    wait_for "$expect" 30
    grep -F 'ibwrt' "$WORK/trace.txt" | grep -Eq "note=\".*($note)" ||
      e2e_fail "$fault: the trace does not say why (/$note/)"
    bench_has 'data LCAL 53:' && e2e_fail "$fault: the refused call was carried out"
  else
    wait_for "$expect" 30
    grep -E ' ib(wrt|rd) ' "$WORK/trace.txt" | grep -Eq "note=\".*($note)" ||
      e2e_fail "$fault: the trace does not say why (/$note/)"
    # The operator tries Hi anyway: nothing may be written from an answer never read.
    send Down
    send Enter
    sleep 1
    bench_has 'data LCAL 53:' && e2e_fail "$fault: a constant was written"
  fi
  restart_server
  stop_bench
done
echo "all gateway fault cases passed"
