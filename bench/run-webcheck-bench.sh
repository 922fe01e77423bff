#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Web checks of 200 sites over HTTPS, each site at an address of its own (127.0.0.N on the namespace's loopback, so
# that neither side can reuse a connection or a TLS session of another site): half answer 200, half accept the
# connection and never answer, so that each of those runs into the 10-second limit. One on-demand pass of the main
# window with "Check all sites at once", against curl over the same URLs with --parallel --parallel-max 64 (the same
# cap as ours) in the same run. Prints both, the ratio of wall times and the CPU time per check.
#
# Then an on-demand pass of the main window over 10 of those web sites, against the same pass over 10 hosts to ping
# (the namespace's loopback, which answers), as time per site.
#
# Usage: bench/run-webcheck-bench.sh BUILD_DIR [N]   (as root)
set -euo pipefail
build=$(cd "$1" && pwd)
n=${2:-200}
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/web/web-harness.sh"
trap web_down EXIT
web_up

# A certificate for every address of the pass, its own CA for both clients; a server on all of the namespace's
# loopback addresses that answers 200 after the handshake, and one that accepts and never answers.
[ "$n" -le 250 ] || { echo "at most 250 sites (one address each)" >&2; exit 2; }
sans=$(for i in $(seq "$n"); do printf 'IP:127.0.0.%d,' $((i + 1)); done)
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WEB_WORK/bench.key" -out "$WEB_WORK/bench.crt" -days 2 \
    -subj "/CN=Velmora bench" -addext "subjectAltName=${sans%,}" 2>/dev/null
cat "$WEB_WORK/bench.crt" "$WEB_WORK/bench.key" >"$WEB_WORK/bench.pem"
web_env=(env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy -u ALL_PROXY -u no_proxy
    -u NO_PROXY CURL_CA_BUNDLE="$WEB_WORK/bench.crt")
in_web python3 - "$WEB_WORK/bench.pem" "$WEB_WORK/bench-ready" <<'PY' &
import http.server, socket, socketserver, ssl, sys, threading
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 256
server = Server(("0.0.0.0", 9443), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1])
server.socket = context.wrap_socket(server.socket, server_side=True)
silent = socket.socket()
silent.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
silent.bind(("0.0.0.0", 9444))
silent.listen(256)
held = []
def hold():
    while True:
        held.append(silent.accept()[0])
threading.Thread(target=hold, daemon=True).start()
threading.Thread(target=server.serve_forever, daemon=True).start()
open(sys.argv[2], "w").write("ready\n")
threading.Event().wait()
PY
WEB_PIDS+=($!)
for _ in $(seq 100); do [ -f "$WEB_WORK/bench-ready" ] && break; sleep 0.1; done
[ -f "$WEB_WORK/bench-ready" ] || { echo "the bench's HTTPS server did not start" >&2; exit 1; }

urls=$WEB_WORK/urls.txt
config=$WEB_WORK/curl.cfg
: >"$urls"
: >"$config"
for i in $(seq "$n"); do
    address=127.0.0.$((i + 1))
    if [ $((i % 2)) -eq 0 ]; then url="https://$address:9443/ok?$i"; else url="https://$address:9444/$i"; fi
    echo "$url" >>"$urls"
    printf 'url = "%s"\noutput = "/dev/null"\n' "$url" >>"$config"
done

measure_curl() {
    in_web "${web_env[@]}" python3 - "$config" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(["curl", "--parallel", "--parallel-max", "64", "--silent", "--no-progress-meter", "--max-time", "10", "--config", sys.argv[1]])
wall = (time.monotonic() - start) * 1000
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print("wall_ms=%d cpu_ms=%.1f" % (wall, (usage.ru_utime + usage.ru_stime) * 1000))
PY
}

echo "== $n web checks over HTTPS, an address each (half answering, half silent until the 10 s limit), all at once"
mapfile -t url_list <"$urls"
ours=$(in_web "${web_env[@]}" QT_QPA_PLATFORM=offscreen "$build/bench/bench_webpass" --parallel "${url_list[@]}")
echo "velmora, the window's pass of all sites at once: $ours"
theirs=$(measure_curl)
echo "curl --parallel --parallel-max 64: $theirs"
ours_wall=$(sed -E 's/.*pass_ms=([0-9]+).*/\1/' <<<"$ours")
ours_cpu=$(sed -E 's/.*cpu_ms=([0-9.]+).*/\1/' <<<"$ours")
theirs_wall=$(sed -E 's/.*wall_ms=([0-9]+).*/\1/' <<<"$theirs")
python3 -c "print('wall time ratio to curl: %.2f (target 1.2 at most); CPU per check: %.2f ms' % ($ours_wall / $theirs_wall, $ours_cpu / $n))"

# The sequential passes below use the test web server and its CA.
web_env=(env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy -u ALL_PROXY -u no_proxy
    -u NO_PROXY CURL_CA_BUNDLE="$WEB_WORK/certs/ca.pem")
web10=()
ping10=()
for i in $(seq 10); do
    if [ $((i % 2)) -eq 0 ]; then web10+=("http://www.velmora.test:8080/ok?$i"); else web10+=("http://127.0.0.1:8081/$i"); fi
    ping10+=("127.0.0.$i")
done
echo "== a sequential on-demand pass over 10 sites"
web_pass=$(in_web "${web_env[@]}" QT_QPA_PLATFORM=offscreen "$build/bench/bench_webpass" "${web10[@]}")
echo "web pages (half answering, half silent): $web_pass"
answering=()
for i in $(seq 10); do answering+=("http://www.velmora.test:8080/ok?$i"); done
web_ok_pass=$(in_web "${web_env[@]}" QT_QPA_PLATFORM=offscreen "$build/bench/bench_webpass" "${answering[@]}")
echo "web pages (all answering): $web_ok_pass"
ping_pass=$(in_web "${web_env[@]}" QT_QPA_PLATFORM=offscreen "$build/bench/bench_webpass" "${ping10[@]}")
echo "hosts to ping (all answering): $ping_pass"
