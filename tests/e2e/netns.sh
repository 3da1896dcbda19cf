# Source first, with the script's arguments: runs the rest of the script in a private
# network namespace of its own, whose loopback port 111 is free for hfcal-bench's
# portmapper, whatever the machine runs there (a system rpcbind, another test). Clients
# that ask the standard port (pyvisa-py, rpcinfo) then find the bench's gateway. Skips
# (status 77) where no namespace can be made.
if [ -z "${HFCAL_PRIVATE_NETNS:-}" ]; then
  if ! command -v unshare >/dev/null || ! command -v ip >/dev/null ||
    ! unshare -n true 2>/dev/null; then
    echo "SKIP: needs a private network namespace (unshare -n as root, and ip)"
    exit 77
  fi
  HFCAL_PRIVATE_NETNS=1 exec unshare -n bash "$0" "$@"
fi
ip link set lo up
