#!/usr/bin/env bash
# Start-up figures of hfcal on the built-in simulated bench, in an 80x25 tmux session:
# the time from launch to the first menu and the peak resident set size at the menu, each
# against its goal (<= 50 ms, <= 10 MB) with a verdict. The start-up's bus part (board,
# interface clear, scan, identification, INIT and its service request, CONFIG?) is taken
# from hfcal's own bus trace: from the start of its first driver call to the end of the
# read of CONFIG? (HFCAL_TRACE, t=START+TOOK), which no polling of the screen blurs. Only
# the launch to the title box, before the first call, is seen on the screen (the pane
# asked again and again); the title box's wait for its key is not counted.
# Usage: bench/app/startup_time.sh [BUILD_DIR] [RUNS]   (default build/default, 5 runs)
# Exit status 1 when a median misses its goal.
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
# bus_ms TRACE: from the first call's start to the end of the read after "CONFIG?", in ms.
bus_ms() {
  awk '
    match($0, /^t=[0-9.]+\+[0-9.]+ /) {
      split(substr($0, 3, RLENGTH - 3), t, "+")
      if (first == "") first = t[1]
      if (config && / ibrd /) { printf "%.2f\n", (t[1] + t[2] - first) * 1000; exit }
      if ($0 ~ / ibwrt / && $0 ~ /data="CONFIG\?"/) config = 1
    }' "$1"
}
verdict() { awk -v v="$1" -v goal="$2" 'BEGIN { print (v <= goal ? "met" : "MISSED") }'; }
missed=0

# A tmux server running before the clock starts, so its start-up is not counted.
T new-session -d -s idle -x 80 -y 25 "sleep 600"
for bench in builtin instant; do
  totals=() titles=() buses=() rss=()
  for ((run = 0; run < RUNS; run++)); do
    trace=$WORK/$bench-$run.trace
    t0=$(now_us)
    T new-session -d -s b -x 80 -y 25 "exec env HFCAL_GPIB_CONF=$WORK/$bench.conf HFCAL_TRACE=$trace $HFCAL"
    until_screen '73K19 HF Calibration'
    t1=$(now_us)
    T send-keys -t b Space
    until_screen 'Slot +Channel +Setting'
    pid=$(T list-panes -t b -F '#{pane_pid}')
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
    title=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) / 1000 }')
    bus=$(bus_ms "$trace")
    [ -n "$bus" ] || { echo "no start-up in the trace $trace" >&2; exit 1; }
    titles+=("$title") buses+=("$bus") rss+=("$hwm")
    totals+=("$(awk -v a="$title" -v b="$bus" 'BEGIN { printf "%.1f", a + b }')")
    T kill-session -t b
  done
  if [ $bench = builtin ]; then
    echo "hfcal start-up on the built-in simulated bench, $RUNS runs (median):"
  else
    echo "the same with a mainframe that initialises in 1 ms (the program's own share):"
  fi
  total=$(median "${totals[@]}") peak=$(median "${rss[@]}")
  echo "  launch to title box (screen):          $(median "${titles[@]}") ms"
  echo "  start-up on the bus (trace):           $(median "${buses[@]}") ms   [all: ${buses[*]}]"
  echo "  launch to first menu (goal <= 50 ms):  $total ms   [all: ${totals[*]}]   $(verdict "$total" 50)"
  echo "  peak RSS at the menu (goal <= 10240 kB): $peak kB   [all: ${rss[*]}]   $(verdict "$peak" 10240)"
  [ "$(verdict "$total" 50)" = met ] && [ "$(verdict "$peak" 10240)" = met ] || missed=1
done
exit $missed
