#!/usr/bin/env bash
# Runs the web-check tests (ctest label "web") against real web servers inside a network namespace of their own.
#
# The namespace has only its loopback. A dnsmasq there answers www.velmora.test and other.velmora.test with
# 127.0.0.1 and "no such domain" for every other name; the namespace's resolv.conf points at it, so no lookup leaves
# the namespace. tests/web/web_server.py serves plain HTTP, HTTPS with certificates of a test CA made for this run
# (valid, for another name, expiring in 5 days, expired) and a port that accepts and never answers.
#
# Usage: run-web-tests.sh BUILD_DIR   (as root). Ends with a line "web: N passed, N failed".
# VELMORA_CTEST_ARGS, when set, is added to ctest's arguments (for example "-V").
set -uo pipefail

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: $0 BUILD_DIR" >&2
    echo "web: 0 passed, 1 failed"
    exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "run-web-tests.sh needs root for its network namespace" >&2
    echo "web: 0 passed, 1 failed"
    exit 1
fi

ns=vmw-$$
work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null
    ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns" "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail_setup() {
    echo "web: $1" >&2
    echo "web: 0 passed, 1 failed"
    exit 1
}

"$here/make-test-certs.sh" "$work/certs" || fail_setup "cannot make the test certificates"
ip netns add "$ns" || fail_setup "cannot make the network namespace $ns"
ip -n "$ns" link set lo up || fail_setup "cannot bring up the loopback of $ns"
mkdir -p "/etc/netns/$ns"
echo "nameserver 127.0.0.1" >"/etc/netns/$ns/resolv.conf"
printf '127.0.0.1 localhost\n' >"/etc/netns/$ns/hosts"

ip netns exec "$ns" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --no-poll \
    --listen-address=127.0.0.1 --bind-interfaces --port=53 --pid-file= --user=root --log-facility=/dev/null \
    --host-record=www.velmora.test,127.0.0.1 --host-record=other.velmora.test,127.0.0.1 --address=/#/ &
pids+=($!)
ip netns exec "$ns" python3 "$here/web_server.py" "$work/certs" "$work/ready" &
pids+=($!)

ready=
for _ in $(seq 100); do
    if [ -f "$work/ready" ] && ip netns exec "$ns" getent ahosts www.velmora.test >/dev/null 2>&1; then
        ready=1
        break
    fi
    sleep 0.1
done
[ -n "$ready" ] || fail_setup "the namespace's name server or web server did not come up"
if ip netns exec "$ns" getent ahosts nosuch.velmora.test >/dev/null 2>&1; then
    fail_setup "nosuch.velmora.test resolves in the namespace"
fi

log=$work/ctest.log
ip netns exec "$ns" env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
    -u no_proxy -u NO_PROXY CURL_CA_BUNDLE="$work/certs/ca.pem" \
    ctest --test-dir "$build" -L web --output-on-failure ${VELMORA_CTEST_ARGS:-} 2>&1 | tee "$log"
status=${PIPESTATUS[0]}

line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
if [ -z "$line" ]; then
    echo "web: 0 passed, 1 failed"
    exit 1
fi
failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
total=$(sed -E 's/.* tests failed out of ([0-9]+).*/\1/' <<<"$line")
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    failed=1
fi
echo "web: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
