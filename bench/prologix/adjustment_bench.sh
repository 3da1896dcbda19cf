#!/usr/bin/env bash
# One whole adjustment through a Prologix-protocol adapter, against its floor: hfcal in
# an 80x25 tmux session starts up (interface clear, scan, identification, INIT and its
# service request, CONFIG?), makes the write test, reads constant 53 of the left
# plug-in, writes it one Hi step down and goes back to DOS, over hfcal-bench on loopback
# TCP and on its pseudo-terminal paced as a 115200-baud USB-serial line with a 16 ms
# latency timer. Each run is measured from hfcal's own bus trace (the time every driver
# call took, summed: the operator's keys cost nothing), and its floor is computed from the
# same trace: what the protocol needs at the least for the same calls - the settings once,
# an address only when it changes, no check behind a write, a read timeout stated only
# where the scan changes it - in bytes (10 bit times each on the serial line) and round
# trips (each the link's own, measured bare: "++eoi" and its answer), plus the waits no
# client can shorten (each empty address's probe timeout, INIT's 5 ms). Also the bytes
# sent to the adapter per call and the scan over TCP against its probes' timeouts and one
# round trip per address.
#
# Usage: bench/prologix/adjustment_bench.sh [BUILD_DIR] [OTHER_HFCAL] [ROUNDS]
#   BUILD_DIR    default build/default (its hfcal, hfcal-bench)
#   OTHER_HFCAL  another build's hfcal (e.g. of main), measured beside it as "before"
#   ROUNDS       adjustments per program and link, taken in turn (default 3): each figure
#                is that of the round with the median bus time
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build/default}
OTHER=${2:-}
ROUNDS=${3:-3}
HFCAL=$(realpath "$BUILD/app/hfcal")
BENCH=$(realpath "$BUILD/tools/hfcal-bench/hfcal-bench")
for p in "$HFCAL" "$BENCH" ${OTHER:+"$OTHER"}; do
  [ -x "$p" ] || { echo "no $p (build it first)" >&2; exit 1; }
done
BAUD=115200
LATENCY_MS=16
PROBE_MS=30  # hfcal's listener probe timeout (probe_ms)
INIT_MS=5    # the built-in mainframe's INIT

export LC_ALL=C.UTF-8
SOCK="hfcal-adjust-bench-$$"
T() { tmux -u -L "$SOCK" -f /dev/null "$@"; }
WORK=$(mktemp -d)
BENCH_PID=
cleanup() {
  T kill-server 2>/dev/null || true
  if [ -n "$BENCH_PID" ]; then kill "$BENCH_PID" 2>/dev/null || true; wait "$BENCH_PID" 2>/dev/null || true; fi
  if [ -z "${KEEP_WORK:-}" ]; then rm -rf "$WORK"; else echo "traces kept in $WORK" >&2; fi
}
trap cleanup EXIT

"$BENCH" --port 0 --pty --baud $BAUD --latency-ms $LATENCY_MS --log "$WORK/bench.log" >"$WORK/bench.out" &
BENCH_PID=$!
for ((i = 0; i < 200; i++)); do grep -q '^pty ' "$WORK/bench.out" 2>/dev/null && break; sleep 0.05; done
PORT=$(sed -n 's/^tcp 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$WORK/bench.out")
PTY=$(sed -n 's/^pty //p' "$WORK/bench.out")
[ -n "$PORT" ] && [ -n "$PTY" ] || { echo "hfcal-bench did not start" >&2; exit 1; }

screen() { T capture-pane -p -t a; }
until_screen() {  # REGEX [SECONDS]
  local i
  for ((i = 0; i < ${2:-20} * 20; i++)); do
    screen | grep -Eq -- "$1" && return 0
    sleep 0.05
  done
  echo "the screen never showed /$1/:" >&2
  screen >&2
  exit 1
}
until_bench() {  # REGEX: the adapter received a line matching it
  local i
  for ((i = 0; i < 400; i++)); do
    grep -Eq -- "^ *[0-9.]+ ($1)" "$WORK/bench.log" && return 0
    sleep 0.05
  done
  echo "the adapter never received /$1/" >&2
  exit 1
}

# adjust NAME HFCAL INTERFACE: one adjustment; its trace is $WORK/NAME.trace.
adjust() {
  local name=$1 program=$2 interface=$3
  printf '[GPIB0]\ninterface = %s\n[VORDEV1]\npad = 1\n' "$interface" >"$WORK/$name.conf"
  : >"$WORK/bench.log"
  T new-session -d -s a -x 80 -y 25 \
    "env HFCAL_GPIB_CONF=$WORK/$name.conf HFCAL_TRACE=$WORK/$name.trace TERM=xterm-256color $program; echo EXIT=\$?; sleep 600"
  until_screen '73K19 HF Calibration'
  T send-keys -t a Space
  until_screen 'Slot .*Channel .*Setting' 30
  T send-keys -t a Enter Right Enter Right Enter  # left, channel 1, 1 mV/div
  until_bench 'data LCAL\? 53'
  sleep 0.5
  T send-keys -t a Down Enter  # Hi one step down, written
  until_bench 'data LCAL 53:'
  sleep 0.5
  T send-keys -t a Right Right Enter  # Back to DOS
  until_screen '^EXIT=0' 30
  T kill-session -t a
}

# bare_us DEVICE|PORT [probe|probe1]: the mean of 200 bare round trips, each asked as
# soon as the last was answered: "++eoi" and its "1"; with "probe" a serial poll of an
# empty address and the shortest answer that shows its end unmistakably (two settings
# asked back: one alone could be taken for a listener's status byte); with "probe1" that
# one alone.
bare_us() {
  python3 - "$1" "${2:-}" "$PROBE_MS" <<'PY'
import os, socket, statistics, sys, time, tty
where, kind, probe_ms = sys.argv[1], sys.argv[2], sys.argv[3]
if where.startswith("/"):
    fd = os.open(where, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    send = lambda b: os.write(fd, b)
    recv = lambda: os.read(fd, 256)
else:
    s = socket.create_connection(("127.0.0.1", int(where)))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    send, recv = s.sendall, lambda: s.recv(256)
def ask(line, lines=1):
    send(line)
    got = b""
    while got.count(b"\n") < lines:
        got += recv()
ask(f"++read_tmo_ms {probe_ms}\n++eoi 1\n++eos 3\n++eos\n".encode())
times = []
for i in range(220):
    t0 = time.perf_counter()
    if kind == "probe":
        ask(b"++spoll 12\n++eoi\n++eos\n", 2)
    else:
        ask(b"++spoll 12\n++eos\n" if kind == "probe1" else b"++eoi\n")
    if i >= 20:
        times.append((time.perf_counter() - t0) * 1e6)
print(f"{statistics.mean(times):.1f}")
PY
}

RT_TCP_US=$(bare_us "$PORT")
RT_PTY_US=$(bare_us "$PTY")
PROBE_PTY_US=$(bare_us "$PTY" probe)
PROBE1_PTY_US=$(bare_us "$PTY" probe1)
runs=(after ${OTHER:+before})
for ((round = 1; round <= ROUNDS; round++)); do
  for who in "${runs[@]}"; do
    program=$HFCAL
    [ "$who" = before ] && program=$OTHER
    adjust "$who-tcp-$round" "$program" "prologix-tcp://127.0.0.1:$PORT"
    adjust "$who-serial-$round" "$program" "prologix-serial://$PTY?baud=$BAUD"
  done
done

python3 - "$WORK" "$BAUD" "$PROBE_MS" "$INIT_MS" "$RT_TCP_US" "$RT_PTY_US" "$LATENCY_MS" "$PROBE_PTY_US" "$PROBE1_PTY_US" "$ROUNDS" "${runs[@]}" <<'PY'
import math, re, sys

work, baud, probe_ms, init_ms = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
rt_us = {"tcp": float(sys.argv[5]), "serial": float(sys.argv[6])}
latency = sys.argv[7]
tick = float(latency) / 1000
probe_bare = float(sys.argv[8]) / 1e6  # an empty address's probe, bare, on the serial line
probe1_bare = float(sys.argv[9]) / 1e6  # the same with one answer behind it
rounds = int(sys.argv[10])
runs = sys.argv[11:]
byte_s = {"tcp": 0.0, "serial": 10.0 / baud}
SETTINGS = "++savecfg 0\n++mode 1\n++auto 0\n++eoi 1\n++eos 3\n++eot_enable 1\n++eot_char 4\n"

def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c); i += 1; continue
        n = text[i + 1]
        if n == "x":
            out.append(chr(int(text[i + 2:i + 4], 16))); i += 4
        else:
            out.append({"n": "\n", "r": "\r", "t": "\t"}.get(n, n)); i += 2
    return "".join(out)

LINE = re.compile(r'^t=([\d.]+)\+([\d.]+) (\w+) ud=(\d+)(?: pad=(\d+))?(.*?) -> ibsta=0x([0-9a-f]+) '
                  r'iberr=(\d+) ibcnt=(\d+)(?: wire="((?:[^"\\]|\\.)*)")?(?: note=".*")?$')

def calls(path):
    out = []
    for line in open(path, encoding="utf-8", errors="replace"):
        m = LINE.match(line.rstrip("\n"))
        if not m:
            continue
        rest = m.group(6)
        data = re.search(r' data="((?:[^"\\]|\\.)*)"', rest)
        pad = re.search(r' pad=(\d+)', rest)
        out.append({
            "t": float(m.group(1)), "took": float(m.group(2)), "call": m.group(3),
            "pad": int(m.group(5)) if m.group(5) else (int(pad.group(1)) if pad and m.group(3) == "ibpad" else None),
            "data": unescape(data.group(1)) if data else None,
            "ibsta": int(m.group(7), 16), "wire": unescape(m.group(10) or ""),
        })
    return out

def escaped(data):
    return sum(2 if c in "\r\n\x1b+" else 1 for c in data)

def floor(cs, link):
    """The least time the protocol needs for these calls: the bytes they must send and
    receive and the round trips they must make, on the link's own timing. On the serial
    line bytes take their bit times, and a reply reaches the host at the latency timer's
    tick after its last byte (a client that asks at once, just after a tick, waits that
    much); on TCP a round trip is the measured bare one. Writes wait for nothing: their
    bytes go ahead of the next request. Plus the waits no client can shorten: an empty
    address's probe timeout (on the serial line the bare probe as measured: its timeout
    and the answer behind it end near a tick, which they may just miss), INIT's busy
    time."""
    total = 0.0
    out_total = rts = 0
    queued = 0  # bytes sent without waiting, ahead of the next request
    addr, tmo, probed = None, None, set()

    def trip(out, inn, work=0.0):
        nonlocal total, queued, out_total, rts
        out_total += out
        rts += 1
        if link == "tcp":
            total += work + rt_us["tcp"] / 1e6
        else:
            ready = (queued + out + inn) * byte_s[link] + work
            total += math.ceil(ready / tick - 1e-9) * tick if tick > 0 else ready
        queued = 0

    def send(out):
        nonlocal queued, out_total
        queued += out
        out_total += out

    for c in cs:
        k, pad, data = c["call"], c["pad"], c["data"]
        here = 0
        if pad is not None and k in ("ibwrt", "ibrd", "ibloc") and addr != pad:
            here = len(f"++addr {pad}\n")
        if k == "ibfind" and c is cs[0]:
            trip(len("++ver\n"), 40)
            send(len(SETTINGS))
        elif k == "ibsic":
            send(len("++ifc\n"))
            probed.clear()
        elif k == "ibwrt":
            if pad not in probed and data == " ":
                probed.add(pad)
                if tmo != probe_ms:
                    send(len(f"++read_tmo_ms {int(probe_ms)}\n"))
                    tmo = probe_ms
                if c["ibsta"] & 0x8000:
                    if link == "serial":
                        total += probe_bare + queued * byte_s[link]
                        queued = 0
                        out_total += len(f"++spoll {pad}\n")
                        rts += 1
                    else:
                        trip(len(f"++spoll {pad}\n"), 0, probe_ms / 1000)
                    continue
                trip(len(f"++spoll {pad}\n"), 3)
            send(here + escaped(data) + 1)
            addr = pad
        elif k == "ibrd":
            if tmo == probe_ms:
                send(len("++read_tmo_ms 3000\n"))
                tmo = 3000
            trip(here + len("++read eoi\n"), len(data or "") + 1)
            addr = pad
        elif k == "ibrsp":
            trip(len(f"++spoll {pad}\n"), 3)
        elif k == "ibwait":
            trip(len("++srq\n"), 3, init_ms / 1000)
            trip(len(f"++spoll {pad}\n"), 3)
        elif k == "ibloc":
            send(here + len("++loc\n"))
            addr = pad
    total += queued * byte_s[link]
    return total, out_total, rts

def scan_part(cs):
    """The scan: from the interface clear to the first query that is not its blank."""
    start = next(i for i, c in enumerate(cs) if c["call"] == "ibsic")
    end = next(i for i, c in enumerate(cs) if i > start and c["call"] == "ibwrt" and c["data"] != " ")
    return cs[start + 1:end]

def per_call(cs):
    q = next(i for i, c in enumerate(cs) if c["call"] == "ibwrt" and c["data"] == "LCAL? 53")
    rd = next(c for c in cs[q + 1:] if c["call"] == "ibrd")
    w = next(c for c in cs if c["call"] == "ibwrt" and (c["data"] or "").startswith("LCAL 53:"))
    absent = [c for c in scan_part(cs) if c["call"] == "ibwrt" and c["ibsta"] & 0x8000]
    probe = sorted(len(c["wire"]) for c in absent)[len(absent) // 2]
    return {
        "query": len(cs[q]["wire"]) + len(rd["wire"]),
        "write": len(w["wire"]) - len(w["data"]),
        "probe": probe,
        "read": len(rd["wire"]),
        "sent": sum(len(c["wire"]) for c in cs),
    }

def figures(path, link):
    cs = calls(path)
    took = sum(c["took"] for c in cs)
    fl, fout, frts = floor(cs, link)
    sc = scan_part(cs)
    cfg = next(i for i, c in enumerate(cs) if c["call"] == "ibwrt" and c["data"] == "CONFIG?")
    startup = next(c for c in cs[cfg:] if c["call"] == "ibrd")
    scan = sum(c["took"] for c in sc)
    scan_cs = [c for c in sc if c["call"] in ("ibwrt", "ibrsp")]
    scan_fl = floor([cs[0]] + scan_cs, link)[0] - floor([cs[0]], link)[0]
    return {
        "took": took, "floor": fl, "floor_out": fout, "floor_rts": frts,
        "startup": startup["t"] + startup["took"] - cs[0]["t"],
        "scan": scan, "rest": took - scan, "rest_floor": fl - scan_fl,
        "scan_floor": sum(probe_ms / 1000 for c in sc if c["call"] == "ibwrt" and c["ibsta"] & 0x8000)
                      + sum(1 for c in sc if c["call"] == "ibwrt") * rt_us[link] / 1e6,
        "calls": len(cs), **per_call(cs),
    }

res = {}
for who in runs:
    for link in ("tcp", "serial"):
        all_rounds = sorted((figures(f"{work}/{who}-{link}-{r}.trace", link)
                             for r in range(1, rounds + 1)), key=lambda f: f["took"])
        res[who, link] = all_rounds[len(all_rounds) // 2]
        ratios = [f["took"] / f["floor"] for f in all_rounds]
        res[who, link]["spread"] = f"{min(ratios):.2f}-{max(ratios):.2f} x"

cols = [w for w in ("before", "after") if w in runs]
def row(label, fmt, key, goal=None, verdict=None):
    cells = "".join(f"{fmt(res[w, key[0]] if isinstance(key, tuple) else res[w, 'tcp']):>22}" for w in cols)
    print(f"{label:<44}{cells}   {goal or ''}")

print(f"links: TCP loopback, bare round trip {rt_us['tcp']:.0f} us; pty at {baud} baud with a "
      f"{latency} ms latency timer, bare round trip {rt_us['serial'] / 1000:.2f} ms")
print(f"  a bare probe of an empty address there: {probe_bare * 1000:.2f} ms with two settings asked "
      f"behind it, {probe1_bare * 1000:.2f} ms with one (means of 200)")
print(f"{'':<44}" + "".join(f"{w:>22}" for w in cols) + "   goal"
      f"   (each: the round of {rounds} with the median bus time)")
print("bytes sent to the adapter per call (TCP run):")
def b(k):
    return lambda r: f"{r[k]} B"
row("  constant query (LCAL? 53: write + read)", b("query"), "query", "<= 40 B")
row("  constant write (LCAL 53: .45), beyond data", b("write"), "write", "<= data + 25 B")
row("  scan probe, empty address (median)", b("probe"), "probe", "<= 24 B")
row("  read (of LCAL? 53)", b("read"), "read")
row("  whole adjustment", b("sent"), "sent")
for link, name in (("tcp", "TCP"), ("serial", f"the serial line ({baud} baud, {latency} ms)")):
    print(f"whole adjustment over {name}:")
    row("  bus time (sum of the calls' times)", lambda r: f"{r['took'] * 1000:.1f} ms", (link,))
    row("  its floor", lambda r: f"{r['floor'] * 1000:.1f} ms", (link,))
    row("  ratio", lambda r: f"{r['took'] / r['floor']:.2f} x", (link,), "<= 1.3 x")
    row(f"  ratio, all {rounds} rounds", lambda r: r["spread"], (link,))
    row("  all but the scan, against its floor", lambda r: f"{r['rest'] * 1000:.1f} ms, "
        f"{r['rest'] / r['rest_floor']:.2f} x", (link,))
    row("  start-up (first call to CONFIG? read)", lambda r: f"{r['startup'] * 1000:.1f} ms", (link,))
    row("  scan", lambda r: f"{r['scan'] * 1000:.1f} ms", (link,))
print("scan over TCP against its probes' timeouts + one round trip per address:")
row("  scan / (timeouts + round trips)", lambda r: f"{r['scan'] / r['scan_floor']:.3f} x",
    ("tcp",), "<= 1.05 x")

after = {k: v for (w, k), v in res.items() if w == "after"}
checks = [
    ("query <= 40 B", after["tcp"]["query"] <= 40),
    ("write <= data + 25 B", after["tcp"]["write"] <= 25),
    ("scan probe <= 24 B", after["tcp"]["probe"] <= 24),
    ("adjustment over TCP <= 1.3 x floor", after["tcp"]["took"] <= 1.3 * after["tcp"]["floor"]),
    ("adjustment over serial <= 1.3 x floor", after["serial"]["took"] <= 1.3 * after["serial"]["floor"]),
    ("scan over TCP within 5 %", after["tcp"]["scan"] <= 1.05 * after["tcp"]["scan_floor"]),
]
for name, ok in checks:
    print(f"{'met' if ok else 'MISSED'}: {name}")
sys.exit(0 if all(ok for _, ok in checks) else 1)
PY
