#!/usr/bin/env python3
"""The hostile-peer table: hfcal-term against each misbehaving peer of peers.py on each
transport it applies to, at timeouts of 100 ms, 1 s and 3 s.

Every case runs the program twice on a pseudo-terminal of 80x25:
  1. the query "Q?" meets the peer's behaviour and the program goes on as it will; the
     bus trace then shows every driver call, and each must have ended within its limit
     (the device's timeout code, 3 s for opening the board) + 100 ms;
  2. Ctrl-C (the ETX byte on the terminal) comes in the middle of the hostile call: the
     program must be gone within 200 ms, with status 130, the terminal's modes as they
     were and the alternate screen left with the cursor shown.
Both runs keep their peak resident memory at 64 MB or less.

Usage: hostile_table.py BUILD_DIR TRANSPORT   (prologix-tcp, prologix-pty, vxi11)
Prints one line per case and the worst figures; exit status 1 when a bound is broken.
"""
import fcntl
import os
import re
import select
import shutil
import signal
import struct
import sys
import tempfile
import termios
import threading
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402

BEHAVIOURS = {
    "prologix-tcp": ["silence", "trickle", "talker", "closed"],
    "prologix-pty": ["silence", "trickle", "talker", "closed"],
    "vxi11": ["silence", "trickle", "talker", "empty", "xids", "closed", "portmap"],
}
TIMEOUTS = [(9, 0.1), (11, 1.0), (12, 3.0)]  # code, seconds
CODE_SECONDS = [0, 10e-6, 30e-6, 100e-6, 300e-6, 1e-3, 3e-3, 10e-3, 30e-3, 0.1, 0.3, 1, 3,
                10, 30, 100, 300, 1000]
OPEN_LIMIT = 3.0
CALL_MARGIN = 0.100
CTRL_C_LIMIT = 0.200
RSS_LIMIT_KB = 64 * 1024


class Program:
    """hfcal-term on a pseudo-terminal of its own, as its controlling terminal."""

    def __init__(self, binary, env):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.modes = termios.tcgetattr(slave)
        pid = os.fork()
        if pid == 0:
            try:
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(slave, fd)
                os.close(master)
                os.execve(binary, [binary], env)
            finally:
                os._exit(127)
        self.pid, self.master, self.slave = pid, master, slave
        self.output = bytearray()
        self.lock = threading.Lock()
        self.status = None
        self.rusage = None
        self.peak = 0
        self.ended_at = None
        # Set before the descriptors close: a reader still looking at the number would
        # read from whatever descriptor of another case takes it next.
        self.closing = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while not self.closing:
            # Once the program speaks it runs: before, the pid may still be the copy of this
            # interpreter that fork made.
            if self.output:
                self.peak = max(self.peak, self._hwm())
            try:
                r, _, _ = select.select([self.master], [], [], 0.05)
                if not r:
                    if self.status is not None:
                        return
                    continue
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.output += data

    def shows(self, text):
        with self.lock:
            return text.encode() in self.output

    def wait_for(self, text, limit):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if self.shows(text) or self.poll():
                return self.shows(text)
            time.sleep(0.02)
        return False

    def type(self, data):
        os.write(self.master, data)

    def poll(self):
        if self.status is None:
            pid, status, rusage = os.wait4(self.pid, os.WNOHANG)
            if pid:
                self.ended_at = time.monotonic()
                self.status, self.rusage = status, rusage
        return self.status is not None

    def wait_end(self, limit):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if self.poll():
                return True
            time.sleep(0.002)
        return False

    def peak_kb(self):
        """The program's own peak resident memory so far (VmHWM, also as last seen by the
        reader, which looks at it all along)."""
        self.peak = max(self.peak, self._hwm())
        return self.peak

    def _hwm(self):
        try:
            with open("/proc/%d/status" % self.pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    def kill(self):
        if not self.poll():
            os.kill(self.pid, signal.SIGKILL)
            self.wait_end(5)

    def close(self):
        self.kill()
        self.closing = True
        self.reader.join()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def limits_broken(trace_path, code, worst):
    """Each traced call against its limit; returns the failures, keeps the worst overrun."""
    codes = {1: 13, 2: code}  # GPIB0, VORDEV1 as configured
    failures = []
    line_re = re.compile(r"^t=([0-9.]+)\+([0-9.]+) (\w+) ud=(-?\d+)(.*)-> ibsta=0x([0-9a-f]+)")
    with open(trace_path, errors="replace") as f:
        for line in f:
            m = line_re.match(line)
            if not m:
                continue
            took, call, ud, args, sta = float(m[2]), m[3], int(m[4]), m[5], int(m[6], 16)
            if call == "ibtmo" and not sta & 0x8000:
                codes[ud] = int(re.search(r"tmo=(\d+)", args)[1])
            if call == "ibfind":
                limit = OPEN_LIMIT
            elif call in ("ibpad", "ibtmo"):
                limit = 0
            elif call == "ibwait" and "mask=0x0800" in args:
                continue  # no limit: a wait for the request alone
            else:
                limit = CODE_SECONDS[codes.get(ud, 13)]
                if limit == 0:
                    continue
            over = took - limit
            worst[0] = max(worst[0], over)
            if over > CALL_MARGIN:
                failures.append("%s took %.3f s, limit %.3f s: %s" % (call, took, limit,
                                                                       line.strip()[:160]))
    return failures


def make_peer(transport, behaviour, seconds):
    if transport == "vxi11":
        peer = peers.Vxi11Peer(behaviour, seconds)
        return peer, peer.serve()
    peer = peers.PrologixPeer(behaviour, seconds)
    return peer, (peer.serve_tcp() if transport == "prologix-tcp" else peer.serve_pty())


def run_once(build, transport, behaviour, code, seconds, interrupt):
    """One run of a case; returns (failures, worst overrun, ctrl-c delay, peak rss KB)."""
    work = tempfile.mkdtemp(prefix="hfcal-hostile-")
    peer, interface = make_peer(transport, behaviour, seconds)
    conf = os.path.join(work, "gpib.conf")
    with open(conf, "w") as f:
        f.write("[GPIB0]\ninterface = %s\n[VORDEV1]\npad = 1\ntimeout = %d\n" % (interface, code))
    trace = os.path.join(work, "trace.txt")
    env = {"PATH": "/usr/bin:/bin", "TERM": "xterm", "LANG": "C.UTF-8",
           "HFCAL_GPIB_CONF": conf, "HFCAL_TRACE": trace, "HOME": work}
    # Under the address sanitizer freed memory waits in a quarantine (256 MB by default)
    # before it is used again: a flood's many small receives would count it as growth.
    sanitizer = os.environ.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (sanitizer + ":" if sanitizer else "") + "quarantine_size_mb=4"
    for name in ("UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    prog = Program(os.path.join(build, "tools", "hfcal-term", "hfcal-term"), env)
    failures, worst, delay = [], [float("-inf")], None
    try:
        if behaviour != "portmap":
            if not prog.wait_for("MESSAGE", 20):
                failures.append("no message prompt; screen: %r" % bytes(prog.output[-300:]))
                return failures, worst[0], delay, 0
            prog.type(b"Q?\r")
        if not peer.seen.wait(20):
            failures.append("the peer never saw the hostile part; screen: %r" %
                            bytes(prog.output[-600:]))
            return failures, worst[0], delay, 0
        if interrupt:
            time.sleep(min(seconds / 2, 0.5))
            rss = prog.peak_kb()
            mark = len(prog.output)
            sent = time.monotonic()
            prog.type(b"\x03")
            if not prog.wait_end(5):
                failures.append("still running 5 s after Ctrl-C")
                return failures, worst[0], delay, 0
            delay = prog.ended_at - sent
            prog.reader.join(1)
            if delay > CTRL_C_LIMIT:
                failures.append("ended %.0f ms after Ctrl-C" % (delay * 1000))
            status = os.WEXITSTATUS(prog.status) if os.WIFEXITED(prog.status) else -1
            if status != 130:
                failures.append("exit status %d after Ctrl-C" % status)
            tail = bytes(prog.output[mark:])
            if b"\x1b[?1049l" not in tail or b"\x1b[?25h" not in tail:
                failures.append("terminal not given back: %r" % tail[-120:])
            if termios.tcgetattr(prog.slave)[3] != prog.modes[3]:
                failures.append("terminal modes not restored")
        else:
            attempts = 5 if code <= 10 else 1
            # The open of the board (the portmapper's case) has a limit of its own.
            busy = OPEN_LIMIT if behaviour == "portmap" else attempts * (seconds + 0.2)
            time.sleep(busy + 1.5)
            rss = prog.peak_kb()
            prog.type(b"\x03")
            prog.wait_end(5)
            failures += limits_broken(trace, code, worst)
        if rss > RSS_LIMIT_KB:
            failures.append("peak memory %d MB" % (rss // 1024))
        return failures, worst[0], delay, rss
    finally:
        prog.close()
        peer.close()
        # The trace's lines that broke a limit are in the failures already.
        if not os.environ.get("KEEP_WORK"):
            shutil.rmtree(work, ignore_errors=True)


def run_case(build, transport, behaviour, code, seconds):
    f1, worst, _, rss1 = run_once(build, transport, behaviour, code, seconds, False)
    f2, _, delay, rss2 = run_once(build, transport, behaviour, code, seconds, True)
    return behaviour, seconds, f1 + f2, worst, delay, max(rss1, rss2)


def main():
    build, transport = sys.argv[1], sys.argv[2]
    if not os.access(os.path.join(build, "tools", "hfcal-term", "hfcal-term"), os.X_OK):
        print("SKIP: no hfcal-term in", build)
        return 77
    cases = [(b, c, s) for b in BEHAVIOURS[transport] for c, s in TIMEOUTS]
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda c: run_case(build, transport, *c), cases))
    failed = 0
    worst_over = {}
    worst_delay, peak = 0.0, 0
    for behaviour, seconds, failures, worst, delay, rss in results:
        worst_over[seconds] = max(worst_over.get(seconds, float("-inf")), worst)
        worst_delay = max(worst_delay, delay or 0)
        peak = max(peak, rss)
        print("%-12s %-8s T=%-5g worst overrun %+7.1f ms  Ctrl-C %s  peak %5.1f MB  %s" %
              (transport, behaviour, seconds, worst * 1000,
               "%5.1f ms" % (delay * 1000) if delay is not None else "   -    ",
               rss / 1024.0, "ok" if not failures else "FAIL"))
        for f in failures:
            print("    " + f)
        failed += bool(failures)
    print("%s: worst overrun %s; worst Ctrl-C %.1f ms; peak %.1f MB" %
          (transport, ", ".join("T=%g %+.1f ms" % (s, worst_over[s] * 1000) for _, s in TIMEOUTS),
           worst_delay * 1000, peak / 1024.0))
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
