#!/usr/bin/env bash
# Every key the driver configuration's readers compare against (`key == "name"` in the
# program's sources: board, device, transport and adapter-option keys) is described in
# hfcal-gpib.conf(5) as a key line (`.BI "name = " …` or `.BI name= …`).
set -euo pipefail
SRC=$(cd "$(dirname "$0")/../.." && pwd)
PAGE=$SRC/doc/man/hfcal-gpib.conf.5
fail() { echo "FAIL: $*" >&2; exit 1; }

keys=$(cd "$SRC" && grep -rhoE 'key [!=]= "[a-z_0-9]+"' app gpib sim | sed -E 's/.*"(.*)"/\1/' | sort -u)
[ -n "$keys" ] || fail "no configuration key found in the sources: the search is broken"
missing=()
for key in $keys; do
  grep -qE "^\.[BIR]{1,2} \"?$key ?=" "$PAGE" || missing+=("$key")
done
[ ${#missing[@]} -eq 0 ] || fail "keys not described in doc/man/hfcal-gpib.conf.5: ${missing[*]}"
