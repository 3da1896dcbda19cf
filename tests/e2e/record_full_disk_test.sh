#!/usr/bin/env bash
# The record on a full disk, over the Prologix protocol on loopback TCP. A run whose disk
# is full after ten bytes of its header (a file size limit: the write comes up short,
# then fails) takes the part back, writes no constant, leaves the file whole and ends
# with exit status 3 (Ctrl-C: 130); the restore then puts the earlier run's as-found
# value back on the wire and a new run records. A record left with a cut last line (as an older version left one) is restored
# from, with a warning naming the line, and the restore ends the line and records so.
source "$(dirname "$0")/lib.sh" "$1"
source "$E2E_DIR/record_steps.sh"

start_mainframe_bench "L53 = .3725"
ends_whole() { [ "$(tail -c 2 "$RECORD" | od -An -c | tr -d ' ')" = '\r\n' ]; }

# Run 1: L53 from .3725 to .45.
run_hfcal --record "$RECORD"
adjust_53
wait_bench 'data LCAL 53: \.45'
quit_from_hi
screen | grep -q '^EXIT=0$' || e2e_fail "run 1 did not end normally"
writes=$(bench_count 'data [LCR]CAL [0-9]+:')

# Run 2 on a full disk: Ctrl-C ends it once the note is there.
size=$(stat -c %s "$RECORD")
restart_server
start_shell
send "(trap '' XFSZ; HFCAL_GPIB_CONF=$WORK/gpib.conf exec prlimit --fsize=$((size + 10)) $HFCAL --record $RECORD); echo EXIT=\$?" Enter
reach_menus
choose_left_1mv
wait_for 'NOTHING WRITTEN: THE RECORD CANNOT BE WRITTEN' 10
wait_for 'WRITE TEST NOT MADE - NOTHING WRITTEN' 10
send C-c
wait_for '^EXIT=[0-9]+' 20
joined | grep -q "hfcal: record not written: $RECORD: cannot be written: File too large" ||
  e2e_fail "no word of the record on standard error: $(joined)"
[ "$(bench_count 'data [LCR]CAL [0-9]+:')" = "$writes" ] || e2e_fail "a constant was written in run 2"
[ "$(stat -c %s "$RECORD")" = "$size" ] || e2e_fail "the part of run 2's header was not taken back"
ends_whole || e2e_fail "the record does not end in a whole line"

# The same run ended through the menus (Slot, Quit, Back to DOS): exit status 3, the run's
# record is not whole.
restart_server
start_shell
send "(trap '' XFSZ; HFCAL_GPIB_CONF=$WORK/gpib.conf exec prlimit --fsize=$((size + 10)) $HFCAL --record $RECORD); echo EXIT=\$?" Enter
reach_menus
choose_left_1mv
wait_for 'WRITE TEST NOT MADE - NOTHING WRITTEN' 10
sleep 0.5
send Left
send Left
sleep 0.3
send Up
sleep 0.3
send Enter
sleep 1
quit_from_hi
joined | grep -q '^EXIT=3$' || e2e_fail "a run whose record failed did not end with status 3: $(joined)"
[ "$(stat -c %s "$RECORD")" = "$size" ] || e2e_fail "the part of the header was not taken back"

# The restore of the last adjustment, run 1, then a new run.
restore_yes
joined | grep -q '^EXIT=0$' || e2e_fail "the restore failed: $(joined)"
[ "$(bench_count 'data LCAL 53: \.3725')" = 1 ] || e2e_fail "the as-found value is not on the wire"
grep -q ',2,restore,' "$RECORD" || e2e_fail "the restore did not record"
restart_server
run_hfcal --record "$RECORD"
adjust_53
wait_bench_count 'data LCAL 53: \.45' 2
quit_from_hi
screen | grep -q '^EXIT=0$' || e2e_fail "run 3 did not end normally"
grep -qF ',3,write,L,1,.001,53,," .45"," .3725",LCAL 53: .45,' "$RECORD" ||
  e2e_fail "run 3 did not record: $(cat "$RECORD")"

# An older version's cut: the restore of run 3 names the cut line and ends it.
lines=$(grep -c $'\r$' "$RECORD")
cut=$((lines + 1))
printf '2026-12-25T19:4' >>"$RECORD"
restore_yes
joined | grep -q '^EXIT=0$' || e2e_fail "the restore from a cut record failed: $(joined)"
[ "$(bench_count 'data LCAL 53: \.3725')" = 2 ] || e2e_fail "the as-found value is not on the wire"
joined | grep -qF "hfcal: record $RECORD:$cut: the last line has no line end (cut short?): only the whole lines before it were read; run 4 ended that line and records that it was cut" ||
  e2e_fail "no warning naming line $cut: $(joined)"
ends_whole || e2e_fail "the record does not end in a whole line"
grep -q $'^2026-12-25T19:4\r$' "$RECORD" || e2e_fail "the cut line was not ended"
grep -qE "^[^,]*,4,cut,,,,,,$cut," "$RECORD" || e2e_fail "no cut event naming line $cut: $(cat "$RECORD")"
echo "full disk and cut record passed"
