#!/usr/bin/env bash
# hfcal against gateways written apart from hfcal-bench (tests/hostile/peers.py), each
# with a fault that once held the start-up or misled the operator:
#   - the interrupt channel is accepted but never called, and the SRQ line cannot be
#     asked: the wait after INIT polls the mainframe and the menus come;
#   - INIT never requests service: after 5 s the wait says what it waits for and that
#     Ctrl-C ends the program, which Ctrl-C then does;
#   - an empty address is reported as an I/O timeout: the scan probes each with a short
#     limit of its own and shows how far it has come, and the menus come soon;
#   - another client holds the mainframe (error 11): the scan says so.
source "$(dirname "$0")/lib.sh" "$1"
PEERS=$E2E_DIR/../hostile/peers.py
PEER_PID=

stop_peer() {
  if [ -n "$PEER_PID" ]; then kill "$PEER_PID" 2>/dev/null || true; wait "$PEER_PID" 2>/dev/null || true; fi
  PEER_PID=
}
trap 'stop_peer; e2e_cleanup' EXIT

# ended_restored STATUS: hfcal ended with STATUS and the shell has the terminal back.
ended_restored() {
  wait_for "^EXIT=$1\$" 5
  send "(exit $1)" Enter
  check_restored "$1"
}

# start_peer [options]: the gateway on loopback; its interface goes into the configuration.
start_peer() {
  rm -f "$WORK/peer.out"
  python3 "$PEERS" "$@" >"$WORK/peer.out" 2>"$WORK/peer.err" &
  PEER_PID=$!
  local i
  for ((i = 0; i < 200; i++)); do
    grep -q '^vxi11://' "$WORK/peer.out" 2>/dev/null && break
    sleep 0.05
  done
  grep -q '^vxi11://' "$WORK/peer.out" || { cat "$WORK/peer.err" >&2; fail "the gateway did not start"; }
  write_conf "$(head -n 1 "$WORK/peer.out")"
}

case_intr() {
  start_peer --intr
  run_hfcal
  reach_menus
}

case_no_request() {
  start_peer --no-request
  run_hfcal
  wait_for '73K19 HF Calibration' 10
  send Space
  wait_for ' Initializing the Mainframe' 20
  wait_for ' WAITING FOR A SERVICE REQUEST FROM ADDRESS 4 FOR 5 S NOW' 12
  wait_for ' IT MAY NEVER END - CTRL-C ENDS THE PROGRAM' 2
  send C-c
  ended_restored 130
}

case_absent() {
  start_peer --absent-timeout
  run_hfcal
  wait_for '73K19 HF Calibration' 10
  send Space
  wait_for ' SCANNING THE BUS: ADDRESS [0-9]+ OF 30' 10
  wait_for 'Slot .*Channel .*Setting' 20
}

case_locked() {
  start_peer --locked
  run_hfcal
  wait_for '73K19 HF Calibration' 10
  send Space
  wait_for ' DEVICE AT ADDRESS 4 IS LOCKED BY ANOTHER CLIENT !' 20
  wait_for 'PRESS <ESC> TO QUIT' 10
  send Escape
  ended_restored 4
}

# GATEWAY_CASES picks some (intr no_request absent locked); all by default.
for c in ${GATEWAY_CASES:-intr no_request absent locked}; do
  echo "case: $c"
  "case_$c"
  restart_server
  stop_peer
done
echo "all gateway wait cases passed"
