#!/usr/bin/env bash
# A restart of the adapter between "++addr 4" and the data of the constant's write: the
# restarted adapter passes "LCAL 53: .45" to its power-on address, 9, where a second
# mainframe listens. hfcal notices it by the address asked behind the data, sends the
# write again to 4, and the operator sees which command went where else (with the
# alarm); the record holds a resent event with both addresses, which hfcal-report shows;
# standard error says it once more at the end. Over the pseudo-terminal and TCP.
source "$(dirname "$0")/lib.sh" "$1"
REPORT=$BIN_DIR/tools/hfcal-report/hfcal-report
PAGE=$E2E_DIR/../report/report_page.py

for transport in pty tcp; do
  echo "case: over $transport"
  RECORD=$WORK/record-$transport.csv
  bench_for "$transport" --mainframe 4 --mainframe 9 --power-on-addr 9 --fault 'restart@LCAL 53:'
  run_hfcal --record "$RECORD"
  reach_menus
  choose_left_1mv
  wait_bench 'data LCAL\? 53'
  sleep 0.3
  send Down
  send Enter
  wait_for 'GPIB ADAPTER RESTARTED: "LCAL 53: .45" SENT AGAIN TO ADDRESS 4' 20
  screen | grep -qF " THE INSTRUMENT AT THE ADAPTER'S POWER-ON ADDRESS 9 MAY HAVE RECEIVED IT" ||
    e2e_fail "the note does not name the power-on address: $(screen)"
  # The first sending went to 9 with the restart, the second to 4; nothing else went to 9
  # but the scan's blank and the identification.
  bench_has 'fault restart' || e2e_fail "the restart did not fire"
  bench_has 'wrote 9 LCAL 53: \.45' || e2e_fail "the restart did not send the data to 9"
  bench_has 'wrote 4 LCAL 53: \.45' || e2e_fail "the write was not sent again to 4"
  grep -F 'note="adapter restarted' "$WORK/trace.txt" | grep -qF 'write to address 4 sent again' ||
    e2e_fail "the trace does not say so"
  quit_from_hi
  screen | grep -q '^EXIT=0$' || e2e_fail "hfcal did not end normally: $(screen)"
  # (Lines that the terminal wrapped joined again.)
  T capture-pane -p -J -t t | grep -qF 'hfcal: GPIB adapter restarted: "LCAL 53: .45" sent again to address 4; the instrument at the adapter'"'"'s power-on address 9 may have received it' ||
    e2e_fail "standard error does not say it at the end: $(screen)"

  grep -F ',1,resent,' "$RECORD" | grep -qE ',1,resent,L,,,53,,9,,LCAL 53: \.45,,sent again,,,,,4,,' ||
    e2e_fail "no resent event with both addresses: $(cat "$RECORD")"
  # After the write it went with.
  grep -E ',1,(write|resent),' "$RECORD" | tail -n 2 | head -n 1 | grep -qF 'LCAL 53: .45' ||
    e2e_fail "the resent event is not after its write: $(cat "$RECORD")"
  "$REPORT" -o "$WORK/report.html" "$RECORD" || e2e_fail "hfcal-report refused the record"
  python3 "$PAGE" "$WORK/report.html" >"$WORK/page.txt" || e2e_fail "the report does not read back"
  grep -Eq "^resent 1 [0-9]+ LCAL 53: .45 to=address 4 reached=address 9 \(the adapter's power-on address\) again=yes$" \
    "$WORK/page.txt" || e2e_fail "the report does not show it: $(cat "$WORK/page.txt")"
  restart_server
  stop_bench
done
echo "a write sent again after a restart is told, recorded and reported"
