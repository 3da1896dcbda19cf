#!/usr/bin/env bash
# Memory follows what a program keeps of the record, not the record's size: records of
# 1, 100, 10,000 and 100,000 runs (4 lines each, up to 35 MB), each opened for a run by
# `hfcal --record` and planned by `hfcal --restore` (both read the whole record before the
# terminal is touched, then end with status 8 here, where no terminal is), and reported
# by hfcal-report, under a limit of address space: 32 MiB for hfcal whatever the size,
# 64 MiB and five times the report's size for hfcal-report. Prints the peak resident
# memory of each.
source "$(dirname "$0")/lib.sh" "$1"
REPORT=$BIN_DIR/tools/hfcal-report/hfcal-report
[ -x "$REPORT" ] || { echo "SKIP: no $REPORT"; exit 0; }
command -v python3 >/dev/null || { echo "SKIP: needs python3 to write the records"; exit 0; }
asan=
if ldd "$HFCAL" 2>/dev/null | grep -q libasan; then asan=1; fi
TIME=
if [ -x /usr/bin/time ]; then TIME="/usr/bin/time -f %M -o $WORK/rss"; fi

# A record of N runs in the form of 20 columns, which every hfcal reads.
record_of() {
  python3 - "$1" <<'PY'
import sys
n = int(sys.argv[1])
w = sys.stdout.write
w("time,run,event,compartment,channel,setting,constant,answer,value,as_found,sent,"
  "read_back,verdict,host,user,version,interface,address,identification,plugins\r\n")
def line(fields):
    w(",".join(fields + [""] * (20 - len(fields))) + "\r\n")
for r in range(1, n + 1):
    t, R = "2026-12-24T08:%02d:%02d.000Z" % (r // 60 % 60, r % 60), str(r)
    line([t, R, "run"] + [""] * 10 + ["vm", "root", "1.01", "sim", "4", '"ID QRT80,V1.01"',
                                       "L:73K19 C:73K11 R:73K19"])
    line([t, R, "read", "L", "1", ".001", "53", '" .3725"', '" .35"'])
    line([t, R, "write", "L", "1", ".001", "53", "", '" .45"', '" .3725"', "LCAL 53: .45"])
    line([t, R, "verify", "L", "1", ".001", "53", "", '" .45"', "", "", '" .45"', "verified"])
PY
}

# limited KIB EXPECTED-STATUS PROGRAM ARGS...: the program under the limit (or, under the
# sanitizer, a resident limit of four times as much, with a small quarantine of freed
# memory, which the sanitizer would otherwise keep up to 256 MiB of); its peak in peak_kib.
limited() {
  local kib=$1 want=$2 rc=0
  shift 2
  if [ -n "$asan" ]; then
    (export ASAN_OPTIONS=hard_rss_limit_mb=$((kib * 4 / 1024)):quarantine_size_mb=8; exec $TIME "$@") \
      </dev/null >/dev/null 2>"$WORK/err" || rc=$?
  else
    (ulimit -v "$kib"; exec $TIME "$@") </dev/null >/dev/null 2>"$WORK/err" || rc=$?
  fi
  [ "$rc" = "$want" ] || fail "$* under $kib KiB: status $rc, not $want: $(tail -c 300 "$WORK/err")"
  peak_kib=?
  if [ -n "$TIME" ]; then peak_kib=$(tail -n 1 "$WORK/rss"); fi
}

for runs in 1 100 10000 100000; do
  RECORD=$WORK/r$runs.csv
  record_of "$runs" >"$RECORD"
  before=$(sha256sum <"$RECORD")
  limited $((32 * 1024)) 8 "$HFCAL" --record "$RECORD"
  grep -q 'must be a terminal' "$WORK/err" || fail "--record of $runs runs: $(cat "$WORK/err")"
  record=$peak_kib
  limited $((32 * 1024)) 8 "$HFCAL" --restore "$RECORD" --yes
  grep -q 'must be a terminal' "$WORK/err" || fail "--restore of $runs runs: $(cat "$WORK/err")"
  restore=$peak_kib
  [ "$(sha256sum <"$RECORD")" = "$before" ] || fail "the record of $runs runs was changed"
  # The report's own size first, without a limit: what it prints.
  "$REPORT" "$RECORD" -o "$WORK/sized.html"
  html=$(stat -c %s "$WORK/sized.html")
  limited $((64 * 1024 + 5 * html / 1024)) 0 "$REPORT" "$RECORD" -o "$WORK/r.html"
  # The same report (but for its own time, of a fixed width).
  [ "$(stat -c %s "$WORK/r.html")" = "$html" ] || fail "the report of $runs runs differs under the limit"
  echo "runs $runs ($(stat -c %s "$RECORD") bytes): peak resident KiB: --record $record, --restore $restore, hfcal-report $peak_kib (report $html bytes)"
  rm -f "$RECORD" "$WORK"/*.html
done
echo "memory per record size passed"
