#!/usr/bin/env bash
# hfcal-term through a VXI-11 gateway (hfcal-bench --vxi11): a query and its reply, a
# message the mainframe does not understand, and a silent instrument whose read times
# out while the dialogue goes on.
source "$(dirname "$0")/lib.sh" "$1"
source "$E2E_DIR/term_steps.sh"

start_gateway --sim 9:silent
write_conf "vxi11://127.0.0.1/gpib0?portmap=$GATEWAY_PORTMAP"
term_dialogue vxi11
echo "term_vxi11_test: ok"
