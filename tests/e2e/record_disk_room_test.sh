#!/usr/bin/env bash
# A record on a disk that is full: hfcal --record and --restore stop with the reason and
# exit status 3 before the bus is touched (no line in the bus trace), and leave the file
# as it was; with room again, the record opens, and the room it set aside for the run
# goes back to the disk when it closes. The disk is a small tmpfs in a private mount
# namespace of the test's own (skipped where none can be made).
if [ -z "${HFCAL_PRIVATE_MOUNTS:-}" ]; then
  if ! command -v unshare >/dev/null || ! unshare -m true 2>/dev/null; then
    if unshare -Urm true 2>/dev/null; then
      HFCAL_PRIVATE_MOUNTS=1 exec unshare -Urm bash "$0" "$@"
    fi
    echo "SKIP: needs a private mount namespace (unshare -m)"
    exit 77
  fi
  HFCAL_PRIVATE_MOUNTS=1 exec unshare -m bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh" "$1"
DISK=$WORK/disk
mkdir "$DISK"
mount -t tmpfs -o size=1m tmpfs "$DISK" || { echo "SKIP: cannot mount a tmpfs"; exit 77; }
trap 'umount "$DISK" 2>/dev/null; e2e_cleanup' EXIT

RECORD=$DISK/record.csv
printf '%s\r\n' \
  'time,run,event,compartment,channel,setting,constant,answer,value,as_found,sent,read_back,verdict,host,user,version,interface,address,identification,plugins' \
  '2026-12-24T08:00:00.000Z,1,run,,,,,,,,,,,vm,root,1.01,sim,4,"ID QRT80,V1.01",L:73K19 C:73K11 R:73K19' \
  '2026-12-24T08:00:01.000Z,1,write,L,1,.001,53,," .45"," .3725",LCAL 53: .45,,,,,,,,,' >"$RECORD"
before=$(sha256sum <"$RECORD")
dd if=/dev/zero of="$DISK/filler" bs=4k 2>/dev/null || true  # until the disk is full

for options in "--record $RECORD" "--restore $RECORD --yes"; do
  rc=0
  # shellcheck disable=SC2086
  HFCAL_TRACE=$WORK/trace.txt "$HFCAL" $options </dev/null >/dev/null 2>"$WORK/err" || rc=$?
  [ "$rc" = 3 ] || fail "$options on a full disk: status $rc: $(cat "$WORK/err")"
  grep -qx "hfcal: record $RECORD: has no room on its disk for a run's lines: No space left on device" "$WORK/err" ||
    fail "$options on a full disk said: $(cat "$WORK/err")"
  ! grep -qv "^#" "$WORK/trace.txt" 2>/dev/null || fail "$options on a full disk touched the bus: $(cat "$WORK/trace.txt")"
  [ "$(sha256sum <"$RECORD")" = "$before" ] || fail "$options changed the record"
done

# Room again: the record opens (and the run then wants a terminal, which is not here).
rm "$DISK/filler"
free=$(df -k --output=avail "$DISK" | tail -n 1)
rc=0
"$HFCAL" --record "$RECORD" </dev/null >/dev/null 2>"$WORK/err" || rc=$?
[ "$rc" = 8 ] || fail "--record with room: status $rc: $(cat "$WORK/err")"
[ "$(sha256sum <"$RECORD")" = "$before" ] || fail "opening the record changed it"
[ "$(df -k --output=avail "$DISK" | tail -n 1)" = "$free" ] || fail "the room set aside was not given back"
echo "full disk before the bus passed"
