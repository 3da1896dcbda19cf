#!/usr/bin/env bash
# A mainframe whose answer to constant 53 carries text after the value (" .3725 JUNK"),
# over the Prologix protocol on loopback TCP: the adjustment records the number it read
# and showed as the as-found value, the raw answer in the read line, and --restore then
# puts that number back on the wire.
source "$(dirname "$0")/lib.sh" "$1"

cat >"$WORK/bench.conf" <<CONF
[SIM.4]
type = mainframe
L53 = .3725
trailing = L53 JUNK
CONF
start_bench --conf "$WORK/bench.conf"
write_conf "prologix-tcp://127.0.0.1:$BENCH_PORT"
RECORD=$WORK/record.csv

run_hfcal --record "$RECORD" --verify
reach_menus
choose_left_1mv
wait_for 'READ AS \.3725, THE REST IGNORED' 10
send Down
send Enter
wait_bench 'data LCAL 53: \.45'
for ((i = 0; i < 100; i++)); do
  [ "$(bench_count 'data LCAL\? 53')" -ge 2 ] && break
  sleep 0.05
done
quit_from_hi
screen | grep -q '^EXIT=0$' || e2e_fail "the adjustment did not end normally"
grep -qF ',1,read,L,1,.001,53," .3725 JUNK"," .35",' "$RECORD" ||
  e2e_fail "the raw answer is not in the read line: $(cat "$RECORD")"
grep -qF ',1,write,L,1,.001,53,," .45"," .3725",LCAL 53: .45,' "$RECORD" ||
  e2e_fail "the write of 53 lacks the as-found value read: $(cat "$RECORD")"
grep -qF ',1,verify,L,1,.001,53,," .45",,," .45 JUNK",verified,' "$RECORD" ||
  e2e_fail "the read-back is not the number the answer starts with: $(cat "$RECORD")"

# The restore reads " .45 JUNK" as .45 the same way and writes .3725 back.
restart_server
start_shell
send "HFCAL_GPIB_CONF=$WORK/gpib.conf $HFCAL --restore $RECORD --yes; echo EXIT=\$?" Enter
wait_for '^EXIT=[0-9]+' 40
wait_bench 'data LCAL 53: \.3725'
screen | grep -q '^EXIT=0$' || e2e_fail "the restore failed: $(screen)"
screen | grep -Eq '^L53 +\.3725 +\.45 JUNK +\.3725 JUNK +verified$' ||
  e2e_fail "no restore table: $(screen)"
grep -qF ',2,write,L,1,.001,53,," .3725"," .45",LCAL 53: .3725,' "$RECORD" ||
  e2e_fail "the restore's write is not recorded: $(cat "$RECORD")"
echo "answer with trailing text: recorded and restored"
