#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A small HTTP receiver for the alarm channel tests, on loopback only.

Usage: receiver.py WORK_DIR. Listens on 127.0.0.1 on a free port and writes the port to WORK_DIR/port. Every request
is appended to WORK_DIR/requests.jsonl as one JSON object (method, path, headers, body as text, status answered).
How it answers is read from WORK_DIR/mode.json before each request, when that file exists:
    {"status": 200, "delay": 0, "size": 0}
status is the HTTP status, delay seconds to wait before answering, size the length of the answer's body.
"""
import json
import os
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

work = sys.argv[1]


def mode():
    try:
        with open(os.path.join(work, "mode.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in two writes: without this, each answer waits out a delayed ACK.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        m = mode()
        status = int(m.get("status", 200))
        with open(os.path.join(work, "requests.jsonl"), "a") as f:
            f.write(json.dumps({"method": self.command, "path": self.path, "headers": dict(self.headers.items()),
                                "body": body.decode("utf-8", "replace"), "status": status}) + "\n")
        time.sleep(float(m.get("delay", 0)))
        size = int(m.get("size", 0))
        try:
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(size if size else 2))
            self.end_headers()
            if not size:
                self.wfile.write(b"{}")
            chunk = b"x" * 65536
            while size > 0:
                self.wfile.write(chunk[:size])
                size -= len(chunk)
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = do_POST = do_PUT = answer


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(os.path.join(work, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(work, "port.tmp"), os.path.join(work, "port"))
server.serve_forever()
