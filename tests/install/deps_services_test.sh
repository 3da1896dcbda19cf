#!/usr/bin/env bash
# tools/deps.sh enables no network service, as root or through the line it prints for
# another user.
#  1. Another user is told to run tools/deps.sh itself as root (by its absolute path, a
#     path with a blank and a quote still one word), and that run installs as root's does.
#  2. Root's install, with apt and the service tools replaced by stubs that log their
#     arguments: no Recommends, no questions, no service started while it installs (the
#     policy file is there for apt), rpcbind's units and init script disabled after it.
#  3. The package lists: apt simulates the command of `tools/deps.sh --plan SET` on a
#     fresh Debian (a status file holding only the required packages and apt), and no
#     package it would install has a service that its installation enables (read from
#     the package's postinst: `deb-systemd-helper enable`, `systemctl enable`,
#     `update-rc.d NAME defaults`) unless deps.sh keeps it off or it is a known local
#     one. The scripts come from apt's cache or the packages installed here; without
#     either (or without apt's lists) this part is skipped.
set -euo pipefail
BIN_DIR=${1:?binary directory}
SRC=$(cd "$(dirname "$0")/../.." && pwd)
if grep -q '^HFCAL_SANITIZE:BOOL=ON' "$BIN_DIR/CMakeCache.txt"; then
  echo "sanitizer build: skipped (nothing here depends on the build)"
  exit 77
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# --- 1 and 2: deps.sh in a copy of the tools folder whose path needs quoting, with stubs.
tree="$WORK/it's a tree"
mkdir -p "$tree/tools" "$WORK/stubs" "$WORK/bin"
cp "$SRC/tools/deps.sh" "$tree/tools/"
for tool in bash grep dirname basename mktemp rm chmod cat sed tail printf; do
  ln -s "$(command -v "$tool")" "$WORK/bin/$tool"
done
stub() { printf '#!/bin/bash\n%s\n' "$2" >"$WORK/stubs/$1" && chmod +x "$WORK/stubs/$1"; }
log=$WORK/calls
stub id '[ "${FAKE_ROOT:-}" = 1 ] && echo 0 || echo 1000'
stub dpkg-query 'exit 1'  # nothing is installed
stub apt-get "echo \"apt-get \$* DEBIAN_FRONTEND=\${DEBIAN_FRONTEND:-} policy=\$(cat \"\$HFCAL_POLICY_RC_D\" 2>/dev/null | tail -n 1)\" >>'$log'"
for tool in systemctl deb-systemd-helper update-rc.d; do
  stub "$tool" "echo \"$tool \$* \${DPKG_MAINTSCRIPT_PACKAGE:-}\" >>'$log'"
done
# su -c CMD and sudo CMD...: CMD run as the stubs' root.
stub su '[ "$1" = -c ] || exit 9; FAKE_ROOT=1 exec bash -c "$2"'
stub sudo 'FAKE_ROOT=1 exec "$@"'
export HFCAL_POLICY_RC_D=$WORK/policy-rc.d

for with in su sudo; do
  rm -f "$log"
  mkdir -p "$WORK/$with"
  cp "$WORK"/stubs/* "$WORK/$with/"
  [ "$with" = sudo ] || rm "$WORK/$with/sudo"
  status=0
  PATH="$WORK/$with:$WORK/bin" bash "$tree/tools/deps.sh" check 2>"$WORK/said" || status=$?
  [ $status -eq 1 ] || fail "($with) a user who is not root: status $status: $(cat "$WORK/said")"
  line=$(sed -n 's/^hfcal: missing Debian packages (.*); run: //p' "$WORK/said")
  [ -n "$line" ] || fail "($with) no command printed: $(cat "$WORK/said")"
  case $with in
    su) [[ $line == "su -c '"*"/tools/deps.sh check'" ]] || fail "the su line: $line" ;;
    sudo) [[ $line == "sudo "*"/tools/deps.sh check" ]] || fail "the sudo line: $line" ;;
  esac
  [[ $line != *apt-get* ]] || fail "($with) the line installs around deps.sh: $line"
  # The line as the user types it into a shell.
  PATH="$WORK/$with:$WORK/bin" bash -c "$line" 2>"$WORK/root-said" ||
    fail "($with) the printed line failed: $line: $(cat "$WORK/root-said")"
  grep -q '^apt-get install ' "$log" || fail "($with) the printed line installed nothing: $line"

  # What root's install did (the same for both).
  install=$(grep '^apt-get install ' "$log")
  for word in --no-install-recommends -y rpcbind chromium cmake DEBIAN_FRONTEND=noninteractive \
    'policy=exit 101'; do
    [[ " $install " == *" $word "* || " $install " == *" $word" ]] ||
      fail "($with) apt-get install without \"$word\": $install"
  done
  [ "$(grep -c '^apt-get install ' "$log")" -eq 1 ] || fail "($with) more than one install: $(cat "$log")"
  for call in "deb-systemd-helper disable rpcbind.socket rpcbind" \
    "deb-systemd-helper disable rpcbind.service rpcbind" \
    "systemctl disable --now --quiet rpcbind.socket" "systemctl disable --now --quiet rpcbind.service"; do
    grep -qxF "$call " "$log" || grep -qxF "$call" "$log" || fail "($with) not called: $call: $(cat "$log")"
  done
  [ ! -e "$HFCAL_POLICY_RC_D" ] || fail "($with) the policy file is left behind"
  grep -q 'rpcbind installed with its service off' "$WORK/root-said" ||
    fail "($with) rpcbind's service not said to be off: $(cat "$WORK/root-said")"
  # apt's own chatter stays in the log.
  ! grep -qi 'debconf\|Reading package' "$WORK/root-said" || fail "($with) apt noise: $(cat "$WORK/root-said")"
done

# --- 3: the package lists on a fresh Debian.
candidate=$(apt-cache policy cmake 2>/dev/null || true)
if [[ $candidate != *"Candidate: "[0-9]* ]]; then
  echo "SKIP: apt has no package lists here (apt-get update)"
  exit 77
fi
# The fresh system: the installed packages of priority required (or essential), apt, and
# what they depend on.
python3 - /var/lib/dpkg/status >"$WORK/status" <<'PY'
import re, sys
stanzas = {}
for block in open(sys.argv[1], encoding="utf-8").read().split("\n\n"):
    name = re.search(r"^Package: (\S+)", block, re.M)
    if name and re.search(r"^Status: install ok installed", block, re.M):
        stanzas[name.group(1)] = block
def field(block, name):
    m = re.search(r"^" + name + r": (.*(?:\n .*)*)", block, re.M)
    return m.group(1).replace("\n", " ") if m else ""
provided = {}
for name, block in stanzas.items():
    for p in field(block, "Provides").split(","):
        if p.strip():
            provided.setdefault(p.split()[0], name)
todo = [n for n, b in stanzas.items()
        if field(b, "Priority") == "required" or field(b, "Essential") == "yes"] + ["apt"]
keep = set()
while todo:
    name = todo.pop().split(":")[0]
    name = name if name in stanzas else provided.get(name, "")
    if not name or name in keep:
        continue
    keep.add(name)
    for kind in ("Pre-Depends", "Depends"):
        for group in field(stanzas[name], kind).split(","):
            alternatives = [a.split()[0].split(":")[0] for a in group.split("|") if a.strip()]
            if alternatives and not any(a in keep for a in alternatives):
                todo += [a for a in alternatives if a in stanzas or a in provided][:1]
sys.stdout.write("\n\n".join(stanzas[n] for n in sorted(keep)) + "\n\n")
PY

# Services that the packages' own scripts enable and that are no network service.
local_services=(
  dbus                   # the system bus: a local socket
  dpkg-db-backup.timer   # a daily copy of dpkg's database
  man-db.timer           # the daily index of the manual pages
  fstrim.timer           # weekly TRIM of the file systems
  procps                 # sysctl settings at boot
  hwclock.sh             # the hardware clock at boot and shut-down
  x11-common             # makes /tmp/.X11-unix at boot
  getty@tty1.service     # the login prompt on the first console
  remote-fs.target       # a target: starts nothing by itself
  systemd-pstore.service # saves kernel crash logs
  udev                   # device nodes
)
kept_off=$(sed -n 's/^service_packages=(\(.*\))$/\1/p' "$SRC/tools/deps.sh")
[ -n "$kept_off" ] || fail "no service_packages list in tools/deps.sh"

# postinst PACKAGE VERSION ARCH: the package's postinst on standard output; status 1 when
# it can be found neither installed nor in apt's cache.
# A package of another version installed here stands for it (a point release does not
# change what its scripts enable) where the version itself is not cached.
postinst() {
  local deb=/var/cache/apt/archives/$1_${2//:/%3a}_$3.deb
  if [ "$(dpkg-query -W -f='${Version}' "$1" 2>/dev/null)" != "$2" ] && [ -f "$deb" ]; then
    dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst 2>/dev/null || true
  elif dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; then
    cat "/var/lib/dpkg/info/$1.postinst" "/var/lib/dpkg/info/$1:$3.postinst" 2>/dev/null || true
  else
    return 1
  fi
}

for set in run package check; do
  plan=$(bash "$SRC/tools/deps.sh" --plan "$set")
  [[ $plan == "apt-get install "* ]] || fail "--plan $set: $plan"
  read -ra words <<<"$plan"
  # The plan simulated (-s, and without its -y): apt only says what it would install on
  # the fresh system. Never without -s: apt would hand dpkg, which keeps its own
  # database, the actions it planned for the fresh system.
  args=()
  for w in "${words[@]:1}"; do [ "$w" = -y ] || args+=("$w"); done
  apt-get -s -o Dir::State::status="$WORK/status" "${args[@]}" >"$WORK/sim-$set" 2>&1 ||
    fail "apt cannot simulate $plan: $(tail -n 5 "$WORK/sim-$set")"
  sed -n 's/^Inst \([^ ]*\) \(\[[^]]*\] \)\?(\([^ ]*\) .*\[\([^]]*\)\])$/\1 \3 \4/p' "$WORK/sim-$set" \
    >"$WORK/packages-$set"
  [ -s "$WORK/packages-$set" ] || fail "apt would install nothing for $set: $(tail -n 5 "$WORK/sim-$set")"
  unknown=() enabled=()
  while read -r package version arch; do
    if ! postinst "$package" "$version" "$arch" >"$WORK/postinst"; then
      unknown+=("$package")
      continue
    fi
    services=$( (set +o pipefail
      grep -Eo "deb-systemd-helper enable '[^']+'" "$WORK/postinst" | sed "s/.*'\(.*\)'/\1/"
      grep -Eo 'systemctl .*enable [^ ]+' "$WORK/postinst" | sed 's/.* //'
      grep -Eo 'update-rc.d [^ ]+ defaults( |$)' "$WORK/postinst" | awk '{print $2}') | sort -u || true)
    for service in $services; do
      [[ " ${local_services[*]} " == *" $service "* ]] && continue
      [[ " $kept_off " == *" $package "* ]] && continue
      enabled+=("$package $version: $service")
    done
  done <"$WORK/packages-$set"
  [ ${#enabled[@]} -eq 0 ] ||
    fail "set $set: $plan enables on a fresh Debian: $(printf '%s, ' "${enabled[@]}")"
  echo "set $set: $(wc -l <"$WORK/packages-$set") packages on a fresh Debian, none enables a network service"
  if [ ${#unknown[@]} -gt 0 ]; then
    echo "SKIP: set $set: the scripts of ${#unknown[@]} packages are neither installed nor cached: ${unknown[*]}"
    exit 77
  fi
done
