#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The alarm rules against real peers: the namespaces of tests/net/netns-harness.sh, a default route through the
# peer, an address on the peer that drops every other echo request, and the mail server (Debian's aiosmtpd) on the
# client namespace's loopback; and a namespace of its own (100.64.1.2) whose echo replies come from
# tests/lib/echo-responder.py, with a delay the test changes while it runs. Needs root. Usage: run-rules-tests.sh BUILD_DIR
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
NETNS_SLOW=$NETNS_PREFIX-slow
trap 'netns_down; netns_remove "$NETNS_ROUTER" "$NETNS_LAN" "$NETNS_SLOW"' EXIT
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
        ip -n "$NETNS_LAN" route add default via 100.66.0.1 dev "$NETNS_PREFIX-b0" &&
        setup_slow
}
# The slow peer: its kernel's echo replies off, the responder's on, at a delay read from the control file on SIGUSR1.
setup_slow() {
    netns_remove "$NETNS_SLOW"
    netns_add "$NETNS_SLOW" &&
        ip link add "$NETNS_PREFIX-c9" netns "$NETNS_CLIENT" type veth peer name "$NETNS_PREFIX-w0" netns "$NETNS_SLOW" &&
        ip -n "$NETNS_CLIENT" addr add 100.64.1.1/24 dev "$NETNS_PREFIX-c9" &&
        ip -n "$NETNS_SLOW" addr add 100.64.1.2/24 dev "$NETNS_PREFIX-w0" &&
        ip -n "$NETNS_CLIENT" link set "$NETNS_PREFIX-c9" up &&
        ip -n "$NETNS_SLOW" link set "$NETNS_PREFIX-w0" up &&
        ip netns exec "$NETNS_SLOW" sysctl -qw net.ipv4.icmp_echo_ignore_all=1 || return 1
    responder_control=$NETNS_WORK/responder.conf
    echo "delay=2" >"$responder_control"
    ip netns exec "$NETNS_SLOW" /usr/bin/python3 "$here/../lib/echo-responder.py" --control "$responder_control" \
        --ready "$NETNS_WORK/responder.ready" &
    responder_pid=$!
    NETNS_PIDS+=("$responder_pid")
    local i
    for i in $(seq 50); do
        if [ -s "$NETNS_WORK/responder.ready" ] && in_client ping -c 1 -W 2 -n 100.64.1.2 >/dev/null 2>&1; then
            # The responder's own process id, whatever runs it.
            responder_pid=$(head -n 1 "$NETNS_WORK/responder.ready")
            return 0
        fi
        sleep 0.1
    done
    echo "the echo responder did not come up" >&2
    return 1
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
    VELMORA_TEST_RESPONDER_CONTROL="$responder_control" VELMORA_TEST_RESPONDER_PID="$responder_pid" "$binary"
finish_checks rules
