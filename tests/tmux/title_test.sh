#!/usr/bin/env bash
# hfcal on a real terminal: the title box is drawn with box-drawing characters, in colour
# unless NO_COLOR is set; a terminal smaller than 80x25 gets a message; and the terminal
# is given back after a normal end, an end on a too-small terminal, SIGTERM and Ctrl-C.
source "$(dirname "$0")/lib.sh"

[ -x "$HFCAL" ] || { echo "FAIL: $HFCAL not built" >&2; exit 1; }

expect_title_box() {
  wait_for '╔(═)+╗' 5
  screen | grep -Eq '║ 73K19 HF Calibration - Version 1\.01 / QZ ║' || fail "title line missing"
  screen | grep -Eq '╚(═)+╝' || fail "bottom edge missing"
}

# The colour codes (foreground or background, normal or bright) on the screen.
colour_codes() {
  T capture-pane -p -e -t t | grep -Eo $'\e\\[[0-9;]*m' | grep -E '[[;](3|4|9|10)[0-7](;|m)' || true
}

# After the title the full program goes on to its menus: leave through Slot -> Quit ->
# "Back to DOS".
leave_program() {
  for ((i = 0; i < 100; i++)); do
    if screen | grep -Eq 'READY\$ *$'; then return; fi
    if screen | head -n1 | grep -q 'Slot'; then
      send Down Down Down Enter
      sleep 0.3
      send Enter
      return
    fi
    sleep 0.05
  done
}

# The title box, ended early by a key.
start_shell
send "$HFCAL" Enter
expect_title_box
send x
leave_program
check_restored 0
restart_server

# A terminal too small: a message instead of a garbled screen; enlarging it goes on with
# the whole screen drawn afresh.
start_shell 70 20
send "$HFCAL" Enter
wait_for 'needs a terminal of at least 80 x 25' 5
screen | grep -q 'this one is 70 x 20' || fail "size not shown"
T resize-window -t t -x 80 -y 25
expect_title_box
send x
leave_program
check_restored 0
restart_server

# NO_COLOR: the same box without any colour; 16 colours otherwise (bright white on blue).
start_shell
send "$HFCAL" Enter
expect_title_box
[ -n "$(colour_codes)" ] || fail "no colours on a colour terminal"
send x
leave_program
check_restored 0
restart_server
start_shell
send "NO_COLOR=1 $HFCAL" Enter
expect_title_box
[ -z "$(colour_codes)" ] || fail "colours despite NO_COLOR: $(colour_codes | tr '\n' ' ')"
send x
leave_program
check_restored 0
restart_server

# Too small, and a key instead: the program ends and says why.
start_shell 60 25
send "$HFCAL" Enter
wait_for 'needs a terminal of at least 80 x 25' 5
send q
wait_for 'hfcal: the terminal is smaller than 80 x 25'
check_restored 8
restart_server

# SIGTERM while the title box waits.
start_shell
send "$HFCAL" Enter
expect_title_box
pid=$(program_pid)
[ -n "$pid" ] || fail "no program running"
kill -TERM "$pid"
check_restored 143
restart_server

# Ctrl-C while the title box waits.
start_shell
send "$HFCAL" Enter
expect_title_box
send C-c
check_restored 130
echo PASS
