#!/usr/bin/env bash
# The four 100 ms waits of every hfcal-term message (the syntax check's time for a
# service request), counted on the bench's side over six queries: the Prologix adapter
# is never asked "++ver" or told its settings again once the messages begin, and asked
# "++srq" a few dozen times a message, not hundreds; the VXI-11 gateway (with its
# interrupt channel, and with srq=poll) sees one connection and one interface link for
# the whole run, and a few dozen bus-status asks a message. An ask sent at a wait's
# deadline is answered, not abandoned.
source "$(dirname "$0")/lib.sh" "$1"
TERM_BIN=$BIN_DIR/tools/hfcal-term/hfcal-term
[ -x "$TERM_BIN" ] || { echo "SKIP: no $TERM_BIN"; exit 77; }

MESSAGES=6
# Far above what the pace gives (9 asks a wait, 36 a message) and far below a fixed
# millisecond's (about 370).
MOST_ASKS=$((64 * MESSAGES))

# queries: hfcal-term sends MESSAGES queries from a script; all must be answered.
queries() {
  local args=() i
  for ((i = 0; i < MESSAGES; i++)); do args+=(--query 'ID?'); done
  : >"$WORK/trace.txt"
  RC=0
  HFCAL_GPIB_CONF=$WORK/gpib.conf HFCAL_TRACE=$WORK/trace.txt setsid -w timeout 120 \
    "$TERM_BIN" "${args[@]}" </dev/null >"$WORK/replies" 2>"$WORK/err" || RC=$?
  [ "$RC" -eq 0 ] || e2e_fail "hfcal-term ended with $RC: $(cat "$WORK/err")"
  [ "$(grep -cx 'ID QRT80,V1.01' "$WORK/replies")" -eq "$MESSAGES" ] ||
    e2e_fail "the replies: $(cat -A "$WORK/replies")"
}

# after_first REGEX COUNT_REGEX: how many bench log lines match COUNT_REGEX after the
# first that matches REGEX.
after_first() {
  sed -E -n "/^ *[0-9.]+ ($1)/,\$p" "$WORK/bench.log" | grep -Ec -- "^ *[0-9.]+ ($2)" || true
}

# The adapter over loopback TCP.
start_bench
write_conf "prologix-tcp://127.0.0.1:$BENCH_PORT"
queries
stop_bench
asks=$(bench_count 'cmd \+\+srq$')
[ "$asks" -ge "$MESSAGES" ] || e2e_fail "only $asks \"++srq\" for $MESSAGES messages"
[ "$asks" -le "$MOST_ASKS" ] || e2e_fail "$asks \"++srq\" ($((asks * 6)) bytes) for $MESSAGES messages"
vers=$(after_first 'cmd \+\+srq$' 'cmd \+\+ver$')
[ "$vers" -eq 0 ] || e2e_fail "\"++ver\" $vers times during the messages"
restated=$(after_first 'cmd \+\+srq$' 'cmd \+\+eot_char 4$')
[ "$restated" -eq 0 ] || e2e_fail "the settings restated $restated times during the messages"

# The gateway, with its interrupt channel and with the polls alone.
for srq in auto poll; do
  start_gateway
  write_conf "vxi11://127.0.0.1/gpib0?portmap=$GATEWAY_PORTMAP&srq=$srq"
  queries
  stop_bench
  connects=$(bench_count 'portmap getport')
  [ "$connects" -eq 1 ] || e2e_fail "srq=$srq: $connects connections for $MESSAGES messages"
  links=$(bench_count 'rpc create_link gpib0$')
  [ "$links" -eq 1 ] || e2e_fail "srq=$srq: $links interface links for $MESSAGES messages"
  asks=$(bench_count 'rpc device_docmd cmd=131073')
  [ "$asks" -ge "$MESSAGES" ] || e2e_fail "srq=$srq: only $asks bus-status asks"
  [ "$asks" -le "$MOST_ASKS" ] || e2e_fail "srq=$srq: $asks bus-status asks for $MESSAGES messages"
done
echo "term_waits_test: ok"
