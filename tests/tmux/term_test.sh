#!/usr/bin/env bash
# hfcal-term at an 80x25 terminal, as a service technician uses it on the simulated
# bench: a query and its reply, the last message edited and sent again, Esc with the
# terminal given back; Ctrl-C; --address 7 moving the device; --list printing the
# listeners.
source "$(dirname "$0")/lib.sh"

TERM_BIN=$BIN_DIR/tools/hfcal-term/hfcal-term
[ -x "$TERM_BIN" ] || { echo "SKIP: no $TERM_BIN"; exit 77; }
WORK=$(mktemp -d)
trap 'cleanup; rm -rf "$WORK"' EXIT
TRACE=$WORK/trace.txt
CONF=$WORK/gpib.conf
# The built-in bench.
write_bench_conf "$CONF" <<'CONF'
[SIM.4]
type = mainframe
[SIM.9]
id = ID SIMCOUNTER,V2.0
CONF
run_term() {
  : >"$TRACE"
  send "clear; HFCAL_GPIB_CONF=$CONF HFCAL_TRACE=$TRACE $TERM_BIN $*" Enter
}
# wait_trace REGEX: the bus trace gets a line matching REGEX.
wait_trace() {
  local i
  for ((i = 0; i < 200; i++)); do
    grep -Eq -- "$1" "$TRACE" && return 0
    sleep 0.05
  done
  fail "the bus trace never showed /$1/: $(tail -n 5 "$TRACE")"
}

start_shell
run_term
wait_for 'QUIT: <ESC>, <ENTER>: EDIT, CLEAR SCREEN: <CTRL>\+<L>\. +GPIB ADDRESS =  4$'
wait_for '^ MESSAGE >>> '
send -l 'ID?'
send Enter
wait_for '^ REPLY: ID QRT80,V1\.01$'
wait_for '^ MESSAGE >>> .*$'

# ENTER on the empty line offers the last message; Left, "x", ENTER sends "IDx?".
send Enter
wait_for '^ EDIT >>> ID\? *$'
wait_for '^ {13}\^'
send Left
send x
wait_for '^ EDIT >>> IDx\? *$'
send Enter
wait_trace ' ibwrt ud=2 pad=4 data="IDx\?"'
wait_for 'SYNTAX ERROR'

# Esc at the prompt: the dialogue ends, the shell has its terminal back.
send Escape
check_restored 0

# --address 7: nothing was found there, so the change is confirmed with "y"; the
# descriptor is moved and the header shows the new address.
send clear Enter
run_term --address 7
wait_for 'CHANGE ADDRESS ANYWAY \(<Y> FOR YES\) \? >>>'
send y
wait_for 'GPIB ADDRESS =  7$'
send Escape
check_restored 0
# The last address change in the trace is the bound descriptor's, to 7.
grep ' ibpad ' "$TRACE" | tail -n 1 | grep -q ' ibpad ud=2 pad=7 ' ||
  fail "no move to 7: $(grep ' ibpad ' "$TRACE" | tail -n 3)"

# Ctrl-C at the message prompt ends the program with the terminal given back.
send clear Enter
run_term
wait_for '^ MESSAGE >>> '
send C-c
check_restored 130

# --list: after the screen is restored, one line per listener on standard output.
send clear Enter
send "HFCAL_GPIB_CONF=$CONF $TERM_BIN --list >$WORK/list.txt; echo rc=\$?" Enter
wait_for '^rc=[0-9]+'
screen | grep -q '^rc=0$' || fail "--list did not end with status 0"
printf '4\tbound\tID QRT80,V1.01\n9\tfree\tID SIMCOUNTER,V2.0\n' | cmp -s - "$WORK/list.txt" ||
  fail "--list printed: $(cat -A "$WORK/list.txt")"
echo "term_test: ok"
