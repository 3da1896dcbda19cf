"""The sound layer on a real terminal: sound_probe run on a pseudo-terminal of 80x25,
its output read with the time each byte came, the speaker's events read from a FIFO
standing for the node, the card's WAV read back by wav_tones.

Usage: sound_pty.py BUILD_DIR WORK_DIR. Exit status 0 when every check holds."""

import fcntl
import os
import select
import signal
import struct
import subprocess
import sys
import termios
import time

BUILD, WORK = sys.argv[1], sys.argv[2]
PROBE = os.path.join(BUILD, "tests/console/sound_probe")
WAV_TONES = os.path.join(BUILD, "tests/console/wav_tones")
BEL = b"\x07"
RESTORE = b"\x1b[?1049l"  # xterm's rmcup: the terminal given back
EVENT = struct.Struct("llHHi")  # struct input_event on 64-bit Linux
EV_SND, SND_TONE = 0x12, 0x02
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


class Run:
    """One run of the probe: output chunks with their times, exit status and time."""

    def __init__(self, args, env, ctrl_c_after=None, ctrl_c_on=None, prefix=(), fifo=None,
                 kill=None):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        full_env = {"PATH": os.environ["PATH"], "TERM": "xterm", "LANG": "C.UTF-8"}
        full_env.update(env)

        def controlling():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.chunks = []  # (time, bytes)
        self.events = []  # (time read, value, the program's own time of it)
        self.ctrl_c_at = None
        self.foreign = 0  # events other than EV_SND / SND_TONE
        events_fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK) if fifo else None
        self.started = time.monotonic()
        proc = subprocess.Popen(list(prefix) + [PROBE] + args, stdin=slave, stdout=slave,
                                stderr=slave, env=full_env, start_new_session=True,
                                preexec_fn=controlling)
        os.close(slave)
        pending = b""
        deadline = self.started + 20
        while time.monotonic() < deadline:
            fds = [master] + ([events_fd] if events_fd is not None else [])
            ready, _, _ = select.select(fds, [], [], 0.001)
            now = time.monotonic()
            if events_fd is not None and events_fd in ready:
                data = os.read(events_fd, 4096)
                pending += data
                while len(pending) >= EVENT.size:
                    sec, usec, typ, code, value = EVENT.unpack(pending[:EVENT.size])
                    pending = pending[EVENT.size:]
                    self.foreign += not (typ == EV_SND and code == SND_TONE)
                    self.events.append((now, value, sec + usec / 1e6))
            if master in ready:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    data = b""
                if not data:
                    break
                self.chunks.append((now, data))
            if ctrl_c_on and self.ctrl_c_at is None:
                seen = self.when(ctrl_c_on)
                if seen is not None and now >= seen + ctrl_c_after:
                    if kill:
                        proc.send_signal(kill)  # a signal the program cannot go on after
                    else:
                        os.write(master, b"\x03")
                    self.ctrl_c_at = time.monotonic()
        proc.wait(timeout=10)
        self.ended = time.monotonic()
        self.status = proc.returncode
        if events_fd is not None:
            while True:
                try:
                    data = os.read(events_fd, 4096)
                except BlockingIOError:
                    break
                if not data:
                    break
                pending += data
            while len(pending) >= EVENT.size:
                sec, usec, typ, code, value = EVENT.unpack(pending[:EVENT.size])
                pending = pending[EVENT.size:]
                self.events.append((self.ended, value, sec + usec / 1e6))
            os.close(events_fd)
        os.close(master)
        self.output = b"".join(c for _, c in self.chunks)

    def when(self, text):
        """When `text` had come in full (None: never)."""
        seen = b""
        for at, chunk in self.chunks:
            seen += chunk
            if text in seen:
                return at
        return None

    def first_bel_after(self, text):
        """When the first bell after `text` came (None: never)."""
        whole = b"".join(c for _, c in self.chunks)
        start = whole.find(text)
        bel = whole.find(BEL, start) if start >= 0 else -1
        if bel < 0:
            return None
        end = 0
        for at, chunk in self.chunks:
            end += len(chunk)
            if end > bel:
                return at
        return None


def wav_tones(path):
    out = subprocess.run([WAV_TONES, path], capture_output=True, text=True)
    check(out.returncode == 0, "wav_tones reads " + path + " " + out.stderr.strip())
    lines = out.stdout.splitlines()
    tones = [float(l.split()[0]) for l in lines if "Hz" in l]
    pauses = [l for l in lines if l.strip().startswith("pause")]
    length = [float(l.split()[1]) for l in lines if l.startswith("length")]
    rate = lines[0] if lines else ""
    return rate, tones, pauses, (length[0] if length else 0.0), out.stdout


SWEEP = [250.0 * k for k in range(1, 13)]


def near(values, want, rel=0.001):
    return len(values) == len(want) and all(abs(v - w) <= w * rel for v, w in zip(values, want))


# ---- silence: no bell byte comes from anything else on this terminal ---------------
r = Run(["alarm"], {"HFCAL_SOUND": "off"})
check(r.status == 0 and r.output.count(BEL) == 0, "off: no bell, status 0")

# ---- the bell: once per sequence, two Alarms 108 ms apart ring twice ---------------
for name, env in [("bell", {"HFCAL_SOUND": "bell"}),
                  ("auto in a remote session", {"SSH_CONNECTION": "10.0.0.1 5 10.0.0.2 22"})]:
    r = Run(["alarm", "alarm", "menu-error"], env)
    check(r.output.count(BEL) == 3, f"{name}: one bell per sequence (3), got {r.output.count(BEL)}")
    check(b"sound" not in r.output.split(RESTORE)[-1], f"{name}: nothing said at the end")

# ---- failures fall back to the bell at once, silently until the end ----------------
node = os.path.join(WORK, "root-only")
os.mkfifo(node, 0o600)
os.chmod(WORK, 0o755)
# As root the probe runs as nobody; another user is refused by a mode of 000.
as_nobody = ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups")
if os.geteuid() != 0:
    os.chmod(node, 0)
    as_nobody = ()
cases = [
    ("a PCM that does not exist", {"HFCAL_SOUND": "card", "HFCAL_SOUND_DEVICE": "hw:99"}, (), b"hw:99"),
    ("a missing node", {"HFCAL_SOUND": "speaker", "HFCAL_SOUND_DEVICE": WORK + "/none"}, (), b"none"),
    ("a node the user may not open", {"HFCAL_SOUND": "speaker", "HFCAL_SOUND_DEVICE": node},
     as_nobody, b"Permission denied"),
]
for name, env, prefix, reason in cases:
    r = Run(["alarm", "alarm"], env, prefix=prefix)
    shown = r.when(b"playing alarm")
    bel = r.first_bel_after(b"playing alarm")
    check(bel is not None and bel - shown <= 0.050,
          f"{name}: the bell within 50 ms ({(bel - shown) * 1000 if bel else -1:.1f} ms)")
    check(r.output.count(BEL) == 2, f"{name}: two bells, got {r.output.count(BEL)}")
    during, _, after = r.output.partition(RESTORE)
    check(b"sound" not in during and b"ALSA" not in r.output, f"{name}: nothing on the screen")
    check(after.count(b"sound_probe: sound: ") == 1 and reason in after,
          f"{name}: said once at the end: {after.strip()[:160]!r}")
    check(r.status == 0, f"{name}: status 0 ({r.status})")

# ---- the card: two Alarms are two sweeps; Ctrl-C in the middle of Alert ------------
wav = os.path.join(WORK, "a.wav")
pcm = f"file:FILE={wav},FORMAT=wav"
r = Run(["alarm", "alarm"], {"HFCAL_SOUND": "card", "HFCAL_SOUND_DEVICE": pcm})
rate, tones, pauses, length, text = wav_tones(wav)
check(rate == "rate 48000 channels 1", "card: 48 kHz mono")
check(near(tones, SWEEP + SWEEP), "card: two Alarms are two sweeps\n" + text)
check(r.output.count(BEL) == 0, "card: no bell")

os.remove(wav)
r = Run(["alert"], {"HFCAL_SOUND": "card", "HFCAL_SOUND_DEVICE": pcm},
        ctrl_c_on=b"playing alert", ctrl_c_after=0.300)
rate, tones, pauses, length, text = wav_tones(wav)
shown = r.when(b"playing alert")
check(r.ctrl_c_at is not None, "card: Ctrl-C sent")
took = r.ended - r.ctrl_c_at
check(took <= 0.100, f"card: Ctrl-C ends the program within 100 ms ({took * 1000:.1f} ms)")
past = length / 1000 - (r.ctrl_c_at - shown)
check(past <= 0.040, f"card: the WAV holds at most 40 ms past Ctrl-C ({past * 1000:.1f} ms)")
check(r.status == 128 + signal.SIGINT, f"card: status 130 ({r.status})")
check(r.output.rfind(RESTORE) > r.output.find(b"playing alert"), "card: the terminal restored")
print(f"figure: card Ctrl-C to exit {took * 1000:.1f} ms, WAV past Ctrl-C {past * 1000:.1f} ms")

# ---- a card that stalls holds the program no longer than the tones and a small bound --
# A PCM whose file is a pipe: nobody reading it blocks the library in its open, a reader
# that never reads blocks it in a write once the pipe is full (0.68 s of sound).
pipe = os.path.join(WORK, "stalled")
os.mkfifo(pipe, 0o600)
stalled = f"file:FILE={pipe},FORMAT=raw"
ALERT = 19 / 18.2
for name, reader, args, bound in [("in its open", False, ["alarm", "alarm"], 0.200),
                                  ("in a write", True, ["alert", "alert"], 0.200 + 0.68)]:
    holder = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK) if reader else None
    r = Run(args, {"HFCAL_SOUND": "card", "HFCAL_SOUND_DEVICE": stalled})
    if holder is not None:
        os.close(holder)
    first, second = r.when(b"playing " + args[0].encode()), r.when(b"done")
    length = ALERT if args[0] == "alert" else 1.95 / 18.2
    bel = r.first_bel_after(b"playing")
    check(bel is not None and bel - first <= bound + 0.030,
          f"card stalled {name}: the bell after {(bel - first) * 1000 if bel else -1:.0f} ms")
    check(r.output.count(BEL) == 2, f"card stalled {name}: two bells ({r.output.count(BEL)})")
    held = second - first
    # The first sequence lasts its length or the open's wait, the second its length.
    most = max(length, 0.200 if not reader else 0) + length + 0.060
    check(held <= most, f"card stalled {name}: the sequences held {held * 1000:.0f} ms "
                        f"(at most {most * 1000:.0f})")
    check(r.ended - second <= 0.150, f"card stalled {name}: the end not held "
                                     f"({(r.ended - second) * 1000:.0f} ms)")
    _, _, after = r.output.partition(RESTORE)
    check(after.count(b"sound: ") == 1, f"card stalled {name}: said at the end: {after.strip()!r}")
    check(r.status == 0, f"card stalled {name}: status 0 ({r.status})")

# ---- the speaker: exact values, 0 at every end -----------------------------------
fifo = os.path.join(WORK, "speaker")
os.mkfifo(fifo, 0o600)
r = Run(["alarm", "alarm", "alert"], {"HFCAL_SOUND": "speaker", "HFCAL_SOUND_DEVICE": fifo},
        fifo=fifo)
values = [v for _, v, _ in r.events]
check(r.foreign == 0, "speaker: EV_SND / SND_TONE events only")
alert = ([1000, 1500] * 3 + [0]) * 2
want = [int(f) for f in SWEEP] + [0] + [int(f) for f in SWEEP] + [0] + alert + [0]
check(values == want, f"speaker: two sweeps and the alert, each ended by 0: {values}")
# Each sweep's tone k starts at the sum of the durations before it, never earlier.
own = [t for _, _, t in r.events]
at, worst = 0.0, 0.0
for k in range(12):
    worst = min(worst, (own[k] - own[0]) - at)
    at += SWEEP[k] / 10000 / 18.2
check(worst >= -0.0001, f"speaker: no tone more than 0.1 ms early ({worst * 1000:.3f} ms)")

r = Run(["alert"], {"HFCAL_SOUND": "speaker", "HFCAL_SOUND_DEVICE": fifo}, fifo=fifo,
        ctrl_c_on=b"playing alert", ctrl_c_after=0.300)
values = [v for _, v, _ in r.events]
took = r.ended - r.ctrl_c_at
check(len(values) > 1 and values[-1] == 0, f"speaker: the last event after Ctrl-C is 0: {values}")
check(took <= 0.100, f"speaker: Ctrl-C ends the program within 100 ms ({took * 1000:.1f} ms)")
check(r.status == 128 + signal.SIGINT, f"speaker: status 130 ({r.status})")
check(r.output.rfind(RESTORE) > r.output.find(b"playing alert"), "speaker: the terminal restored")

# A program that dies in the middle of a tone switches the speaker off first.
for sig in (signal.SIGQUIT, signal.SIGSEGV):
    r = Run(["alert"], {"HFCAL_SOUND": "speaker", "HFCAL_SOUND_DEVICE": fifo}, fifo=fifo,
            ctrl_c_on=b"playing alert", ctrl_c_after=0.100, kill=sig)
    values = [v for _, v, _ in r.events]
    check(r.status == -sig, f"speaker: ended by {sig.name} ({r.status})")
    check(len(values) > 1 and values[-2] != 0 and values[-1] == 0,
          f"speaker: {sig.name} in the middle of a tone sends 0 first: {values}")
    check(r.output.rfind(RESTORE) > r.output.find(b"playing alert"),
          f"speaker: {sig.name}: the terminal restored")

# The service programs read the sound keys of [hfcal] too, with the same errors.
conf = os.path.join(WORK, "gpib.conf")
with open(conf, "w") as f:
    f.write("[GPIB0]\ninterface = sim\n[hfcal]\nrecord = x.csv\nsound = loud\n")
out = subprocess.run([os.path.join(BUILD, "tools/hfcal-help/hfcal-help")], capture_output=True,
                     text=True, env={"PATH": os.environ["PATH"], "HFCAL_GPIB_CONF": conf})
check(out.returncode == 3 and f'{conf}:5: key "sound"' in out.stderr,
      f"hfcal-help: a bad sound key is an installation error: {out.returncode} {out.stderr!r}")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
