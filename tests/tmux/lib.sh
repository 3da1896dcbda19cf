# Helpers for the terminal tests. Source it; it starts a private tmux server whose
# socket is unique to the test, and kills it on exit.
set -euo pipefail
BIN_DIR=${1:?binary directory}
HFCAL=$BIN_DIR/app/hfcal
# The sockets live in a folder of the test's own, removed at the end: tmux leaves a
# server's socket behind when the server ends.
SOCK_DIR=$(mktemp -d "${TMPDIR:-/tmp}/hfcal-tmux.XXXXXX")
SOCK="hfcal-test-$$-$RANDOM"
# Screens hold box-drawing characters: tmux and grep must both work in UTF-8.
export LC_ALL=C.UTF-8
# Tones ring the terminal bell: silent on a machine with a sound card, and alike on all.
export HFCAL_SOUND=bell
unset HFCAL_SOUND_DEVICE
T() { tmux -u -S "$SOCK_DIR/$SOCK" -f /dev/null "$@"; }
stop_server() { T kill-server 2>/dev/null || true; rm -f "$SOCK_DIR/$SOCK"; }
cleanup() { stop_server; rm -rf "$SOCK_DIR"; }
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; echo "--- screen ---" >&2; screen >&2 || true; exit 1; }

# Starts a session (80x25, or COLUMNS ROWS) running a shell with a clean prompt.
start_shell() {
  T new-session -d -s t -x "${1:-80}" -y "${2:-25}" "env -i PATH=$PATH HOME=${HOME:-/root} TERM=xterm-256color PS1='READY$ ' bash --norc --noprofile"
  wait_for 'READY\$'
}
screen() { T capture-pane -p -t t; }
send() { T send-keys -t t "$@"; }
# wait_for REGEX [SECONDS]: polls the screen until the regex matches.
wait_for() {
  local re=$1 limit=${2:-10} i
  for ((i = 0; i < limit * 20; i++)); do
    if screen | grep -Eq -- "$re"; then return 0; fi
    sleep 0.05
  done
  fail "screen never showed /$re/"
}

# The pid of the program the pane's shell is running in the foreground (empty: none).
program_pid() {
  local shell
  shell=$(T display -p -t t '#{pane_pid}')
  ps -o pid= --ppid "$shell" | tr -d ' ' | head -n1
}

# Asserts that the shell in the pane has the terminal back after the program ended with
# status $1: prompt usable, echo and line mode on, cursor visible, normal screen.
check_restored() {
  local want=$1
  wait_for 'READY\$ *$'
  send "echo rc=\$?" Enter
  wait_for "^rc=[0-9]+"
  screen | grep -Eq "^rc=$want\$" || fail "exit status is not $want"
  send "stty -a | tr ' ;' '\\n\\n' | grep -xE -- '-?(echo|icanon)' | tr '\\n' ' '; echo END" Enter
  # The command line wraps and ends in END too: wait for the answer's own line.
  wait_for '^-?(echo|icanon) .*END$'
  screen | grep -Eq '^icanon echo END$' || fail "echo or icanon not restored"
  [ "$(T display -p -t t '#{cursor_flag}')" = 1 ] || fail "cursor left invisible"
  [ "$(T display -p -t t '#{alternate_on}')" = 0 ] || fail "alternate screen left on"
}

# write_bench_conf FILE: a driver configuration of the simulated bench, written out so that
# no configuration of this machine interferes: board GPIB0 and device VORDEV1 at 1, then
# the lines on standard input (more VORDEV1 settings, the bench's SIM sections).
write_bench_conf() {
  { printf '[GPIB0]\ninterface = sim\n[VORDEV1]\nboard = GPIB0\npad = 1\n'; cat; } >"$1"
}

# Ends the tmux server and switches to a fresh one (a server that is still shutting down
# cannot take a new session).
restart_server() {
  stop_server
  SOCK="hfcal-test-$$-$RANDOM"
}
