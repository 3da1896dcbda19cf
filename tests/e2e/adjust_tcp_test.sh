#!/usr/bin/env bash
# A full adjustment through the Prologix protocol over loopback TCP: start-up, scan,
# identification, reading constant 53 of the left plug-in, writing it back moved by one
# Hi step, and the way out through "Back to DOS".
source "$(dirname "$0")/lib.sh" "$1"
source "$E2E_DIR/adjust_steps.sh"

start_bench
write_conf "prologix-tcp://127.0.0.1:$BENCH_PORT"
run_hfcal
adjust_and_quit
