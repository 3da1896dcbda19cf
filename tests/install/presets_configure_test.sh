#!/usr/bin/env bash
# Every configure preset configures without a CMake warning (a variable the preset sets
# that the project never reads is one), each into a folder of its own here. The fuzz
# preset needs clang 14 and is left out without it.
set -euo pipefail
BIN_DIR=${1:?binary directory}
SRC=$(cd "$(dirname "$0")/../.." && pwd)
if grep -q '^HFCAL_SANITIZE:BOOL=ON' "$BIN_DIR/CMakeCache.txt"; then
  echo "sanitizer build: skipped (nothing here depends on the build)"
  exit 77
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

presets=$(cd "$SRC" && cmake --list-presets=configure | sed -n 's/^  "\([^"]*\)".*/\1/p')
[ -n "$presets" ] || fail "no configure preset listed"
for preset in $presets; do
  if [ "$preset" = fuzz ] && ! command -v clang++-14 >/dev/null; then
    echo "fuzz preset: skipped (no clang++-14)"
    continue
  fi
  (cd "$SRC" && cmake --preset "$preset" -B "$WORK/$preset") >"$WORK/$preset.log" 2>&1 ||
    { tail -n 20 "$WORK/$preset.log" >&2; fail "preset $preset does not configure"; }
  ! grep -q 'CMake Warning' "$WORK/$preset.log" ||
    fail "preset $preset: $(grep -A 4 'CMake Warning' "$WORK/$preset.log" | tr -s ' \n' ' ')"
  echo "preset $preset: configured, no warning"
done
