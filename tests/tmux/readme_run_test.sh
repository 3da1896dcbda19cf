#!/usr/bin/env bash
# The README's run command itself, as a new user types it: tools/run builds (here: finds
# the default build up to date) and starts hfcal on the simulated bench; the menus come
# up, "Back to DOS" sends INIT, and the shell is usable afterwards. It builds the default
# preset, so it only runs in that build (elsewhere it would test another binary).
source "$(dirname "$0")/lib.sh"
SRC=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(cd "$BIN_DIR" && pwd)" = "$SRC/build/default" ] || { echo "not the default build: skipped"; exit 77; }

WORK=$(mktemp -d)
trap 'cleanup; rm -rf "$WORK"' EXIT
TRACE=$WORK/trace.txt
# No configuration of this machine may interfere: an empty one names the built-in bench.
printf '[GPIB0]\ninterface = sim\n[VORDEV1]\n' >"$WORK/gpib.conf"

start_shell
send "cd $SRC && HFCAL_GPIB_CONF=$WORK/gpib.conf HFCAL_TRACE=$TRACE tools/run" Enter
wait_for '╔(═)+╗' 60
wait_for 'Slot.*Channel.*Setting' 10
wait_for 'Left'
# Slot menu: Down to Quit, confirm; the Quit menu: "Back to DOS".
send Down Down Down Enter
wait_for 'Back to DOS'
send Enter
check_restored 0
# The last message is INIT; only the return to local of the instruments follows it.
grep -v ' ibloc ' "$TRACE" | tail -n 1 | grep -q ' ibwrt .*data="INIT"' ||
  fail "INIT was not sent at the end: $(tail -n 3 "$TRACE")"
