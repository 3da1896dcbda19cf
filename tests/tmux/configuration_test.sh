#!/usr/bin/env bash
# A driver configuration that is there but cannot be read, for a user whom the permission
# bits stop (nobody, when the test runs as root): hfcal, hfcal-term and hfcal-help end
# with status 3 and a line naming the file, the reason and what to do, before the terminal
# is touched; hfcal-probe names it too, never "the built-in configuration". Whenever the
# simulated bench serves the bus, hfcal says so on its message rows at start-up (English,
# Swedish with /sw) and hfcal-term above its first prompt.
source "$(dirname "$0")/lib.sh"

WORK=$(mktemp -d)
trap 'cleanup; chmod -R u+rwx "$WORK" 2>/dev/null; rm -rf "$WORK"' EXIT
chmod 755 "$WORK"
TERM_PROGRAM=$BIN_DIR/tools/hfcal-term/hfcal-term
HELP=$BIN_DIR/tools/hfcal-help/hfcal-help
PROBE=$BIN_DIR/tools/hfcal-probe/hfcal-probe

# Whoever runs the programs: this user, or nobody for root (who reads a file of mode 000).
AS=""
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null || { echo "SKIP: root without setpriv cannot test as a user who cannot read"; exit 77; }
  AS="setpriv --reuid=65534 --regid=65534 --clear-groups --"
  $AS test -x "$HFCAL" ||
    { echo "SKIP: nobody cannot run $HFCAL (a folder on the way is closed to others)"; exit 77; }
fi

write_bench_conf "$WORK/sim.conf" <<'EOF'
[SIM.4]
type = mainframe
EOF
chmod 644 "$WORK/sim.conf"
mkdir -p "$WORK/home/.config/hfcal"
cp "$WORK/sim.conf" "$WORK/home/.config/hfcal/gpib.conf"
chmod 000 "$WORK/home/.config/hfcal/gpib.conf"
cp "$WORK/sim.conf" "$WORK/named.conf"
chmod 000 "$WORK/named.conf"
HOME_CONF=$WORK/home/.config/hfcal/gpib.conf
FOUND="(let this user read it, or name a readable configuration in HFCAL_GPIB_CONF)"
NAMED="(HFCAL_GPIB_CONF names it: name a file this user can read, or unset it)"

# refused PROGRAM ENV FILE ADVICE: PROGRAM run with ENV ends with status 3 and the line.
refused() {
  local program=$1 env=$2 file=$3 advice=$4
  echo "case: $(basename "${program%% *}") $env"
  start_shell
  send "clear; $AS env $env $program" Enter
  check_restored 3
  T capture-pane -p -J -t t |
    grep -qF -- "$(basename "${program%% *}"): $file: cannot be read: Permission denied $advice" ||
    fail "$program: the file, the reason and what to do are not said"
  restart_server
}
for program in "$HFCAL" "$TERM_PROGRAM" "$HELP findboard"; do
  refused "$program" "HOME=$WORK/home" "$HOME_CONF" "$FOUND"
  refused "$program" "HOME=$WORK/home HFCAL_GPIB_CONF=$WORK/named.conf" "$WORK/named.conf" "$NAMED"
done

# The probe names the file too (its report on standard output).
echo "case: hfcal-probe HOME=$WORK/home"
probe_out=$($AS env -i PATH="$PATH" HOME="$WORK/home" "$PROBE" 2>&1 || true)
grep -qF "$HOME_CONF: cannot be read: Permission denied" <<<"$probe_out" ||
  fail "hfcal-probe does not name the unreadable file: $probe_out"
grep -q "built-in configuration" <<<"$probe_out" && fail "hfcal-probe took the built-in configuration"

# The simulated bench, told once at start-up; readable configuration or none at all.
sim_told() {
  local env=$1 tail=$2 says=$3
  echo "case: hfcal $env $tail"
  start_shell
  send "clear; $AS env $env $HFCAL $tail" Enter
  wait_for '73K19 HF Calibration'
  send Space
  wait_for 'Slot.*Channel.*Setting'
  wait_for "^ $says\$"
  [ "$(screen | grep -c "SIMUL")" = 1 ] || fail "said more than once"
  # On the message rows, below the menus.
  [ "$(screen | grep -n "SIMUL" | cut -d: -f1)" -ge 19 ] || fail "not on the message rows"
  restart_server
}
sim_told "HFCAL_GPIB_CONF=$WORK/sim.conf" "" "SIMULATED BENCH - NO INSTRUMENT IS CONNECTED"
sim_told "HFCAL_GPIB_CONF=$WORK/sim.conf" "/sw" "SIMULERAD TESTBÄNK - INGET INSTRUMENT ÄR ANSLUTET"
if [ ! -e /etc/hfcal/gpib.conf ]; then
  mkdir -p "$WORK/empty"
  sim_told "HOME=$WORK/empty" "" "SIMULATED BENCH - NO INSTRUMENT IS CONNECTED"
fi

echo "case: hfcal-term"
start_shell
send "clear; $AS env HFCAL_GPIB_CONF=$WORK/sim.conf $TERM_PROGRAM" Enter
wait_for '^ MESSAGE >>> '
screen | sed -n 3p | grep -qx ' SIMULATED BENCH - NO INSTRUMENT IS CONNECTED' ||
  fail "hfcal-term does not say it is the simulated bench above its prompt"
echo "configuration passed"
