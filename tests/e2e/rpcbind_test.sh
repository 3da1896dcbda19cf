#!/usr/bin/env bash
# The gateway found the standard way: Debian's rpcbind on port 111 (started here, when it
# is installed, this runs as root and nothing holds the port), hfcal-bench --vxi11
# registered with it, and hfcal with `interface = vxi11://127.0.0.1/gpib0` and no portmap
# option running a full adjustment. Skipped where any of that is missing.
source "$(dirname "$0")/lib.sh" "$1"
source "$E2E_DIR/adjust_steps.sh"

RPCBIND=$(command -v rpcbind || echo /usr/sbin/rpcbind)
[ -x "$RPCBIND" ] || { echo "SKIP: no rpcbind"; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "SKIP: rpcbind needs root"; exit 77; }
if (exec 3<>/dev/tcp/127.0.0.1/111) 2>/dev/null; then
  echo "SKIP: port 111 is in use (a portmapper runs already)"
  exit 77
fi
RPCBIND_PID=
stop_rpcbind() {
  if [ -n "$RPCBIND_PID" ]; then kill "$RPCBIND_PID" 2>/dev/null || true; wait "$RPCBIND_PID" 2>/dev/null || true; fi
  RPCBIND_PID=
}
trap 'e2e_cleanup; stop_rpcbind' EXIT
"$RPCBIND" -f -w >"$WORK/rpcbind.log" 2>&1 &
RPCBIND_PID=$!
for ((i = 0; i < 100; i++)); do
  (exec 3<>/dev/tcp/127.0.0.1/111) 2>/dev/null && break
  if ! kill -0 "$RPCBIND_PID" 2>/dev/null; then
    RPCBIND_PID=
    echo "SKIP: rpcbind did not start: $(cat "$WORK/rpcbind.log")"
    exit 77
  fi
  sleep 0.05
done

start_gateway --register
if command -v rpcinfo >/dev/null; then
  rpcinfo -p 127.0.0.1 | grep -Eq "^ *395183 +1 +tcp +$GATEWAY_PORT( |$)" ||
    e2e_fail "rpcbind does not list the gateway's core channel"
fi
write_conf "vxi11://127.0.0.1/gpib0"
run_hfcal
adjust_and_quit vxi11
bench_has 'portmap getport' && e2e_fail "hfcal asked the bench's own portmapper, not rpcbind"
stop_bench
if command -v rpcinfo >/dev/null && rpcinfo -p 127.0.0.1 | grep -q '^ *395183 '; then
  e2e_fail "the registration outlived the gateway"
fi
echo "rpcbind_test: ok"
