#!/usr/bin/env bash
# --restore with table cells far wider than their columns, over the Prologix protocol on
# loopback TCP, under a memory limit: a long but valid as-found value in the record, and a
# mainframe whose current answer carries 170 characters after the number. Each run ends
# with its table whole on standard output, nothing grows without bound.
source "$(dirname "$0")/lib.sh" "$1"
source "$E2E_DIR/record_steps.sh"

# The limit: 256 MiB of address space, or 300 MiB of resident memory where the sanitizer
# reserves far more address space than that at start.
if ldd "$HFCAL" 2>/dev/null | grep -q libasan; then
  LIMIT="export ASAN_OPTIONS=hard_rss_limit_mb=300;"
else
  LIMIT="ulimit -v 262144;"
fi
record_of() {
  printf 'time,run,event,compartment,channel,setting,constant,answer,value,as_found,sent,read_back,verdict,host,user,version,interface,address,identification,plugins\r\n'
  printf '2026-12-24T08:00:00.000Z,1,run,,,,,,,,,,,vm,root,1.01,sim,4,"ID QRT80,V1.01",L:73K19 C:73K11 R:73K19\r\n'
  printf '2026-12-24T08:00:01.000Z,1,write,L,1,.001,53,," .45","%s",LCAL 53: .45,,,,,,,,,\r\n' "$1"
}

TINY="0.$(printf '0%.0s' {1..130})3725"
TAIL=$(printf 'X%.0s' {1..170})
RECORD=$WORK/tiny.csv
start_mainframe_bench "L53 = .45"
record_of "$TINY" >"$RECORD"
restore_yes "$LIMIT"
# The value is written in the program's number form; a single-precision mainframe holds 0.
wait_bench 'data LCAL 53: 3\.725E-131'
joined | grep -q '^EXIT=9$' || e2e_fail "the restore did not end as not verified: $(joined)"
joined | grep -Eq "^L53 +$TINY +\.45 +0 +mismatch$" || e2e_fail "no table row: $(joined)"

stop_bench
RECORD=$WORK/long.csv
start_mainframe_bench "L53 = .45" "trailing = L53 $TAIL"
record_of " .3725" >"$RECORD"
restore_yes "$LIMIT"
wait_bench 'data LCAL 53: \.3725'
joined | grep -q '^EXIT=0$' || e2e_fail "the restore failed: $(joined)"
joined | grep -Eq "^L53 +\.3725 +\.45 $TAIL \.3725 $TAIL verified$" ||
  e2e_fail "no table row: $(joined)"
echo "long table cells restored within the memory limit"
