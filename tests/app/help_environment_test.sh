#!/usr/bin/env bash
# `hfcal --help` and the ENVIRONMENT of hfcal(1) name every environment variable the
# program reads: each getenv of the program's own sources, and the locale variables when
# it takes the user's locale.
set -euo pipefail
BIN_DIR=${1:?binary directory}
SRC=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

help=$("$BIN_DIR/app/hfcal" --help)
# The page's ENVIRONMENT section, up to the next section heading.
page=$(sed -n '/^\.SH ENVIRONMENT/,/^\.SH [^E]/p' "$SRC/doc/man/hfcal.1")
names=$(cd "$SRC" && grep -rhoE 'getenv\("[A-Za-z_][A-Za-z_0-9]*"\)' app console gpib menu sim |
  sed -E 's/getenv\("(.*)"\)/\1/' | sort -u)
[ -n "$names" ] || fail "no getenv found in the sources: the search is broken"
if grep -rqE 'setlocale\([A-Z_]+, ""\)' "$SRC"/{app,console,gpib,menu,sim}; then
  names+=$'\nLC_ALL\nLC_CTYPE\nLANG'
fi
for name in $names; do
  grep -qE "(^|[^A-Za-z_])$name([^A-Za-z_0-9]|$)" <<<"$help" || fail "hfcal --help does not name $name"
  grep -qE "^\.BR? ([^ ]+ )*\"?$name\"?( |,|$)" <<<"$page" || fail "hfcal(1) ENVIRONMENT does not name $name"
done
