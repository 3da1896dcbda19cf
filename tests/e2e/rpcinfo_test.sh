#!/usr/bin/env bash
# The system RPC library's own client, rpcinfo, against hfcal-bench's portmapper and
# gateway: the lists of versions 2 (-p) and 3/4 (-s, and the plain listing), lookups and
# NULL calls of every portmapper version over TCP and UDP, the core channel found and
# its version learnt from PROG_MISMATCH, and a version it does not have. In a private
# network namespace, so the portmapper can take port 111 (no system rpcbind involved).
source "$(dirname "$0")/netns.sh" "$@"
source "$(dirname "$0")/lib.sh" "$1"

RPCINFO=$(command -v rpcinfo || echo /usr/sbin/rpcinfo)
[ -x "$RPCINFO" ] || { echo "SKIP: rpcinfo is not installed (Debian's rpcbind; tools/deps.sh)"; exit 77; }

start_gateway --portmap-port 111
[ "$GATEWAY_PORTMAP" = 111 ] || e2e_fail "the portmapper is not on port 111"
CORE=$GATEWAY_PORT
rpc() { timeout 20 "$RPCINFO" "$@" 2>&1; }

out=$(rpc -p 127.0.0.1) || e2e_fail "rpcinfo -p: $out"
grep -Eq "^ *395183 +1 +tcp +$CORE( |$)" <<<"$out" || e2e_fail "rpcinfo -p lacks the core channel: $out"
for v in 2 3 4; do
  for proto in tcp udp; do
    grep -Eq "^ *100000 +$v +$proto +111( |$)" <<<"$out" ||
      e2e_fail "rpcinfo -p lacks portmapper $v/$proto: $out"
  done
done
out=$(rpc -s 127.0.0.1) || e2e_fail "rpcinfo -s: $out"
grep -Eq "^ *395183 +1 +tcp " <<<"$out" || e2e_fail "rpcinfo -s lacks the core channel: $out"
out=$(rpc 127.0.0.1) || e2e_fail "rpcinfo: $out"
high=$((CORE >> 8)) low=$((CORE & 255))
grep -Eq "^ *395183 +1 +tcp +127\.0\.0\.1\.$high\.$low " <<<"$out" ||
  e2e_fail "rpcinfo's listing lacks the core channel's address: $out"

for v in 2 3 4; do
  for t in -t -u; do
    out=$(rpc $t 127.0.0.1 100000 $v) || e2e_fail "rpcinfo $t 100000 $v: $out"
    grep -q "program 100000 version $v ready and waiting" <<<"$out" || e2e_fail "rpcinfo $t 100000 $v: $out"
  done
done
out=$(rpc -t 127.0.0.1 100000 5) && e2e_fail "portmapper version 5 answered: $out"
grep -q "low version = 2, high version = 4" <<<"$out" || e2e_fail "no PROG_MISMATCH 2-4: $out"

out=$(rpc -t 127.0.0.1 395183 1) || e2e_fail "rpcinfo -t 395183 1: $out"
grep -q "program 395183 version 1 ready and waiting" <<<"$out" || e2e_fail "the core channel: $out"
# Without a version: rpcinfo learns the versions from the program's PROG_MISMATCH.
out=$(rpc -t 127.0.0.1 395183) || e2e_fail "rpcinfo -t 395183: $out"
grep -q "program 395183 version 1 ready and waiting" <<<"$out" || e2e_fail "the core channel's versions: $out"
out=$(rpc -t 127.0.0.1 395183 2) && e2e_fail "core version 2 answered: $out"
grep -q "low version = 1, high version = 1" <<<"$out" || e2e_fail "no PROG_MISMATCH 1-1: $out"
# The core channel is on TCP alone.
out=$(rpc -u 127.0.0.1 395183 1) && e2e_fail "the core channel answered on UDP: $out"
out=$(rpc -l 127.0.0.1 395183 1) || e2e_fail "rpcinfo -l: $out"
grep -Eq "395183 +1 +inet/tcp" <<<"$out" || e2e_fail "rpcinfo -l lacks the TCP address: $out"
stop_bench
echo "rpcinfo_test: ok"
