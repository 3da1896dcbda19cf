#!/usr/bin/env bash
# A program that cannot go on still gives the terminal back: hfcal at its menus sent
# SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS or SIGXCPU, and a
# probe that really faults (std::terminate, a write where nothing is mapped, a trap
# instruction, and in a sanitizer build a heap overflow and a signed overflow, which the
# sanitizers report and end by SIGABRT). Each time the alternate screen is off, the cursor shown, line mode and echo
# back, the status 128 + the signal, and what went to standard error while the program
# had the screen (the report) is on the shell's.
source "$(dirname "$0")/lib.sh"

PROBE=$BIN_DIR/tests/tmux/fatal_probe
WORK=$(mktemp -d)
trap 'cleanup; rm -rf "$WORK"' EXIT
CONF=$WORK/gpib.conf
write_bench_conf "$CONF" </dev/null

for sig in QUIT ABRT SEGV BUS FPE ILL TRAP SYS XCPU; do
  echo "case: hfcal SIG$sig"
  start_shell
  send "ulimit -c 0; clear; HFCAL_GPIB_CONF=$CONF $HFCAL" Enter
  wait_for '73K19 HF Calibration'
  send Space
  wait_for 'Slot.*Channel.*Setting'
  [ "$(T display -p -t t '#{alternate_on}')" = 1 ] || fail "SIG$sig: hfcal is not on the alternate screen"
  kill -s "$sig" "$(program_pid)"
  check_restored $((128 + $(kill -l "$sig")))
  restart_server
done

# probe MODE STATUS SAYS [ENV]: the probe ends by MODE at a key; the shell sees STATUS,
# and the screen the line SAYS that the program wrote to standard error as it died.
probe() {
  local mode=$1 status=$2 says=$3 env=${4:-}
  echo "case: probe $mode"
  start_shell
  send "ulimit -c 0; clear; $env $PROBE $mode" Enter
  wait_for 'probe on the screen'
  [ "$(T display -p -t t '#{alternate_on}')" = 1 ] || fail "$mode: the probe is not on the alternate screen"
  send Space
  check_restored "$status"
  T capture-pane -p -S - -t t | grep -q '^probe: kept while on the screen$' || fail "$mode: standard error kept on the screen was lost"
  [ -z "$says" ] || T capture-pane -p -J -S - -t t | grep -q -- "$says" || fail "$mode: no \"$says\" on the shell's screen"
  restart_server
}
signal_status() { echo $((128 + $(kill -l "$1"))); }
probe terminate "$(signal_status ABRT)" "what():  the probe's exception"
probe segv "$(signal_status SEGV)" ""
probe ill "$(signal_status ILL)" ""
if ldd "$PROBE" 2>/dev/null | grep -q libasan; then
  probe overflow "$(signal_status ABRT)" "AddressSanitizer: heap-buffer-overflow"
  probe signed "$(signal_status ABRT)" "runtime error: signed integer overflow"
fi
echo "fatal signals passed"
