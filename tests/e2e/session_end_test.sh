#!/usr/bin/env bash
# The end of a run on the bus: whatever reaches the adapter or gateway is in the bus trace.
# "Back to DOS" gives every instrument the run sent a message to (the mainframe at 4, not
# the counter at 9, which only the bus scan's probe reached) back to local by traced
# calls, and after the
# last traced call the adapter receives nothing; a gateway only gets its links and its
# interrupt channel back. After Ctrl-C at the menus no instrument gets anything more (a
# gateway drops the links of a connection that closes). Over TCP, over the
# pseudo-terminal and through a VXI-11 gateway.
source "$(dirname "$0")/lib.sh" "$1"

# The adapter commands of the bench's log, in order, without their time stamps.
adapter_commands() { sed -nE 's/^ *[0-9.]+ cmd (.*)$/\1/p' "$WORK/bench.log"; }

# The adapter commands of the last call in the trace.
last_traced_commands() {
  tail -n 1 "$WORK/trace.txt" | sed -nE 's/.* wire="([^"]*)".*/\1/p' | { read -r w || true; printf '%b' "$w"; } |
    grep -E '^\+\+' || true
}

check_adapter() {
  local ending=$1 want got n
  want=$(last_traced_commands)
  [ -n "$want" ] || e2e_fail "$ending: the last traced call sent no adapter command"
  n=$(printf '%s\n' "$want" | wc -l)
  got=$(adapter_commands | tail -n "$n")
  [ "$got" = "$want" ] ||
    e2e_fail "$ending: the adapter received more than the trace shows: $(adapter_commands | tail -n "$((n + 4))" | tr '\n' '|')"
  # Every return to local is a traced call for its address.
  local pad
  for pad in $(adapter_commands | grep -B1 -x '++loc' | sed -nE 's/^\+\+addr ([0-9]+)$/\1/p'); do
    grep -qE " ibloc ud=[0-9]+ pad=$pad " "$WORK/trace.txt" ||
      e2e_fail "$ending: address $pad went back to local untraced"
  done
  if [ "$ending" = quit ]; then
    local n4 n9
    n4=$(grep -cE ' ibloc ud=[0-9]+ pad=4 ' "$WORK/trace.txt" || true)
    n9=$(grep -cE ' ibloc ud=[0-9]+ pad=9 ' "$WORK/trace.txt" || true)
    [ "$n4" = 1 ] && [ "$n9" = 0 ] || e2e_fail "quit: not one traced return to local for 4 and none for 9"
  else
    adapter_commands | grep -qx '++loc' && e2e_fail "ctrl-c: an instrument was returned to local"
  fi
  return 0
}

check_gateway() {
  local ending=$1 sent traced
  sent=$(bench_count 'rpc device_local')
  traced=$({ grep ' ibloc ' "$WORK/trace.txt" || true; } | { grep -o 'device_local' || true; } | wc -l)
  [ "$sent" = "$traced" ] || e2e_fail "$ending: $sent returns to local reached the gateway, $traced traced"
  if [ "$ending" = quit ]; then
    [ "$sent" = 1 ] || e2e_fail "quit: $sent returns to local, not one for 4 alone"
    # The gateway got its links back: the close ran while the program could still talk.
    [ "$(bench_count 'rpc destroy_link')" = "$(bench_count 'rpc create_link')" ] ||
      e2e_fail "quit: links left open on the gateway"
  else
    [ "$sent" = 0 ] || e2e_fail "ctrl-c: an instrument was returned to local"
  fi
}

for transport in tcp pty vxi11; do
  for ending in quit ctrl-c; do
    echo "case: $transport $ending"
    bench_for "$transport"
    run_hfcal
    reach_menus
    if [ "$ending" = quit ]; then
      send Down Down Down Enter
      wait_for 'Back to DOS'
      send Enter
      wait_for '^EXIT=0' 20
    else
      send C-c
      wait_for '^EXIT=130' 20
    fi
    # The bench's own connection end, if anything came late.
    sleep 0.3
    if [ "$transport" = vxi11 ]; then
      check_gateway "$ending"
    else
      check_adapter "$ending"
    fi
    restart_server
    stop_bench
  done
done
echo "session ends passed"
