#!/usr/bin/env bash
# Every signal whose default action ends a program, sent to a screen program at its
# screen, gives the terminal back: alternate screen off, cursor shown, line mode and echo
# on, status 128 + the signal, and its name on standard error. The signals of a program
# that cannot go on are in fatal_signal_test.sh; SIGXFSZ is ignored (a write beyond a file
# size limit fails as on a full disk, record_file_size_test.sh): the program goes on.
source "$(dirname "$0")/lib.sh"

WORK=$(mktemp -d)
trap 'cleanup; rm -rf "$WORK"' EXIT
CONF=$WORK/gpib.conf
write_bench_conf "$CONF" <<'EOF'
[SIM.4]
type = mainframe
EOF
TERM_PROGRAM=$BIN_DIR/tools/hfcal-term/hfcal-term
HELP=$BIN_DIR/tools/hfcal-help/hfcal-help

# at_screen PROGRAM: PROGRAM started in a fresh pane and at its first screen that waits.
at_screen() {
  start_shell
  send "ulimit -c 0; clear; HFCAL_GPIB_CONF=$CONF $1" Enter
  case $1 in
    "$HFCAL")
      wait_for '73K19 HF Calibration'
      send Space
      wait_for 'Slot.*Channel.*Setting'
      ;;
    "$TERM_PROGRAM"*) wait_for '^ MESSAGE >>> ' ;;
    "$HELP"*) wait_for '^ FindBoard BdName\$, Board% - version 3\.3$' ;;
  esac
  [ "$(T display -p -t t '#{alternate_on}')" = 1 ] || fail "$1 is not on the alternate screen"
}

# ends_by PROGRAM SIGNAL: the signal ends PROGRAM with the terminal given back.
ends_by() {
  local program=$1 sig=$2
  echo "case: $(basename "${program%% *}") SIG$sig"
  at_screen "$program"
  kill -s "$sig" "$(program_pid)"
  check_restored $((128 + $(kill -l "$sig")))
  T capture-pane -p -J -t t | grep -q "^$(basename "${program%% *}"): signal " ||
    fail "SIG$sig: no word of the signal on standard error"
  restart_server
}

rt=()
for ((n = $(kill -l RTMIN); n <= $(kill -l RTMAX); n++)); do rt+=("$(kill -l "$n")"); done
for sig in HUP INT PIPE ALRM TERM USR1 USR2 IO PROF VTALRM STKFLT PWR "${rt[@]}"; do
  ends_by "$HFCAL" "$sig"
done
# The other screen programs share the way out.
for sig in USR1 PIPE; do
  ends_by "$TERM_PROGRAM" "$sig"
  ends_by "$HELP findboard" "$sig"
done

# A signal ignored by whoever started the program stays ignored; SIGXFSZ is always.
echo "case: ignored USR1, XFSZ"
start_shell
send "clear; trap '' USR1; HFCAL_GPIB_CONF=$CONF $HFCAL; echo EXIT=\$?" Enter
wait_for '73K19 HF Calibration'
send Space
wait_for 'Slot.*Channel.*Setting'
kill -s USR1 "$(program_pid)"
kill -s XFSZ "$(program_pid)"
sleep 0.3
[ "$(T display -p -t t '#{alternate_on}')" = 1 ] || fail "an ignored signal ended hfcal"
send Down Down Down Enter
wait_for 'Back to DOS'
send Enter
wait_for '^EXIT=0$'
echo "ending signals passed"
