#!/usr/bin/env bash
# The Debian package made from the build it is given: dependencies from dpkg-shlibdeps,
# the section, the files, a version that agrees with the program's own, and lintian
# without an error. Built from the shipped configuration only (a sanitizer build is
# not what gets packaged).
set -euo pipefail
BIN_DIR=${1:?binary directory}
fail() { echo "FAIL: $*" >&2; exit 1; }
if grep -q '^HFCAL_SANITIZE:BOOL=ON' "$BIN_DIR/CMakeCache.txt"; then
  echo "sanitizer build: skipped"
  exit 77
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

cpack --config "$BIN_DIR/CPackConfig.cmake" -B "$WORK" >"$WORK/cpack.log" 2>&1 ||
  { cat "$WORK/cpack.log" >&2; fail "cpack failed"; }
debs=("$WORK"/hfcal_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: $(ls "$WORK")"
deb=${debs[0]}

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = hfcal ] || fail "package name $(field Package)"
[ "$(field Section)" = electronics ] || fail "section $(field Section)"
depends=$(field Depends)
names=$(sed 's/ ([^)]*)//g; s/, /\n/g' <<<"$depends")
for lib in libc6 'libstdc\+\+6' libinih1 'libtinfo6|libncursesw6'; do
  grep -Eqx "$lib" <<<"$names" || fail "Depends lacks $lib: $depends"
done
[ "$(field Description | wc -l)" -gt 3 ] || fail "no long description"
dpkg-deb -x "$deb" "$WORK/root"
version=$("$WORK/root/usr/bin/hfcal" --version | awk '{print $2}')
[ "$(field Version)" = "$version" ] || fail "package version $(field Version), hfcal says $version"
zcat "$WORK/root/usr/share/doc/hfcal/changelog.gz" | head -n 1 | grep -q "^hfcal ($version)" ||
  fail "the change log's latest entry is not version $version"

dpkg-deb --contents "$deb" | awk '{print $6}' >"$WORK/contents"
for file in ./usr/bin/hfcal ./usr/bin/hfcal-bench ./usr/bin/hfcal-report ./usr/bin/hfcal-probe \
  ./usr/share/man/man1/hfcal.1.gz ./usr/share/man/man1/hfcal-report.1.gz \
  ./usr/share/man/man1/hfcal-probe.1.gz \
  ./usr/share/man/man5/hfcal-gpib.conf.5.gz ./usr/share/doc/hfcal/copyright \
  ./usr/share/doc/hfcal/examples/gpib.conf; do
  grep -qx -- "$file" "$WORK/contents" || fail "$file missing from the package"
done

# Errors only: the warnings and notes left are listed in the packaging notes. Its own
# temporary files (which it leaves) go into the test's folder.
TMPDIR=$WORK lintian --fail-on error "$deb" >"$WORK/lintian" 2>&1 ||
  { cat "$WORK/lintian" >&2; fail "lintian reports errors"; }
