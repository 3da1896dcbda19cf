#!/usr/bin/env bash
# hfcal-probe against hfcal-bench as a VXI-11 gateway: with and without device_docmd and
# the interrupt channel, a gateway that checks for a listener when a link is made, with
# --ask, and with an --ask that makes both instruments request service (delivered by the
# interrupt channel). Every line of both reports, the exit statuses, and that no device
# message but --ask's reached an instrument.
source "$(dirname "$0")/lib.sh" "$1"

# gateway_case NAME TAGS STATUS ASK [hfcal-bench options...]
gateway_case() {
  local name=$1 tags=$2 status=$3 ask=$4 asking=()
  shift 4
  echo "case: $name"
  start_gateway "$@"
  [ -z "$ask" ] || asking=(--ask "$ask")
  run_probe "$name" --interface "vxi11://127.0.0.1/gpib0?portmap=$GATEWAY_PORTMAP" "${asking[@]}"
  check_probe "$name" vxi11.expect "$tags" "$status"
  only_device_message "$WORK/bench.log" "$ask"
  # What the probe made, it took back: links, enables, the interrupt channel.
  if grep -q 'connection closed with' "$WORK/bench.log"; then
    e2e_fail "$name: the probe left links behind: $(grep 'connection closed with' "$WORK/bench.log")"
  fi
  stop_bench
}

# Without an abort channel on the bench, 1 (the abort channel is missing); with one, 0.
gateway_case full '' '0' ''
gateway_case no-docmd nodocmd 1 '' --no-docmd
gateway_case no-intr nointr 1 '' --no-intr
gateway_case neither nodocmd,nointr 1 '' --no-docmd --no-intr
gateway_case link-checks linkchecks,ask '0' 'ID?' --link-checks-listener
gateway_case srq srq '0' 'XYZ?;ID?'
gateway_case srq-no-intr srq,nointr 1 'XYZ?;ID?' --no-intr
echo "VXI-11 reports as expected"
