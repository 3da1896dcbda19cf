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
  '^left as the probe set them: addr 1(, mode 1)?(, savecfg 0)? \(not set back: what they were before the run could not be read: "\+\+addr" answered '
grep -q '"settings found", "value": "addr (answered \\"\\\\xfe\\\\x13?#\\\\x7f\\\\x01~\\")' \
  "$WORK/garbage.json" || probe_fail garbage "the garbled answer is not in the JSON as \\xHH"
# An adapter that stops answering, or whose link fails, ends the checks: "lost", status 4.
fault_case silence 4 tcp 'silence@++spoll 30' '' \
  '^link stays up: lost \(the adapter stopped answering .*; the checks ended there, not made: \+\+read_tmo_ms honoured, \+\+savecfg present, \+\+srq answered\)$' \
  '^not set back: addr, auto, eoi, eos, eot_enable, eot_char, read_tmo_ms(, savecfg)? \(the adapter stopped answering .*\); presumably left at addr 1, auto 0, eoi 1, eos 3, eot_enable 1, eot_char 4, read_tmo_ms 30(, savecfg 0)?, as the probe set them$' \
  '^lost: link stays up - ' \
  '^result: the checks ended early: the link to the interface was lost '
fault_case drop 4 tcp 'drop@++srq' '' \
  '^link stays up: lost \(tcp 127\.0\.0\.1:[0-9]+: receive failed.*; the checks ended there, not made: \+\+srq answered\)$' \
  '^not set back: addr, auto, eoi, eos, eot_enable, eot_char, read_tmo_ms, savecfg \(tcp .*\); presumably left at .*, savecfg 0, as the probe set them$'
fault_case reset 4 tcp 'reset@++eot_char 4' '' \
  '^link stays up: lost \(tcp 127\.0\.0\.1:[0-9]+: (receive|send) failed.*; the checks ended there, not made: \+\+eot_enable/\+\+eot_char kept, '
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
  '^interrupt channel made: unknown \(create_intr_chan: system error\)$' \
  '^service request delivered by interrupt: unknown \(no interrupt channel to bring one\)$'
fault_case gateway-drop 4 vxi11 'drop@device_lock' '' \
  '^connection stays up: lost \(tcp 127\.0\.0\.1:[0-9]+: receive failed.*; the checks ended there, not made: device_lock, abort channel, service request delivered by interrupt\)$' \
  '^links: the connection was lost, and the links with it: '
echo "faults reported as expected"
