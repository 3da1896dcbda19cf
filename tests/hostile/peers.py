"""Peers that misbehave, written from the public protocol descriptions alone: a
Prologix-protocol adapter (on TCP or the master side of a pseudo-terminal) and a
VXI-11 LAN/GPIB gateway with its portmapper (ONC RPC over TCP, record marking, XDR).

Each peer is well-behaved up to the first query ("Q?" or "ID?" to the instrument at
address 4, the only listener) and then does what its behaviour says:

  silence    nothing more, ever
  trickle    the reply one byte every half timeout, never ending
  talker     a reply that never ends, as fast as the link takes it
  empty      (VXI-11) endless record fragments of length 0, none the last
  xids       (VXI-11) endless replies that answer other calls (wrong xids)
  closed     half a reply, then the connection closes
  drop       (Prologix) the connection closes, nothing of a reply sent
  reset      (Prologix) the connection is reset (RST), nothing of a reply sent
  cut        (Prologix) 300 bytes of a reply without its end, then the connection closes
  mute       (Prologix) the instrument never answers; the adapter goes on
  error17, error1, error4
             (VXI-11) device_read ends in that error (I/O error, syntax error, invalid
             link identifier), nothing read; the gateway goes on
  huge       (VXI-11) a device_read reply whose data claims 2 GB in a record of a few bytes
  portmap    (VXI-11) the portmapper takes the connection and never answers

`seen` (a threading.Event) is set when the hostile part begins; `seen_at` holds the
time.monotonic() of it. For the end-to-end tests of the gateway faults the module also
runs stand-alone (see main()).
"""
import os
import select
import socket
import struct
import threading
import time

LISTENER = 4


class Peer:
    def __init__(self, behaviour, timeout_s):
        self.behaviour = behaviour
        self.timeout_s = timeout_s
        self.seen = threading.Event()
        self.seen_at = None
        self.stop = threading.Event()
        self.threads = []

    def hostile(self):
        if not self.seen.is_set():
            self.seen_at = time.monotonic()
            self.seen.set()

    def spawn(self, fn, *args):
        t = threading.Thread(target=fn, args=args, daemon=True)
        t.start()
        self.threads.append(t)

    def close(self):
        self.stop.set()


def send_all(fd, data, stop):
    """Writes all of data to a socket or a descriptor; False once the far end is gone
    or the peer is stopped (a full buffer is waited out in small steps)."""
    view = memoryview(data)
    while view:
        if stop.is_set():
            return False
        try:
            if isinstance(fd, socket.socket):
                n = fd.send(view)
            else:
                n = os.write(fd, view)
        except (BlockingIOError, InterruptedError):
            select.select([], [fd], [], 0.05)
            continue
        except OSError:
            return False
        view = view[n:]
    return True


# ---- Prologix-protocol adapter ---------------------------------------------------------

class PrologixPeer(Peer):
    VERSION = b"HOSTILE ADAPTER version 1.0\r\n"

    def serve_tcp(self):
        self.listen = socket.socket()
        self.listen.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listen.bind(("127.0.0.1", 0))
        self.listen.listen(4)
        self.port = self.listen.getsockname()[1]
        self.spawn(self._accept)
        return "prologix-tcp://127.0.0.1:%d" % self.port

    def serve_pty(self):
        master, slave = os.openpty()
        self.master = master
        # Raw, so the bytes pass as they are.
        import tty
        tty.setraw(slave)
        self.slave_path = os.ttyname(slave)
        self.slave_keep = slave  # the master sees no hang-up between opens
        self.spawn(self._serve, master)
        return "prologix-serial://" + self.slave_path

    def _accept(self):
        while not self.stop.is_set():
            r, _, _ = select.select([self.listen], [], [], 0.1)
            if r:
                conn, _ = self.listen.accept()
                conn.setblocking(False)
                self.spawn(self._serve, conn)

    def _serve(self, conn):
        buf = b""
        addr = 0
        hostile = False
        while not self.stop.is_set():
            r, _, _ = select.select([conn], [], [], 0.1)
            if not r:
                continue
            try:
                chunk = conn.recv(4096) if isinstance(conn, socket.socket) else os.read(conn, 4096)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                return
            if not chunk:
                return
            buf += chunk
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                line = line.rstrip(b"\r")
                if hostile and self.behaviour == "silence":
                    continue
                reply = b""
                if line == b"++ver":
                    reply = self.VERSION
                elif line.startswith(b"++spoll"):
                    pad = int(line.split()[1]) if len(line.split()) > 1 else addr
                    reply = b"0\r\n" if pad == LISTENER else b""
                elif line == b"++addr":
                    reply = b"%d\r\n" % addr
                elif line.startswith(b"++addr "):
                    addr = int(line.split()[1])
                elif line == b"++srq":
                    reply = b"0\r\n"
                elif line == b"++read eoi" and self.query_pending:
                    hostile = True
                    self.hostile()
                    if not self.misbehave(conn):
                        return
                    continue
                elif line == b"++read eoi":
                    reply = b""
                elif not line.startswith(b"++"):
                    # A data line: a query arms the hostile reply.
                    self.query_pending = line.endswith(b"?")
                if reply and not send_all(conn, reply, self.stop):
                    return

    query_pending = False

    def misbehave(self, conn):
        """The reply to the query's "++read eoi". False: the connection is done."""
        b = self.behaviour
        if b == "silence":
            return True
        if b == "trickle":
            while not self.stop.wait(self.timeout_s / 2):
                if not send_all(conn, b"A", self.stop):
                    return False
            return False
        if b == "talker":
            block = b"A" * 65536
            while send_all(conn, block, self.stop):
                pass
            return False
        if b == "mute":
            return True
        if b == "cut":
            send_all(conn, b"B" * 300, self.stop)
            conn.close()
            return False
        if b in ("drop", "reset"):
            if b == "reset":
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            return False
        if b == "closed":
            send_all(conn, b"HALF A REP", self.stop)
            if isinstance(conn, socket.socket):
                conn.close()
            else:
                # A pulled adapter: its device node goes (the pty's both ends close).
                os.close(conn)
                os.close(self.slave_keep)
            return False
        raise ValueError(b)


# ---- VXI-11 gateway ----------------------------------------------------------------------

CORE, PORTMAP = 0x0607AF, 100000
LAST = 0x80000000


def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def opaque(b):
    return u32(len(b)) + b + b"\0" * ((4 - len(b) % 4) % 4)


def reply(xid, results=b""):
    # REPLY, MSG_ACCEPTED, AUTH_NONE verifier, SUCCESS
    return u32(xid) + u32(1) + u32(0) + u32(0) + u32(0) + u32(0) + results


def frame(msg):
    return u32(LAST | len(msg)) + msg


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def u32(self):
        v = struct.unpack(">I", self.data[self.at:self.at + 4])[0]
        self.at += 4
        return v

    def opaque(self):
        n = self.u32()
        b = self.data[self.at:self.at + n]
        self.at += (n + 3) // 4 * 4
        return b


def read_records(sock, stop):
    """Yields (xid, prog, proc, args-reader) for each call on the socket."""
    buf, record = b"", b""
    while not stop.is_set():
        r, _, _ = select.select([sock], [], [], 0.1)
        if not r:
            continue
        try:
            chunk = sock.recv(65536)
        except OSError:
            return
        if not chunk:
            return
        buf += chunk
        while len(buf) >= 4:
            head = struct.unpack(">I", buf[:4])[0]
            n = head & ~LAST
            if len(buf) < 4 + n:
                break
            record += buf[4:4 + n]
            buf = buf[4 + n:]
            if head & LAST:
                rd = Reader(record)
                record = b""
                xid = rd.u32()
                rd.u32(), rd.u32()  # CALL, RPC version
                prog, _vers, proc = rd.u32(), rd.u32(), rd.u32()
                for _ in range(2):  # credentials, verifier
                    rd.u32()
                    rd.opaque()
                yield xid, prog, proc, rd


class Vxi11Peer(Peer):
    """Besides the behaviours, 'mainframe': a mainframe at 4 that answers the calibration
    program's start-up, with the options intr (the interrupt channel is accepted and
    never called), absent_timeout (an empty address is an I/O timeout after at least
    100 ms), locked (address 4 is held by another client: error 11) and request=False
    (INIT never requests service). device_docmd is never offered. intr="connect": the
    gateway connects the interrupt channel back and never calls it. silent_at=(PROC, N):
    from the N-th call of procedure PROC on, no call is answered (the connection stays
    open). device_lock takes exactly its three words of arguments, as the standard has
    them; any other length is GARBAGE_ARGS. The query "SRQ?" makes the instrument at 4
    request service (it answers "SRQ 1")."""

    def __init__(self, behaviour, timeout_s, intr=False, absent_timeout=False, locked=False,
                 request=True, silent_at=None):
        super().__init__(behaviour, timeout_s)
        self.intr, self.absent_timeout, self.locked = intr, absent_timeout, locked
        self.silent_at = silent_at
        self.calls = {}
        self.silent = False
        self.intr_sockets = []
        self.request = request
        self.output = b""
        self.init_done_at = None
        self.status_taken = False
        self.path_off = False

    def serve(self):
        self.core = socket.socket()
        self.core.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.core.bind(("127.0.0.1", 0))
        self.core.listen(8)
        self.pm = socket.socket()
        self.pm.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.pm.bind(("127.0.0.1", 0))
        self.pm.listen(8)
        self.spawn(self._accept, self.core, self._serve_core)
        self.spawn(self._accept, self.pm, self._serve_portmap)
        return "vxi11://127.0.0.1/gpib0?portmap=%d" % self.pm.getsockname()[1]

    def _accept(self, listen, serve):
        while not self.stop.is_set():
            r, _, _ = select.select([listen], [], [], 0.1)
            if r:
                conn, _ = listen.accept()
                self.spawn(serve, conn)

    def _serve_portmap(self, conn):
        if self.behaviour == "portmap":
            self.hostile()
            self.stop.wait(3600)
            return
        for xid, prog, proc, _ in read_records(conn, self.stop):
            port = self.core.getsockname()[1] if prog == PORTMAP and proc == 3 else 0
            send_all(conn, frame(reply(xid, u32(port))), self.stop)

    def _serve_core(self, conn):
        links = {}
        next_lid = 1
        for xid, prog, proc, a in read_records(conn, self.stop):
            res = None
            self.calls[proc] = self.calls.get(proc, 0) + 1
            if self.silent_at and self.silent_at == (proc, self.calls[proc]):
                self.hostile()
                self.silent = True
            if self.silent:
                continue
            if proc == 18 and len(a.data) - a.at != 12:  # device_lock: lid, flags, lock_timeout
                send_all(conn, frame(u32(xid) + u32(1) + u32(0) + u32(0) + u32(0) + u32(4)),
                         self.stop)
                continue
            if proc == 10:  # create_link
                a.u32(), a.u32(), a.u32()
                device = a.opaque().decode()
                pad = int(device.split(",")[1]) if "," in device else -1
                if pad in (-1, LISTENER) or self.absent_timeout or self.locked:
                    lid, next_lid = next_lid, next_lid + 1
                    links[lid] = pad
                    res = u32(0) + u32(lid) + u32(0) + u32(1024)
                else:
                    res = u32(3) + u32(0) + u32(0) + u32(0)
            elif proc == 11:  # device_write
                lid, io_ms, lock_ms, _flags = a.u32(), a.u32(), a.u32(), a.u32()
                data = a.opaque()
                pad = links.get(lid, -2)
                if self.locked and pad == LISTENER:
                    time.sleep(min(lock_ms, 10000) / 1000.0)
                    res = u32(11) + u32(0)
                elif pad != LISTENER:
                    if self.absent_timeout:
                        time.sleep(max(min(io_ms, 10000), 100) / 1000.0)
                        res = u32(15) + u32(0)
                    else:
                        res = u32(17) + u32(0)
                else:
                    self.take(data)
                    res = u32(0) + u32(len(data))
            elif proc == 12:  # device_read
                lid, size = a.u32(), a.u32()
                if self.query_pending and self.behaviour != "mainframe":
                    self.hostile()
                    if not self.misbehave(conn, xid, size):
                        return
                    continue
                out, self.output = self.output, b""
                res = u32(0 if out else 15) + u32(4 if out else 0) + opaque(out)
            elif proc == 13:  # device_readstb
                stb = 0
                if self.init_done_at and time.monotonic() >= self.init_done_at and not self.status_taken:
                    stb, self.status_taken = 0x41, True
                res = u32(0) + u32(stb)
            elif proc == 22:  # device_docmd: not offered
                res = u32(8) + opaque(b"")
            elif proc == 25:  # create_intr_chan
                host, port = a.u32(), a.u32()
                if self.intr == "connect":
                    back = socket.create_connection(
                        (socket.inet_ntoa(struct.pack(">I", host)), port), timeout=2)
                    self.intr_sockets.append(back)  # kept open, never called
                res = u32(0 if self.intr else 8)
            else:  # destroy_link, device_local, device_clear, enable_srq, destroy_intr_chan
                res = u32(0)
            if not send_all(conn, frame(reply(xid, res)), self.stop):
                return

    query_pending = False

    def take(self, data):
        """What the instrument at 4 does with a message."""
        text = data.decode(errors="replace").strip()
        self.query_pending = text.endswith("?")
        if text == "ID?":
            self.output = b"ID QRT80,V1.01\n"
        elif text == "INIT":
            self.init_done_at = time.monotonic() + 0.3 if self.request else None
            self.status_taken = False
            self.path_off = False
        elif "PATH OFF" in text:
            self.path_off = True
        elif text == "CONFIG?":
            self.output = (b"" if self.path_off else b"CONFIG ") + b"L73K19,C73K11,R73K19\n"
        elif text == "EVENT?":
            self.output = b" 400\n"
        elif text == "SRQ?":
            self.output = b"SRQ 1\n"
            self.init_done_at = time.monotonic()
            self.status_taken = False

    def misbehave(self, conn, xid, size):
        b = self.behaviour
        if b == "silence":
            return True
        if b == "trickle":
            # A reply of `size` bytes whose bytes come one every half timeout.
            body = reply(xid, u32(0) + u32(4) + u32(size))
            send_all(conn, u32(LAST | (len(body) + (size + 3) // 4 * 4)) + body, self.stop)
            while not self.stop.wait(self.timeout_s / 2):
                if not send_all(conn, b"A", self.stop):
                    return False
            return False
        if b.startswith("error"):
            self.query_pending = False
            send_all(conn, frame(reply(xid, u32(int(b[5:])) + u32(0) + opaque(b""))), self.stop)
            return True
        if b == "huge":
            send_all(conn, frame(reply(xid, u32(0) + u32(4) + u32(0x7FFFFFF0) + b"AB\n\0")),
                     self.stop)
            return True
        body = reply(xid, u32(0) + u32(0) + u32(1 << 20))
        if b == "talker":
            # Fragments of data without end, none of them the last.
            send_all(conn, u32(len(body)) + body, self.stop)
            block = u32(65536) + b"A" * 65536
            while send_all(conn, block, self.stop):
                pass
            return False
        if b == "empty":
            block = u32(0) * 16384
            while send_all(conn, block, self.stop):
                pass
            return False
        if b == "xids":
            other = frame(reply(xid ^ 0x5A5A, u32(0) + u32(4) + opaque(b"NOT YOURS\n")))
            block = other * 1024
            while send_all(conn, block, self.stop):
                pass
            return False
        if b == "closed":
            send_all(conn, u32(LAST | (len(body) + 40)) + body + b"HALF", self.stop)
            conn.close()
            return False
        raise ValueError(b)


def main():
    """Stand-alone gateway for the end-to-end tests: prints the interface line, serves
    until killed."""
    import argparse
    p = argparse.ArgumentParser()
    p.add_argument("--intr", action="store_true")
    p.add_argument("--absent-timeout", action="store_true")
    p.add_argument("--locked", action="store_true")
    p.add_argument("--no-request", action="store_true", help="INIT never requests service")
    args = p.parse_args()
    peer = Vxi11Peer("mainframe", 1.0, intr=args.intr, absent_timeout=args.absent_timeout,
                     locked=args.locked, request=not args.no_request)
    print(peer.serve(), flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
