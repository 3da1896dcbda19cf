#!/usr/bin/env bash
# Installs the Debian packages hfcal needs to build and test, when any is missing.
# Sourced or run by tools/run and tools/check; safe to run again.
set -euo pipefail

packages=(cmake ninja-build g++ pkgconf libncurses-dev libinih-dev libgtest-dev libgmock-dev
          libbenchmark-dev tmux procps)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "hfcal: missing Debian packages; run: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "hfcal: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
