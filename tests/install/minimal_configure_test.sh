#!/usr/bin/env bash
# A configure with BUILD_TESTING=OFF needs neither GoogleTest nor Google Benchmark (any
# find of either is refused here) and still generates every program and no test.
set -euo pipefail
BIN_DIR=${1:?binary directory}
SRC=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$SRC" -B "$WORK" -G Ninja -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GMock=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  >"$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log" >&2; fail "configure failed"; }
ninja -C "$WORK" -t targets all | sed 's/:.*//' >"$WORK/targets"
for program in app/hfcal tools/hfcal-bench/hfcal-bench tools/hfcal-probe/hfcal-probe; do
  grep -qx "$program" "$WORK/targets" || fail "$program is not built without the tests"
done
if grep -E '(^|/)(tests|bench)/' "$WORK/targets" | grep -v CMakeFiles | head -n 3 | grep .; then
  fail "tests or benchmarks are built with BUILD_TESTING=OFF"
fi
[ ! -f "$WORK/CTestTestfile.cmake" ] || ! grep -q add_test "$WORK/CTestTestfile.cmake" ||
  fail "tests registered with BUILD_TESTING=OFF"
