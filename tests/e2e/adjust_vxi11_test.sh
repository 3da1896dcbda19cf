#!/usr/bin/env bash
# A full adjustment through a VXI-11 gateway (hfcal-bench --vxi11, its portmapper found by
# ?portmap=): start-up with the interface clear, the scan, identification and INIT's
# service request by the interrupt channel, reading constant 53 of the left plug-in and
# writing it back, and "Back to DOS" returning the mainframe to local.
source "$(dirname "$0")/lib.sh" "$1"
source "$E2E_DIR/adjust_steps.sh"

start_gateway
write_conf "vxi11://127.0.0.1/gpib0?portmap=$GATEWAY_PORTMAP"
run_hfcal
adjust_and_quit vxi11
