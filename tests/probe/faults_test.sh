#!/usr/bin/env bash
# hfcal-probe against the adapter and gateway faults of hfcal-bench: a garbled answer
# (shown as \xHH in both reports), an adapter that goes silent, drops or resets the
# connection mid-run, restarts and comes back, a half answer and a late one to --ask; a
# gateway that fails a call or drops the connection. Each ends in time, with the verdicts
# the fault calls for, sound JSON, the exit status, and no device message but --ask's.
source "$(dirname "$0")/lib.sh" "$1"

# fault_case NAME STATUS tcp|pty|vxi11 FAULT ASK REGEX...: both runs with the fault armed;
# every REGEX matches a line of the text report.
fault_case() {
  local name=$1 status=$2 how=$3 fault=$4 ask=$5 re
  shift 5
  echo "case: $name"
  run_fresh "$name" "$how" "$ask" --fault "$fault"
  check_same "$name" "$status"
  for re in "$@"; do report_has "$name" "$re"; done
}

fault_case garbage 0 tcp 'garbage@++addr' '' \
  '^settings found: addr \(answered "\\xfe\\x13\?#\\x7f\\x01~"\), auto 0,' \
  '^\+\+addr answers the address: ok ' \
  '^left as the probe set them: addr 1(, mode 1)?(, savecfg 0)? \(not readable on this adapter\)$'
grep -q '"settings found", "value": "addr (answered \\"\\\\xfe\\\\x13?#\\\\x7f\\\\x01~\\")' \
  "$WORK/garbage.json" || probe_fail garbage "the garbled answer is not in the JSON as \\xHH"
fault_case silence 1 tcp 'silence@++spoll 30' '' \
  '^link stays up: missing \(the adapter stopped answering ' \
  '^settings: not all set back: the adapter stopped answering ' \
  '^missing: link stays up - '
fault_case drop 1 tcp 'drop@++srq' '' \
  '^\+\+srq answered: missing ' \
  '^link stays up: missing \(tcp 127\.0\.0\.1:[0-9]+: receive failed' \
  '^settings: not all set back: '
fault_case reset 1 tcp 'reset@++eot_char 4' '' \
  '^\+\+eot_enable/\+\+eot_char kept: (unknown|missing) ' \
  '^link stays up: missing \(tcp 127\.0\.0\.1:[0-9]+: (receive|send) failed'
# A serial adapter that restarts mid-run and comes back: the command it lost is missing,
# the checks after it go on.
fault_case restart-mid-run 1 pty 'reset@++ifc' '' \
  '^\+\+ifc \(interface clear\): missing \(the adapter did not go on\)$' \
  '^\+\+srq answered: ok ' \
  '^set back: addr 0, auto 0, eoi 1, eos 0, eot_enable 0, eot_char 0, read_tmo_ms 500.* \(as found\)$'
fault_case half 0 tcp 'half@ID?' 'ID?' \
  '^4: status 0x00, answer to "ID\?": "ID QRT80" \(without EOI\)$' \
  '^9: status 0x00, answer to "ID\?": "ID SIMCOUNTER,V2\.0"$'
fault_case late 0 tcp 'slow:3000@ID?' 'ID?' \
  '^4: status 0x00, answer to "ID\?": no answer$'
fault_case gateway-rpc-error 0 vxi11 'rpcerror@create_intr_chan' '' \
  '^interrupt channel: unknown \(create_intr_chan: system error\)$' \
  '^service request by interrupt: unknown \(no interrupt channel to bring one\)$'
fault_case gateway-drop 1 vxi11 'drop@device_lock' '' \
  '^device_lock: unknown \(no usable reply to device_lock\)$' \
  '^connection stays up: missing ' \
  '^links: the connection was lost, and the links with it: ' \
  '^service request by interrupt: unknown \(the connection was lost\)$'
echo "faults reported as expected"
