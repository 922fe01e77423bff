#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Hostile clients against the metrics server, each bounded in count and time, while the window is probed.

hostile.py HOST PORT SOCKET PID: runs each attack; during each, the window's own thread is asked to answer (the local
socket a second start uses, answered from the window's event loop) and the metrics are fetched; prints one line per
check, "PASS: ..." or "FAIL: ...", and the peak resident memory of PID.
"""
import socket
import sys
import threading
import time

host, port, socket_path, pid = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
results = []


def check(name, ok, why=""):
    results.append(ok)
    print(("PASS: " if ok else "FAIL: ") + name + ("" if ok or not why else f" ({why})"), flush=True)


def window_answers(limit=1.0):
    """Round trip of a request served by the window's thread, in seconds, or None."""
    start = time.monotonic()
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(limit)
            s.connect(socket_path)
            s.sendall(b"raise\n")
            if s.recv(16) != b"ok\n":
                return None
    except OSError:
        return None
    return time.monotonic() - start


def fetch(path="/metrics", method="GET", timeout=3.0):
    """(status, body) of one plain request, or (None, why)."""
    try:
        with socket.create_connection((host, port), timeout=timeout) as s:
            s.sendall(f"{method} {path} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except OSError as e:
        return None, str(e)
    head, _, body = data.partition(b"\r\n\r\n")
    try:
        return int(head.split(b" ", 2)[1]), body
    except (IndexError, ValueError):
        return None, data[:80]


def rss_kib():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def probe_during(name, attack, seconds, scrapes=True):
    """Runs attack() in a thread; meanwhile the window and the metrics must answer, every 0.2 s."""
    done = threading.Event()
    worker = threading.Thread(target=lambda: (attack(done), done.set()), daemon=True)
    worker.start()
    worst, misses, scrapes_failed = 0.0, 0, 0
    end = time.monotonic() + seconds
    while time.monotonic() < end and not done.is_set():
        rt = window_answers()
        if rt is None:
            misses += 1
        else:
            worst = max(worst, rt)
        status, _ = fetch(timeout=3.0)
        if status != 200:
            scrapes_failed += 1
        time.sleep(0.2)
    done.set()
    worker.join(timeout=15)
    check(f"{name}: the window answers throughout (slowest {worst * 1000:.0f} ms)", misses == 0 and worst < 0.5,
          f"{misses} unanswered")
    if scrapes:
        check(f"{name}: /metrics still answers", scrapes_failed == 0, f"{scrapes_failed} failed scrapes")


base_rss = rss_kib()

# Methods and paths.
for method in ["POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "BREW"]:
    status, _ = fetch(method=method)
    check(f"{method} /metrics gets 405", status == 405, f"got {status}")
for path in ["/", "/metrics/", "/metricsx", "/../metrics", "/metrics?x=1%00"]:
    status, _ = fetch(path=path)
    check(f"GET {path} gets 404" if "?" not in path else "a query string is the same path", status in ((200,) if "?" in path else (404,)), f"got {status}")
status, body = fetch(method="HEAD")
check("HEAD /metrics: 200 without a body", status == 200 and body == b"", f"got {status}, {len(body)} bytes")


def slowloris(done):
    """40 clients, each sending its request one byte a second, none ever finishing."""
    socks = []
    for _ in range(40):
        s = socket.create_connection((host, port), timeout=5)
        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
        socks.append(s)
    cut = 0
    end = time.monotonic() + 14
    while socks and time.monotonic() < end and not done.is_set():
        for s in list(socks):
            try:
                s.sendall(b"X")
            except OSError:
                socks.remove(s)
                cut += 1
        time.sleep(1)
    slowloris.cut = cut + 0
    for s in socks:
        s.close()


slowloris.cut = 0
probe_during("slowloris (40 clients a byte a second)", slowloris, 14)
check("slowloris: the server cuts every slow request within its time limit", slowloris.cut == 40,
      f"{slowloris.cut} of 40 cut")


def huge_header(done):
    """Five requests with a 1 MiB header line."""
    huge_header.statuses = []
    for _ in range(5):
        try:
            with socket.create_connection((host, port), timeout=5) as s:
                s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: ")
                try:
                    s.sendall(b"a" * (1 << 20) + b"\r\n\r\n")
                except OSError:
                    pass
                data = s.recv(4096)
                huge_header.statuses.append(data.split(b" ", 2)[1] if data else b"closed")
        except OSError as e:
            huge_header.statuses.append(str(e).encode())


huge_header.statuses = []
probe_during("1 MiB header", huge_header, 5)
check("a 1 MiB header is refused, never answered with the metrics",
      huge_header.statuses and all(s != b"200" for s in huge_header.statuses), str(huge_header.statuses))


def thousand(done):
    """A thousand connections opened at once and held for three seconds."""
    socks = []
    for _ in range(1000):
        try:
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex((host, port))
            socks.append(s)
        except OSError:
            break
    thousand.opened = len(socks)
    time.sleep(3)
    for s in socks:
        s.close()


thousand.opened = 0
# Beyond the connection limit new clients are turned away, so only the window is probed here.
probe_during("a thousand connections", thousand, 4, scrapes=False)
check("a thousand connections were opened", thousand.opened == 1000, f"{thousand.opened}")
time.sleep(1)
status, _ = fetch()
check("after the attacks, /metrics answers", status == 200, f"got {status}")

peak = rss_kib()
check(f"memory stays bounded (resident {base_rss} KiB before, {peak} KiB after)", peak - base_rss < 40 * 1024)
sys.exit(0 if all(results) else 1)
