#!/usr/bin/env bash
# hfcal-probe in a terminal: the restart test asks the operator, who presses Enter for an
# adapter that (here) did not lose its address, which the report calls missing; Ctrl-C in
# the restart test's wait and in a slow listener scan ends the probe at once with status
# 130, and the adapter's settings go back (the bench's log shows them after the fault).
source "$(dirname "$0")/lib.sh" "$1"

# run_in_terminal ARGS...: the probe in the tmux session, its report into $WORK/term.txt.
run_in_terminal() {
  start_shell
  send "HFCAL_GPIB_CONF=$HFCAL_GPIB_CONF $PROBE $* >$WORK/term.txt; echo EXIT=\$?" Enter
}

echo "case: Enter"
start_bench
run_in_terminal --interface "prologix-serial://$BENCH_PTY" --restart-test --restart-wait 30
wait_for 'press Enter once it is back; waiting up to 30 s' 20
send Enter
wait_for '^EXIT=1' 20
grep -q '^came back: the operator said it is back, ' "$WORK/term.txt" ||
  fail "the operator's Enter was not taken: $(cat "$WORK/term.txt")"
grep -q '^address: 30$' "$WORK/term.txt" || fail "the address after the Enter: $(grep '^address' "$WORK/term.txt")"
grep -q '^restart noticed by hfcal: missing (the adapter came back at the address set before (30))$' \
  "$WORK/term.txt" || fail "the restart verdict: $(grep '^restart noticed' "$WORK/term.txt")"
grep -q '^missing: restart noticed by hfcal - a data write lost in a restart of this adapter goes unnoticed' \
  "$WORK/term.txt" || fail "the summary does not say what it means"
stop_bench
restart_server

for where in restart scan; do
  echo "case: Ctrl-C in the $where"
  start_bench
  if [ "$where" = restart ]; then
    run_in_terminal --interface "prologix-serial://$BENCH_PTY" --restart-test --restart-wait 30
    wait_for 'restart test: unplug' 20
  else
    # Each empty address costs two seconds here.
    run_in_terminal --interface "prologix-tcp://127.0.0.1:$BENCH_PORT?probe_ms=2000"
    wait_for 'looking for listeners' 20
    wait_bench 'cmd \+\+spoll 10' 30
  fi
  sleep 0.2
  mark=$(wc -l <"$WORK/bench.log")
  send C-c
  # Generous for a loaded machine: the probe itself ends in a fraction of a second.
  wait_for '^EXIT=130' 3
  screen | grep -q 'hfcal-probe: interrupted' || fail "no word of the interruption"
  [ ! -s "$WORK/term.txt" ] || fail "a report after Ctrl-C: $(cat "$WORK/term.txt")"
  # The settings the probe changed, set back by the bytes it sent on its way out.
  for i in $(seq 50); do
    tail -n +"$((mark + 1))" "$WORK/bench.log" | grep -q 'cmd ++eot_enable 0' && break
    sleep 0.1
  done
  tail -n +"$((mark + 1))" "$WORK/bench.log" >"$WORK/after.log"
  for cmd in 'addr 0' 'eot_enable 0' 'eot_char 0' 'read_tmo_ms 500' 'eos 0'; do
    grep -q "cmd ++$cmd\$" "$WORK/after.log" || e2e_fail "\"++$cmd\" not sent back after Ctrl-C"
  done
  stop_bench
  restart_server
done
echo "the operator's Enter and Ctrl-C taken"
