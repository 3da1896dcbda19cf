#!/usr/bin/env bash
# A full adjustment on the simulated bench, as a technician does it at an 80x25
# terminal: title, menus, Left / channel 1 / 1 mV/div, the constant shown as sign, Hi
# and Lo, Hi changed and confirmed, then "Back to DOS". The bus trace must show the
# constant written and INIT at the end, and the shell must be usable afterwards.
source "$(dirname "$0")/lib.sh"

WORK=$(mktemp -d)
trap 'cleanup; rm -rf "$WORK"' EXIT
TRACE=$WORK/trace.txt
CONF=$WORK/gpib.conf
# The built-in bench.
write_bench_conf "$CONF" <<'CONF'
timeout = 13
[SIM]
[SIM.4]
type = mainframe
left = 73K19
center = 73K11
right = 73K19
L53 = .35
[SIM.9]
id = ID SIMCOUNTER,V2.0
CONF

start_shell
send "HFCAL_GPIB_CONF=$CONF HFCAL_TRACE=$TRACE $HFCAL; echo EXIT=\$?" Enter
wait_for '73K19 HF Calibration - Version 1\.01 / QZ'
send Space
wait_for 'Slot.*Channel.*Setting'
wait_for 'Left'

# Left (Enter), Right to the channel menu, Channel 1 (Enter), Right to the settings,
# 1 mV/div (Enter): the constant L53 = .35 is read and shown.
send Enter
send Right
wait_for 'Channel 1'
send Enter
send Right
wait_for '1 mV/div'
send Enter
wait_for '1\.0'
wait_for '0\.05'

# The highlighted lines (black on white) of the sign, Hi and Lo menus: "+", "0.3", "0.05".
for value in '+' '0.3' '0.05'; do
  T capture-pane -p -e -t t | grep -qF -- $'\e[47m'" $value " || fail "\"$value\" is not highlighted"
done
grep -q 'LCAL? 53' "$TRACE" || fail "the constant was not read: $(cat "$TRACE")"

# Hi 0.3 -> 0.5 and confirm: sign x (Hi + Lo) = .55 is written to constant 53.
send Down
send Down
send Enter
for ((i = 0; i < 100; i++)); do grep -q 'LCAL 53: \.55' "$TRACE" && break; sleep 0.05; done
grep -q 'LCAL 53: \.55' "$TRACE" || fail "the new constant was not written: $(grep ibwrt "$TRACE" | tail -5)"

# Right twice (Lo, Quit) and "Back to DOS": INIT is the last message, the shell is back.
send Right
send Right
wait_for 'Back to DOS'
send Enter
wait_for 'EXIT=0'
wait_for 'READY\$'
last=$(grep 'ibwrt' "$TRACE" | tail -1)
echo "$last" | grep -q 'INIT' || fail "the last message was not INIT: $last"
# After INIT the mainframe is given back to local operation, and that is the end: the
# counter, which only the bus scan's probe reached, gets nothing.
tail -n 2 "$TRACE" | head -n 1 | grep -q ' ibwrt .*data="INIT"' ||
  fail "INIT was not the last call before the end: $(tail -n 3 "$TRACE")"
tail -n 1 "$TRACE" | grep -q ' ibloc .*pad=4 ' ||
  fail "the mainframe was not returned to local: $(tail -n 3 "$TRACE")"
grep -q ' ibloc .*pad=9 ' "$TRACE" && fail "the counter was returned to local: $(tail -n 3 "$TRACE")"
send 'stty -a' Enter
wait_for 'icanon'
screen | grep -q -- '-icanon' && fail "the terminal was left without line mode"
screen | grep -Eq '(^| )echo( |$)' || fail "the terminal was left without echo"

# Ctrl-C while the program waits for the mainframe: during the service-request wait
# after INIT, and during the event polls of the write test. Each ends the program with
# status 130 and gives the shell back in line mode with echo.
busy_conf() {  # KEY VALUE: the bench above with one mainframe setting added
  sed "/^type = mainframe/a $1 = $2" "$CONF" >"$WORK/busy.conf"
}
check_shell() {
  wait_for 'EXIT=130'
  wait_for 'READY\$'
  send 'clear; stty -a' Enter
  wait_for 'icanon'
  screen | grep -q -- '-icanon' && fail "line mode not restored after Ctrl-C"
  screen | grep -Eq '(^| )echo( |$)' || fail "echo not restored after Ctrl-C"
  send 'clear' Enter
  wait_for 'READY\$'
}

busy_conf init_busy 3600
send "clear; HFCAL_GPIB_CONF=$WORK/busy.conf $HFCAL; echo EXIT=\$?" Enter
wait_for 'Initializing the Mainframe'
send C-c
check_shell

busy_conf cal_busy 3600
: >"$TRACE"
send "clear; HFCAL_GPIB_CONF=$WORK/busy.conf HFCAL_TRACE=$TRACE $HFCAL; echo EXIT=\$?" Enter
wait_for '73K19 HF Calibration'
send Space
wait_for 'Slot.*Channel.*Setting'
send Right
send Right
send Enter
for ((i = 0; i < 100; i++)); do
  [ "$(grep -c 'data="EVENT?"' "$TRACE")" -gt 3 ] && break
  sleep 0.05
done
grep -q 'LCAL 56:' "$TRACE" || fail "the write test did not start"
send C-c
check_shell

# A board that cannot be opened and a trace file that cannot be written: the screen
# names the board; why each failed is printed once the terminal is given back.
cat >"$WORK/noboard.conf" <<'CONF'
[GPIB0]
interface = prologix-tcp://127.0.0.1:1
CONF
send "clear; HFCAL_GPIB_CONF=$WORK/noboard.conf HFCAL_TRACE=$WORK/nodir/trace.txt $HFCAL 2>$WORK/err.txt; echo EXIT=\$?" Enter
wait_for 'CAN NOT FIND "GPIB0"'
send Space
wait_for 'EXIT=3'
sed -n 1p "$WORK/err.txt" | grep -q '^hfcal: board "GPIB0": .*127\.0\.0\.1' ||
  fail "no reason for the missing board: $(cat "$WORK/err.txt")"
sed -n 2p "$WORK/err.txt" | grep -qF "hfcal: bus trace not written: $WORK/nodir/trace.txt: " ||
  fail "no reason for the missing trace: $(cat "$WORK/err.txt")"
echo "calibrate_test: ok"
