#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the e-mail tests (ctest label "smtp") against real peers inside a network namespace of their own.
#
# The namespace has its loopback and one veth link to a second namespace (the "relay", 192.0.2.2, reached from
# 192.0.2.1), for a server that is not on the loopback range. A dnsmasq answers mail.velmora.test -> 127.0.0.1 and
# relay.velmora.test -> 192.0.2.2, box (a computer's short name) as an alias of box.velmora.test, solo -> 127.0.0.1
# (a short name known only short), mail6.velmora.test -> ::1, and NXDOMAIN for every other; the namespace's hosts
# file knows localhost only and its resolv.conf points at the dnsmasq, so no lookup leaves the namespace. The tests start tests/smtp/smtp_server.py (Debian's aiosmtpd) themselves, in the
# mode each one needs: on 127.0.0.1 (ports 25, 587, 465) or in the relay namespace. For TLS the runner makes a test
# CA with openssl and two server certificates signed by it: one for mail.velmora.test, one for another name.
#
# Usage: run-smtp-tests.sh BUILD_DIR   (as root). Ends with a line "N passed, N failed".
# VELMORA_CTEST_ARGS, when set, is added to ctest's arguments (for example "-V" or "-R TestSmtpClient").
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/common.sh
. "$here/../lib/common.sh"
# shellcheck source=../lib/netns.sh
. "$here/../lib/netns.sh"
need_build smtp . "$@"
require_root smtp run-smtp-tests.sh "for its network namespace"

ns=vms-smtp-$$
peer=vms-smtpr-$$
work=$(mktemp -d)
dns_pid=
cleanup() {
    stop_process "$dns_pid"
    netns_remove "$peer" "$ns"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

setup_error() {
    fail_setup smtp "$1" "$work/dnsmasq.log"
}

netns_add "$ns" || setup_error "cannot make the network namespace $ns"
netns_resolver "$ns" hosts

netns_add "$peer" || setup_error "cannot make the network namespace $peer"
ip link add "vsm$$a" netns "$ns" type veth peer name "vsm$$b" netns "$peer" ||
    setup_error "cannot link $ns and $peer"
ip -n "$ns" addr add 192.0.2.1/24 dev "vsm$$a"
ip -n "$peer" addr add 192.0.2.2/24 dev "vsm$$b"
ip -n "$ns" link set "vsm$$a" up
ip -n "$peer" link set "vsm$$b" up

# The test CA and the server certificates.
certs=$work/certs
"$here/make-test-certs.sh" "$certs" || setup_error "openssl cannot make the test certificates"

start_dnsmasq "$ns" --pid-file="$work/dnsmasq.pid" \
    --host-record=mail.velmora.test,127.0.0.1 --host-record=relay.velmora.test,192.0.2.2 \
    --host-record=box.velmora.test,127.0.0.1 --cname=box,box.velmora.test --host-record=solo,127.0.0.1 \
    --host-record=mail6.velmora.test,::1 --address=/#/ \
    --log-queries --log-facility="$work/dnsmasq.log"
dns_pid=$DNSMASQ_PID

wait_for 5 resolves_in "$ns" mail.velmora.test || setup_error "the namespace's dnsmasq does not answer"
if resolves_in "$ns" nosuch.velmora.test; then
    setup_error "nosuch.velmora.test resolves in the namespace"
fi

run_ctest smtp "$work/ctest.log" ip netns exec "$ns" env VELMORA_SMTP_SERVER="$here/smtp_server.py" \
    VELMORA_SMTP_NETNS="$ns" VELMORA_SMTP_RELAY_NETNS="$peer" VELMORA_SMTP_CERTS="$certs" \
    ctest --test-dir "$build" -L smtp --output-on-failure ${VELMORA_CTEST_ARGS:-}
