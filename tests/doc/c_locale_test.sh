#!/usr/bin/env bash
# Every manual page reads right where no locale is set (C or POSIX, a fresh Debian's
# default): groff writes a character the terminal's character set lacks as its name in
# angle brackets ("10 <micro>s"), so no such name is left in any page.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v man >/dev/null || { echo "SKIP: man is not installed (man-db; tools/deps.sh installs it)"; exit 77; }

bad=()
for page in "$SRC"/doc/man/*.[1-8]; do
  LC_ALL=C MANWIDTH=80 man -l "$page" >"$WORK/page" 2>/dev/null || fail "$(basename "$page") does not render"
  grep -q '^NAME' "$WORK/page" || fail "$(basename "$page") renders without a NAME section"
  while IFS= read -r line; do
    bad+=("$(basename "$page"): $line")
  done < <(grep -nE '<[a-z][a-z0-9]*>' "$WORK/page" || true)
done
[ ${#bad[@]} -eq 0 ] || fail "characters the C locale cannot show: $(printf '\n  %s' "${bad[@]}")"
