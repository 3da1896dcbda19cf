#!/usr/bin/env python3
"""hfcal-probe against the VXI-11 gateway of peers.py: one that stops answering at a
given call (the checks end with "lost", exit status 4, in about one call's limit), one
that reads device_lock's arguments as strictly as the standard has them, and one whose
interrupt channel is connected but never brings the request an instrument raised; and
against its Prologix-protocol adapter going silent at --ask's read.

Usage: probe_table.py BUILD_DIR
Prints one line per case with its run time; exit status 1 when a case fails.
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

# Generous: a lost gateway costs the limit of the call it did not answer (3 s, plus the
# io_timeout of a serial poll) and nothing after it; before, a silent gateway kept the
# probe 180 s.
RUN_LIMIT_S = 25
DEVICE_LOCK, DEVICE_READSTB, CREATE_INTR_CHAN = 18, 13, 25

LOST = r"^connection stays up: lost \(%s: no reply within [\d.]+ ms \(the gateway stopped " \
       r"answering\); the checks ended there%s\)$"
LOST_RESULT = r"^result: the checks ended early: the link to the interface was lost" \
              r"(; before that \d+ things? hfcal relies on (is|are) missing)? " \
              r"\(\d+ ok, \d+ missing, \d+ unknown, 1 lost\)$"

# (name, peer options, --ask, exit status, [regex a report line must match], [regex no
# line may match])
CASES = [
    ("lost at device_lock", {"silent_at": (DEVICE_LOCK, 1)}, None, 4,
     [LOST % ("device_lock", ", not made: device_lock, abort channel, service request "
              "delivered by interrupt"),
      LOST_RESULT, r"^lost: connection stays up - device_lock: no reply",
      r"^links: the connection was lost, and the links with it: "],
     [r"everything hfcal relies on is there", r"^device_lock: "]),
    # The 50 round trips (serial polls: the gateway has no device_docmd) stop at the first
    # one unanswered.
    ("lost in the round trips", {"silent_at": (DEVICE_READSTB, 8)}, None, 4,
     [LOST % ("device_readstb", ", not made: service request delivered by interrupt"),
      LOST_RESULT,
      r"^gateway query \(device_readstb of 4\): median [\d.]+ ms, worst [\d.]+ ms of 6$"],
     [r"everything hfcal relies on is there"]),
    ("lost in the listener search", {"silent_at": (DEVICE_READSTB, 1)}, None, 4,
     [LOST % ("device_readstb", ", not made: interrupt channel made, device_lock, abort "
              "channel, service request delivered by interrupt"), LOST_RESULT],
     [r"everything hfcal relies on is there"]),
    ("lost at the interrupt channel", {"silent_at": (CREATE_INTR_CHAN, 1)}, "ID?", 4,
     [LOST % ("create_intr_chan", ", not made: interrupt channel made, device_lock, abort "
              "channel, service request delivered by interrupt"), LOST_RESULT],
     [r"everything hfcal relies on is there", r"answer to"]),
    # Device_LockParms is three words: a gateway that reads them strictly locks.
    ("device_lock read strictly", {}, None, 1,
     [r"^device_lock: ok \(locked and unlocked the link of 4\)$"], [r"^device_lock: unknown"]),
    # A channel that is made is no channel that brings requests.
    ("interrupt channel that never calls", {"intr": "connect"}, "SRQ?", 1,
     [r"^interrupt channel made: ok \(the gateway connected back to port \d+ in [\d.]+ ms; ",
      r"^service request delivered by interrupt: missing \(no device_intr_srq came, though 4 "
      r"requested service \(its status byte after the answer\)\)$",
      r"^4: status 0x00, answer to \"SRQ\?\": \"SRQ 1\", status after it 0x41$",
      r"^missing: service request delivered by interrupt - service requests do not come by "
      r"the interrupt channel"],
     [r"everything hfcal relies on is there", r"^interrupt channel: ok"]),
    # A Prologix-protocol adapter that goes silent at --ask's read: two commands' limits.
    ("adapter silent at --ask", {"prologix": True, "behaviour": "silence"}, "Q?", 4,
     [r"^link stays up: lost \(the adapter stopped answering \(\"\+\+loc\" and the command "
      r"before it\); the checks ended there\)$", LOST_RESULT,
      r"^4: status 0x00, answer to \"Q\?\": no end to the answer",
      r"^not set back: .*presumably left at "],
     [r"everything hfcal relies on is there", r"^set back: "]),
]


def run_case(build, name, options, ask, status, wanted, unwanted):
    work = tempfile.mkdtemp(prefix="hfcal-probe-hostile-")
    options = dict(options)
    if options.pop("prologix", False):
        peer = peers.PrologixPeer(options.pop("behaviour"), 1.0)
        peer.intr_sockets = []
        interface = peer.serve_tcp()
    else:
        peer = peers.Vxi11Peer("mainframe", 1.0, request=False, **options)
        interface = peer.serve()
    try:
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": work,
               "HFCAL_GPIB_CONF": os.path.join(work, "none.conf")}
        for var in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if var in os.environ:
                env[var] = os.environ[var]
        args = [os.path.join(build, "tools", "hfcal-probe", "hfcal-probe"), "--interface",
                interface] + (["--ask", ask] if ask else [])
        start = time.monotonic()
        try:
            p = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=RUN_LIMIT_S)
        except subprocess.TimeoutExpired:
            return ["still running after %d s" % RUN_LIMIT_S], RUN_LIMIT_S, ""
        took = time.monotonic() - start
        report = p.stdout.decode(errors="replace")
        failures = []
        if p.returncode != status:
            failures.append("exit status %d, expected %d" % (p.returncode, status))
        lines = report.splitlines()
        for w in wanted:
            if not any(re.search(w, line) for line in lines):
                failures.append("no line /%s/" % w)
        for u in unwanted:
            for line in lines:
                if re.search(u, line):
                    failures.append("a line /%s/: %s" % (u, line))
        if not re.search(r"^exit status: %d$" % status, report, re.M):
            failures.append("the report's exit status is not %d" % status)
        return failures, took, report
    finally:
        peer.close()
        for s in peer.intr_sockets:
            s.close()
        shutil.rmtree(work, ignore_errors=True)


def main():
    build = sys.argv[1]
    if not os.access(os.path.join(build, "tools", "hfcal-probe", "hfcal-probe"), os.X_OK):
        print("SKIP: no hfcal-probe in", build)
        return 77
    with ThreadPoolExecutor(max_workers=3) as pool:
        results = list(pool.map(lambda c: (c[0], run_case(build, *c)), CASES))
    failed = 0
    for name, (failures, took, report) in results:
        print("%-36s %5.1f s  %s" % (name, took, "ok" if not failures else "FAIL"))
        for f in failures:
            print("    " + f)
        if failures:
            print("    report:\n" + "".join("      " + l + "\n" for l in report.splitlines()))
        failed += bool(failures)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
