#!/usr/bin/env bash
# Prints the CPU time a program uses while it waits for a key on a terminal (tmux,
# 80x25), sampled from /proc/PID/stat over 10 s, as a share of one core.
#   bench/console/idle_cpu.sh BUILD_DIR            the bench program (title box, key wait)
#   bench/console/idle_cpu.sh BUILD_DIR poll       the same waiting in a loop of key polls
#   bench/console/idle_cpu.sh BUILD_DIR hfcal      hfcal itself, measured in its first menu
set -euo pipefail
BUILD=${1:?build directory}
WHICH=${2:-idle}
SECONDS_MEASURED=10
case $WHICH in
  idle) PROGRAM=$BUILD/bench/console/console_idle; SETTLE=0.5 ;;
  poll) PROGRAM="$BUILD/bench/console/console_idle poll"; SETTLE=0.5 ;;
  hfcal) PROGRAM=$BUILD/app/hfcal; SETTLE=5 ;;  # past the title and the bus bring-up
  *) echo "usage: $0 BUILD_DIR [idle|hfcal]" >&2; exit 2 ;;
esac
[ -x "${PROGRAM%% *}" ] || { echo "${PROGRAM%% *} not built" >&2; exit 1; }

SOCK="hfcal-bench-$$"
T() { tmux -L "$SOCK" -f /dev/null "$@"; }
trap 'T kill-server 2>/dev/null || true' EXIT
T new-session -d -s b -x 80 -y 25 "env -i PATH=$PATH HOME=${HOME:-/root} TERM=xterm-256color bash --norc --noprofile -c '$PROGRAM; sleep 1'"
sleep "$SETTLE"
shell=$(T display -p -t b '#{pane_pid}')
pid=$(ps -o pid= --ppid "$shell" | tr -d ' ' | head -n1)
[ -n "$pid" ] && [ -r "/proc/$pid/stat" ] || { echo "program not running" >&2; exit 1; }

# CPU seconds: utime + stime from /proc/PID/stat (clock ticks), or the nanosecond run
# time from /proc/PID/schedstat where the kernel keeps it (finer).
cpu() {
  if [ -r "/proc/$1/schedstat" ]; then
    awk '{printf "%.6f\n", $1 / 1e9}' "/proc/$1/schedstat"
  else
    awk -v hz="$(getconf CLK_TCK)" '{printf "%.6f\n", ($14 + $15) / hz}' "/proc/$1/stat"
  fi
}
echo "measuring pid $pid ($(cat /proc/$pid/comm))" >&2
before=$(cpu "$pid")
start=$(date +%s.%N)
sleep "$SECONDS_MEASURED"
after=$(cpu "$pid")
end=$(date +%s.%N)
T send-keys -t b x 2>/dev/null || true

awk -v a="$after" -v b="$before" -v s="$start" -v e="$end" -v p="$(basename "$PROGRAM")" 'BEGIN {
  cpu = a - b; wall = e - s;
  printf "%s: idle CPU: %.6f s in %.1f s = %.4f %% of one core (limit 0.5 %%)\n", p, cpu, wall, 100 * cpu / wall
}'
