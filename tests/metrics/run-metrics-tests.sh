#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The metrics as Prometheus meets them: the window runs under Xvfb in a network namespace with real peers (and the
# HTTPS server of tests/web with its test CA, for a certificate's expiry), a real Prometheus server there scrapes it, and hostile clients try to hold it. Also checks the README's Prometheus
# configuration and alerting rule with promtool. Needs root. Usage: run-metrics-tests.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: run-metrics-tests.sh BUILD_DIR}" && pwd)
# shellcheck source=../net/netns-harness.sh
. "$root/tests/net/netns-harness.sh"
require_root metrics run-metrics-tests.sh "network namespaces"
# shellcheck source=../e2e/xsession.sh
. "$root/tests/e2e/xsession.sh"

APP_PID=
PROM_PID=
cleanup() {
    stop_process "$APP_PID" KILL
    stop_process "$PROM_PID"
    xsession_stop
    netns_down
}
trap cleanup EXIT
trap 'exit 130' INT TERM

passed=0
failed=0
finish() {
    echo
    finish_checks metrics
}

# --- the README's configuration and rule ----------------------------------------------------------------------------

readme_block() {
    python3 - "$root/README.md" "$1" <<'PY'
import sys
text = open(sys.argv[1], encoding="utf-8").read()
after = text.split("<!-- %s -->" % sys.argv[2], 1)[1]
print(after.split("```yaml\n", 1)[1].split("```", 1)[0], end="")
PY
}
promdir=$(mktemp -d /tmp/velmora-promtool.XXXXXX)
readme_block prometheus.yml >"$promdir/prometheus.yml"
readme_block velmora-alerts.yml >"$promdir/velmora-alerts.yml"
check "the README's scrape configuration passes promtool check config" promtool check config "$promdir/prometheus.yml"
check "the README's alerting rule passes promtool check rules" promtool check rules "$promdir/velmora-alerts.yml"
check "the README's rule alerts on velmora_site_up == 0 for 5 minutes" \
    grep -qE 'expr: velmora_site_up == 0' "$promdir/velmora-alerts.yml"
rm -rf "$promdir"

# --- the window with its metrics, scraped by Prometheus -------------------------------------------------------------

[ -x "$build/app/velmora" ] || {
    echo "$build/app/velmora is missing"
    failed=$((failed + 1))
    finish
}
netns_up || {
    echo "could not set up the test network"
    failed=$((failed + 1))
    finish
}
ip netns exec "$NETNS_CLIENT" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
XS_NO_WM=
if ! xsession_start 140; then
    failed=$((failed + 1))
    finish
fi

work=$NETNS_WORK
program=$work/program
runtime=$work/run
mkdir -p "$program" "$runtime" "$work/home"
chmod 700 "$runtime"
cp "$build/app/velmora" "$program/velmora"
# The web server answers www.velmora.test in the client namespace through that namespace's own hosts file.
"$root/tests/web/make-test-certs.sh" "$work/certs" || failed=$((failed + 1))
printf '127.0.0.1 www.velmora.test\n' >>"/etc/netns/$NETNS_CLIENT/hosts"
in_client python3 "$root/tests/web/web_server.py" "$work/certs" "$work/web-ready" &
NETNS_PIDS+=($!)
check "the test web server is up" wait_for 10 test -f "$work/web-ready"
shop=https://www.velmora.test:8445/
# An HTTPS page that fails on its status has shown its certificate all the same.
missing=https://www.velmora.test:8445/missing
python3 "$root/tests/headless/make-list.py" "$program/sitelist.dat" "Peer=192.0.2.2" "Silent host=silent.test" \
    'Odd "name" \ here=nx.test' "Shop=$shop" "Missing page=$missing"
# The timer's interval in milliseconds: a pass soon after "Start Timer", then one after another.
printf '[Settings]\nmins=1000\n' >"$program/settings.ini"
metrics_port=9469
prom_port=9090

# Velmora and Prometheus both in the client namespace: their ports are that namespace's own. Started without a
# shell function between, so that $! is the program's own process.
ip netns exec "$NETNS_CLIENT" env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
    CURL_CA_BUNDLE="$work/certs/ca.pem" DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$runtime" HOME="$work/home" \
    XDG_CONFIG_HOME="$work/home/.config" "$program/velmora" --metrics-listen "127.0.0.1:$metrics_port" >"$work/velmora.out" 2>"$work/velmora.err" &
APP_PID=$!
app_win=
wait_for 15 window_titled Velmora >/dev/null && app_win=$(window_titled Velmora)
[ -n "$app_win" ] && wait_for 5 is_viewable "$app_win"

scrape() {
    in_client curl -sf --max-time 3 "http://127.0.0.1:$metrics_port/metrics"
}
check "the window serves /metrics on the address given" wait_for 10 scrape
scrape >"$work/first.prom"
check "promtool check metrics accepts the exposition" sh -c 'promtool check metrics <"$1"' sh "$work/first.prom"
check "before any check: no velmora_site_up, counters at 0, build info" sh -c \
    '! grep -q "^velmora_site_up" "$1" && grep -q "^velmora_build_info{version=\"" "$1" &&
     grep -qF "velmora_checks_total{site=\"Odd \\\"name\\\" \\\\ here\",address=\"nx.test\",result=\"failure\"} 0" "$1"' \
    sh "$work/first.prom"

cat >"$work/prometheus.yml" <<YML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: velmora
    static_configs:
      - targets: ['127.0.0.1:$metrics_port']
YML
ip netns exec "$NETNS_CLIENT" prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
    --web.listen-address="127.0.0.1:$prom_port" --log.level=error >"$work/prometheus.log" 2>&1 &
PROM_PID=$!

# "Options" > "Start Timer": "File" is the first item of the menu bar, "Options" the next, "Start Timer" its first.
start_timer() {
    local x y
    read -r x y <<<"$(xwininfo -id "$app_win" | awk '/Absolute upper-left X/ { x = $NF }
        /Absolute upper-left Y/ { y = $NF } END { print x, y }')"
    xdotool mousemove $((x + 18)) $((y + 10)) click 1
    sleep 0.5
    xdotool key Right
    sleep 0.5
    xdotool key Return
}
[ -n "$app_win" ] && xdotool windowactivate --sync "$app_win" 2>/dev/null
start_timer

# Prometheus's view of velmora_site_up (or of the metric $1), one "site=value" per line, sorted.
prom_site_up() {
    in_client python3 - "$prom_port" "${1:-velmora_site_up}" <<'PY'
import json, sys, urllib.request
url = "http://127.0.0.1:%s/api/v1/query?query=%s" % (sys.argv[1], sys.argv[2])
data = json.load(urllib.request.urlopen(url, timeout=3))
print("\n".join(sorted("%s=%s" % (r["metric"]["site"], r["value"][1]) for r in data["data"]["result"])))
PY
}
expected_up=$(printf '%s\n' 'Missing page=0' 'Odd "name" \ here=0' 'Peer=1' 'Shop=1' 'Silent host=0')
prom_has_all() {
    [ "$(prom_site_up)" = "$expected_up" ]
}
check "Prometheus's query API returns velmora_site_up for each site with its outcome" wait_for 60 prom_has_all
prom_site_up >"$work/prom-up" 2>&1
check "  (velmora_site_up as Prometheus has it)" sh -c 'cat "$1"; [ "$(cat "$1")" = "$2" ]' sh "$work/prom-up" "$expected_up"
scrape >"$work/checked.prom"
check "after checks: promtool check metrics accepts it, with round trips and times" sh -c \
    'promtool check metrics <"$1" && grep -q "^velmora_site_rtt_seconds{site=\"Peer\",address=\"192.0.2.2\"} [0-9.]*$" "$1" &&
     grep -q "^velmora_site_last_check_timestamp_seconds{site=\"Silent host\",address=\"silent.test\"} [0-9]*\.[0-9]\{3\}$" "$1"' \
    sh "$work/checked.prom"
# The expiring certificate's notAfter, as Unix seconds.
not_after=$(date -u -d "$(openssl x509 -noout -enddate -in "$work/certs/expiring.crt" | cut -d= -f2)" +%s)
expected_expiry=$(printf 'velmora_site_cert_expiry_timestamp_seconds{site="%s",address="%s"} %s\n' \
    Shop "$shop" "$not_after" "Missing page" "$missing" "$not_after")
check "the HTTPS sites' certificate expiry is its notAfter, also for a failing page, and only HTTPS sites have one" \
    sh -c '[ "$(grep "^velmora_site_cert_expiry_timestamp_seconds{" "$1")" = "$2" ] ||
     { grep velmora_site_cert "$1"; echo "want $2"; exit 1; }' sh "$work/checked.prom" "$expected_expiry"
prom_has_expiry() {
    [ "$(prom_site_up velmora_site_cert_expiry_timestamp_seconds)" = "$(printf 'Missing page=%s\nShop=%s' "$not_after" "$not_after")" ]
}
check "Prometheus's query API returns the certificate expiry of the HTTPS site" wait_for 20 prom_has_expiry

# --- hostile clients -------------------------------------------------------------------------------------------------

socket_path=$(python3 -c 'import hashlib, os, sys
print(os.path.join(sys.argv[1], "velmora-%s.socket" % hashlib.sha256(os.path.realpath(sys.argv[2]).encode()).hexdigest()[:20]))' \
    "$runtime" "$program")
echo "-- hostile clients"
in_client python3 "$here/hostile.py" 127.0.0.1 "$metrics_port" "$socket_path" "$APP_PID" >"$work/hostile.log" 2>&1
cat "$work/hostile.log"
passed=$((passed + $(grep -c '^PASS' "$work/hostile.log")))
failed=$((failed + $(grep -c '^FAIL' "$work/hostile.log")))
grep -qE '^(PASS|FAIL)' "$work/hostile.log" || failed=$((failed + 1))

# Adds the PASS and FAIL lines of a client's log to the counts; a log with neither is a failure.
count_log() {
    cat "$1"
    passed=$((passed + $(grep -c '^PASS' "$1")))
    failed=$((failed + $(grep -c '^FAIL' "$1")))
    grep -qE '^(PASS|FAIL)' "$1" || failed=$((failed + 1))
}
echo "-- floods on loopback, the flood and the scraper from the same address"
in_client timeout 60 python3 "$here/flood.py" 127.0.0.1 "$metrics_port" >"$work/flood.log" 2>&1
count_log "$work/flood.log"

check "the window is still up after the attacks" kill -0 "$APP_PID"
check "the process probed is the window's" sh -c '[ "$(cat /proc/$1/comm)" = velmora ]' sh "$APP_PID"
check "nothing unexpected on the window's standard error" sh -c '! grep -v "^QStandardPaths" "$1" | grep -q .' sh "$work/velmora.err"

# --- the setting: off by default, nothing loaded; on from the settings file -----------------------------------------

kill "$APP_PID" 2>/dev/null && wait "$APP_PID" 2>/dev/null
APP_PID=
# Starts the window offscreen from a folder of its own with the settings text $1; waits until it has set up.
start_with_settings() {
    local dir=$work/program-$2
    mkdir -p "$dir"
    cp "$build/app/velmora" "$dir/velmora"
    printf '%b' "$1" >"$dir/settings.ini"
    ip netns exec "$NETNS_CLIENT" env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" HOME="$work/home" \
        "$dir/velmora" >"$dir/out" 2>"$dir/err" &
    APP_PID=$!
    # The socket a second start would use appears once the window has set up.
    wait_for 10 sh -c 'ls "$1"/velmora-*.socket >/dev/null 2>&1 && grep -q "" "/proc/$2/maps"' sh "$runtime" "$APP_PID"
    sleep 1
}
library_loaded() {
    grep -q libmicrohttpd "/proc/$APP_PID/maps"
}
port_open() {
    in_client curl -s --max-time 2 -o /dev/null "http://127.0.0.1:$1/metrics"
}
port_closed() {
    ! port_open "$1"
}
library_not_loaded() {
    [ -e "/proc/$APP_PID/maps" ] && ! library_loaded
}
stop_window() {
    kill "$APP_PID" 2>/dev/null && wait "$APP_PID" 2>/dev/null
    APP_PID=
}
# name | settings.ini | port | served
while IFS='|' read -r name settings port served; do
    start_with_settings "$settings" "${port}-$served"
    if [ "$served" = yes ]; then
        check "$name: /metrics is served on the port of the setting" port_open "$port"
        check "$name: the HTTP library is loaded" library_loaded
    else
        check "$name: no port is opened" port_closed "$port"
        check "$name: the HTTP library is not even loaded" library_not_loaded
    fi
    stop_window
done <<'CASES'
no [Metrics] section|[Settings]\nmins=60000\n|9469|no
Enabled=0|[Metrics]\nEnabled=0\nListen=127.0.0.1:9471\n|9471|no
Enabled=1 with its own Listen|[Metrics]\nEnabled=1\nListen=127.0.0.1:9472\n|9472|yes
Enabled=1 without Listen: the loopback default|[Metrics]\nEnabled=1\n|9469|yes
CASES

# --- a listener on the network, TLS and basic authentication, web configurations that cannot be used --------------

# Starts the window offscreen from a folder of its own ($1) with the arguments after it; waits until it has set up.
start_window() {
    local dir=$work/program-$1
    shift
    mkdir -p "$dir"
    cp "$build/app/velmora" "$dir/velmora"
    [ -f "$dir/settings.ini" ] || printf '[Settings]\nmins=60000\n' >"$dir/settings.ini"
    ip netns exec "$NETNS_CLIENT" env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" HOME="$work/home" \
        "$dir/velmora" "$@" >"$dir/out" 2>"$dir/err" &
    APP_PID=$!
    wait_for 10 sh -c 'ls "$1"/velmora-*.socket >/dev/null 2>&1 && grep -q "" "/proc/$2/maps"' sh "$runtime" "$APP_PID"
    sleep 1
}
in_peer() {
    ip netns exec "$NETNS_PEER" "$@"
}

echo "-- a listener on 0.0.0.0, flooded and scraped from the peer's address"
start_window net --metrics-listen 0.0.0.0:9473
check "the listener on 0.0.0.0 answers the peer at 192.0.2.1" \
    wait_for 10 in_peer curl -sf --max-time 2 -o /dev/null http://192.0.2.1:9473/metrics
in_peer timeout 60 python3 "$here/flood.py" 192.0.2.1 9473 >"$work/flood-net.log" 2>&1
count_log "$work/flood-net.log"
stop_window

echo "-- TLS and basic authentication"
# "scrape me", bcrypt at cost 5.
hash='$2y$05$0OHds7DWH7r27kg1iRMpiuJ3HidZkK83Boq0qGAgvfyPjLkXaemim'
tls_dir=$work/program-tls
mkdir -p "$tls_dir/tls"
cp "$work/certs/valid.crt" "$work/certs/valid.key" "$tls_dir/tls/"
cat >"$tls_dir/tls/web.yml" <<YML
# relative file names: from this file's folder
tls_server_config:
  cert_file: valid.crt
  key_file: valid.key
basic_auth_users:
  prometheus: '$hash'
YML
tls_port=9474
start_window tls --metrics-listen "127.0.0.1:$tls_port" --metrics-web-config "$tls_dir/tls/web.yml"
# HTTPS to www.velmora.test at loopback, the test CA trusted; prints the status, keeps the head and the body.
tls_get() {
    in_client curl -s --max-time 3 --cacert "$work/certs/ca.pem" --resolve "www.velmora.test:$tls_port:127.0.0.1" \
        -D "$work/tls.head" -o "$work/tls.body" -w '%{http_code}' "$@" "https://www.velmora.test:$tls_port/metrics"
}
expect_status() {
    local want=$1 got
    shift
    got=$(tls_get "$@")
    [ "$got" = "$want" ] || { echo "got status '$got', want $want"; return 1; }
}
right_password() {
    expect_status 200 -u "prometheus:scrape me" && grep -q '^velmora_build_info{' "$work/tls.body"
}
check "TLS with the test certificate and the right password: 200 and the metrics" right_password
check "a wrong password: 401" expect_status 401 -u "prometheus:scrape you"
check "an unknown user: 401" expect_status 401 -u "grafana:scrape me"
no_credentials() {
    expect_status 401 && grep -qi '^WWW-Authenticate: Basic realm=' "$work/tls.head" && ! grep -q velmora_ "$work/tls.body"
}
check "no credentials: 401 asking for basic authentication, no metrics" no_credentials
plain_http_on_tls() {
    ! in_client curl -s --max-time 3 "http://127.0.0.1:$tls_port/metrics" | grep -q velmora_
}
check "plain HTTP on the TLS port gets no metrics" plain_http_on_tls
other_ca() {
    ! in_client curl -s --max-time 3 --cacert "$work/certs/other.crt" --resolve "www.velmora.test:$tls_port:127.0.0.1" \
        -u "prometheus:scrape me" "https://www.velmora.test:$tls_port/metrics" >/dev/null
}
check "a client that trusts another certificate refuses the listener's" other_ca
# Over TLS the flood comes from another address (127.0.0.2), as a hostile client beside Prometheus would.
in_client timeout 60 python3 "$here/flood.py" 127.0.0.1 "$tls_port" --source 127.0.0.2 --tls "$work/certs/ca.pem" \
    www.velmora.test --user "prometheus:scrape me" >"$work/flood-tls.log" 2>&1
count_log "$work/flood-tls.log"

# Prometheus scrapes through TLS and basic authentication, as its own configuration says.
stop_process "$PROM_PID"
PROM_PID=
tls_job() {
    cat <<YML
  - job_name: $1
    scheme: https
    tls_config:
      ca_file: $work/certs/ca.pem
      server_name: www.velmora.test
    basic_auth:
      username: prometheus
      password: $2
    static_configs:
      - targets: ['127.0.0.1:$tls_port']
YML
}
{
    printf 'global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n'
    tls_job velmora-tls "scrape me"
    tls_job velmora-tls-wrong-password "scrape you"
} >"$work/prometheus-tls.yml"
ip netns exec "$NETNS_CLIENT" prometheus --config.file="$work/prometheus-tls.yml" --storage.tsdb.path="$work/tsdb-tls" \
    --web.listen-address="127.0.0.1:$prom_port" --log.level=error >"$work/prometheus-tls.log" 2>&1 &
PROM_PID=$!
# Prometheus's "up" and velmora_build_info per job, one "job metric=value" per line, sorted.
prom_jobs() {
    in_client python3 - "$prom_port" <<'PY'
import json, sys, urllib.request
lines = []
for query in ("up", "velmora_build_info"):
    url = "http://127.0.0.1:%s/api/v1/query?query=%s" % (sys.argv[1], query)
    data = json.load(urllib.request.urlopen(url, timeout=3))
    lines += ["%s %s=%s" % (r["metric"]["job"], query, r["value"][1]) for r in data["data"]["result"]]
print("\n".join(sorted(lines)))
PY
}
expected_jobs=$(printf '%s\n' 'velmora-tls up=1' 'velmora-tls velmora_build_info=1' 'velmora-tls-wrong-password up=0')
prom_jobs_as_expected() {
    [ "$(prom_jobs 2>/dev/null)" = "$expected_jobs" ]
}
check "Prometheus scrapes through TLS with the password (up 1, the metrics), not with a wrong one (up 0)" \
    wait_for 30 prom_jobs_as_expected
prom_jobs >"$work/prom-jobs" 2>&1
check "  (Prometheus's view)" sh -c 'cat "$1"; [ "$(cat "$1")" = "$2" ]' sh "$work/prom-jobs" "$expected_jobs"
stop_window

echo "-- web configurations that cannot be used: no port is opened, and standard error says why"
bad=0
# name | web.yml ("-" for none) | a part of the message
while IFS='|' read -r name text message; do
    bad=$((bad + 1))
    dir=$work/program-bad-$bad
    mkdir -p "$dir"
    [ "$text" = - ] || printf '%b' "$text" >"$dir/web.yml"
    printf '[Settings]\nmins=60000\n[Metrics]\nEnabled=1\nListen=127.0.0.1:9476\nWeb config=web.yml\n' \
        >"$dir/settings.ini"
    start_window "bad-$bad"
    check "$name: no port is opened" port_closed 9476
    check "$name: standard error says why" grep -qF -- "$message" "$dir/err"
    stop_window
done <<'CASES'
no such file|-|web.yml" cannot be read
an unknown key|tls_config:\n  cert_file: a.crt\n|line 1: unknown key "tls_config"
a plain password|basic_auth_users:\n  prometheus: secret\n|is not a bcrypt hash
a missing certificate|tls_server_config:\n  cert_file: a.crt\n  key_file: a.key\n|cert_file "
CASES
finish
