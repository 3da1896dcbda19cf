# The hfcal-term dialogue every transport runs; sourced after lib.sh, with the bench
# serving the simulated bench and a silent instrument at 9, and the configuration
# written. term_dialogue [vxi11]: the return to local is checked in the gateway's calls
# instead of the adapter's commands.
TERM_BIN=$BIN_DIR/tools/hfcal-term/hfcal-term
[ -x "$TERM_BIN" ] || { echo "SKIP: no $TERM_BIN"; exit 77; }

run_term() {
  : >"$WORK/trace.txt"
  send "clear; HFCAL_GPIB_CONF=$WORK/gpib.conf HFCAL_TRACE=$WORK/trace.txt $TERM_BIN $*; echo EXIT=\$?" Enter
}

# A query and its reply, a message the mainframe does not understand, and the silent
# instrument whose read times out while the dialogue goes on.
term_dialogue() {
  local transport=${1:-prologix}
  start_shell
  run_term
  wait_for 'GPIB ADDRESS =  4$' 20
  send -l 'ID?'
  send Enter
  wait_for '^ REPLY: ID QRT80,V1\.01$' 20
  bench_has 'data ID\?' || e2e_fail "the query did not reach the bench"
  grep -q ' ibrd ud=2 pad=4 .*data="ID QRT80,V1.01' "$WORK/trace.txt" ||
    e2e_fail "the reply is not in the trace"

  send -l 'NONSENSE?'
  send Enter
  wait_for '^ \*\*\* SYNTAX ERROR \*\*\*$' 20
  wait_bench 'data NONSENSE\?'
  send Escape
  wait_for '^EXIT=0$' 20
  if [ "$transport" = vxi11 ]; then
    bench_has 'rpc device_local' || e2e_fail "the instrument was not returned to local"
  else
    bench_has 'cmd \+\+loc' || e2e_fail "the instrument was not returned to local"
  fi

  # The silent instrument at 9, found by the scan: the read fails, the prompt comes back.
  run_term --address 9
  wait_for 'GPIB ADDRESS =  9$' 20
  send -l 'ID?'
  send Enter
  wait_for 'READ CYCLE FAILED - OPERATION ABORTED' 30
  wait_for '^ MESSAGE >>> .$' 10
  send -l 'ID?'
  send Enter
  for ((i = 0; i < 400; i++)); do
    [ "$(grep -c 'READ CYCLE FAILED' <(screen))" -ge 2 ] && break
    sleep 0.05
  done
  [ "$(grep -c 'READ CYCLE FAILED' <(screen))" -ge 2 ] || e2e_fail "the dialogue did not go on"
  send Escape
  wait_for '^EXIT=0$' 20
}
