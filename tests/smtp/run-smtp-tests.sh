#!/usr/bin/env bash
# Runs the e-mail tests (ctest label "smtp") against real peers inside a network namespace of their own.
#
# The namespace has its loopback and one veth link to a second namespace (the "relay", 192.0.2.2, reached from
# 192.0.2.1), for a server that is not on the loopback range. A dnsmasq answers mail.velmora.test -> 127.0.0.1 and
# relay.velmora.test -> 192.0.2.2, and NXDOMAIN for every other; the namespace's resolv.conf points at it, so no
# lookup leaves the namespace. The tests start tests/smtp/smtp_server.py (Debian's aiosmtpd) themselves, in the
# mode each one needs: on 127.0.0.1 (ports 25, 587, 465) or in the relay namespace. For TLS the runner makes a test
# CA with openssl and two server certificates signed by it: one for mail.velmora.test, one for another name.
#
# Usage: run-smtp-tests.sh BUILD_DIR   (as root). Ends with a line "N passed, N failed".
# VELMORA_CTEST_ARGS, when set, is added to ctest's arguments (for example "-V" or "-R TestSmtpClient").
set -uo pipefail

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: $0 BUILD_DIR" >&2
    echo "smtp: 0 passed, 1 failed"
    exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "run-smtp-tests.sh needs root for its network namespace" >&2
    echo "smtp: 0 passed, 1 failed"
    exit 1
fi

ns=vms-smtp-$$
peer=vms-smtpr-$$
work=$(mktemp -d)
dns_pid=
cleanup() {
    if [ -n "$dns_pid" ]; then
        kill "$dns_pid" 2>/dev/null
        wait "$dns_pid" 2>/dev/null
    fi
    ip netns del "$peer" 2>/dev/null
    ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns" "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail_setup() {
    echo "smtp: $1" >&2
    [ -f "$work/dnsmasq.log" ] && cat "$work/dnsmasq.log" >&2
    echo "smtp: 0 passed, 1 failed"
    exit 1
}

ip netns add "$ns" || fail_setup "cannot make the network namespace $ns"
ip -n "$ns" link set lo up || fail_setup "cannot bring up the loopback of $ns"
mkdir -p "/etc/netns/$ns"
echo "nameserver 127.0.0.1" >"/etc/netns/$ns/resolv.conf"

ip netns add "$peer" || fail_setup "cannot make the network namespace $peer"
ip -n "$peer" link set lo up
ip link add "vsm$$a" netns "$ns" type veth peer name "vsm$$b" netns "$peer" ||
    fail_setup "cannot link $ns and $peer"
ip -n "$ns" addr add 192.0.2.1/24 dev "vsm$$a"
ip -n "$peer" addr add 192.0.2.2/24 dev "vsm$$b"
ip -n "$ns" link set "vsm$$a" up
ip -n "$peer" link set "vsm$$b" up

# The test CA and the server certificates.
certs=$work/certs
"$here/make-test-certs.sh" "$certs" || fail_setup "openssl cannot make the test certificates"

ip netns exec "$ns" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --no-poll \
    --listen-address=127.0.0.1 --bind-interfaces --port=53 --pid-file="$work/dnsmasq.pid" \
    --host-record=mail.velmora.test,127.0.0.1 --host-record=relay.velmora.test,192.0.2.2 --address=/#/ \
    --log-queries --log-facility="$work/dnsmasq.log" &
dns_pid=$!

ready=
for _ in $(seq 50); do
    if ip netns exec "$ns" getent ahosts mail.velmora.test >/dev/null 2>&1; then
        ready=1
        break
    fi
    sleep 0.1
done
[ -n "$ready" ] || fail_setup "the namespace's dnsmasq does not answer"
if ip netns exec "$ns" getent ahosts nosuch.velmora.test >/dev/null 2>&1; then
    fail_setup "nosuch.velmora.test resolves in the namespace"
fi

log=$work/ctest.log
ip netns exec "$ns" env VELMORA_SMTP_SERVER="$here/smtp_server.py" VELMORA_SMTP_NETNS="$ns" \
    VELMORA_SMTP_RELAY_NETNS="$peer" VELMORA_SMTP_CERTS="$certs" \
    ctest --test-dir "$build" -L smtp --output-on-failure ${VELMORA_CTEST_ARGS:-} 2>&1 | tee "$log"
status=${PIPESTATUS[0]}

line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
if [ -z "$line" ]; then
    echo "smtp: 0 passed, 1 failed"
    exit 1
fi
failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
total=$(sed -E 's/.* tests failed out of ([0-9]+).*/\1/' <<<"$line")
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    failed=1
fi
echo "smtp: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
