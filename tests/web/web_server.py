#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Test web servers for the web-check tests, all on 127.0.0.1 inside the test's namespace.

Usage: web_server.py CERT_DIR READY_FILE

Ports:
  8080  plain HTTP: /ok 200, /moved 301 -> /ok, /loop endless redirects, /missing 404, /error 500, /big 10 MB body,
        /agent 200 when the User-Agent starts with "Velmora/", else 400, /stay 302 with no Location,
        /to-https 301 -> https://www.velmora.test:8445/ (the expiring certificate), /to-loopback 302 ->
        http://127.0.0.1:8080/ok, /to-link-local 302 -> http://169.254.80.80:8080/ok, /to-remote 302 ->
        http://192.0.2.80:8080/ok, /big-header 200 with a header line of 1 MB
        The same server listens on 192.0.2.80:8080 and 169.254.80.80:8080 where the namespace has these addresses
        (tests/web/web-harness.sh puts them on its loopback link): a server off the loopback range, and a link-local
        one.
        /word/N 200 with the word MARKER after N bytes
  8081  accepts connections and never answers
  8443  HTTPS with CERT_DIR/valid.pem   (www.velmora.test, valid for 90 days)
  8444  HTTPS with CERT_DIR/other.pem   (other.velmora.test only)
  8445  HTTPS with CERT_DIR/expiring.pem (www.velmora.test, expires in 5 days)
  8446  HTTPS with CERT_DIR/expired.pem  (www.velmora.test, expired yesterday)
The READY_FILE is written once every port listens.
"""
import http.server
import socket
import socketserver
import ssl
import sys
import threading

BIG = 10 * 1024 * 1024
REMOTE = "192.0.2.80"
LINK_LOCAL = "169.254.80.80"
REDIRECTS = {
    "/to-https": "https://www.velmora.test:8445/",
    "/to-loopback": "http://127.0.0.1:8080/ok",
    "/to-link-local": "http://%s:8080/ok" % LINK_LOCAL,
    "/to-remote": "http://%s:8080/ok" % REMOTE,
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path in ("/", "/ok"):
            self.reply(200, b"fine\n")
        elif path == "/moved":
            self.reply(301, headers=[("Location", "/ok")])
        elif path.startswith("/loop"):
            n = int(path[5:] or "0")
            self.reply(302, headers=[("Location", "/loop%d" % (n + 1))])
        elif path == "/missing":
            self.reply(404, b"no\n")
        elif path == "/error":
            self.reply(500, b"broken\n")
        elif path == "/big":
            self.send_response(200)
            self.send_header("Content-Length", str(BIG))
            self.end_headers()
            chunk = b"x" * 65536
            try:
                for _ in range(BIG // len(chunk)):
                    self.wfile.write(chunk)
            except OSError:
                pass
        elif path == "/stay":
            self.reply(302, b"stay\n")
        elif path in REDIRECTS:
            self.reply(301 if path == "/to-https" else 302, headers=[("Location", REDIRECTS[path])])
        elif path == "/big-header":
            self.send_response(200)
            self.send_header("X-Filler", "x" * (1024 * 1024))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/agent":
            agent = self.headers.get("User-Agent", "")
            self.reply(200 if agent.startswith("Velmora/") else 400, agent.encode())
        elif path.startswith("/word/"):
            # The word MARKER after as many bytes of filler as the path says, then more filler.
            self.reply(200, b"x" * int(path[6:]) + b"MARKER" + b"y" * 100000)
        else:
            self.reply(404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 1024

    def handle_error(self, request, client_address):
        # Clients that stop reading (a capped body, a cancelled check) are part of the tests.
        pass


def tls_server(port, cert):
    server = Server(("127.0.0.1", port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    return server


def silent_server(port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(256)
    held = []

    def run():
        while True:
            conn, _ = listener.accept()
            held.append(conn)

    return run


def main():
    certs, ready = sys.argv[1], sys.argv[2]
    servers = [Server(("127.0.0.1", 8080), Handler)]
    for address in (REMOTE, LINK_LOCAL):
        try:
            servers.append(Server((address, 8080), Handler))
        except OSError:
            pass  # a namespace without these addresses (the metrics and benchmark runners')
    for port, name in ((8443, "valid"), (8444, "other"), (8445, "expiring"), (8446, "expired")):
        servers.append(tls_server(port, "%s/%s.pem" % (certs, name)))
    threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in servers]
    threads.append(threading.Thread(target=silent_server(8081), daemon=True))
    for t in threads:
        t.start()
    with open(ready, "w") as f:
        f.write("ready\n")
    threading.Event().wait()


if __name__ == "__main__":
    main()
