#!/usr/bin/env bash
# The libraries' include graph between folders has no cycle, and the menu and GPIB
# libraries never include each other. Every quoted include of a project header is an
# edge from the including file's folder to the header's folder (a header beside the
# includer adds none).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
for dir in base console bus menu sim gpib app tools/*/; do
  dir=${dir%/}
  for file in "$dir"/*.cpp "$dir"/*.hpp; do
    [[ -e $file ]] || continue
    { grep -oE '^#include "[^"]+"' "$file" || true; } | sed -E 's/^#include "(.*)"$/\1/' |
      while read -r header; do
        [[ $header == */* ]] || continue  # beside the includer
        to=$(dirname "$header")
        [[ $to == "$dir" ]] && continue
        echo "$dir $to $file"
      done
  done
done | sort -u >"$edges"

status=0
# Folder pairs only: tsort finds any cycle among them.
if ! cut -d' ' -f1,2 "$edges" | sort -u | tsort >/dev/null 2>tsort.err; then
  echo "include cycle between folders:" >&2
  cat tsort.err >&2
  status=1
fi
rm -f tsort.err
# Each folder pair that closes a two-folder loop, with the files that make it.
while read -r from to _; do
  if grep -q "^$to $from " "$edges"; then
    echo "both ways: $from <-> $to" >&2
    grep -E "^($from $to|$to $from) " "$edges" >&2
    status=1
  fi
done < <(cut -d' ' -f1,2 "$edges" | sort -u | sed 's/$/ x/')
if grep -E '^(menu gpib|gpib menu|bus menu|menu bus) ' "$edges" >&2; then
  echo "the menu and GPIB libraries include each other" >&2
  status=1
fi
exit $status
