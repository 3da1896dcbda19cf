#!/usr/bin/env bash
# hfcal-probe on a linux-gpib board, through the libgpib stand-in's board of its own:
# every line of both reports, a board that is not system controller, --ask, and that no
# device message but --ask's went out (the stand-in's call log).
source "$(dirname "$0")/lib.sh" "$1"
[ -e "$STUB" ] || { echo "SKIP: no $STUB"; exit 0; }
export HFCAL_LIBGPIB=$STUB HFCAL_STUB_BENCH='4=ID QRT80,V1.01;9=ID SIMCOUNTER,V2.0'
export HFCAL_STUB_LOG=$WORK/stub.log

# board_case NAME TAGS STATUS ASK [VAR=VALUE...]: the VARs for this case only.
board_case() {
  local name=$1 tags=$2 status=$3 ask=$4 asking=() made ud
  shift 4
  echo "case: $name"
  : >"$HFCAL_STUB_LOG"
  [ -z "$ask" ] || asking=(--ask "$ask")
  (
    [ $# -eq 0 ] || export "$@"
    run_probe "$name" --interface linux-gpib:0 "${asking[@]}"
  )
  check_probe "$name" linuxgpib.expect "$tags" "$status"
  only_device_message "$HFCAL_STUB_LOG" "$ask"
  # Every device descriptor the probe made went back; the board's own was left alone.
  made=$(sed -n 's/^dev [0-9]* //p' "$HFCAL_STUB_LOG" | sort -u)
  [ -n "$made" ] || e2e_fail "$name: no device descriptor was made"
  for ud in $made; do
    grep -qx "onl $ud 0" "$HFCAL_STUB_LOG" || e2e_fail "$name: descriptor $ud was not given back"
  done
  grep -q '^onl 0 ' "$HFCAL_STUB_LOG" && e2e_fail "$name: the board was taken off or on line"
  return 0
}

board_case board '' 0 ''
board_case ask ask 0 'ID?'
board_case not-controller nosc 1 '' HFCAL_STUB_ASK=0xa=0
echo "linux-gpib reports as expected"
