#!/usr/bin/env bash
# Start-up figures of hfcal on the built-in simulated bench, in an 80x25 tmux session:
# wall time from launch to the first menu (the title box ended by a key as soon as it
# shows) and the peak resident set size at the menu. Goals: <= 50 ms and <= 10 MB.
# Usage: bench/app/startup_time.sh [BUILD_DIR] [RUNS]   (default build/default, 5 runs)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build/default}
RUNS=${2:-5}
HFCAL=$(realpath "$BUILD/app/hfcal")
[ -x "$HFCAL" ] || { echo "no hfcal in $BUILD (build it first)" >&2; exit 1; }

SOCK="hfcal-bench-$$"
T() { tmux -L "$SOCK" -f /dev/null "$@"; }
WORK=$(mktemp -d)
trap 'T kill-server 2>/dev/null || true; rm -rf "$WORK"' EXIT
# The built-in bench, whatever configuration this machine has; and the same bench with a
# mainframe that finishes INIT at once, to show the program's own share (the built-in
# mainframe takes 5 ms to initialise, which the start-up waits for).
printf '[GPIB0]\ninterface = sim\n[VORDEV1]\npad = 1\ntimeout = 13\n' >"$WORK/builtin.conf"
cat "$WORK/builtin.conf" - >"$WORK/instant.conf" <<'CONF'
[SIM.4]
type = mainframe
init_busy = 0.001
[SIM.9]
id = ID SIMCOUNTER,V2.0
CONF

now_us() { local t; t=$(date +%s%N); echo $((t / 1000)); }
until_screen() {  # REGEX: busy-polls the pane, at most 10 s
  local re=$1 i
  for ((i = 0; i < 20000; i++)); do
    T capture-pane -p -t b 2>/dev/null | grep -Eq -- "$re" && return 0
  done
  echo "screen never showed /$re/" >&2
  exit 1
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# A tmux server running before the clock starts, so its start-up is not counted.
T new-session -d -s idle -x 80 -y 25 "sleep 600"
for bench in builtin instant; do
  totals=() titles=() menus=() rss=()
  for ((run = 0; run < RUNS; run++)); do
    t0=$(now_us)
    T new-session -d -s b -x 80 -y 25 "exec env HFCAL_GPIB_CONF=$WORK/$bench.conf $HFCAL"
    until_screen '73K19 HF Calibration'
    t1=$(now_us)
    T send-keys -t b Space
    until_screen 'Slot +Channel +Setting'
    t2=$(now_us)
    pid=$(T list-panes -t b -F '#{pane_pid}')
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
    totals+=($(((t2 - t0) / 1000))) titles+=($(((t1 - t0) / 1000))) menus+=($(((t2 - t1) / 1000)))
    rss+=("$hwm")
    T kill-session -t b
  done
  if [ $bench = builtin ]; then
    echo "hfcal start-up on the built-in simulated bench, $RUNS runs (median):"
  else
    echo "the same with a mainframe that initialises in 1 ms (the program's own share):"
  fi
  echo "  launch to title box:               $(median "${titles[@]}") ms"
  echo "  key to first menu:                 $(median "${menus[@]}") ms"
  echo "  launch to first menu (goal <= 50): $(median "${totals[@]}") ms   [all: ${totals[*]}]"
  echo "  peak RSS at the menu (goal <= 10240 kB): $(median "${rss[@]}") kB   [all: ${rss[*]}]"
done
