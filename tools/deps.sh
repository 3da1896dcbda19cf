#!/usr/bin/env bash
# Installs the Debian packages hfcal needs to build, test and package, when any is
# missing. Run by tools/run, tools/check and tools/package; safe to run again.
set -euo pipefail

# Build: compiler, CMake, ncursesw, inih. Tests and benchmarks: GoogleTest, Google
# Benchmark, tmux, procps, valgrind (callgrind counts the menu benchmark's instructions).
# Install and package tests: man-db (man --warnings), dpkg-dev (dpkg-shlibdeps), file
# (CPack finds the programs with it), lintian. The gateway test against a system
# portmapper: rpcbind (with rpcinfo). Fuzz targets (tools/fuzz, run by .ci/run): clang-14
# and its fuzzer runtime, libclang-rt-14-dev.
packages=(cmake ninja-build g++ pkgconf libncurses-dev libinih-dev libgtest-dev libgmock-dev
          libbenchmark-dev tmux procps valgrind man-db dpkg-dev file lintian rpcbind clang-14
          libclang-rt-14-dev)
packages+=(python3)  # the hfcal-probe tests parse its JSON report with python3's json module

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  install="apt-get update && apt-get install -y ${missing[*]}"
  if command -v sudo >/dev/null; then
    echo "hfcal: missing Debian packages; run: sudo sh -c '$install'" >&2
  else
    echo "hfcal: missing Debian packages; run: su -c '$install'" >&2
  fi
  exit 1
fi
echo "hfcal: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
