# Steps of the record and restore tests; sourced after lib.sh.

# start_mainframe_bench [BENCH LINES...]: hfcal-bench with the mainframe at 4 (each
# argument one more line of its [SIM.4] section), hfcal configured for it over loopback
# TCP; RECORD is the record's path.
start_mainframe_bench() {
  { printf '[SIM.4]\ntype = mainframe\n'; printf '%s\n' "$@"; } >"$WORK/bench.conf"
  start_bench --conf "$WORK/bench.conf"
  write_conf "prologix-tcp://127.0.0.1:$BENCH_PORT"
  RECORD=${RECORD:-$WORK/record.csv}
}

# wait_bench_count REGEX N: until the bench has received N lines matching REGEX (10 s).
wait_bench_count() {
  local i
  for ((i = 0; i < 200; i++)); do
    [ "$(bench_count "$1")" -ge "$2" ] && return 0
    sleep 0.05
  done
  e2e_fail "the bench did not receive /$1/ $2 times"
}

# adjust_53 [REGEX]: from the title to the write of constant 53 one Hi step down (Left,
# channel 1, 1 mV/div), once the screen shows REGEX after the read.
adjust_53() {
  reach_menus
  choose_left_1mv
  wait_bench 'data LCAL\? 53'
  if [ -n "${1:-}" ]; then wait_for "$1" 10; fi
  sleep 0.3
  send Down
  send Enter
}

# restore_yes [PREFIX]: `hfcal --restore $RECORD --yes` in a fresh shell, after PREFIX
# (e.g. a limit), until it has ended.
restore_yes() {
  restart_server
  start_shell
  send "(${1:-} HFCAL_GPIB_CONF=$WORK/gpib.conf exec $HFCAL --restore $RECORD --yes); echo EXIT=\$?" Enter
  # Anywhere on a line: a program killed by its limit leaves the cursor where it was.
  wait_for 'EXIT=[0-9]+' 40
}

# The screen with its wrapped lines joined.
joined() { T capture-pane -p -J -t t; }
