#!/usr/bin/env bash
# The install rules, as a packager uses them: everything goes below DESTDIR, every
# installed program runs from there, is stripped and has a manual page, and every
# installed manual page renders without a warning.
set -euo pipefail
BIN_DIR=${1:?binary directory}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$WORK/root cmake --install "$BIN_DIR" --prefix /usr >"$WORK/install.log" ||
  { cat "$WORK/install.log" >&2; fail "cmake --install failed"; }
usr=$WORK/root/usr
[ -z "$(find "$WORK/root" -mindepth 1 -maxdepth 1 ! -name usr)" ] ||
  fail "files installed outside the prefix: $(find "$WORK/root" -mindepth 1 -maxdepth 1 ! -name usr)"

"$usr/bin/hfcal" --version >"$WORK/version" || fail "installed hfcal --version failed"
grep -Eq '^hfcal [0-9]+\.[0-9]+ ' "$WORK/version" || fail "hfcal --version said: $(cat "$WORK/version")"
"$usr/bin/hfcal-bench" --help >"$WORK/bench-help" || fail "installed hfcal-bench --help failed"
grep -q '^usage: hfcal-bench' "$WORK/bench-help" || fail "hfcal-bench --help said: $(head -n 2 "$WORK/bench-help")"

"$usr/bin/hfcal-term" --version >"$WORK/term-version" || fail "installed hfcal-term --version failed"
grep -Eq '^hfcal-term [0-9]+\.[0-9]+ ' "$WORK/term-version" ||
  fail "hfcal-term --version said: $(cat "$WORK/term-version")"
"$usr/bin/hfcal-report" --version >"$WORK/report-version" || fail "installed hfcal-report --version failed"
grep -Eq '^hfcal-report [0-9]+\.[0-9]+ ' "$WORK/report-version" ||
  fail "hfcal-report --version said: $(cat "$WORK/report-version")"

"$usr/bin/hfcal-probe" --version >"$WORK/probe-version" || fail "installed hfcal-probe --version failed"
grep -Eq '^hfcal-probe [0-9]+\.[0-9]+ ' "$WORK/probe-version" ||
  fail "hfcal-probe --version said: $(cat "$WORK/probe-version")"
# The installed probe runs from there (on the simulated bench, which it has nothing to check on).
printf '[GPIB0]\ninterface = sim\n' >"$WORK/sim.conf"
HFCAL_GPIB_CONF=$WORK/sim.conf "$usr/bin/hfcal-probe" >"$WORK/probe" 2>&1 ||
  fail "installed hfcal-probe failed: $(cat "$WORK/probe")"
grep -q '^transport: the simulated bench inside hfcal$' "$WORK/probe" ||
  fail "installed hfcal-probe said: $(cat "$WORK/probe")"

for program in "$usr"/bin/*; do
  name=$(basename "$program")
  [ -f "$usr/share/man/man1/$name.1.gz" ] || fail "$name is installed without a manual page"
  if readelf -S "$program" | grep -q '\.symtab'; then fail "$name is installed unstripped"; fi
done
for page in hfcal.1 hfcal-bench.1 hfcal-term.1 hfcal-report.1 hfcal-probe.1 hfcal-gpib.conf.5; do
  [ -f "$usr/share/man/man${page##*.}/$page.gz" ] || fail "manual page $page not installed"
done
for page in "$usr"/share/man/man*/*; do
  # man-db hands --warnings to groff; any message on stderr is a fault of the page.
  MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$WORK/page" 2>"$WORK/warnings" ||
    fail "$(basename "$page") does not render: $(cat "$WORK/warnings")"
  [ ! -s "$WORK/warnings" ] || fail "$(basename "$page"): $(cat "$WORK/warnings")"
  grep -q '^NAME' "$WORK/page" || fail "$(basename "$page") renders without a NAME section"
done

doc=$usr/share/doc/hfcal
for file in README.md copyright changelog.gz examples/gpib.conf; do
  [ -f "$doc/$file" ] || fail "$doc/$file not installed"
done
