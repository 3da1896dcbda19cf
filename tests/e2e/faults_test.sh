#!/usr/bin/env bash
# Faults of the adapter link while constant 53 is read ("LCAL? 53"): each one ends in the
# driver's error on the screen (a timeout, or a DOS error for a link that went away, with
# the reason in the trace), and no calibration write reaches the bench. A slow answer
# within the device's 3 s timeout is no fault: the constant is read and can be written.
# An adapter that goes away with the query (dropped, or restarted) is noticed by the
# write's confirmation; the query is sent again and the constant read. So is garbage in
# place of the confirmation (the adapter's next answer after the query).
source "$(dirname "$0")/lib.sh" "$1"

# fault ; transport ; screen shows (regex) ; trace note (regex); empty: no fault
cases=(
  "drop@LCAL? 53;tcp;;"
  "reset@LCAL? 53;tcp;;"
  "half@LCAL? 53;tcp;GPIB ERROR # 6 - timeout;read timeout"
  "garbage@LCAL? 53;tcp;;"
  "silence@LCAL? 53;tcp;GPIB ERROR;no answer from the adapter|does not answer"
  "slow:20000@LCAL? 53;tcp;GPIB ERROR # 6 - timeout;read timeout"
  "slow:1500@LCAL? 53;tcp;;"
  "drop@LCAL? 53;pty;;"
  "garbage@LCAL? 53;pty;;"
  "silence@LCAL? 53;pty;GPIB ERROR;no answer from the adapter|does not answer"
)

for c in "${cases[@]}"; do
  IFS=';' read -r fault transport expect note <<<"$c"
  echo "case: $fault over $transport"
  bench_for "$transport" --fault "$fault"
  run_hfcal
  reach_menus
  choose_left_1mv
  wait_bench 'data LCAL\? 53'
  if [ -n "$expect" ]; then
    wait_for "$expect" 30
    grep -E 'ibrd|ibwrt' "$WORK/trace.txt" | grep -Eq "note=\".*($note)" ||
      e2e_fail "$fault: the trace does not say why (/$note/)"
    # The operator tries Hi anyway: nothing may be written from an answer never read.
    send Down
    send Enter
    sleep 1
    bench_has 'data LCAL 53:' && e2e_fail "$fault: a constant was written"
  else
    # Read normally: the Hi choice writes the constant.
    sleep 2.5
    screen | grep -q 'GPIB ERROR' && e2e_fail "$fault: an error for a slow answer within the timeout"
    send Down
    send Enter
    wait_bench 'data LCAL 53:'
  fi
  restart_server
  stop_bench
done
echo "all fault cases passed"
