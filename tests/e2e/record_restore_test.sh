#!/usr/bin/env bash
# The adjustment record over the Prologix protocol on loopback TCP: an adjustment with
# --record --verify moves constant 53 (" .3725", more digits than the menus can write)
# by one Hi step, and --restore --yes then puts " .3725" back, verified and recorded.
source "$(dirname "$0")/lib.sh" "$1"
source "$E2E_DIR/record_steps.sh"

start_mainframe_bench "L53 = .3725"
run_hfcal --record "$RECORD" --verify
adjust_53
wait_bench 'data LCAL 53: \.45'
# The read-back: the same query again after the write and the sensitivity.
wait_bench_count 'data LCAL\? 53' 2
quit_from_hi
screen | grep -q '^EXIT=0$' || e2e_fail "the adjustment did not end normally"

head -n 1 "$RECORD" | grep -q '^time,run,event,' || e2e_fail "no header row"
grep -Eq '^[^,]*,1,run,.*,1\.01,prologix-tcp://127\.0\.0\.1:[0-9]+,4,"ID QRT80,V1\.01",L:73K19 ' "$RECORD" ||
  e2e_fail "no run header: $(cat "$RECORD")"
grep -qF ',1,read,L,1,.001,53," .3725"," .35",' "$RECORD" || e2e_fail "the read of 53 is not recorded"
grep -qF ',1,write,L,1,.001,53,," .45"," .3725",LCAL 53: .45,' "$RECORD" ||
  e2e_fail "the write of 53 lacks its as-found value: $(cat "$RECORD")"
grep -qF ',1,verify,L,1,.001,53,," .45",,," .45",verified,' "$RECORD" ||
  e2e_fail "the write of 53 is not verified: $(cat "$RECORD")"

# Restore without asking: the table on standard output once the terminal is back, the
# value back in the bench.
restore_yes
screen | grep -q '^EXIT=0$' || e2e_fail "the restore failed: $(screen)"
wait_bench 'data LCAL 53: \.3725'
screen | grep -Eq '^L53 +\.3725 +\.45 +\.3725 +verified$' || e2e_fail "no restore table: $(screen)"
grep -q ',2,restore,' "$RECORD" || e2e_fail "the restore is not recorded"
grep -qF ',2,write,L,1,.001,53,," .3725"," .45",LCAL 53: .3725,' "$RECORD" ||
  e2e_fail "the restore's write is not recorded: $(cat "$RECORD")"
echo "record and restore passed"
