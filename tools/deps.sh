#!/usr/bin/env bash
# Installs the Debian packages hfcal needs, when any is missing; safe to run again.
#   tools/deps.sh run      building and running the programs (tools/run)
#   tools/deps.sh package  that and what building the Debian package needs (tools/package)
#   tools/deps.sh check    that and everything the tests, benchmarks and fuzzing need
#                          (tools/check)
#   tools/deps.sh --installed SET   exit 0 when SET is installed, installing nothing
# No step leaves a network service enabled: a package that brings one (rpcbind) is
# installed with its service kept off, and the test that needs it starts its own.
set -euo pipefail

# Building and running: compiler, CMake with Ninja (the presets' generator), pkg-config,
# ncursesw, inih.
run_packages=(cmake ninja-build g++ pkgconf libncurses-dev libinih-dev)

# The Debian package: dpkg-shlibdeps (dpkg-dev) and file (CPack finds the programs with it).
package_packages=(dpkg-dev file)

# Tests and benchmarks, one package a line: GoogleTest, Google Benchmark, tmux, procps,
# valgrind (callgrind counts the menu benchmark's instructions), man-db (man --warnings),
# lintian (the package test), rpcbind (with rpcinfo: the gateway test against a system
# portmapper), clang-14 and its fuzzer runtime (tools/fuzz, run by .ci/run), python3-pyvisa-py
# (a VXI-11 client nobody here wrote) and iproute2 (private network namespaces for the
# tests that need port 111), python3, chromium and poppler-utils (the report's page parsed,
# rendered and printed to PDF in a real browser), libasound2 with its configuration
# (libasound2-data: the file PCM the sound tests write WAV files through).
test_packages=(
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  tmux
  procps
  valgrind
  man-db
  lintian
  rpcbind
  clang-14
  libclang-rt-14-dev
  python3-pyvisa-py
  iproute2
  python3
  chromium
  poppler-utils
  libasound2
  libasound2-data
)

# Packages whose service Debian enables and starts on installation; kept off here.
service_packages=(rpcbind)

set_name=${1:-check}
only_check=false
if [ "$set_name" = --installed ]; then
  only_check=true
  set_name=${2:?which set: run, package or check}
fi
case $set_name in
  run) packages=("${run_packages[@]}") ;;
  package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
  check) packages=("${run_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
  *) echo "tools/deps.sh: unknown set \"$set_name\" (run, package or check)" >&2; exit 2 ;;
esac

missing_of() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
mapfile -t missing < <(missing_of "${packages[@]}")
if $only_check; then
  [ ${#missing[@]} -eq 0 ]
  exit
fi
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

# The services of packages installed now stay off: not started by the installation
# (policy-rc.d answers "not allowed" for them), and not enabled for the next boot.
new_services=()
for p in "${service_packages[@]}"; do
  for m in "${missing[@]}"; do [ "$m" = "$p" ] && new_services+=("$p"); done
done
policy=/usr/sbin/policy-rc.d
if [ ${#new_services[@]} -gt 0 ] && [ ! -e "$policy" ]; then
  trap 'rm -f "$policy"' EXIT
  printf '#!/bin/sh\n# hfcal tools/deps.sh: no service starts while it installs\nexit 101\n' >"$policy"
  chmod 755 "$policy"
fi

echo "hfcal: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# What building and running need comes without Debian's recommendations (a compiler's
# manual pages, make, fonts); the test set with them, as it was tested.
build=() tests=()
for p in "${missing[@]}"; do
  if [[ " ${test_packages[*]} " == *" $p "* ]]; then tests+=("$p"); else build+=("$p"); fi
done
[ ${#build[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${build[@]}" >/dev/null
[ ${#tests[@]} -eq 0 ] || apt-get install -y -qq "${tests[@]}" >/dev/null

for service in "${new_services[@]}"; do
  # The links of both init systems: the machine may boot either, now or later.
  for unit in "$service.socket" "$service.service"; do
    if command -v systemctl >/dev/null; then
      systemctl disable --now --quiet "$unit" 2>/dev/null || true
    fi
    # Without systemd, Debian keeps the links for a systemd installed later; its helper
    # takes them away as the package's own scripts would call it.
    if command -v deb-systemd-helper >/dev/null; then
      DPKG_MAINTSCRIPT_PACKAGE=$service deb-systemd-helper disable "$unit" >/dev/null 2>&1 || true
    fi
  done
  if [ -e "/etc/init.d/$service" ] && command -v update-rc.d >/dev/null; then
    update-rc.d "$service" disable >/dev/null 2>&1 || true
  fi
  echo "hfcal: $service installed with its service off (the tests start their own)" >&2
done
