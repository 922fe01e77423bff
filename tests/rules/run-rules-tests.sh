#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The alarm rules against real peers: the namespaces of tests/net/netns-harness.sh, a default route through the
# peer, an address on the peer that drops every other echo request, and the mail server (Debian's aiosmtpd) on the
# client namespace's loopback. Needs root. Usage: run-rules-tests.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-rules-tests.sh BUILD_DIR}" && pwd)
NETNS_PREFIX=vr$$
. "$here/../net/netns-harness.sh"
require_root rules run-rules-tests.sh "network namespaces"

trap netns_down EXIT
trap 'exit 130' INT TERM

binary=$build/tests/TestAlarmRulesNet
if [ ! -x "$binary" ]; then
    echo "$binary is missing; build with -DBUILD_TESTING=ON"
    echo "rules: 0 passed, 1 failed"
    exit 1
fi

netns_up || {
    echo "could not set up the test network"
    echo "rules: 0 passed, 1 failed"
    exit 1
}
setup() {
    ip -n "$NETNS_PEER" addr add 192.0.2.4/24 dev "$NETNS_PREFIX-p0" &&
        ip -n "$NETNS_PEER" addr add 192.0.2.5/24 dev "$NETNS_PREFIX-p0" &&
        ip netns exec "$NETNS_PEER" nft -f - <<'NFT' &&
table ip vr_flaky {
    chain input {
        type filter hook input priority 0;
        ip daddr 192.0.2.4 icmp type echo-request numgen inc mod 2 0 drop
    }
}
NFT
        ip -n "$NETNS_CLIENT" route add default via 192.0.2.2 dev "$NETNS_PREFIX-c0" &&
        ip netns exec "$NETNS_CLIENT" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
}
setup || {
    echo "could not set up the peers"
    echo "rules: 0 passed, 1 failed"
    exit 1
}

mkdir -p "$NETNS_WORK/home"
run_qtest TestAlarmRulesNet "$NETNS_WORK/rules.log" in_client env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR= \
    HOME="$NETNS_WORK/home" VELMORA_SMTP_SERVER="$here/../smtp/smtp_server.py" VELMORA_SMTP_NETNS="$NETNS_CLIENT" \
    VELMORA_TEST_PEER_NS="$NETNS_PEER" VELMORA_TEST_LINK="$NETNS_PREFIX-c0" "$binary"
finish_checks rules
