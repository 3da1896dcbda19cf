#!/usr/bin/env bash
# What a newcomer does: tools/run's build (the `programs` target of a tree configured
# without the tests), then `cmake --install`. The install finds everything it installs,
# and every file of its manifest is there below DESTDIR: the programs run, the manual
# pages and the change log are whole gzip files.
set -euo pipefail
BIN_DIR=${1:?binary directory}
SRC=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
if grep -q '^HFCAL_SANITIZE:BOOL=ON' "$BIN_DIR/CMakeCache.txt"; then
  echo "sanitizer build: skipped (the programs' own build is the same)"
  exit 77
fi

# No build type: the same targets and install rules as tools/run's, compiled faster.
cmake -S "$SRC" -B "$WORK/build" -G Ninja -DBUILD_TESTING=OFF >"$WORK/configure.log" 2>&1 ||
  { cat "$WORK/configure.log" >&2; fail "configure failed"; }
cmake --build "$WORK/build" --target programs -j 2 >"$WORK/build.log" 2>&1 ||
  { tail -n 30 "$WORK/build.log" >&2; fail "the programs target does not build"; }
DESTDIR=$WORK/root cmake --install "$WORK/build" --prefix /usr/local >"$WORK/install.log" 2>&1 ||
  { cat "$WORK/install.log" >&2; fail "cmake --install after building the programs failed"; }

# The manifest names the files without DESTDIR.
[ -s "$WORK/build/install_manifest.txt" ] || fail "no install manifest"
manifest=$WORK/manifest
sed "s|^|$WORK/root|" "$WORK/build/install_manifest.txt" >"$manifest"
count=0
while IFS= read -r file; do
  count=$((count + 1))
  [ -f "$file" ] && [ -s "$file" ] || fail "installed but missing or empty: $file"
  case $file in
    "$WORK"/root/usr/local/bin/*)
      "$file" --version >"$WORK/version" 2>&1 || fail "$(basename "$file") --version: $(cat "$WORK/version")" ;;
    *.gz)
      gzip -t "$file" 2>"$WORK/gzip" || fail "not a whole gzip file: $file: $(cat "$WORK/gzip")" ;;
  esac
done <"$manifest"
# Nothing is installed beside the manifest.
find "$WORK/root" -type f | sort >"$WORK/found"
sort "$manifest" | cmp -s - "$WORK/found" ||
  fail "files installed outside the manifest: $(sort "$manifest" | comm -13 - "$WORK/found")"
for page in man1/hfcal.1.gz man1/hfcal-probe.1.gz man5/hfcal-gpib.conf.5.gz; do
  grep -qx "$WORK/root/usr/local/share/man/$page" "$manifest" || fail "$page is not installed"
done
grep -qx "$WORK/root/usr/local/share/doc/hfcal/changelog.gz" "$manifest" ||
  fail "the change log is not installed"
echo "$count files installed, each there"
