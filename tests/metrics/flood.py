#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Floods the metrics listener and scrapes it meanwhile: a scrape must come back within 1 s.

flood.py HOST PORT [--source ADDR] [--tls CA SERVERNAME] [--user USER:PASSWORD]

Two attacks, each from --source (default: the scraper's own address, so that no per-address bound can keep the
flood and the scraper apart): 2,000 connections opened and left idle, and 200 connections sending their request
header a byte at a time (slowloris). Every connection the server closes is opened again, at most 2,000 a second and
three times the flood's size in all, so that the pressure stays on; each attack lasts 5 s. During each, three
scrapes a second apart, each given 1 s for the whole exchange (connection, TLS, answer). Prints one "PASS: ..." or
"FAIL: ..." line per check.
"""
import argparse
import base64
import resource
import selectors
import socket
import ssl
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("host")
parser.add_argument("port", type=int)
parser.add_argument("--source", default=None)
parser.add_argument("--tls", nargs=2, metavar=("CA", "SERVERNAME"))
parser.add_argument("--user", default=None)
args = parser.parse_args()
family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
target = (args.host, args.port)
context = None
if args.tls:
    context = ssl.create_default_context(cafile=args.tls[0])
results = []


def check(name, ok, why=""):
    results.append(ok)
    print(("PASS: " if ok else "FAIL: ") + name + ("" if ok or not why else f" ({why})"), flush=True)


def scrape(limit=1.0):
    """(seconds, None) for a scrape answered with the metrics within limit, else (seconds, why)."""
    start = time.monotonic()
    deadline = start + limit
    request = f"GET /metrics HTTP/1.1\r\nHost: {args.host}\r\nConnection: close\r\n"
    if args.user:
        request += "Authorization: Basic " + base64.b64encode(args.user.encode()).decode() + "\r\n"
    request += "\r\n"
    try:
        raw = socket.socket(family)
        raw.settimeout(limit)
        raw.connect(target)
        s = context.wrap_socket(raw, server_hostname=args.tls[1]) if context else raw
        with s:
            s.sendall(request.encode())
            data = b""
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    return time.monotonic() - start, "no complete answer in time"
                s.settimeout(left)
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except (OSError, ssl.SSLError) as e:
        return time.monotonic() - start, str(e) or type(e).__name__
    elapsed = time.monotonic() - start
    if elapsed > limit:
        return elapsed, "too late"
    if not data.startswith(b"HTTP/1.1 200") or b"velmora_build_info" not in data:
        return elapsed, repr(data[:60])
    return elapsed, None


class Flood:
    def __init__(self, size, slow):
        self.size, self.slow = size, slow
        self.stop = threading.Event()
        self.opened = 0
        self.closed_by_server = 0
        self.peak = 0

    def run(self):
        sel = selectors.DefaultSelector()
        sent = {}

        def open_one():
            s = socket.socket(family)
            s.setblocking(False)
            if args.source:
                s.bind((args.source, 0))
            s.connect_ex(target)
            sel.register(s, selectors.EVENT_READ)
            sent[s] = False
            self.opened += 1

        for _ in range(self.size):
            open_one()
        budget_start, reopened = time.monotonic(), 0
        last_feed = 0.0
        while not self.stop.is_set():
            for key, _ in sel.select(timeout=0.05):
                s = key.fileobj
                try:
                    data = s.recv(4096)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if data:
                    continue
                sel.unregister(s)
                del sent[s]
                s.close()
                self.closed_by_server += 1
            self.peak = max(self.peak, len(sent))
            # Reopen what the server closed, within the rate and the total bound.
            allowed = int((time.monotonic() - budget_start) * 2000) - reopened
            while len(sent) < self.size and allowed > 0 and self.opened < 3 * self.size:
                try:
                    open_one()
                except OSError:
                    break
                reopened += 1
                allowed -= 1
            if self.slow and time.monotonic() - last_feed >= 0.5:
                last_feed = time.monotonic()
                for s in list(sent):
                    try:
                        s.send(b"X-Slow: 1\r\n" if sent[s] else b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
                        sent[s] = True
                    except (BlockingIOError, OSError):
                        pass
        for s in list(sent):
            sel.unregister(s)
            s.close()


def attack(name, size, slow):
    flood = Flood(size, slow)
    worker = threading.Thread(target=flood.run, daemon=True)
    worker.start()
    time.sleep(1.0)
    outcomes = []
    for _ in range(3):
        outcomes.append(scrape())
        time.sleep(max(0.0, 1.0 - outcomes[-1][0]))
    flood.stop.set()
    worker.join(timeout=10)
    answered = [t for t, why in outcomes if why is None]
    why = "; ".join(f"{t * 1000:.0f} ms: {w}" for t, w in outcomes if w)
    slowest = max(t for t, _ in outcomes) * 1000
    check(f"{name}: 3 of 3 scrapes answered within 1 s ({len(answered)} did, slowest {slowest:.0f} ms; the flood "
          f"opened {flood.opened}, the server closed {flood.closed_by_server})", len(answered) == 3, why)


# The flood holds 2,000 sockets at once, beside the scrapes and Python's own files. A login session on Debian starts
# with a soft limit of 1,024 open files (the hard one is far higher): raise it, as the program does for its listener.
FILES_WANTED = 2000 + 256
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
if soft != resource.RLIM_INFINITY and soft < FILES_WANTED:
    soft = FILES_WANTED if hard == resource.RLIM_INFINITY else min(FILES_WANTED, hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
if soft != resource.RLIM_INFINITY and soft < FILES_WANTED:
    check("the flood may open its connections", False, f"the hard limit on open files is {hard}, under {FILES_WANTED}")
    raise SystemExit(1)

attack("2,000 idle connections", 2000, False)
time.sleep(1)
attack("200 slowloris connections", 200, True)
time.sleep(1)
elapsed, why = scrape()
check("after the floods, a scrape is answered", why is None, why or "")
raise SystemExit(0 if all(results) else 1)
