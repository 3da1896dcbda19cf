#!/usr/bin/env bash
# A device node this user may not open: the error names the group that owns it and how
# to join it. hfcal-term --list runs as the user nobody (root dropped with setpriv, no
# supplementary groups) against a serial port (hfcal-bench's pseudo-terminal, given to
# group dialout, mode 660) and against linux-gpib board 15 (a node /dev/gpib15 made
# here for the stand-in libgpib). Needs root to drop; skipped otherwise.
source "$(dirname "$0")/lib.sh" "$1"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: dropping to another user needs root"; exit 77; }
command -v setpriv >/dev/null || { echo "SKIP: no setpriv"; exit 77; }
getent group dialout >/dev/null || { echo "SKIP: no group dialout"; exit 77; }
NODE=
trap 'e2e_cleanup; [ -z "$NODE" ] || rm -f "$NODE"' EXIT
# Copies nobody can reach, wherever the build lies.
chmod 755 "$WORK"
cp "$BIN_DIR/tools/hfcal-term/hfcal-term" "$WORK/"
STUB=$BIN_DIR/tests/linuxgpib_stub/libhfcal_libgpib_stub.so
[ ! -e "$STUB" ] || cp "$STUB" "$WORK/libgpib-stub.so"

# as_nobody: hfcal-term --list as nobody on $WORK/gpib.conf; sets RC, stderr in $WORK/err.
as_nobody() {
  chmod 644 "$WORK/gpib.conf"
  RC=0
  HFCAL_GPIB_CONF=$WORK/gpib.conf HFCAL_LIBGPIB=$WORK/libgpib-stub.so timeout 60 \
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$WORK/hfcal-term" --list \
    </dev/null >"$WORK/out" 2>"$WORK/err" || RC=$?
}

start_bench
chgrp dialout "$BENCH_PTY"
chmod 660 "$BENCH_PTY"
write_conf "prologix-serial://$BENCH_PTY"
as_nobody
[ "$RC" -eq 3 ] || e2e_fail "the port nobody may open ended with $RC: $(cat "$WORK/err")"
# The command to join the group as root, as tools/deps.sh gives it: sudo where it is
# installed, else su.
if command -v sudo >/dev/null; then
  join="with sudo usermod -aG dialout nobody"
else
  join="as root with su -c 'usermod -aG dialout nobody'"
fi
grep -qF "Permission denied; $BENCH_PTY belongs to group \"dialout\": join it $join, then log in again" \
  "$WORK/err" || e2e_fail "no hint for the serial port: $(cat "$WORK/err")"
stop_bench

if [ -e "$STUB" ] && [ ! -e /dev/gpib15 ]; then
  NODE=/dev/gpib15
  mknod -m 660 "$NODE" c 160 15
  chgrp dialout "$NODE"
  write_conf "linux-gpib:15"
  as_nobody
  [ "$RC" -eq 3 ] || e2e_fail "board 15 ended with $RC: $(cat "$WORK/err")"
  grep -q "linux-gpib: board 15 is not available (.*); /dev/gpib15 belongs to group \"dialout\": join it $join" \
    "$WORK/err" || e2e_fail "no hint for the board: $(cat "$WORK/err")"
fi
echo "permissions_test: ok"
