#!/usr/bin/env bash
# The fault matrix: each adapter fault (drop, reset, half, garbage, silence, slow) at each
# bus step of a session (the scan, ID?, INIT, its service request, CONFIG?, EVENT?, the
# write test's read and write, a constant read, a constant write) over TCP, and the reset
# and drop rows over the pseudo-terminal too. The restarted adapter comes back at the
# address of the counter (9). Every row drives hfcal as a technician would (any key at a
# fault prompt, then on to "Back to DOS") and checks:
#   - the exit status the row expects, within a bounded time;
#   - every failed driver call in the trace says why (a note);
#   - no calibration write follows a read that gave no number, and constant 56 is
#     written back only after a clean read;
#   - the adapter passed no data to any address but the mainframe's (4), except the
#     scan's blank and the identification query to each listener.
# Rows run several at a time, each with its own bench and tmux server.
source "$(dirname "$0")/lib.sh" "$1"
ROOT=$WORK
PARALLEL=${FAULT_MATRIX_PARALLEL:-8}
ROW_LIMIT=60 # seconds a row may take from start to the shell prompt

steps=("++spoll 4" "ID?" "INIT" "++srq" "CONFIG?" "EVENT?" "LCAL? 56" "LCAL 56:" "LCAL? 53" "LCAL 53:")
faults=(drop reset half garbage silence slow:4000)
rows=()
for f in "${faults[@]}"; do
  for s in "${steps[@]}"; do rows+=("$f|$s|tcp"); done
done
for f in reset drop; do
  for s in "${steps[@]}"; do rows+=("$f|$s|pty"); done
done

# The exit status a row ends with: 0 (Back to DOS), unless
#   - the fault spoils the answer to CONFIG? (a late or missing answer; slow arms at INIT
#     or its service request already, since the next answer read is that one): the
#     answer names no 73K19 (5), after the timeout's message. Half an answer (armed the
#     same way) is a reply without its end, and it is taken: its first half names the
#     left compartment's 73K19 whole, so the run goes on (0);
#   - the adapter hangs at INIT (INIT is lost) or during the service-request wait: the
#     wait's failure is reported and start-up goes on; whether the CONFIG? answer is
#     still lost to the adapter depends on how long the reconnect takes (0 or 5). (The
#     poll queue is emptied before INIT, so no poll after it meets the hung adapter and
#     reconnects for the wait.)
# Garbage in place of an answer to a write's confirmation makes the write go again.
expected_status() {
  case "$1|$2" in
    slow:4000\|INIT | slow:4000\|++srq | slow:4000\|CONFIG?) echo 5 ;;
    silence\|CONFIG?) echo 5 ;;
    silence\|INIT | silence\|++srq) echo '0|5' ;;
    *) echo 0 ;;
  esac
}

trace_size() { stat -c %s "$WORK/trace.txt" 2>/dev/null || echo 0; }
# Settled: the trace has not grown for a second.
settled() {
  local a
  a=$(trace_size)
  sleep 1
  [ "$a" = "$(trace_size)" ]
}

row_checks() {
  # Every failed call says why.
  local bad
  bad=$(grep -E 'ibsta=0x[89a-fA-F]' "$WORK/trace.txt" | grep -v 'note=' | head -n 3 || true)
  [ -z "$bad" ] || e2e_fail "failed calls without a reason: $bad"
  # Calibration writes only from answers that were read as numbers.
  bad=$(awk '
    / ibwrt / && match($0, /data="[LCR]CAL\? [0-9]+"/) {
      q = substr($0, RSTART + 6, RLENGTH - 7); pending = 1; next }
    / ibrd / && pending {
      pending = 0
      ok = ($0 !~ /ibsta=0x[89a-fA-F]/) && match($0, /data="[ \t]*[-+]?[.0-9]/)
      clean = ok && ($0 ~ /data="[ \t]*[-+]?[0-9]*\.?[0-9]+([Ee][-+]?[0-9]+)?(\\r)?(\\n)?"/)
      read[q] = ok; cleanRead[q] = clean; next }
    / ibwrt / && match($0, /data="[LCR]CAL [0-9]+:/) {
      w = substr($0, RSTART + 6, RLENGTH - 7); sub(/ /, "? ", w); sub(/:$/, "", w)
      if (w ~ /\? 56$/ && !cleanRead[w] && !read[w]) print "from a bad answer: " $0
      else if (!read[w]) print "from a bad answer: " $0 }
  ' "$WORK/trace.txt")
  [ -z "$bad" ] || e2e_fail "calibration write $bad"
  # Data only to the mainframe, and the scan's blanks.
  bad=$(sed -n 's/^ *[0-9.]* wrote \([0-9]*\) \(.*\)$/\1|\2/p' "$WORK/bench.log" |
    awk -F'|' '$1 != 4 && $2 != " " && $2 != "ID?"' | head -n 3)
  [ -z "$bad" ] || e2e_fail "data to another address: $bad"
}

run_row() {
  local fault=$1 text=$2 transport=$3
  bench_for "$transport" --fault "$fault@$text" --power-on-addr 9
  run_hfcal
  local start=$SECONDS phase=0 prompts=0 s keyAt=-1
  while :; do
    s=$(screen)
    # (A key sent as the program ended may stand before it on the shell's line.)
    grep -Eq 'EXIT=[0-9]+$' <<<"$s" && break
    ((SECONDS - start <= ROW_LIMIT)) || e2e_fail "no end within $ROW_LIMIT s (phase $phase)"
    # A prompt stays on the screen after its key: it is answered again only once the bus
    # was used since the last key (a retry that failed again).
    if grep -q 'ANY OTHER KEY' <<<"$s" && [ "$(trace_size)" != "$keyAt" ]; then
      ((++prompts <= 8)) || e2e_fail "still at a fault prompt after $prompts keys"
      keyAt=$(trace_size)
      send x
      sleep 0.5
    elif grep -q 'Press <ENTER>' <<<"$s"; then
      send Enter
      sleep 0.3
    elif ((phase == 0)) && grep -q 'Initializing the Mainframe' <<<"$s" &&
      (($(bench_count 'cmd \+\+srq') > 300)); then
      send C-c # the technician ends a service-request wait that does not end
      phase=9
    elif ((phase == 0)) && grep -q '73K19 HF Calibration' <<<"$s"; then
      send Space
      sleep 0.3
    elif ! grep -q 'Slot .*Channel .*Setting' <<<"$s" || ! settled; then
      sleep 0.2
    elif ((phase == 0)); then
      choose_left_1mv # the write test and constant 53
      phase=1
    elif ((phase == 1)); then
      send Down # Hi one line up, written; or, where the read failed, the next setting
      send Enter
      phase=2
    elif grep -q 'Back to DOS' <<<"$s"; then
      send Enter
    elif grep -q '0\.05 │' <<<"$s"; then
      send Right # from the Hi menu over Lo to Quit
      send Right
    else
      send Left # from the Setting menu to Slot, down to Quit
      send Left
      send Down
      send Down
      send Down
      send Enter
    fi
  done
  local got want
  got=$(sed -n 's/^.*EXIT=\([0-9]*\)$/\1/p' <<<"$s" | tail -n 1)
  want=$(expected_status "$fault" "$text")
  [[ $got =~ ^($want)$ ]] || e2e_fail "exit status $got, not $want"
  row_checks
}

i=0
pids=()
# FAULT_MATRIX_ROWS=REGEX runs only the rows ("fault|step|transport") it matches.
selected=()
for row in "${rows[@]}"; do
  [[ $row =~ ${FAULT_MATRIX_ROWS:-.} ]] && selected+=("$row")
done
rows=("${selected[@]}")
for row in "${rows[@]}"; do
  IFS='|' read -r fault text transport <<<"$row"
  (
    WORK=$ROOT/row$i
    mkdir -p "$WORK"
    SOCK="hfcal-fm-$$-$i"
    BENCH_PID=
    trap 'T kill-server 2>/dev/null || true; stop_bench' EXIT
    t0=$SECONDS
    run_row "$fault" "$text" "$transport"
    echo "ok   $fault@$text over $transport ($((SECONDS - t0)) s)"
  ) >"$ROOT/row$i.out" 2>&1 &
  pids+=($!)
  i=$((i + 1))
  while (($(jobs -rp | wc -l) >= PARALLEL)); do sleep 0.2; done
done
failed=0
wait || true
# A row passed when it said so (a job's status may be gone once the job list was read).
for k in "${!pids[@]}"; do
  if ! grep -q '^ok ' "$ROOT/row$k.out"; then
    failed=$((failed + 1))
    echo "FAIL row: ${rows[$k]}"
    cat "$ROOT/row$k.out"
  else
    cat "$ROOT/row$k.out"
  fi
done
((failed == 0)) || { echo "$failed of ${#rows[@]} rows failed" >&2; exit 1; }
echo "all ${#rows[@]} rows passed"
