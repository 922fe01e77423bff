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

# A router between the client and three sites behind it:
#   client 100.65.0.1 --veth-- 100.65.0.2 router 100.66.0.1 --veth-- lan 100.66.0.2, .3, .4
NETNS_ROUTER=$NETNS_PREFIX-router
NETNS_LAN=$NETNS_PREFIX-lan
trap 'netns_down; netns_remove "$NETNS_ROUTER" "$NETNS_LAN"' EXIT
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
        ip netns exec "$NETNS_CLIENT" sysctl -qw net.ipv4.ping_group_range="0 2147483647" &&
        netns_add "$NETNS_ROUTER" && netns_add "$NETNS_LAN" &&
        ip link add "$NETNS_PREFIX-c3" netns "$NETNS_CLIENT" type veth peer name "$NETNS_PREFIX-r0" \
            netns "$NETNS_ROUTER" &&
        ip link add "$NETNS_PREFIX-r1" netns "$NETNS_ROUTER" type veth peer name "$NETNS_PREFIX-b0" \
            netns "$NETNS_LAN" &&
        ip -n "$NETNS_CLIENT" addr add 100.65.0.1/24 dev "$NETNS_PREFIX-c3" &&
        ip -n "$NETNS_ROUTER" addr add 100.65.0.2/24 dev "$NETNS_PREFIX-r0" &&
        ip -n "$NETNS_ROUTER" addr add 100.66.0.1/24 dev "$NETNS_PREFIX-r1" &&
        for a in 2 3 4; do ip -n "$NETNS_LAN" addr add 100.66.0.$a/24 dev "$NETNS_PREFIX-b0" || return 1; done &&
        ip -n "$NETNS_CLIENT" link set "$NETNS_PREFIX-c3" up &&
        ip -n "$NETNS_ROUTER" link set "$NETNS_PREFIX-r0" up &&
        ip -n "$NETNS_ROUTER" link set "$NETNS_PREFIX-r1" up &&
        ip -n "$NETNS_LAN" link set "$NETNS_PREFIX-b0" up &&
        ip netns exec "$NETNS_ROUTER" sysctl -qw net.ipv4.ip_forward=1 &&
        ip -n "$NETNS_CLIENT" route add 100.66.0.0/24 via 100.65.0.2 dev "$NETNS_PREFIX-c3" &&
        ip -n "$NETNS_LAN" route add default via 100.66.0.1 dev "$NETNS_PREFIX-b0"
}
setup || {
    echo "could not set up the peers"
    echo "rules: 0 passed, 1 failed"
    exit 1
}

mkdir -p "$NETNS_WORK/home"
run_qtest TestAlarmRulesNet "$NETNS_WORK/rules.log" in_client env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR= \
    HOME="$NETNS_WORK/home" VELMORA_SMTP_SERVER="$here/../smtp/smtp_server.py" VELMORA_SMTP_NETNS="$NETNS_CLIENT" \
    VELMORA_TEST_PEER_NS="$NETNS_PEER" VELMORA_TEST_LINK="$NETNS_PREFIX-c0" VELMORA_TEST_ROUTER_NS="$NETNS_ROUTER" \
    VELMORA_TEST_ROUTER_LINK="$NETNS_PREFIX-r0" VELMORA_TEST_LAN_NS="$NETNS_LAN" VELMORA_TEST_LAN_LINK="$NETNS_PREFIX-b0" \
    "$binary"
finish_checks rules
