#!/usr/bin/env bash
# A mainframe whose answer to constant 53 carries text after the value (" .3725 JUNK"),
# over the Prologix protocol on loopback TCP: the adjustment records the number it read
# and showed as the as-found value, the raw answer in the read line, and --restore then
# puts that number back on the wire.
source "$(dirname "$0")/lib.sh" "$1"
source "$E2E_DIR/record_steps.sh"

start_mainframe_bench "L53 = .3725" "trailing = L53 JUNK"
run_hfcal --record "$RECORD" --verify
adjust_53 'READ AS \.3725, THE REST IGNORED'
wait_bench 'data LCAL 53: \.45'
wait_bench_count 'data LCAL\? 53' 2
quit_from_hi
screen | grep -q '^EXIT=0$' || e2e_fail "the adjustment did not end normally"
grep -qF ',1,read,L,1,.001,53," .3725 JUNK"," .35",' "$RECORD" ||
  e2e_fail "the raw answer is not in the read line: $(cat "$RECORD")"
grep -qF ',1,write,L,1,.001,53,," .45"," .3725",LCAL 53: .45,' "$RECORD" ||
  e2e_fail "the write of 53 lacks the as-found value read: $(cat "$RECORD")"
grep -qF ',1,verify,L,1,.001,53,," .45",,," .45 JUNK",verified,' "$RECORD" ||
  e2e_fail "the read-back is not the number the answer starts with: $(cat "$RECORD")"

# The restore reads " .45 JUNK" as .45 the same way and writes .3725 back.
restore_yes
wait_bench 'data LCAL 53: \.3725'
screen | grep -q '^EXIT=0$' || e2e_fail "the restore failed: $(screen)"
screen | grep -Eq '^L53 +\.3725 +\.45 JUNK +\.3725 JUNK +verified$' ||
  e2e_fail "no restore table: $(screen)"
grep -qF ',2,write,L,1,.001,53,," .3725"," .45",LCAL 53: .3725,' "$RECORD" ||
  e2e_fail "the restore's write is not recorded: $(cat "$RECORD")"
echo "answer with trailing text: recorded and restored"
