#!/usr/bin/env bash
# A board library that prints its own messages on standard error (libgpib does; here
# the stand-in, on a board it cannot bring online) while the menus are the screen: the
# message never reaches the screen. It goes into the bus trace when one is written, and
# is printed once the terminal is the shell's again when none is. The lookup's message
# is followed by the configuration file's line and the reason. The same for hfcal and for
# the service terminal.
source "$(dirname "$0")/lib.sh" "$1"
STUB=$BIN_DIR/tests/linuxgpib_stub/libhfcal_libgpib_stub.so
[ -e "$STUB" ] || { echo "SKIP: no $STUB"; exit 0; }
cat >"$WORK/gpib.conf" <<CONF
[GPIB0]
interface = linux-gpib:0
[VORDEV1]
CONF

for program in "$HFCAL" "$BIN_DIR/tools/hfcal-term/hfcal-term"; do
for trace in "" "$WORK/trace.txt"; do
  echo "case: $(basename "$program"), trace ${trace:-none}"
  [ -z "$trace" ] || rm -f "$trace"
  start_shell
  send "HFCAL_LIBGPIB=$STUB HFCAL_GPIB_CONF=$WORK/gpib.conf ${trace:+HFCAL_TRACE=$trace }$program; echo EXIT=\$?" Enter
  # No key at the title: the lookup's prompt would take it.
  wait_for 'CAN NOT FIND "GPIB0"' 20
  wait_for "gpib.conf:2: linux-gpib: board 0 is not available" 5
  screen | grep -q 'libgpib: ibonl error' && fail "the library's message is on the menus"
  send x
  wait_for '^EXIT=3' 10
  if [ -z "$trace" ]; then
    screen | grep -q '^libgpib: ibonl error' || fail "the kept message was not printed at the end"
  else
    grep -q '^libgpib: ibonl error' "$trace" || fail "the message is not in the trace"
    screen | grep -q 'libgpib: ibonl error' && fail "the message reached the terminal too"
  fi
  check_restored 0
  restart_server
done
done
echo "standard error kept off the screen"
