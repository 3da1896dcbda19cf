#!/usr/bin/env bash
# hfcal-probe against hfcal-bench as a Prologix-protocol adapter: over TCP (a board of the
# driver configuration, or --interface) and a pseudo-terminal, as the original adapter
# and as an AR488 with and without its listener search, with a banner, with and without
# --ask. Every line of both reports, the exit statuses, and that no device message but
# --ask's reached an instrument.
source "$(dirname "$0")/lib.sh" "$1"
AR488='AR488 GPIB controller, ver. 0.51.29, 18/03/2025'

# probe_case NAME TAGS STATUS ASK [hfcal-bench options...]
probe_case() {
  local name=$1 tags=$2 status=$3 ask=$4 target=() asking=()
  shift 4
  echo "case: $name"
  start_bench "$@"
  case ",$tags," in
    *,pty,*) target=(--interface "prologix-serial://$BENCH_PTY") ;;
    *,conf,*) write_conf "prologix-tcp://127.0.0.1:$BENCH_PORT" ;;
    *) target=(--interface "prologix-tcp://127.0.0.1:$BENCH_PORT") ;;
  esac
  [ -z "$ask" ] || asking=(--ask "$ask")
  if [ ${#target[@]} -eq 0 ]; then
    HFCAL_GPIB_CONF=$WORK/gpib.conf run_probe "$name" "${asking[@]}"
  else
    run_probe "$name" "${target[@]}" "${asking[@]}"
  fi
  check_probe "$name" prologix.expect "$tags${ask:+,ask}" "$status"
  only_device_message "$WORK/bench.log" "$ask"
  stop_bench
}

probe_case tcp-conf tcp,conf 0 ''
probe_case tcp-ask tcp 0 'ID?'
probe_case pty-ask pty 0 'ID?'
probe_case pty pty 0 ''
probe_case ar488-fndl tcp,ar488,fndl 0 'ID?' --adapter-version "$AR488" --listener-search
probe_case ar488-no-fndl pty,ar488 1 '' --adapter-version "$AR488"
# Each connection starts as a restarting Arduino: input ignored for a while, then a line.
probe_case ar488-banner tcp,ar488,fndl,banner 0 '' --adapter-version "$AR488" --listener-search \
  --boot-ms 700
grep -q 'no ++fndl listener search' "$WORK/ar488-no-fndl.txt.err" && fail "the meaning went to stderr"
# The README's example report is one of these.
SRC=$(cd "$PROBE_DIR/../.." && pwd)
sed -n '/^## Checking an adapter/,/^## /p' "$SRC/README.md" |
  sed -n '/^    \[transport\]$/,/^    exit status: /p' | sed 's/^    //' >"$WORK/readme.txt"
[ -s "$WORK/readme.txt" ] || fail "no example report in the README"
python3 "$PROBE_DIR/check_report.py" "$PROBE_DIR/prologix.expect" tcp,conf,ask \
  "$WORK/readme.txt" 0 - - || fail "the README's example report is not what the probe prints"
echo "Prologix-protocol reports as expected"
