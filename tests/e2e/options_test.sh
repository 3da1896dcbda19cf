#!/usr/bin/env bash
# -h, --help, -V and --version print and end with status 0 in every program, and any
# other word starting with "-" that a program does not know is a command-line error
# (status 2), before anything is opened: the driver configuration named here is
# malformed (a program that read it would end with status 3), the bus trace stays empty,
# and hfcal-bench serves nothing. Standard input and output are no terminal.
set -euo pipefail
BIN_DIR=${1:?binary directory}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/hfcal-options.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

printf '[GPIB0]\ninterface = prologix-tcp://127.0.0.1:9\nspeed = 9\n[VORDEV1]\n' >"$WORK/gpib.conf"
programs=(app/hfcal tools/hfcal-term/hfcal-term tools/hfcal-help/hfcal-help
          tools/hfcal-bench/hfcal-bench)

# run PROGRAM ARGS...: sets RC; output in $WORK/out and $WORK/err.
run() {
  local program=$1
  shift
  rm -f "$WORK/trace"
  RC=0
  HFCAL_GPIB_CONF=$WORK/gpib.conf HFCAL_TRACE=$WORK/trace timeout 20 "$BIN_DIR/$program" "$@" \
    </dev/null >"$WORK/out" 2>"$WORK/err" || RC=$?
  if [ -s "$WORK/trace" ]; then fail "$program $*: driver calls made: $(head -n 3 "$WORK/trace")"; fi
  if grep -Eq '^(tcp|pty|vxi11|portmap) ' "$WORK/out"; then fail "$program $*: served: $(cat "$WORK/out")"; fi
  return 0
}

for program in "${programs[@]}"; do
  [ -x "$BIN_DIR/$program" ] || fail "no $BIN_DIR/$program"
  name=$(basename "$program")
  for word in -h --help; do
    # Also behind a DOS switch (hfcal-bench takes none), and before a word that would be
    # refused.
    variants=("$word" "$word --no-such-option")
    [ "$name" = hfcal-bench ] || variants+=("/sw $word")
    for args in "${variants[@]}"; do
      # shellcheck disable=SC2086
      run "$program" $args
      [ "$RC" -eq 0 ] || fail "$name $args ended with $RC: $(cat "$WORK/err")"
      grep -qi 'usage' "$WORK/out" || fail "$name $args printed no usage: $(head -n 3 "$WORK/out")"
      [ ! -s "$WORK/err" ] || fail "$name $args said on stderr: $(cat "$WORK/err")"
    done
  done
  for word in -V --version; do
    run "$program" "$word"
    [ "$RC" -eq 0 ] || fail "$name $word ended with $RC: $(cat "$WORK/err")"
    grep -qx "$name 1\.01 (.*)" "$WORK/out" || fail "$name $word printed: $(cat "$WORK/out")"
  done
  for word in -x --no-such-option -hx --helpme -; do
    if [ "$name" = hfcal-bench ]; then run "$program" "$word"; else run "$program" /bw "$word"; fi
    [ "$RC" -eq 2 ] || fail "$name $word ended with $RC: $(cat "$WORK/err")"
    grep -q -- "$name: .*unknown option $word" "$WORK/err" ||
      fail "$name $word said: $(cat "$WORK/err")"
    # One line that says where the usage is, not the usage itself.
    [ "$(wc -l <"$WORK/err")" -eq 1 ] && grep -q -- "(see $name --help)\$" "$WORK/err" ||
      fail "$name $word said, on more than the one line with the hint to --help: $(cat "$WORK/err")"
    [ ! -s "$WORK/out" ] || fail "$name $word printed: $(cat "$WORK/out")"
  done
done

# The DOS switches are still words of the command tail, not options: hfcal goes on to
# read the configuration (refused here: status 3, nothing on the bus).
run app/hfcal /sw /BW
[ "$RC" -eq 3 ] || fail "hfcal /sw /BW ended with $RC: $(cat "$WORK/err")"
grep -q 'key "speed"' "$WORK/err" || fail "hfcal /sw /BW said: $(cat "$WORK/err")"
# hfcal-bench's adapter answer to ++ver is --adapter-version TEXT; --version is its own.
run tools/hfcal-bench/hfcal-bench --adapter-version
[ "$RC" -eq 2 ] && grep -q -- '--adapter-version needs a text' "$WORK/err" ||
  fail "hfcal-bench --adapter-version without a text ended with $RC: $(cat "$WORK/err")"
# A right command line that hfcal-bench cannot carry out (a port in use, a log that cannot
# be written, a bench configuration that is malformed) is said in one line, without the
# usage.
printf '[SIM.4]\ntype = mainframe\nleft = 73K19\ncolour = red\n' >"$WORK/bench.conf"
"$BIN_DIR/tools/hfcal-bench/hfcal-bench" --port 0 >"$WORK/first" 2>&1 &
first=$!
for _ in $(seq 100); do grep -q '^tcp ' "$WORK/first" && break; sleep 0.1; done
port=$(sed -n 's/^tcp 127\.0\.0\.1://p' "$WORK/first")
[ -n "$port" ] || { kill "$first"; fail "hfcal-bench --port 0 printed: $(cat "$WORK/first")"; }
for args in "--port $port" "--log $WORK/no-such-dir/bench.log" "--conf $WORK/bench.conf"; do
  # shellcheck disable=SC2086
  run tools/hfcal-bench/hfcal-bench $args
  [ "$RC" -eq 2 ] && [ "$(wc -l <"$WORK/err")" -eq 1 ] && ! grep -qi 'usage\|--help' "$WORK/err" || {
    kill "$first"
    fail "hfcal-bench $args ended with $RC and said: $(cat "$WORK/err")"
  }
done
kill "$first"
wait "$first" || true
echo "options_test: ok"
