#!/usr/bin/env bash
# A terminal type the system has no usable entry for, on a system with only the base
# terminfo entries (a folder of a few of them stands in for it): every screen program ends
# with status 8 and a line that says what to do, the terminal as it was; the way the line
# names then works.
source "$(dirname "$0")/lib.sh"

WORK=$(mktemp -d)
trap 'cleanup; rm -rf "$WORK"' EXIT
CONF=$WORK/gpib.conf
write_bench_conf "$CONF" </dev/null
BASE=$WORK/terminfo
for entry in d/dumb x/xterm-256color; do
  mkdir -p "$BASE/${entry%/*}"
  cp "$(find /lib/terminfo /usr/share/terminfo -path "*/$entry" 2>/dev/null | head -n1)" "$BASE/$entry" ||
    { echo "SKIP: no terminfo entry $entry on this machine"; exit 77; }
done
LOOKUP="TERMINFO=$BASE TERMINFO_DIRS=$BASE HFCAL_GPIB_CONF=$CONF"

# case PROGRAM TERM-SETTING SAYS: PROGRAM run with TERM-SETTING ("-u TERM" unsets it)
# ends with status 8 and the line SAYS and the advice on the screen.
case_of() {
  local program=$1 setting=$2 says=$3
  echo "case: $program $setting"
  start_shell
  send "clear; env $setting $LOOKUP $program" Enter
  check_restored 8
  local shown
  shown=$(T capture-pane -p -J -t t)
  grep -qF -- "$(basename "$program"): $says" <<<"$shown" || fail "$program $setting: no \"$says\""
  grep -qF -- "start it with TERM=xterm-256color" <<<"$shown" || fail "$program $setting: no advice"
  grep -q "terminate called\|Aborted" <<<"$shown" && fail "$program $setting: crashed"
  restart_server
}

for program in "$HFCAL" "$BIN_DIR/tools/hfcal-term/hfcal-term" "$BIN_DIR/tools/hfcal-help/hfcal-help"; do
  for type in foo xterm-kitty alacritty; do
    case_of "$program" "TERM=$type" "unknown terminal type \"$type\" (no terminfo entry): install ncurses-term"
  done
  case_of "$program" "TERM=dumb" "terminal type \"dumb\" cannot place the cursor"
  case_of "$program" "-u TERM" "TERM is not set"
  case_of "$program" "TERM=" "TERM is not set"
done

# The advice works with nothing but the base entries.
echo "case: hfcal TERM=xterm-256color"
start_shell
send "clear; env TERM=xterm-256color $LOOKUP $HFCAL" Enter
wait_for '73K19 HF Calibration'
send Space
wait_for 'Slot.*Channel.*Setting'
echo "terminal types passed"
