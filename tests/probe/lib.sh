# Helpers of the hfcal-probe tests: hfcal-bench and the work directory from the end-to-end
# helpers, the probe run in both forms, the report checked line by line, and the check
# that no device message but --ask's reached an instrument. Source with the binary
# directory as $1.
PROBE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../e2e/lib.sh
source "$PROBE_DIR/../e2e/lib.sh" "$1"
PROBE=$BIN_DIR/tools/hfcal-probe/hfcal-probe
[ -x "$PROBE" ] || { echo "SKIP: no $PROBE"; exit 0; }
STUB=$BIN_DIR/tests/linuxgpib_stub/libhfcal_libgpib_stub.so
# No driver configuration of this machine may take part.
export HFCAL_GPIB_CONF=$WORK/none.conf XDG_CONFIG_HOME=$WORK/xdg
printf '[GPIB0]\ninterface = sim\n' >"$WORK/none.conf"

probe_fail() {
  local name=$1
  shift
  for f in "$WORK/$name".{txt,txt.err,json,json.err}; do
    [ -f "$f" ] && { echo "--- $(basename "$f") ---" >&2; cat "$f" >&2; }
  done
  e2e_fail "$@"
}

# run_probe NAME [probe arguments...]: the probe as text into $WORK/NAME.txt and as JSON
# into $WORK/NAME.json, standard error beside them, the exit statuses in NAME.rc and
# NAME.json.rc.
run_probe() {
  local name=$1
  shift
  run_probe_as text "$name" "$@"
  run_probe_as json "$name" "$@"
}

# run_probe_as text|json NAME [probe arguments...]: one of the two runs of run_probe.
run_probe_as() {
  local form=$1 name=$2 out rc=0
  shift 2
  if [ "$form" = json ]; then
    out=$WORK/$name.json
    set -- --json "$@"
  else
    out=$WORK/$name.txt
  fi
  "$PROBE" "$@" >"$out" 2>"$out.err" </dev/null || rc=$?
  echo "$rc" >"${out%.txt}.rc"
}

# run_fresh NAME tcp|pty|vxi11 ASK [hfcal-bench options...] [-- probe options...]: both runs
# of run_probe, each against a bench of its own (a fault fires once per bench), the probe
# pointed at the bench's interface, with --ask ASK unless it is empty. Each run must end
# within a minute, and no device message but ASK may reach an instrument.
run_fresh() {
  local name=$1 how=$2 ask=$3 bench=() extra=() target=() form start
  shift 3
  while [ $# -gt 0 ] && [ "$1" != -- ]; do bench+=("$1"); shift; done
  [ $# -eq 0 ] || { shift; extra=("$@"); }
  [ -z "$ask" ] || extra+=(--ask "$ask")
  for form in text json; do
    if [ "$how" = vxi11 ]; then
      start_gateway "${bench[@]}"
      target=(--interface "vxi11://127.0.0.1/gpib0?portmap=$GATEWAY_PORTMAP")
    else
      start_bench "${bench[@]}"
      target=(--interface "prologix-tcp://127.0.0.1:$BENCH_PORT")
      [ "$how" = pty ] && target=(--interface "prologix-serial://$BENCH_PTY")
    fi
    start=$SECONDS
    run_probe_as "$form" "$name" "${target[@]}" "${extra[@]}"
    # Generous: a fault costs a few answer limits of 1.5 s, never more.
    ((SECONDS - start < 60)) || probe_fail "$name" "$name: took $((SECONDS - start)) s"
    only_device_message "$WORK/bench.log" "$ask"
    stop_bench
  done
}

# check_probe NAME EXPECT TAGS STATUS: both reports of NAME match tests/probe/EXPECT for
# the cases TAGS, and both runs ended with STATUS (a regex: "0|1" where it depends on
# the bench; the report's own verdicts must agree with the status either way).
check_probe() {
  local name=$1 expect=$2 tags=$3 status=$4
  python3 "$PROBE_DIR/check_report.py" "$PROBE_DIR/$expect" "$tags" "$WORK/$name.txt" \
    "$(cat "$WORK/$name.rc")" "$WORK/$name.json" "$(cat "$WORK/$name.json.rc")" ||
    probe_fail "$name" "$name: the report is not as expected"
  for rc in "$WORK/$name.rc" "$WORK/$name.json.rc"; do
    [[ "$(cat "$rc")" =~ ^($status)$ ]] ||
      probe_fail "$name" "$name: exit status $(cat "$rc"), expected $status"
  done
}

# check_same NAME STATUS: both reports of NAME have the same lines and verdicts, the JSON
# is sound, and both runs ended with STATUS.
check_same() {
  local name=$1 status=$2
  python3 "$PROBE_DIR/check_report.py" --same "$WORK/$name.txt" "$(cat "$WORK/$name.rc")" \
    "$WORK/$name.json" "$(cat "$WORK/$name.json.rc")" ||
    probe_fail "$name" "$name: the two reports do not agree"
  for rc in "$WORK/$name.rc" "$WORK/$name.json.rc"; do
    [[ "$(cat "$rc")" =~ ^($status)$ ]] ||
      probe_fail "$name" "$name: exit status $(cat "$rc"), expected $status"
  done
}

# report_has NAME REGEX: a line of the text report of NAME matches REGEX.
report_has() { grep -Eq -- "$2" "$WORK/$1.txt" || probe_fail "$1" "$1: no line /$2/"; }

# only_device_message LOG [TEXT]: the only data that reached an instrument, in hfcal-bench's
# log ("data TEXT", "wrote PAD TEXT") or the libgpib stand-in's ("wrt PAD TEXT"), is TEXT;
# without TEXT, none did.
only_device_message() {
  local log=$1 allowed=${2-} line text
  while IFS= read -r line; do
    text=$(sed -E 's/^ *[0-9.]+ data //; s/^ *[0-9.]+ wrote [0-9]+ //; s/^wrt [0-9]+ //' <<<"$line")
    [ -n "$allowed" ] && [ "$text" = "$allowed" ] && continue
    e2e_fail "a device message reached an instrument: $line"
  done < <(grep -E '^ *[0-9.]+ (data|wrote [0-9]+) |^wrt [0-9]+ ' "$log" || true)
  if [ -n "$allowed" ]; then
    grep -Eq "^ *[0-9.]+ (data|wrote [0-9]+) |^wrt [0-9]+ " "$log" ||
      e2e_fail "--ask's message reached no instrument"
  fi
}
