#!/usr/bin/env bash
# hfcal-term through the Prologix protocol over loopback TCP: a query and its reply, a
# message the mainframe does not understand, and a silent instrument whose read times
# out while the dialogue goes on.
source "$(dirname "$0")/lib.sh" "$1"
source "$E2E_DIR/term_steps.sh"

start_bench --sim 9:silent
write_conf "prologix-tcp://127.0.0.1:$BENCH_PORT"
term_dialogue
echo "term_tcp_test: ok"
