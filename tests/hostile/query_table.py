#!/usr/bin/env python3
"""hfcal-term --query against peers whose reply to the query cannot be read, or never
ends (peers.py). A script must be able to tell each from a reply: exit status 1, the
reason on standard error, nothing on standard output but the part of a reply that came.
A reply that never ends stops at the 64 KiB limit, and the bus trace of the run stays
small, its lines short.

Usage: query_table.py BUILD_DIR
Prints one line per case; exit status 1 when a case fails.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402

LIMIT = 64 * 1024
# Generous: a case's reads are bounded by the device's timeout (1 s) and the bus's
# recovery; today's fault was a query that never ended.
RUN_LIMIT_S = 30
TRACE_LIMIT = 1 << 20
LINE_LIMIT = 4096

# (transport, behaviour, the reason on standard error)
CASES = [
    ("vxi11", "error17",
     r'no reply to "Q\?": the link to the instrument failed \(EDVR\): gateway error 17 '),
    ("vxi11", "error1",
     r'no reply to "Q\?": the link to the instrument failed \(EDVR\): gateway error 1 '),
    ("vxi11", "error4",
     r'no reply to "Q\?": the link to the instrument failed \(EDVR\): gateway error 4 '),
    ("vxi11", "huge", r'no reply to "Q\?": the link to the instrument failed \(EDVR\)'),
    ("vxi11", "closed", r'no reply to "Q\?": the link to the instrument failed \(EDVR\): '),
    ("vxi11", "silence", r'no reply to "Q\?": '),
    ("prologix-tcp", "drop", r'no reply to "Q\?": the link to the instrument failed \(EDVR\): '),
    ("prologix-tcp", "reset", r'no reply to "Q\?": the link to the instrument failed \(EDVR\): '),
    ("prologix-tcp", "mute", r'no reply to "Q\?": no reply within the device\'s timeout \(EABO\)'),
    ("prologix-tcp", "closed", r'(no reply to|the reply to) "Q\?"'),
    # A part came, then the link failed: the part is printed, the reason follows.
    ("prologix-tcp", "cut",
     r'the reply to "Q\?" broke off after (255|300) bytes: the link to the instrument failed '
     r'\(EDVR\): '),
    ("prologix-tcp", "talker",
     r'the reply to "Q\?" broke off after 65536 bytes: it passed the limit of 65536 bytes'),
    ("vxi11", "talker",
     r'no reply to "Q\?": the link to the instrument failed \(EDVR\): oversized reply'),
]


def run_case(build, transport, behaviour, reason):
    work = tempfile.mkdtemp(prefix="hfcal-query-")
    failures = []
    peer = peers.Vxi11Peer(behaviour, 1.0) if transport == "vxi11" else \
        peers.PrologixPeer(behaviour, 1.0)
    try:
        interface = peer.serve() if transport == "vxi11" else peer.serve_tcp()
        conf = os.path.join(work, "gpib.conf")
        with open(conf, "w") as f:
            f.write("[GPIB0]\ninterface = %s\n[VORDEV1]\npad = 1\ntimeout = 11\n" % interface)
        trace = os.path.join(work, "trace.txt")
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": work,
               "HFCAL_GPIB_CONF": conf, "HFCAL_TRACE": trace}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        start = time.monotonic()
        try:
            p = subprocess.run([os.path.join(build, "tools", "hfcal-term", "hfcal-term"),
                                "--query", "Q?"], env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=RUN_LIMIT_S)
        except subprocess.TimeoutExpired:
            return ["still running after %d s" % RUN_LIMIT_S], RUN_LIMIT_S, 0
        took = time.monotonic() - start
        if not peer.seen.is_set():
            failures.append("the peer never saw the query")
        if p.returncode != 1:
            failures.append("exit status %d, expected 1" % p.returncode)
        err = p.stderr.decode(errors="replace")
        last = err.strip().splitlines()[-1] if err.strip() else ""
        if not re.match(r"hfcal-term: " + reason, last):
            failures.append("standard error ends %r, expected /%s/" % (last, reason))
        out = p.stdout
        if behaviour == "talker":
            # The part that came, as one line, cut at the limit.
            if transport == "prologix-tcp" and out != b"A" * LIMIT + b"\n":
                failures.append("standard output: %d bytes, not the %d of the limit and its "
                                "end of line" % (len(out), LIMIT))
        elif behaviour == "cut":
            if not re.fullmatch(rb"B{255}\n|B{300}\n", out):
                failures.append("standard output %r, not the part that came" % out[:80])
        elif out not in (b"",) and not re.fullmatch(rb"HALF A REP\n", out):
            failures.append("standard output %r for a reply that was not read" % out[:80])
        size = os.path.getsize(trace) if os.path.exists(trace) else 0
        if size > TRACE_LIMIT:
            failures.append("the trace took %d bytes" % size)
        with open(trace, "rb") as f:
            longest = max((len(line) for line in f), default=0)
        if longest > LINE_LIMIT:
            failures.append("a trace line of %d bytes" % longest)
        return failures, took, size
    finally:
        peer.close()
        shutil.rmtree(work, ignore_errors=True)


def main():
    build = sys.argv[1]
    if not os.access(os.path.join(build, "tools", "hfcal-term", "hfcal-term"), os.X_OK):
        print("SKIP: no hfcal-term in", build)
        return 77
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda c: (c, run_case(build, *c)), CASES))
    failed = 0
    for (transport, behaviour, _), (failures, took, size) in results:
        print("%-12s %-8s %5.1f s  trace %7d bytes  %s" %
              (transport, behaviour, took, size, "ok" if not failures else "FAIL"))
        for f in failures:
            print("    " + f)
        failed += bool(failures)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
