#!/usr/bin/env bash
# VISA resource names as the interface: the gateway forms reach hfcal-bench's VXI-11
# gateway through a portmapper on port 111 (the bench's own, when this runs as root and
# nothing holds the port), GPIB[N]::INTFC reaches board N of the stand-in libgpib, and a
# device's name is refused before anything is opened. hfcal-term --list needs no terminal.
source "$(dirname "$0")/lib.sh" "$1"
TERM_BIN=$BIN_DIR/tools/hfcal-term/hfcal-term
[ -x "$TERM_BIN" ] || { echo "SKIP: no $TERM_BIN"; exit 77; }

# list INTERFACE: hfcal-term --list on a configuration naming INTERFACE; sets RC.
list() {
  write_conf "$1"
  RC=0
  HFCAL_GPIB_CONF=$WORK/gpib.conf HFCAL_LIBGPIB=${STUB:-/nonexistent} timeout 60 \
    "$TERM_BIN" --list </dev/null >"$WORK/list" 2>"$WORK/err" || RC=$?
}

# A device on the bus is no bus: refused with the reason, nothing opened.
list 'TCPIP0::127.0.0.1::gpib0,4::INSTR'
[ "$RC" -eq 3 ] || e2e_fail "a device's VISA name ended with $RC"
grep -q 'gpib.conf:2: key "interface": "TCPIP0::127.0.0.1::gpib0,4::INSTR" names a device on the bus' \
  "$WORK/err" || e2e_fail "the refusal said: $(cat "$WORK/err")"
list 'USB0::0x0957::0x1755::MY1::INSTR'
[ "$RC" -eq 3 ] && grep -q 'is a USB instrument; the VISA names served are' "$WORK/err" ||
  e2e_fail "a USB name ended with $RC: $(cat "$WORK/err")"

# GPIB1::INTFC is linux-gpib board 1: the stand-in has no board online, and says so.
STUB=$BIN_DIR/tests/linuxgpib_stub/libhfcal_libgpib_stub.so
if [ -e "$STUB" ]; then
  list 'GPIB1::INTFC'
  [ "$RC" -eq 3 ] || e2e_fail "GPIB1::INTFC ended with $RC: $(cat "$WORK/err")"
  grep -q 'gpib.conf:2: linux-gpib: board 1 is not available' "$WORK/err" ||
    e2e_fail "GPIB1::INTFC did not reach board 1: $(cat "$WORK/err")"
fi

[ "$(id -u)" -eq 0 ] || { echo "SKIP: a portmapper on port 111 needs root"; exit 77; }
if (exec 3<>/dev/tcp/127.0.0.1/111) 2>/dev/null; then
  echo "SKIP: port 111 is in use"
  exit 77
fi
start_gateway --portmap-port 111
[ "$GATEWAY_PORTMAP" = 111 ] || e2e_fail "the bench's portmapper is on $GATEWAY_PORTMAP"
for name in 'TCPIP::127.0.0.1::gpib0::INSTR' 'TCPIP0::127.0.0.1::gpib0' \
            'tcpip::127.0.0.1::gpib0::intfc'; do
  list "$name"
  [ "$RC" -eq 0 ] || e2e_fail "$name ended with $RC: $(cat "$WORK/err")"
  printf '4\tbound\tID QRT80,V1.01\n9\tfree\tID SIMCOUNTER,V2.0\n' | cmp -s - "$WORK/list" ||
    e2e_fail "$name listed: $(cat -A "$WORK/list")"
done
grep -q 'create_link.*gpib0,4' "$WORK/bench.log" || e2e_fail "no link to gpib0,4 in the bench log"
echo "visa_names_test: ok"
