# Helpers for the terminal tests. Source it; it starts a private tmux server whose
# socket name is unique to the test, and kills it on exit.
set -euo pipefail
BIN_DIR=${1:?binary directory}
HFCAL=$BIN_DIR/app/hfcal
SOCK="hfcal-test-$$-$RANDOM"
T() { tmux -L "$SOCK" -f /dev/null "$@"; }
cleanup() { T kill-server 2>/dev/null || true; }
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; echo "--- screen ---" >&2; screen >&2 || true; exit 1; }

# Starts an 80x25 session running a shell with a clean prompt.
start_shell() {
  T new-session -d -s t -x 80 -y 25 "env -i PATH=$PATH HOME=${HOME:-/root} TERM=xterm-256color PS1='READY$ ' bash --norc --noprofile"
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
