#!/usr/bin/python3
"""Resident memory of the tracker under connections that hold it: run by hand, not by ctest.

Usage: tracker_memory.py BINARY [--dashboards 10000] [--rounds 3] [--pushes 200]
                                [--executions 300] [--big-uids 3] [--uid-mib 10] [--env N=V]

Starts BINARY on a free loopback port in a temporary folder, stores --executions executions
(so that a snapshot is some hundred kilobytes), then for each round opens --dashboards
dashboards that never read, has a runner make --pushes changes (each pushed to every
dashboard), closes the dashboards and waits until the server has let them go. Then a runner
starts --big-uids executions whose uid is --uid-mib MiB long. Prints the server's resident
memory (VmRSS, and VmHWM for the peak) after each step. Everything is on 127.0.0.1, every wait
is bounded, and the server is stopped by its pid at the end.
"""

import argparse
import base64
import os
import resource
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

TOKEN = "memory-token"


def rss_kib(pid, field="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def mib(kib):
    return "%.0f MB" % (kib * 1024 / 1e6)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def upgrade(port, path, timeout=10):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
               "Upgrade: websocket\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
               % (path, key)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            raise RuntimeError("no upgrade on " + path)
        head += chunk
    if not head.startswith(b"HTTP/1.1 101"):
        raise RuntimeError(head.split(b"\r\n")[0].decode())
    return s, head.split(b"\r\n\r\n", 1)[1]


def send_text(s, text):
    data = text.encode() if isinstance(text, str) else text
    mask = os.urandom(4)
    n = len(data)
    if n < 126:
        header = struct.pack("!BB", 0x81, 0x80 | n)
    elif n < 65536:
        header = struct.pack("!BBH", 0x81, 0x80 | 126, n)
    else:
        header = struct.pack("!BBQ", 0x81, 0x80 | 127, n)
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data)) if n < 4096 else \
        (int.from_bytes(data, "big") ^ int.from_bytes((mask * (n // 4 + 1))[:n], "big")
         ).to_bytes(n, "big")
    s.sendall(header + mask + masked)


class Reader:
    def __init__(self, s, rest=b""):
        self.s, self.buf = s, rest

    def _need(self, n):
        while len(self.buf) < n:
            chunk = self.s.recv(1 << 20)
            if not chunk:
                raise EOFError
            self.buf += chunk

    def message(self):
        while True:
            self._need(2)
            op, n = self.buf[0] & 0x0F, self.buf[1] & 0x7F
            at = 2
            if n == 126:
                self._need(4)
                n, at = struct.unpack("!H", self.buf[2:4])[0], 4
            elif n == 127:
                self._need(10)
                n, at = struct.unpack("!Q", self.buf[2:10])[0], 10
            self._need(at + n)
            payload, self.buf = self.buf[at:at + n], self.buf[at + n:]
            if op == 1:
                return payload.decode()
            if op == 8:
                raise EOFError
            if op == 9:  # a ping: the server drops a peer that does not answer
                mask = os.urandom(4)
                pong = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
                self.s.sendall(struct.pack("!BB", 0x8A, 0x80 | len(payload)) + mask + pong)


class Runner:
    def __init__(self, port):
        self.s, rest = upgrade(port, "/ws")
        self.r = Reader(self.s, rest)
        send_text(self.s, '{"type":"auth","token":"%s"}' % TOKEN)
        if '"success":true' not in self.r.message():
            raise RuntimeError("auth refused")
        self.n = 0

    def call(self, action, payload_json):
        self.n += 1
        send_text(self.s, '{"type":"request","action":"%s","requestId":"r%d","payload":%s}'
                  % (action, self.n, payload_json))
        while True:
            m = self.r.message()
            if '"type":"response"' in m:
                return m

    def close(self):
        self.s.close()


def wait_for(pred, limit):
    until = time.time() + limit
    while time.time() < until:
        if pred():
            return True
        time.sleep(0.2)
    return pred()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--dashboards", type=int, default=10000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--pushes", type=int, default=200)
    ap.add_argument("--executions", type=int, default=300)
    ap.add_argument("--big-uids", type=int, default=3)
    ap.add_argument("--uid-mib", type=int, default=10)
    ap.add_argument("--max-seconds", type=int, default=900)
    ap.add_argument("--settle", type=int, default=12,
                    help="seconds to wait after the dashboards closed, for what is freed to "
                         "go back")
    ap.add_argument("--wrap", default="",
                    help="a command to run the server under, e.g. 'gdb -batch -ex run -ex bt --args'")
    ap.add_argument("--probe-trim", action="store_true",
                    help="after each round, call malloc_trim(0) in the server through gdb and "
                         "print the memory again: what it gives back was only kept by the "
                         "allocator, what stays is still held")
    ap.add_argument("--env", action="append", default=[],
                    help="NAME=VALUE for the server's environment (e.g. GLIBC_TUNABLES=...)")
    a = ap.parse_args()
    started = time.time()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    work = tempfile.mkdtemp(prefix="qvr-memory-")
    port = free_port()
    env = {"PATH": "/usr/bin:/bin"}
    env.update(e.split("=", 1) for e in a.env)
    proc = subprocess.Popen(a.wrap.split() + [os.path.abspath(a.binary), "token=" + TOKEN,
                                              "port=%d" % port],
                            cwd=work, env=env, stdout=None if a.wrap else subprocess.DEVNULL)
    try:
        if not wait_for(lambda: _serving(port), 60):
            raise RuntimeError("the tracker did not start")
        pid = proc.pid
        print("started: %s" % mib(rss_kib(pid)), flush=True)

        loader = Runner(port)
        for i in range(a.executions):
            loader.call("execution.start", '{"uid":"m-%d","name":"load %d","host":"h"}' % (i, i))
            loader.call("suite.start", '{"uid":"m-%d-s","exec_uid":"m-%d","name":"s"}' % (i, i))
            loader.call("execution.end", '{"uid":"m-%d"}' % i)
        snapshot = _status_size(port)
        print("stored %d executions, snapshot %d bytes: %s" % (a.executions, snapshot,
                                                             mib(rss_kib(pid))), flush=True)

        for rnd in range(a.rounds):
            if time.time() - started > a.max_seconds:
                break
            dash = []
            for _ in range(a.dashboards):
                try:
                    s, _rest = upgrade(port, "/ws/dashboard")
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    dash.append(s)
                except (OSError, RuntimeError) as e:
                    print("dashboard refused: %s" % e)
                    break
            print("round %d: %d dashboards connected: %s" % (rnd + 1, len(dash),
                                                            mib(rss_kib(pid))), flush=True)
            # A runner of its own for each round: one left unread for long is let go.
            loader.close()
            loader = Runner(port)
            for k in range(a.pushes):
                loader.call("heartbeat", '{"uid":"m-0","cpu":%d}' % (k + 1))
            time.sleep(2)
            print("round %d: after %d pushes: %s (peak %s)" % (
                rnd + 1, a.pushes, mib(rss_kib(pid)), mib(rss_kib(pid, "VmHWM"))), flush=True)
            for s in dash:
                s.close()
            ok = wait_for(lambda: _connections(pid) <= 4, 120)
            time.sleep(a.settle)
            print("round %d: dashboards closed%s: %s" % (
                rnd + 1, "" if ok else " (some still open)", mib(rss_kib(pid))), flush=True)
            if a.probe_trim:
                subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex",
                                "call (int)malloc_trim(0)"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=120)
                print("round %d: after malloc_trim: %s" % (rnd + 1, mib(rss_kib(pid))),
                      flush=True)

        big = Runner(port)
        for i in range(a.big_uids):
            before = rss_kib(pid)
            uid = ("u%d-" % i) + "x" * (a.uid_mib << 20)
            reply = big.call("execution.start", '{"uid":"%s","name":"big"}' % uid)
            print("big uid %d (%d MiB): %s (+%s), reply %s" % (
                i + 1, a.uid_mib, mib(rss_kib(pid)), mib(rss_kib(pid) - before),
                reply[:160]), flush=True)
        big.close()
        loader.close()
        time.sleep(a.settle)
        print("at the end, nothing connected: %s (peak %s)" % (
            mib(rss_kib(pid)), mib(rss_kib(pid, "VmHWM"))), flush=True)
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(work, ignore_errors=True)


def _serving(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def _status_size(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(b"GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    got = b""
    while True:
        chunk = s.recv(1 << 20)
        if not chunk:
            break
        got += chunk
    s.close()
    return len(got.split(b"\r\n\r\n", 1)[-1])


def _connections(pid):
    """TCP sockets the server holds, its listener included."""
    n = 0
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                if os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:"):
                    n += 1
            except OSError:
                pass
    except OSError:
        pass
    return n


if __name__ == "__main__":
    sys.exit(main())
