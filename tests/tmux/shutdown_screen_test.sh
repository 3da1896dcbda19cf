#!/usr/bin/env bash
# The screen cleared at the end reaches the terminal before it is given back: on a
# terminal without a screen of its own (TERM=linux) the shell goes on below an empty
# screen, not below the last menus; after a resize during the run nothing of the menus
# is left on the shell's screen.
source "$(dirname "$0")/lib.sh"

WORK=$(mktemp -d)
trap 'cleanup; rm -rf "$WORK"' EXIT
CONF=$WORK/gpib.conf
printf '[GPIB0]\ninterface = sim\n[VORDEV1]\nboard = GPIB0\npad = 1\ntimeout = 13\n' >"$CONF"

# run_to_menus TERM: starts hfcal in the pane and waits for the menus.
run_to_menus() {
  send "clear; TERM=$1 HFCAL_GPIB_CONF=$CONF $HFCAL; echo EXIT=\$?" Enter
  wait_for '73K19 HF Calibration'
  send Space
  wait_for 'Slot.*Channel.*Setting'
  wait_for 'Left'
}
back_to_dos() {
  send Down
  send Down
  send Down
  send Enter
  wait_for 'Back to DOS'
  send Enter
  wait_for 'EXIT=0'
}
no_menus_left() {
  screen | grep -Eq 'Slot|Channel|Setting|Back to DOS|mV/div|[│┌└]' &&
    fail "$1: the menus are still on the shell's screen"
  return 0
}

start_shell
run_to_menus linux
back_to_dos
no_menus_left "TERM=linux"

restart_server
start_shell
run_to_menus xterm-256color
T resize-window -t t -x 100 -y 30
sleep 0.5
T resize-window -t t -x 80 -y 25
sleep 0.5
wait_for 'Slot.*Channel.*Setting'
back_to_dos
no_menus_left "after a resize"
echo "shut-down screens passed"
