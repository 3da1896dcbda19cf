# The adjustment both transports run; sourced after lib.sh.
adjust_and_quit() {
  reach_menus
  # Start-up went over the adapter: interface clear, one probe per address, the
  # identification and INIT.
  bench_has 'cmd \+\+ifc' || e2e_fail "no interface clear"
  [ "$(bench_count 'cmd \+\+spoll [0-9]+')" -ge 30 ] || e2e_fail "the scan did not probe every address"
  bench_has 'data ID\?' || e2e_fail "no identification query"
  bench_has 'data INIT' || e2e_fail "no INIT"
  bench_has 'data CONFIG\?' || e2e_fail "no CONFIG?"

  choose_left_1mv
  wait_bench 'data LCAL\? 53'
  # The constant is shown in the Hi menu; one step down and Enter writes it.
  sleep 0.3
  send Down
  send Enter
  wait_bench 'data LCAL 53:'
  local written
  written=$(grep -E '^ *[0-9.]+ data LCAL 53:' "$WORK/bench.log" | tail -n 1 | sed 's/.*data //')
  echo "wrote: $written"
  # The trace holds the same write with its status, and the wire bytes of the adapter.
  grep -F 'ibwrt' "$WORK/trace.txt" | grep -qF "data=\"$written\"" || e2e_fail "the trace lacks $written"
  grep -qF '++addr 4\n++read_tmo_ms 1000\n++read eoi\n"' "$WORK/trace.txt" || e2e_fail "the trace lacks the wire bytes"

  quit_from_hi
  screen | grep -q '^EXIT=0$' || e2e_fail "hfcal did not end normally"
  # The shut-down sequence left the mainframe initialised and in local.
  grep -E ' data ' "$WORK/bench.log" | tail -n 1 | grep -q 'data INIT' || e2e_fail "no INIT at the end"
  bench_has 'cmd \+\+loc' || e2e_fail "no return to local"
}
