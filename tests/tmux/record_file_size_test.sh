#!/usr/bin/env bash
# A file size limit (prlimit --fsize, ulimit -f) below what a run's record needs: the write
# that passes it comes up short, as on a full disk, instead of ending hfcal by SIGXFSZ.
# The part of the line is taken back, the note is on the message rows, no constant is
# written, and hfcal ends by its own way out with the terminal given back. A new record
# whose header row cannot be written is refused at once (exit status 3).
source "$(dirname "$0")/lib.sh"

command -v prlimit >/dev/null || { echo "SKIP: no prlimit"; exit 77; }
WORK=$(mktemp -d)
trap 'cleanup; rm -rf "$WORK"' EXIT
CONF=$WORK/gpib.conf
write_bench_conf "$CONF" <<'EOF'
[SIM.4]
type = mainframe
EOF
RECORD=$WORK/record.csv

to_menus() {
  wait_for '73K19 HF Calibration'
  send Space
  wait_for 'Slot.*Channel.*Setting'
}
# From the Slot menu.
back_to_dos() {
  send Down Down Down Enter
  wait_for 'Back to DOS'
  send Enter
}

# A new record whose header row passes the limit: refused before the bus is touched.
start_shell
send "clear; HFCAL_GPIB_CONF=$CONF prlimit --fsize=10 $HFCAL --record $WORK/new.csv" Enter
check_restored 3
T capture-pane -p -J -t t | grep -qF "hfcal: record $WORK/new.csv: cannot be written: File too large" ||
  fail "a new record under the limit: no reason"
[ "$(stat -c %s "$WORK/new.csv")" = 0 ] || fail "the part of the header row was not taken back"
restart_server

# Run 1 without a limit: the header row and run 1's header line.
start_shell
send "clear; HFCAL_GPIB_CONF=$CONF $HFCAL --record $RECORD; echo EXIT=\$?" Enter
to_menus
back_to_dos
wait_for '^EXIT=0$'
size=$(stat -c %s "$RECORD")
restart_server

# Run 2 may add ten bytes: its header line is cut by the limit.
start_shell
send "clear; HFCAL_GPIB_CONF=$CONF prlimit --fsize=$((size + 10)) $HFCAL --record $RECORD" Enter
to_menus
wait_for '^ RECORD NOT WRITTEN: '
# The line runs on to the next row at column 80.
screen | tr -d '\n' | grep -qF "RECORD NOT WRITTEN: $RECORD: cannot be written: File too large" ||
  fail "the note does not say why"
# Left, channel 1, 1 mV/div: the write test is not made.
send Enter Right Enter Right Enter
wait_for 'NOTHING WRITTEN: THE RECORD CANNOT BE WRITTEN'
wait_for 'WRITE TEST NOT MADE - NOTHING WRITTEN'
[ "$(T display -p -t t '#{alternate_on}')" = 1 ] || fail "hfcal left its screen"
send Left Left
back_to_dos
# Ended by its own way out, not by the signal (153); a run whose record failed may say so
# by its status (3).
check_restored '(0|3)'
T capture-pane -p -J -t t | grep -qF "hfcal: record not written: $RECORD: cannot be written: File too large" ||
  fail "no word of the record on standard error"
[ "$(stat -c %s "$RECORD")" = "$size" ] || fail "the part of run 2's header was not taken back"
[ "$(tail -c 2 "$RECORD" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "the record does not end in a whole line"
echo "file size limit passed"
