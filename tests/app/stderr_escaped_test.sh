#!/usr/bin/env bash
# What hfcal says on standard error before the terminal is touched quotes the record and
# the driver configuration escaped: a record whose as-found value holds a title sequence
# and a screen clear, and a configuration value that holds them, reach the terminal as
# \xHH text, not as the sequences themselves.
set -euo pipefail
BIN_DIR=${1:?binary directory}
fail() { echo "FAIL: $*" >&2; exit 1; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/hfcal-stderr.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
ESC=$'\e]0;owned\a\e[2J'
SHOWN='\x1B]0;owned\x07\x1B[2J'

printf '[GPIB0]\ninterface = sim\n' >"$WORK/gpib.conf"
{
  printf 'time,run,event,compartment,channel,setting,constant,answer,value,as_found,sent,read_back,verdict,host,user,version,interface,address,identification,plugins\r\n'
  printf '2026-12-24T08:00:00.000Z,1,run,,,,,,,,,,,vm,root,1.01,sim,4,"ID QRT80,V1.01",\r\n'
  printf '2026-12-24T08:00:01.000Z,1,write,L,1,.001,53,, .45,%s,LCAL 53: .45,,,,,,,,,\r\n' "$ESC"
} >"$WORK/record.csv"
status=0
HFCAL_GPIB_CONF=$WORK/gpib.conf "$BIN_DIR/app/hfcal" --restore "$WORK/record.csv" --yes \
  </dev/null >/dev/null 2>"$WORK/err" || status=$?
[ "$status" = 9 ] || fail "status $status, not 9: $(cat -v "$WORK/err")"
grep -q $'\e' "$WORK/err" && fail "raw escape on stderr: $(cat -v "$WORK/err")"
grep -qF "the as-found value \"$SHOWN\" of L53" "$WORK/err" || fail "not escaped: $(cat -v "$WORK/err")"

printf '[GPIB0]\ninterface = sim\n[hfcal]\nverify = %s\n' "$ESC" >"$WORK/gpib.conf"
status=0
HFCAL_GPIB_CONF=$WORK/gpib.conf "$BIN_DIR/app/hfcal" </dev/null >/dev/null 2>"$WORK/err" || status=$?
[ "$status" = 3 ] || fail "status $status, not 3: $(cat -v "$WORK/err")"
grep -q $'\e' "$WORK/err" && fail "raw escape on stderr: $(cat -v "$WORK/err")"
grep -qF "\"$SHOWN\" is not yes or no" "$WORK/err" || fail "not escaped: $(cat -v "$WORK/err")"
echo "stderr escaped"
