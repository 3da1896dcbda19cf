#!/usr/bin/env bash
# The libraries' include graph between folders: base/ includes no other folder of the
# project, bus/ only base/, the menu library and the GPIB library (gpib/ with the bus and
# the simulated bench below it) never include each other, and no folders include each
# other in a loop, and the driver (the ib* calls, the session, the trace) reaches nothing
# of console/, directly or through a header it includes. Every quoted include of a project header is an edge from the
# including file's folder to the header's folder (a header beside the includer adds
# none). Each rule is shown to catch a wrong include planted in a copy of the tree.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
folders=(base console bus menu sim gpib app)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# check TREE: prints what breaks a rule; fails when something does.
check() {
  local tree=$1 edges=$scratch/edges status=0
  (
    cd "$tree"
    shopt -s nullglob
    files=()
    for dir in "${folders[@]}" tools/*/; do files+=("${dir%/}"/*.cpp "${dir%/}"/*.hpp); done
    # FILE:#include "DIR/NAME" -> "FOLDER DIR FILE", for a header in another folder.
    grep -HoE '^#include "[^"]+/[^"]+"' "${files[@]}" |
      awk -F: '{
        file = $1; header = $2; sub(/^#include "/, "", header); sub(/"$/, "", header)
        from = file; sub(/\/[^\/]*$/, "", from)
        to = header; sub(/\/[^\/]*$/, "", to)
        if (to != from) print from, to, file
      }'
  ) | sort -u >"$edges"

  # Folder pairs only: tsort finds any cycle among them.
  if ! cut -d' ' -f1,2 "$edges" | sort -u | tsort >/dev/null 2>"$scratch/tsort.err"; then
    echo "include cycle between folders:"
    cat "$scratch/tsort.err"
    status=1
  fi
  if grep -E '^base ' "$edges"; then
    echo "base/ includes another folder of the project"
    status=1
  fi
  if grep -E '^bus ' "$edges" | grep -vE '^bus base '; then
    echo "bus/ includes a folder other than base/"
    status=1
  fi
  if grep -E '^(menu (gpib|bus|sim)|(gpib|bus|sim) menu) ' "$edges"; then
    echo "the menu and GPIB libraries include each other"
    status=1
  fi
  if driver_reaches_console "$tree"; then
    echo "the driver includes something of console/"
    status=1
  fi
  return $status
}

# driver_reaches_console TREE: prints each file the driver's files reach (themselves and
# every project header they include, followed through) that includes a console/ header;
# true when there is one.
driver_reaches_console() {
  local tree=$1 file header found=1
  local -a queue
  local -A seen=()
  (
    cd "$tree"
    shopt -s nullglob
    printf '%s\n' gpib/driver.* gpib/driver_state.hpp gpib/session.* gpib/trace.*
  ) >"$scratch/driver_files"
  mapfile -t queue <"$scratch/driver_files"
  while ((${#queue[@]})); do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    [[ -n ${seen[$file]:-} || ! -f $tree/$file ]] && continue
    seen[$file]=1
    while read -r header; do
      # A header named without a folder is beside its includer.
      [[ $header == */* ]] || header=$(dirname "$file")/$header
      if [[ $header == console/* ]]; then
        echo "$file includes $header"
        found=0
        continue
      fi
      queue+=("$header")
    done < <(sed -nE 's/^#include "([^"]+)".*/\1/p' "$tree/$file")
  done
  return $found
}

if ! check "$root" >&2; then
  echo "FAIL: the include graph breaks a rule" >&2
  exit 1
fi

# plant FILE HEADER: a copy of the tree where FILE includes HEADER must fail the check.
plant() {
  local file=$1 header=$2 copy=$scratch/tree
  rm -rf "$copy"
  mkdir -p "$copy/tools"
  for dir in "${folders[@]}"; do cp -r "$root/$dir" "$copy/"; done
  cp -r "$root"/tools/*/ "$copy/tools/"
  mkdir -p "$(dirname "$copy/$file")"
  printf '#include "%s"\n' "$header" >>"$copy/$file"
  if check "$copy" >/dev/null; then
    echo "FAIL: $file including $header passes the check" >&2
    exit 1
  fi
}
plant base/planted.hpp console/console.hpp
plant base/planted.cpp bus/backend.hpp
plant bus/planted.cpp gpib/driver.hpp
plant bus/planted.hpp console/console.hpp
plant menu/planted.cpp gpib/gpib.hpp
plant menu/planted.hpp bus/backend.hpp
plant gpib/planted.cpp menu/menu.hpp
plant sim/planted.hpp menu/menu.hpp
plant console/planted.cpp app/startup.hpp
plant gpib/driver.cpp console/console.hpp
plant gpib/trace.hpp console/run.hpp
plant gpib/session.cpp console/program_end.hpp
plant gpib/config.hpp console/settings.hpp  # reached through driver_state.hpp
echo "include graph passed"
