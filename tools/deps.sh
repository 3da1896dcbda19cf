#!/usr/bin/env bash
# Installs the Debian packages hfcal needs, when any is missing; safe to run again.
#   tools/deps.sh run      building and running the programs (tools/run)
#   tools/deps.sh package  that and what building the Debian package needs (tools/package)
#   tools/deps.sh check    that and everything the tests, benchmarks and fuzzing need
#                          (tools/check)
#   tools/deps.sh --installed SET   exit 0 when SET is installed, installing nothing
#   tools/deps.sh --plan SET        print the apt-get command that installs all of SET
#                                   (as on a fresh system), installing nothing
# Run by another user, it prints the command that runs this script as root, so that
# such an install gets the same options and keeps the same services off.
# No step leaves a network service enabled: nothing comes that the packages only
# recommend (a browser's printing dialog would bring an mDNS daemon), and a package that
# brings one (rpcbind) is installed with its service kept off; the test that needs it
# starts its own. tests/install/deps_services_test.sh checks the lists for it.
set -euo pipefail

# Building and running: compiler, CMake with Ninja (the presets' generator), pkg-config,
# ncursesw, inih, nettle (the report's SHA-256); Ninja builds, make is not needed.
run_packages=(cmake ninja-build g++ pkgconf libncurses-dev libinih-dev nettle-dev)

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

# Every set comes without Recommends: what the tests use is named above or comes by a
# dependency (chromium's fonts: fonts-dejavu-core through fontconfig).
apt_install=(apt-get install -y -q --no-install-recommends)

set_name=${1:-check}
mode=install
if [ "$set_name" = --installed ] || [ "$set_name" = --plan ]; then
  mode=${set_name#--}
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
if [ "$mode" = plan ]; then
  echo "${apt_install[*]} ${packages[*]}"
  exit 0
fi
mapfile -t missing < <(missing_of "${packages[@]}")
if [ "$mode" = installed ]; then
  [ ${#missing[@]} -eq 0 ]
  exit
fi
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  # This script again, as root: the same options and the same services kept off as a
  # root's tools/run or tools/check would get.
  self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
  printf -v command '%q %q' "$self" "$set_name"
  if command -v sudo >/dev/null; then
    echo "hfcal: missing Debian packages (${missing[*]}); run: sudo $command" >&2
  else
    # The command inside single quotes, a quote in it written as '\''.
    echo "hfcal: missing Debian packages (${missing[*]}); run: su -c '${command//\'/\'\\\'\'}'" >&2
  fi
  exit 1
fi

# No service starts while the packages install (policy-rc.d answers "not allowed"); the
# services of the packages that bring one are then kept off for the next boot too.
new_services=()
for p in "${service_packages[@]}"; do
  for m in "${missing[@]}"; do [ "$m" = "$p" ] && new_services+=("$p"); done
done
# (tests/install/deps_services_test.sh points it into its own folder)
policy=${HFCAL_POLICY_RC_D:-/usr/sbin/policy-rc.d}
log=$(mktemp)
if [ ! -e "$policy" ]; then
  trap 'rm -f "$policy" "$log"' EXIT
  printf '#!/bin/sh\n# hfcal tools/deps.sh: no service starts while it installs\nexit 101\n' >"$policy"
  chmod 755 "$policy"
else
  trap 'rm -f "$log"' EXIT
fi

echo "hfcal: installing ${#missing[@]} Debian packages and what they depend on: ${missing[*]}" >&2
# apt and debconf say what they do on both streams (debconf: "delaying package
# configuration" where apt-utils is missing, which needs nothing): kept in a log that is
# shown when the install fails.
export DEBIAN_FRONTEND=noninteractive
if ! { apt-get update -q && "${apt_install[@]}" "${missing[@]}"; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "hfcal: the install failed (apt's last lines above)" >&2
  exit 1
fi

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
