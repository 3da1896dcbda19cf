# End-to-end helpers: the real hfcal in a private tmux server (tests/tmux/lib.sh) against
# hfcal-bench, the simulated bench behind the Prologix adapter protocol, on loopback TCP
# or a pseudo-terminal. Source with the binary directory as $1.
E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../tmux/lib.sh
source "$E2E_DIR/../tmux/lib.sh" "$1"
BENCH_BIN=$BIN_DIR/tools/hfcal-bench/hfcal-bench
WORK=$(mktemp -d "${TMPDIR:-/tmp}/hfcal-e2e.XXXXXX")
BENCH_PID=

e2e_cleanup() {
  T kill-server 2>/dev/null || true
  if [ -n "${SOCK_DIR:-}" ]; then rm -rf "$SOCK_DIR"; fi
  if [ -n "$BENCH_PID" ]; then kill "$BENCH_PID" 2>/dev/null || true; wait "$BENCH_PID" 2>/dev/null || true; fi
  BENCH_PID=
  if [ -z "${KEEP_WORK:-}" ]; then rm -rf "$WORK"; fi
}
trap e2e_cleanup EXIT
# Older copies of the tmux helpers lack it: a fresh server for the next case.
if ! declare -f restart_server >/dev/null; then
  restart_server() { T kill-server 2>/dev/null || true; SOCK="hfcal-test-$$-$RANDOM"; }
fi

e2e_fail() {
  echo "--- bench log ---" >&2; tail -n 40 "$WORK/bench.log" >&2 2>/dev/null || true
  echo "--- trace ---" >&2; tail -n 20 "$WORK/trace.txt" >&2 2>/dev/null || true
  fail "$@"
}

# launch_bench LAST_LINE [hfcal-bench options...]: starts hfcal-bench in the background and
# waits until it has printed the line starting with LAST_LINE (its last "where I listen" line).
launch_bench() {
  local last=$1 i
  shift
  [ -x "$BENCH_BIN" ] || { echo "SKIP: no $BENCH_BIN"; exit 0; }
  : >"$WORK/bench.log"
  # Removed here, not truncated by the redirection: the child truncates only once it runs,
  # and the loop below must not read the previous bench's lines meanwhile.
  rm -f "$WORK/bench.out"
  "$BENCH_BIN" --log "$WORK/bench.log" "$@" >"$WORK/bench.out" 2>"$WORK/bench.err" &
  BENCH_PID=$!
  for ((i = 0; i < 400; i++)); do
    if grep -q "^$last " "$WORK/bench.out" 2>/dev/null; then return 0; fi
    if ! kill -0 "$BENCH_PID" 2>/dev/null; then
      local rc=0
      wait "$BENCH_PID" || rc=$?
      BENCH_PID=
      echo "FAIL: hfcal-bench $* ended at start (status $rc)" >&2
      cat "$WORK/bench.out" "$WORK/bench.err" >&2
      exit 1
    fi
    sleep 0.05
  done
}

# listen_fail [hfcal-bench options...]: the bench did not print where it listens.
listen_fail() {
  echo "FAIL: hfcal-bench $* did not say where it listens" >&2
  cat "$WORK/bench.out" "$WORK/bench.err" >&2
  exit 1
}

# start_bench [hfcal-bench options...]: serves TCP and a pty; sets BENCH_PORT, BENCH_PTY.
start_bench() {
  launch_bench pty --port 0 --pty "$@"
  BENCH_PORT=$(sed -n 's/^tcp 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$WORK/bench.out")
  BENCH_PTY=$(sed -n 's/^pty //p' "$WORK/bench.out")
  [ -n "$BENCH_PORT" ] && [ -n "$BENCH_PTY" ] || listen_fail "$@"
}

stop_bench() {
  if [ -n "$BENCH_PID" ]; then kill "$BENCH_PID" 2>/dev/null || true; wait "$BENCH_PID" 2>/dev/null || true; fi
  BENCH_PID=
}

# write_conf INTERFACE: the three-line driver configuration of a real bench.
write_conf() {
  cat >"$WORK/gpib.conf" <<CONF
[GPIB0]
interface = $1
[VORDEV1]
pad = 1
CONF
}

# bench_for TRANSPORT [hfcal-bench options...]: the bench behind TRANSPORT (tcp, pty or
# vxi11: the adapter on loopback TCP or a pseudo-terminal, or the gateway) and the driver
# configuration that reaches it.
bench_for() {
  local transport=$1
  shift
  if [ "$transport" = vxi11 ]; then
    start_gateway "$@"
    write_conf "vxi11://127.0.0.1/gpib0?portmap=$GATEWAY_PORTMAP"
    return
  fi
  start_bench "$@"
  if [ "$transport" = tcp ]; then
    write_conf "prologix-tcp://127.0.0.1:$BENCH_PORT"
  else
    write_conf "prologix-serial://$BENCH_PTY"
  fi
}

# run_hfcal [args]: starts hfcal in the tmux session with the configuration and a trace.
run_hfcal() {
  start_shell
  : >"$WORK/trace.txt"
  send "HFCAL_GPIB_CONF=$WORK/gpib.conf HFCAL_TRACE=$WORK/trace.txt $HFCAL $*; echo EXIT=\$?" Enter
}

# bench_has REGEX: the bench received a line matching REGEX (log lines: "T cmd|data TEXT").
bench_has() { grep -Eq -- "^ *[0-9.]+ ($1)" "$WORK/bench.log"; }
bench_count() { grep -Ec -- "^ *[0-9.]+ ($1)" "$WORK/bench.log" || true; }

# wait_bench REGEX [SECONDS]
wait_bench() {
  local re=$1 limit=${2:-10} i
  for ((i = 0; i < limit * 20; i++)); do
    if bench_has "$re"; then return 0; fi
    sleep 0.05
  done
  e2e_fail "the bench never received /$re/"
}

# From the title box to the menus: any key ends the title, then start-up runs.
reach_menus() {
  wait_for '73K19 HF Calibration' 10
  send Space
  wait_for 'Slot .*Channel .*Setting' 20
}

# Left, channel 1, 1 mV/div: the constant read is "LCAL? 53".
choose_left_1mv() {
  send Enter
  send Right
  send Enter
  send Right
  send Enter
}

# From the Hi menu to "Back to DOS", then wait for the shell.
quit_from_hi() {
  send Right
  send Right
  send Enter
  wait_for '^EXIT=[0-9]+' 20
}

# start_gateway [hfcal-bench options...]: serves the bench as a VXI-11 gateway with its
# own portmapper; sets GATEWAY_PORT (core channel) and GATEWAY_PORTMAP.
start_gateway() {
  launch_bench portmap --vxi11 "$@"
  GATEWAY_PORT=$(sed -n 's/^vxi11 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$WORK/bench.out")
  GATEWAY_PORTMAP=$(sed -n 's/^portmap 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$WORK/bench.out")
  [ -n "$GATEWAY_PORT" ] && [ -n "$GATEWAY_PORTMAP" ] || listen_fail --vxi11 "$@"
}
