# The adjustment every transport runs; sourced after lib.sh. adjust_and_quit [vxi11]:
# the Prologix adapter's commands are checked unless the bench is a VXI-11 gateway.
adjust_and_quit() {
  local transport=${1:-prologix}
  reach_menus
  # Start-up went over the adapter or gateway: interface clear, one probe per address,
  # the identification and INIT (with its service request).
  if [ "$transport" = vxi11 ]; then
    bench_has 'rpc device_docmd cmd=131088' || e2e_fail "no interface clear (IFC control)"
    [ "$(bench_count 'data  $')" -ge 30 ] || e2e_fail "the scan did not probe every address"
    grep -F 'ibwait' "$WORK/trace.txt" | grep -qF 'device_intr_srq' ||
      e2e_fail "INIT's service request did not come by the interrupt channel"
  else
    bench_has 'cmd \+\+ifc' || e2e_fail "no interface clear"
    [ "$(bench_count 'cmd \+\+spoll [0-9]+')" -ge 30 ] || e2e_fail "the scan did not probe every address"
  fi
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
  if [ "$transport" = vxi11 ]; then
    grep -F 'ibrd' "$WORK/trace.txt" | grep -Eq 'wire=".*device_read lid=[0-9]+ .*reason=0x04' ||
      e2e_fail "the trace lacks the gateway calls"
  else
    # The constant's query once the settings are stated: the address, the query and the
    # check behind it, then the read alone.
    grep -F 'ibwrt' "$WORK/trace.txt" | grep -qF 'wire="++addr 4\nLCAL? 53\n++addr\n"' ||
      e2e_fail "the trace lacks the wire bytes of the query"
    grep -F 'ibrd' "$WORK/trace.txt" | grep -F 'data=" .35\n"' | grep -qF 'wire="++read eoi\n"' ||
      e2e_fail "the trace lacks the wire bytes of the read"
  fi

  quit_from_hi
  screen | grep -q '^EXIT=0$' || e2e_fail "hfcal did not end normally"
  # The shut-down sequence left the mainframe initialised and in local.
  grep -E '^ *[0-9.]+ data ' "$WORK/bench.log" | tail -n 1 | grep -q 'data INIT' || e2e_fail "no INIT at the end"
  if [ "$transport" = vxi11 ]; then
    bench_has 'rpc device_local' || e2e_fail "no return to local"
    bench_has 'rpc destroy_link' || e2e_fail "the links were not given back"
  else
    bench_has 'cmd \+\+loc' || e2e_fail "no return to local"
  fi
}
