#!/usr/bin/env python3
"""Hostile local clients against the loopback door, with curl and raw sockets as the peers.

Usage: loopback_hostile.py <loopback fixture program>

Each check starts its own fixture (the door with a stand-in Core) in the test's network namespace
and measures the fixture's memory from /proc. Every wait is for an event, bounded by GUARD.
"""
import base64
import json
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

GUARD = 150.0  # seconds without progress; only a hang guard (the 2,000-list flood took over 150 s
#               under TSan beside stress-ng on eight cores, and prints its progress)
MIB = 1 << 20

# The fixture is built with AddressSanitizer, whose quarantine would hold up to 256 MiB of freed
# blocks and hide what the program itself keeps; a small one keeps the measure honest.
FIXTURE_ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:quarantine_size_mb=16")


def eventually(ready, guard=GUARD):
    until = time.monotonic() + guard
    while not ready():
        if time.monotonic() > until:
            return False
        time.sleep(0.001)
    return True


class Fixture:
    def __init__(self, program, args=(), nofile=None):
        command = [program, *args]
        if nofile:
            command = ["prlimit", f"--nofile={nofile}:{nofile}", "--", *command]
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=FIXTURE_ENV, text=True, bufsize=1)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        m = self.wait_line(r"loopback: (http://127\.0\.0\.1:(\d+)/\?token=(\w+))")
        self.url, self.port, self.token = m.group(1), int(m.group(2)), m.group(3)
        self.origin = f"http://127.0.0.1:{self.port}"

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def find_line(self, pattern):
        with self.cond:
            for line in self.lines:
                m = re.search(pattern, line)
                if m:
                    return m
        return None

    def wait_line(self, pattern, progress=None):
        """The first line matching `pattern`, waiting up to GUARD seconds for it; each new line
        matching `progress` starts the guard again, so that a slow step is told from a stuck one."""
        until = time.monotonic() + GUARD
        looked = 0
        with self.cond:
            while True:
                for line in self.lines:
                    m = re.search(pattern, line)
                    if m:
                        return m
                if progress and any(re.search(progress, line) for line in self.lines[looked:]):
                    until = time.monotonic() + GUARD
                looked = len(self.lines)
                left = until - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise AssertionError(f"no line matching {pattern!r}; output:\n" + "\n".join(self.lines[-20:]))
                self.cond.wait(min(left, 0.5))

    def status_kb(self, field):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise AssertionError(f"no {field} in the fixture's status")

    def rss(self):
        return self.status_kb("VmRSS") * 1024

    def peak(self):
        return self.status_kb("VmHWM") * 1024

    def descriptors(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def stop(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(GUARD)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def curl(self, command, body_args, token=True, extra=()):
        query = f"?token={self.token}" if token else ""
        out = subprocess.run(
            ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_upload}", "--max-time", str(int(GUARD)),
             "-H", f"Origin: {self.origin}", *extra, *body_args,
             f"http://127.0.0.1:{self.port}/__lf/invoke/{command}{query}"],
            capture_output=True, text=True, timeout=GUARD + 5)
        code, sent = out.stdout.split()
        return int(code), float(sent)


class EventsSocket:
    """A raw WebSocket client of /__lf/events that reads only when told to."""

    def __init__(self, fx, receive_buffer=4096):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(GUARD)
        self.sock.connect(("127.0.0.1", fx.port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /__lf/events?token={fx.token} HTTP/1.1\r\nHost: 127.0.0.1:{fx.port}\r\n"
                           f"Origin: {fx.origin}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        self.pending = b""
        while b"\r\n\r\n" not in self.pending:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError("the events socket closed during the handshake")
            self.pending += chunk
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise AssertionError("no upgrade: " + head.decode(errors="replace"))

    def _take(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise EOFError
            self.pending += chunk
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def events(self):
        """The events of the next text message (its frames joined), as (name, payload) pairs."""
        message = b""
        while True:
            b0, b1 = self._take(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._take(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._take(8))[0]
            payload = self._take(n)
            if b0 & 0x0F in (0, 1):  # text, continuation; pings and the like are not events
                message += payload
                if b0 & 0x80:
                    return json.loads(message)

    def read_until(self, stop):
        while True:
            for name, payload in self.events():
                if stop(name, payload):
                    return

    def closed_by_peer(self):
        """True once the door has closed the socket (whatever was still on its way is dropped)."""
        try:
            while True:
                if not self.sock.recv(1 << 20):
                    return True
        except ConnectionResetError:
            return True

    def close(self):
        self.sock.close()


def registered(fx, ws):
    """Waits until the door delivers events to `ws`: a probe log line comes through."""
    fx.send("probe")
    ws.read_until(lambda name, payload: name == "lf://log")


failures = 0


def report(what, value):
    print(f"     {what}: {value}", flush=True)


def check(name, f):
    global failures
    start = time.monotonic()
    try:
        f()
        print(f"ok   {name} ({time.monotonic() - start:.1f} s)", flush=True)
    except Exception as e:  # noqa: BLE001 - every failure is reported, then the next check runs
        failures += 1
        print(f"FAIL {name}: {type(e).__name__}: {e}", flush=True)


def with_fixture(args=(), nofile=None):
    def wrap(f):
        def run():
            fx = Fixture(PROGRAM, args, nofile)
            try:
                f(fx)
            finally:
                fx.stop()
        return run
    return wrap


def flood_stalled_page(fx, rounds, pad, logs, until=lambda ws: None):
    """A registered events socket that stops reading while the fixture floods; `until` runs once
    the flood has been emitted. The program's growth must stay under 64 MiB."""
    ws = EventsSocket(fx)
    registered(fx, ws)
    before = fx.rss()
    fx.send(f"flood {rounds} {pad} {logs}")
    fx.wait_line(rf"^flooded {rounds}$", progress=r"^flooding \d+$")
    until(ws)
    growth = fx.peak() - before
    report(f"growth while {rounds} device lists and {rounds * logs} log lines were pushed", f"{growth / MIB:.1f} MiB")
    assert growth < 64 * MIB, f"the program grew by {growth / MIB:.1f} MiB"
    return ws


# The two flood checks keep a silent page for as long as the flood takes; the door's ping time-out
# must not be what ends it, however slowly a loaded machine floods.
FLOOD_IDLE_MS = str(int(4 * GUARD * 1000))


# A page that stops reading while 2,000 device lists of 100 kB each are pushed (200 MB were they
# all kept): memory stays within 64 MiB of where it was, and once the page reads again it gets
# the newest list.
@with_fixture(("--idle-timeout-ms", FLOOD_IDLE_MS))
def stalled_page_gets_the_newest_state(fx):
    ws = flood_stalled_page(fx, 2000, 100000, 0)
    seen = []
    ws.read_until(lambda name, payload: name == "lf://devices" and seen.append(payload["seq"]) is None
                  and payload["seq"] == 1999)
    assert seen == sorted(seen), "device lists out of order"
    assert len(seen) < 2000, "nothing was coalesced"
    report("device lists the page received", len(seen))
    ws.close()


def closed_for_falling_behind(fx, ws):
    fx.wait_line(r"closed the events socket of 127\.0\.0\.1:\d+: it does not keep up")
    assert ws.closed_by_peer()


# A page that never reads while 20,000 log lines (which are never merged) arrive is closed, with
# the reason in the log, and memory stays bounded.
@with_fixture(("--idle-timeout-ms", FLOOD_IDLE_MS))
def page_that_cannot_keep_up_is_closed(fx):
    flood_stalled_page(fx, 200, 100000, 100, lambda ws: closed_for_falling_behind(fx, ws))
    # Another page still gets events.
    other = EventsSocket(fx)
    registered(fx, other)
    other.close()


# Eight clients without the token each POST 250 MB at once (half announce it with
# "Expect: 100-continue", half send it straight away): each gets 403 before its body has been
# sent, and the program grows by less than 100 MB.
@with_fixture()
def tokenless_uploads_are_refused_before_their_bodies(fx):
    with tempfile.TemporaryDirectory() as folder:
        big = os.path.join(folder, "big.bin")
        with open(big, "wb") as f:
            f.truncate(250 * 1000 * 1000)  # sparse: no disk, no memory
        before = fx.rss()
        results = [None] * 8

        def post(i):
            extra = ("-H", "Expect:") if i % 2 else ()
            results[i] = fx.curl("library_import_bytes", ["-X", "POST", "-T", big], token=False, extra=extra)

        threads = [threading.Thread(target=post, args=(i,)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(GUARD + 10)
        growth = fx.peak() - before
        report("growth during the uploads", f"{growth / MIB:.1f} MiB")
        report("bytes each client sent before its answer", [int(sent) for _, sent in results])
        for i, (code, sent) in enumerate(results):
            assert code == 403, f"client {i}: {code}"
            assert sent < 64 * MIB, f"client {i} sent {sent / MIB:.1f} MiB before the answer"
        assert growth < 100 * 1000 * 1000, f"the program grew by {growth / MIB:.1f} MiB"


# Bodies over their command's limit get 413, whether their length is announced or they grow past
# it in chunks; a body the command takes still works afterwards.
@with_fixture()
def bodies_over_the_command_limit_get_413(fx):
    with tempfile.TemporaryDirectory() as folder:
        args2m = os.path.join(folder, "args.json")
        with open(args2m, "w") as f:
            f.write('{"pad":"' + "x" * (2 * MIB) + '"}')
        bundle = os.path.join(folder, "bundle.bin")
        with open(bundle, "wb") as f:
            f.truncate(257 * MIB)
        json_type = ("-H", "Content-Type: application/json")
        cases = [
            ("arguments over 1 MiB", "app_info", ["--data-binary", f"@{args2m}"], json_type, 413),
            ("chunked arguments over 1 MiB", "app_info", ["--data-binary", f"@{args2m}"],
             json_type + ("-H", "Transfer-Encoding: chunked"), 413),
            ("a file over 256 MiB", "library_import_bytes", ["-X", "POST", "-T", bundle],
             ("-H", "Content-Type: application/octet-stream"), 413),
            ("small arguments", "app_info", ["--data-binary", "{}"], json_type, 200),
        ]
        for name, command, body, extra, want in cases:
            code, sent = fx.curl(command, body, extra=extra)
            assert code == want, f"{name}: {code}, not {want}"
            if want == 413 and command == "library_import_bytes":
                assert sent < 16 * MIB, f"{name}: {sent / MIB:.1f} MiB sent before the answer"


# 1,100 clients connect and send nothing, against a descriptor limit of 1,024: with the door's
# connection cap they wait in the backlog; with the cap above the limit the accepts run out of
# descriptors and pause. Either way, once the clients are gone the next command answers.
def idle_crowd(cap):
    @with_fixture(("--max-connections", str(cap)), nofile=1024)
    def run(fx):
        base = fx.descriptors()
        crowd = []
        try:
            for _ in range(1100):
                s = socket.create_connection(("127.0.0.1", fx.port), timeout=GUARD)
                crowd.append(s)
            if cap < 1024:
                assert eventually(lambda: fx.descriptors() >= base + cap), "the door did not fill its cap"
                assert fx.descriptors() <= base + cap + 2, f"{fx.descriptors() - base} connections open"
            else:
                fx.wait_line(r"cannot accept a connection \(Too many open files\); trying again")
        finally:
            for s in crowd:
                s.close()
        code, _ = fx.curl("app_info", ["--data-binary", "{}"], extra=("-H", "Content-Type: application/json"))
        assert code == 200, f"app_info answered {code}"
        if cap >= 1024:
            assert fx.find_line(r"accepting connections again"), "no recovery logged"
    return run


# With a short idle time-out, clients that stall are closed: silent, stuck in the head, stuck in
# the body, and one that trickles its head a byte at a time (its pace is the attack, not a wait).
@with_fixture(("--idle-timeout-ms", "300"))
def stalled_clients_are_closed(fx):
    head = (f"POST /__lf/invoke/app_info?token={fx.token} HTTP/1.1\r\nHost: 127.0.0.1:{fx.port}\r\n"
            f"Origin: {fx.origin}\r\nContent-Type: application/json\r\n")
    cases = [
        ("silent", b""),
        ("in the head", head.encode()),
        ("in the body", (head + "Content-Length: 100\r\n\r\n{\"a\":").encode()),
    ]
    for name, sent in cases:
        s = socket.create_connection(("127.0.0.1", fx.port), timeout=GUARD)
        s.sendall(sent)
        try:
            assert s.recv(4096) == b"", f"{name}: the door answered"
        except ConnectionResetError:
            pass
        s.close()
    s = socket.create_connection(("127.0.0.1", fx.port), timeout=GUARD)
    s.setblocking(False)
    closed = False
    until = time.monotonic() + GUARD
    for byte in (head * 1000).encode():
        try:
            s.send(bytes([byte]))
            if s.recv(1) == b"":
                closed = True
                break
        except BlockingIOError:
            pass
        except (BrokenPipeError, ConnectionResetError):
            closed = True
            break
        if time.monotonic() > until:
            break
        time.sleep(0.01)
    s.close()
    assert closed, "a trickled head kept its connection"
    code, _ = fx.curl("app_info", ["--data-binary", "{}"], extra=("-H", "Content-Type: application/json"))
    assert code == 200


if __name__ == "__main__":
    PROGRAM = sys.argv[1]
    check("a stalled page gets the newest state in bounded memory", stalled_page_gets_the_newest_state)
    check("a page that cannot keep up is closed with the reason logged", page_that_cannot_keep_up_is_closed)
    check("8 tokenless 250 MB uploads get 403 before their bodies", tokenless_uploads_are_refused_before_their_bodies)
    check("bodies over the command's limit get 413", bodies_over_the_command_limit_get_413)
    check("1,100 idle clients under the connection cap", idle_crowd(128))
    check("1,100 idle clients past the descriptor limit", idle_crowd(4096))
    check("stalled clients are closed after the idle time-out", stalled_clients_are_closed)
    sys.exit(1 if failures else 0)
