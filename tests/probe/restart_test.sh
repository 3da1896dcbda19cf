#!/usr/bin/env bash
# hfcal-probe --restart-test on a serial adapter (hfcal-bench's pseudo-terminal), the
# restart made by the bench's reset fault at the address the test sets: an adapter that
# comes back at once and one that ignores its input for a while and then sends a banner
# (both lose the address, so hfcal notices); no restart within the wait; the test on a
# TCP adapter. The operator's Enter is tests/probe/restart_enter_test.sh.
source "$(dirname "$0")/lib.sh" "$1"

# restart_case NAME STATUS tcp|pty [hfcal-bench options...] -- REGEX...
restart_case() {
  local name=$1 status=$2 how=$3 bench=() re
  shift 3
  while [ "$1" != -- ]; do bench+=("$1"); shift; done
  shift
  echo "case: $name"
  run_fresh "$name" "$how" '' "${bench[@]}" -- --restart-test --restart-wait 10
  check_same "$name" "$status"
  for re in "$@"; do report_has "$name" "$re"; done
}

restart_case at-once 0 pty --fault 'reset@++addr 30' -- \
  '^address before: 30 \(set by the probe\)$' \
  '^came back: "\+\+addr" answered "0" instead of 30, [0-9.]+ ms after the prompt; silent for [0-9.]+ ms$' \
  '^banner: none$' \
  '^address: 0$' \
  '^end settings: \+\+eot_enable 0, \+\+eot_char 0 \(hfcal sets 1 and 4\)$' \
  '^other settings: \+\+auto 0, \+\+eoi 1, \+\+eos 0, \+\+read_tmo_ms 500$' \
  '^restart noticed by hfcal: ok \(the adapter lost the address: ' \
  '^set back: addr 0, auto 0, eoi 1, eos 0, eot_enable 0, eot_char 0, read_tmo_ms 500.* \(as found\)$'
restart_case booting 0 pty --fault 'reset@++addr 30' --boot-ms 800 -- \
  '^came back: it sent a banner, [0-9.]+ ms after the prompt; silent for [0-9.]+ ms$' \
  '^banner: AR488 GPIB controller ready$' \
  '^address: 0$' \
  '^restart noticed by hfcal: ok \(the adapter lost the address: '
grep -q 'restart test: unplug the adapter and plug it back in, or switch it off and on' \
  "$WORK/booting.txt.err" || probe_fail booting "no request to the operator on standard error"
grep -q 'press Enter' "$WORK/booting.txt.err" && probe_fail booting "Enter asked for without a terminal"
run_fresh no-restart pty '' -- --restart-test --restart-wait 2
check_same no-restart 0
report_has no-restart '^restart noticed by hfcal: unknown \(no restart seen within 2 s\)$'
run_fresh tcp tcp '' -- --restart-test
check_same tcp 0
report_has tcp '^restart test: only for serial adapters \(prologix-serial\)$'
echo "restart test reports as expected"
