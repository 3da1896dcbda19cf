#!/usr/bin/env bash
# The same adjustment through a serial adapter: the bench on a pseudo-terminal.
source "$(dirname "$0")/lib.sh" "$1"
source "$E2E_DIR/adjust_steps.sh"

start_bench
write_conf "prologix-serial://$BENCH_PTY?baud=115200"
run_hfcal
adjust_and_quit
