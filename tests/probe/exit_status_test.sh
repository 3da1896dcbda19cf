#!/usr/bin/env bash
# hfcal-probe's command line and the interfaces it cannot open: -h/--help and -V/--version,
# a bad command line (2), and status 3 with the reason (and, for a board of the driver
# configuration, the file and line) for every way an interface cannot be opened; the
# report is printed then too, its JSON sound. The simulated bench has nothing to check.
source "$(dirname "$0")/lib.sh" "$1"

for opt in -h --help; do
  "$PROBE" "$opt" >"$WORK/help" || fail "$opt ended with $?"
  head -n 1 "$WORK/help" | grep -q '^Usage: hfcal-probe \[BOARD\]' || fail "$opt: $(head -n 1 "$WORK/help")"
  grep -q 'Exit status: 0 nothing hfcal relies on is missing (the summary names what could' "$WORK/help" ||
    fail "$opt does not give the exit statuses"
done
for opt in -V --version; do
  "$PROBE" "$opt" >"$WORK/version" || fail "$opt ended with $?"
  grep -Eq '^hfcal-probe [0-9]+\.[0-9]+ ' "$WORK/version" || fail "$opt: $(cat "$WORK/version")"
done

# usage ARGS...: status 2 and one line on standard error that points to --help.
usage() {
  local rc=0
  "$PROBE" "$@" >"$WORK/out" 2>"$WORK/err" || rc=$?
  [ "$rc" = 2 ] || fail "hfcal-probe $*: status $rc, not 2"
  [ ! -s "$WORK/out" ] || fail "hfcal-probe $*: printed $(cat "$WORK/out")"
  grep -q '^hfcal-probe: .* (see hfcal-probe --help)$' "$WORK/err" || fail "hfcal-probe $*: $(cat "$WORK/err")"
}
usage --frobnicate
usage --ask
usage --ask ''
usage --ask INIT
usage --restart-wait 0
usage GPIB0 GPIB1
usage GPIB0 --interface prologix-tcp://127.0.0.1

# cannot NAME REGEX [probe arguments...]: status 3, REGEX on standard error and in the
# report's result, the JSON sound and of the same lines.
cannot() {
  local name=$1 re=$2
  shift 2
  echo "case: $name"
  run_probe "$name" "$@"
  cannot_check "$name" "$re"
}
cannot_check() {
  local name=$1 re=$2
  check_same "$name" 3
  grep -Eq "^hfcal-probe: $re" "$WORK/$name.txt.err" || probe_fail "$name" "$name: stderr lacks /$re/"
  report_has "$name" "^result: the interface cannot be opened: $re"
  report_has "$name" '^exit status: 3$'
}

# A port nobody listens on: one the kernel just gave and took back.
closed_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
write_conf "prologix-tcp://127.0.0.1:$closed_port"
HFCAL_GPIB_CONF=$WORK/gpib.conf cannot refused \
  "GPIB0 \\($WORK/gpib.conf:2\\): tcp 127\\.0\\.0\\.1:$closed_port: .*refused"
HFCAL_GPIB_CONF=$WORK/gpib.conf cannot no-board "no board GPIB1 in $WORK/gpib.conf \\(boards: GPIB0\\)" GPIB1
printf '[GPIB0]\ninterface = prologix-tcp://127.0.0.1:99999\n' >"$WORK/bad.conf"
HFCAL_GPIB_CONF=$WORK/bad.conf cannot bad-conf \
  "the driver configuration cannot be used: $WORK/bad\\.conf:2: key \"interface\": "
cannot no-port 'serial /nonexistent/ttyUSB9 115200 8N1: No such file' \
  --interface prologix-serial:///nonexistent/ttyUSB9
cannot unknown-scheme 'unknown interface "gopher" \(known: sim, .*prologix-tcp.*\)' \
  --interface gopher://127.0.0.1
HFCAL_LIBGPIB=/nonexistent/libgpib.so.0 cannot no-library \
  'linux-gpib is not installed or cannot be loaded: /nonexistent/libgpib\.so\.0: ' --interface linux-gpib:0
if [ -e "$STUB" ]; then
  # The stand-in with no board of its own: board 0 is not there.
  HFCAL_LIBGPIB=$STUB cannot no-board-0 'linux-gpib: board 0 is not available \(ibsta 0x8000' \
    --interface linux-gpib:0
fi
cannot no-portmapper "tcp 127\\.0\\.0\\.1:$closed_port: .*refused \\(the gateway's portmapper\\)" \
  --interface "vxi11://127.0.0.1/gpib0?portmap=$closed_port"
start_gateway
cannot wrong-gateway-name 'tcp 127\.0\.0\.1:[0-9]+: the gateway refused the link "gpib7": error 21' \
  --interface "vxi11://127.0.0.1/gpib7?portmap=$GATEWAY_PORTMAP"
stop_bench
# An adapter that takes the connection and never answers (the fault fires once a bench).
echo "case: silent-adapter"
run_fresh silent-adapter tcp '' --fault silence@
cannot_check silent-adapter 'tcp 127\.0\.0\.1:[0-9]+: no answer to "\+\+ver" within 3 s'

echo "case: the simulated bench"
run_probe sim
check_same sim 0
report_has sim '^transport: the simulated bench inside hfcal$'
report_has sim '^checks: none: the simulated bench is part of hfcal; '
report_has sim '^result: no checks apply to the simulated bench$'
if grep -q 'everything hfcal relies on is there' "$WORK/sim.txt"; then
  probe_fail sim "the simulated bench reported as having everything"
fi
echo "command line and exit statuses as expected"
