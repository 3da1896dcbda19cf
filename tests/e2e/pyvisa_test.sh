#!/usr/bin/env bash
# Debian's pyvisa-py, a VISA library nobody here wrote, against hfcal-bench --vxi11 as a
# LAN/GPIB gateway (TCPIP0::127.0.0.1::gpib0,9::INSTR, found through the bench's own
# portmapper on port 111 of a private network namespace): a query, the status byte, a
# device clear, a read that times out, and an exclusive lock refused to a second session
# until the first gives it back, and a message longer than the gateway takes in one call.
source "$(dirname "$0")/netns.sh" "$@"
source "$(dirname "$0")/lib.sh" "$1"

PYTHON=/usr/bin/python3
if ! [ -x "$PYTHON" ] || ! "$PYTHON" -c 'import pyvisa, pyvisa_py' 2>/dev/null; then
  echo "SKIP: python3-pyvisa-py is not installed (tools/deps.sh installs it)"
  exit 77
fi

start_gateway --portmap-port 111
timeout 120 "$PYTHON" - >"$WORK/pyvisa.out" 2>&1 <<'PY' || { cat "$WORK/pyvisa.out" >&2; e2e_fail "pyvisa-py"; }
import time
import pyvisa
from pyvisa import constants

rm = pyvisa.ResourceManager("@py")
name = "TCPIP0::127.0.0.1::gpib0,9::INSTR"
a = rm.open_resource(name)
a.timeout = 2000
assert a.query("ID?") == "ID SIMCOUNTER,V2.0\n", "query"

assert a.read_stb() == 0, "status byte of an idle counter"
a.write("ID?")
assert a.read_stb() & 0x10, "message available after a query"
a.clear()
assert a.read_stb() == 0, "status byte after the clear"

# The cleared reply is gone: the read ends at its time limit (generous bound).
a.timeout = 300
started = time.monotonic()
try:
    a.read()
    raise AssertionError("a read after the clear answered")
except pyvisa.errors.VisaIOError as e:
    assert e.error_code == constants.StatusCode.error_timeout, e
took = time.monotonic() - started
assert 0.25 <= took < 3, "timeout took %.2f s" % took

a.timeout = 2000
a.lock_excl(timeout=1000)
b = rm.open_resource(name)
b.timeout = 1000
try:
    b.lock_excl(timeout=300)
    raise AssertionError("a second session took a held exclusive lock")
except pyvisa.errors.VisaIOError as e:
    assert e.error_code == constants.StatusCode.error_resource_locked, e
try:
    b.write("ID?")
    raise AssertionError("a second session wrote to a locked device")
except pyvisa.errors.VisaIOError:
    pass
assert a.query("ID?") == "ID SIMCOUNTER,V2.0\n", "the lock's holder"
a.unlock()
b.lock_excl(timeout=1000)
assert b.query("ID?") == "ID SIMCOUNTER,V2.0\n", "the new holder"
b.unlock()

# A message longer than the gateway's maxRecvSize (1024): an independent client sends it
# in pieces the gateway takes (it refuses a piece above its size), and the device is in
# step after it.
a.write("ID?" + " " * 20001)
assert a.read() == "ID SIMCOUNTER,V2.0\n", "the reply to a long message"
a.close()
b.close()
rm.close()
print("pyvisa: ok")
PY
grep -q "pyvisa: ok" "$WORK/pyvisa.out" || e2e_fail "pyvisa-py: $(cat "$WORK/pyvisa.out")"
bench_has 'rpc device_lock lid=[0-9]+ -> 11' || e2e_fail "the gateway never refused a lock"
! bench_has 'rpc device_write .*above maxRecvSize' || e2e_fail "pyvisa-py sent a piece above maxRecvSize"
pieces=$(bench_count 'data (ID\?)? {1000}')
# 20,005 bytes in pieces of at most 1024: 19 full ones and the rest.
[ "$pieces" -ge 19 ] || e2e_fail "the long message came in $pieces pieces of 1000 bytes or more"
stop_bench
echo "pyvisa_test: ok"
