#!/usr/bin/env bash
# Every program with a manual page is named where a user looks first: in `hfcal --help`
# and in the SEE ALSO section of hfcal(1).
set -euo pipefail
BIN_DIR=${1:?binary directory}
SRC=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$BIN_DIR/app/hfcal" ] || { echo "SKIP: no $BIN_DIR/app/hfcal"; exit 77; }

"$BIN_DIR/app/hfcal" --help >"$WORK/help" || fail "hfcal --help failed"
sed -n '/^\.SH SEE ALSO/,/^\.SH/p' "$SRC/doc/man/hfcal.1" >"$WORK/see-also"
missing=()
for page in "$SRC"/doc/man/*.[1-8]; do
  name=$(basename "$page")
  program=${name%.*}
  section=${name##*.}
  [ "$program" != hfcal ] || continue
  if [ "$section" = 1 ]; then
    grep -qE "^  $program( |$)" "$WORK/help" || missing+=("hfcal --help: $program")
  fi
  grep -qF ".BR ${program//-/\\-} ($section)" "$WORK/see-also" || missing+=("hfcal(1) SEE ALSO: $program($section)")
done
[ ${#missing[@]} -eq 0 ] || fail "not named: $(printf '\n  %s' "${missing[@]}")"
