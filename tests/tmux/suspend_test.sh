#!/usr/bin/env bash
# hfcal stopped with Ctrl-Z gives the terminal back to the shell (normal screen, cursor,
# line mode and echo), and on "fg" takes it again and draws the whole screen afresh.
source "$(dirname "$0")/lib.sh"

[ -x "$HFCAL" ] || { echo "FAIL: $HFCAL not built" >&2; exit 1; }

start_shell
send "$HFCAL" Enter
wait_for '╔(═)+╗' 5
send C-z
wait_for 'Stopped' 5
[ "$(T display -p -t t '#{alternate_on}')" = 0 ] || fail "alternate screen left on while stopped"
[ "$(T display -p -t t '#{cursor_flag}')" = 1 ] || fail "cursor left invisible while stopped"
send "stty -a | tr ' ;' '\\n\\n' | grep -xE -- '-?(echo|icanon)' | tr '\\n' ' '; echo END" Enter
wait_for '^-?(echo|icanon) .*END$'
screen | grep -Eq '^icanon echo END$' || fail "echo or icanon not restored while stopped"
send "clear; fg" Enter
wait_for '║ 73K19 HF Calibration - Version 1\.01 / QZ ║' 5
[ "$(T display -p -t t '#{alternate_on}')" = 1 ] || fail "alternate screen not taken again"
[ "$(T display -p -t t '#{cursor_flag}')" = 0 ] || fail "cursor shown after fg"
# Keys reach the program again: the title gives way to the menus.
send x
wait_for 'Slot' 10
send C-c
check_restored 130
echo PASS
