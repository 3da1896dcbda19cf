#!/usr/bin/env bash
# hfcal-term from a script, through the Prologix protocol over loopback TCP: --list,
# --query and --write with standard input and output no terminal and no controlling
# terminal at all (setsid), also into a pipe; replies a line each with bytes outside
# printable ASCII as \xHH; a fault's screen text on standard error with its exit status.
source "$(dirname "$0")/lib.sh" "$1"
TERM_BIN=$BIN_DIR/tools/hfcal-term/hfcal-term
[ -x "$TERM_BIN" ] || { echo "SKIP: no $TERM_BIN"; exit 77; }

start_bench --mainframe 4 --instrument '9:ID SIM'$'\x01''COUNTER,V2.0'
write_conf "prologix-tcp://127.0.0.1:$BENCH_PORT"

# script OUT ARGS...: hfcal-term detached from any terminal; sets RC, stderr in $WORK/err.
script() {
  local out=$1
  shift
  : >"$WORK/trace.txt"
  RC=0
  HFCAL_GPIB_CONF=$WORK/gpib.conf HFCAL_TRACE=$WORK/trace.txt setsid -w timeout 60 \
    "$TERM_BIN" "$@" </dev/null >"$out" 2>"$WORK/err" || RC=$?
}

script "$WORK/list" --list
[ "$RC" -eq 0 ] || e2e_fail "--list ended with $RC: $(cat "$WORK/err")"
printf '4\tbound\tID QRT80,V1.01\n9\tfree\tID SIM\\x01COUNTER,V2.0\n' | cmp -s - "$WORK/list" ||
  e2e_fail "--list printed: $(cat -A "$WORK/list")"
[ ! -s "$WORK/err" ] || e2e_fail "--list said on stderr: $(cat "$WORK/err")"

# Through a pipe, in the order given; the write's message reaches the bench between them.
: >"$WORK/trace.txt"
RC=0
HFCAL_GPIB_CONF=$WORK/gpib.conf HFCAL_TRACE=$WORK/trace.txt setsid -w timeout 60 \
  "$TERM_BIN" --query 'ID?' --write INIT --query 'CONFIG?' </dev/null 2>"$WORK/err" |
  cat >"$WORK/replies" || RC=$?
[ "$RC" -eq 0 ] || e2e_fail "--query ended with $RC: $(cat "$WORK/err")"
printf 'ID QRT80,V1.01\nCONFIG L73K19,C73K11,R73K19\n' | cmp -s - "$WORK/replies" ||
  e2e_fail "--query printed: $(cat -A "$WORK/replies")"
grep -o 'ibwrt ud=2 pad=4 data="[^"]*"' "$WORK/trace.txt" | sed 's/.*data=//' | tr '\n' ' ' |
  grep -qx '" " "ID?" "INIT" "CONFIG?" ' ||
  e2e_fail "the writes went out as: $(grep -o 'ibwrt.*data="[^"]*"' "$WORK/trace.txt")"

# The counter's answer through --id, with its control byte escaped.
script "$WORK/counter" --id COUNTER --query 'ID?'
[ "$RC" -eq 0 ] || e2e_fail "--id COUNTER --query ended with $RC: $(cat "$WORK/err")"
[ "$(cat "$WORK/counter")" = 'ID SIM\x01COUNTER,V2.0' ] ||
  e2e_fail "the counter's reply printed as: $(cat -A "$WORK/counter")"

# Nobody answers "ID?" with NOSUCH: the identification's message is on stderr, and its
# retry-or-quit prompt ends the program as the operator quitting.
script "$WORK/none" --id NOSUCH --query 'ID?'
[ "$RC" -eq 4 ] || e2e_fail "a failed identification ended with $RC: $(cat "$WORK/err")"
[ ! -s "$WORK/none" ] || e2e_fail "a failed identification printed: $(cat "$WORK/none")"
grep -q 'NOSUCH' "$WORK/err" || e2e_fail "stderr does not show the identification: $(cat "$WORK/err")"

# A message the mainframe does not understand: the syntax error, exit status 7.
script "$WORK/bad" --query 'NONSENSE?' --query 'ID?'
[ "$RC" -eq 7 ] || e2e_fail "a syntax error ended with $RC: $(cat "$WORK/err")"
grep -q 'SYNTAX ERROR' "$WORK/err" || e2e_fail "stderr lacks the syntax error: $(cat "$WORK/err")"
grep -q 'syntax error in "NONSENSE?"' "$WORK/err" || e2e_fail "no reason line: $(cat "$WORK/err")"

cp "$WORK/err" "$WORK/err.none"

# A name missing from the configuration: the lookup's advice and what to do here, but no
# "PRESS ANY KEY" that nobody can answer.
printf '[GPIB0]\ninterface = prologix-tcp://127.0.0.1:%s\n' "$BENCH_PORT" >"$WORK/no-device.conf"
RC=0
HFCAL_GPIB_CONF=$WORK/no-device.conf setsid -w timeout 60 "$TERM_BIN" --list </dev/null \
  >"$WORK/out" 2>"$WORK/err" || RC=$?
[ "$RC" -eq 3 ] || e2e_fail "--list without VORDEV1 ended with $RC: $(cat "$WORK/err")"
grep -q '"VORDEV1" IS NOT INSTALLED' "$WORK/err" && grep -q "Configuration file read: $WORK/no-device.conf" "$WORK/err" ||
  e2e_fail "--list without VORDEV1 said: $(cat "$WORK/err")"
! grep -qi 'press any key' "$WORK/err" || e2e_fail "a prompt for a key in a script: $(cat "$WORK/err")"
# The dialogue still needs a terminal.
script "$WORK/dialogue"
[ "$RC" -eq 8 ] || e2e_fail "the dialogue without a terminal ended with $RC"
cat "$WORK/err" >&2; echo "term_script_test: ok"
