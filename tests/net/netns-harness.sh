# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the real-peer test and benchmark runners (as root). Builds a small network of namespaces:
#
#   <prefix>-client  lo up; resolv.conf -> dnsmasq on 127.0.0.1 inside it
#       192.0.2.1/24  --veth--  <prefix>-peer    192.0.2.2     answers echo ("up.test")
#       198.51.100.1/24 --veth-- <prefix>-silent 198.51.100.2  icmp_echo_ignore_all=1 ("silent.test")
#   192.0.2.3 on the first peer answers every echo request with "host unreachable" (an nftables reject rule).
#   192.0.2.99 lies on the first subnet with no host behind it. The client's own firewall refuses sends to
#   192.0.2.77 (the send fails with EPERM), and 203.0.113.0/24 has no route at all. dnsmasq answers "no such domain" for nx.test,
#   "no data" for noaddr.test (a name with a TXT record only), forwards slow.test to a UDP socket that reads queries
#   and never replies and servfail.test to one that answers every query with SERVFAIL, which dnsmasq passes on.
#
#   IPv6 on the same links: 2001:db8:1::1 (client) -- 2001:db8:1::2 and fe80::2 (peer, answer; "v6only.test" has
#   only this AAAA record), 2001:db8:1::3 (peer, answers "address unreachable"); 2001:db8:2::1 -- 2001:db8:2::2
#   (silent host, echo ignored).
#
#   Many addresses at once (every address of a range answers as its host would):
#       10.77.0.0/18    on the peer: answer; of them 10.77.1.0/24 answers "host unreachable"
#       10.77.64.0/18   on the silent host: no answer (the silent host counts the requests it gets in the nftables
#                       counter "ip vmc_count silent_echo")
#       10.77.128.0/24  behind <prefix>-liar (100.64.0.2): each request first gets a reply with another request's
#                       sequence number, then after 300 ms the right reply twice (liar_peer.py)
#
# netns_up / netns_down; in_client CMD... runs a command in the client namespace.

NETNS_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../lib/common.sh
. "$NETNS_HERE/../lib/common.sh"
# shellcheck source=../lib/netns.sh
. "$NETNS_HERE/../lib/netns.sh"

# Unique per run, so that two runs on one machine (tests and a benchmark, say) never tear down each other's namespaces.
NETNS_PREFIX=${NETNS_PREFIX:-vm$$}
NETNS_CLIENT=$NETNS_PREFIX-client
NETNS_PEER=$NETNS_PREFIX-peer
NETNS_SILENT=$NETNS_PREFIX-silent
NETNS_LIAR=$NETNS_PREFIX-liar
NETNS_WORK=""
NETNS_PIDS=()

in_client() {
    ip netns exec "$NETNS_CLIENT" "$@"
}

netns_down() {
    local pid
    for pid in "${NETNS_PIDS[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${NETNS_PIDS[@]}"; do
        wait "$pid" 2>/dev/null
    done
    NETNS_PIDS=()
    netns_remove "$NETNS_CLIENT" "$NETNS_PEER" "$NETNS_SILENT" "$NETNS_LIAR"
    [ -n "$NETNS_WORK" ] && rm -rf "$NETNS_WORK"
    NETNS_WORK=""
}

netns_up() {
    netns_down
    NETNS_WORK=$(mktemp -d /tmp/"$NETNS_PREFIX"-net.XXXXXX)
    chmod 755 "$NETNS_WORK"
    local ns
    for ns in "$NETNS_CLIENT" "$NETNS_PEER" "$NETNS_SILENT" "$NETNS_LIAR"; do
        netns_add "$ns" || return 1
    done
    ip link add "$NETNS_PREFIX-c0" netns "$NETNS_CLIENT" type veth peer name "$NETNS_PREFIX-p0" netns "$NETNS_PEER" \
        || return 1
    ip link add "$NETNS_PREFIX-c1" netns "$NETNS_CLIENT" type veth peer name "$NETNS_PREFIX-s0" netns "$NETNS_SILENT" \
        || return 1
    ip -n "$NETNS_CLIENT" addr add 192.0.2.1/24 dev "$NETNS_PREFIX-c0"
    ip -n "$NETNS_CLIENT" addr add 198.51.100.1/24 dev "$NETNS_PREFIX-c1"
    ip -n "$NETNS_PEER" addr add 192.0.2.2/24 dev "$NETNS_PREFIX-p0"
    ip -n "$NETNS_PEER" addr add 192.0.2.3/24 dev "$NETNS_PREFIX-p0"
    ip netns exec "$NETNS_PEER" nft -f - <<'NFT' || return 1
table ip vmc_reject {
    chain input {
        type filter hook input priority 0;
        ip daddr 192.0.2.3 icmp type echo-request reject with icmp type host-unreachable
        ip daddr 10.77.1.0/24 icmp type echo-request reject with icmp type host-unreachable
    }
}
NFT
    ip netns exec "$NETNS_CLIENT" nft -f - <<'NFT' || return 1
table ip vmc_refuse {
    chain output {
        type filter hook output priority 0;
        ip daddr 192.0.2.77 drop
    }
}
NFT
    ip -n "$NETNS_SILENT" addr add 198.51.100.2/24 dev "$NETNS_PREFIX-s0"
    ip -n "$NETNS_CLIENT" addr add 2001:db8:1::1/64 dev "$NETNS_PREFIX-c0" nodad
    ip -n "$NETNS_CLIENT" addr add 2001:db8:2::1/64 dev "$NETNS_PREFIX-c1" nodad
    ip -n "$NETNS_PEER" addr add 2001:db8:1::2/64 dev "$NETNS_PREFIX-p0" nodad
    ip -n "$NETNS_PEER" addr add 2001:db8:1::3/64 dev "$NETNS_PREFIX-p0" nodad
    ip -n "$NETNS_PEER" addr add fe80::2/64 dev "$NETNS_PREFIX-p0" nodad
    ip -n "$NETNS_SILENT" addr add 2001:db8:2::2/64 dev "$NETNS_PREFIX-s0" nodad
    ip netns exec "$NETNS_PEER" nft -f - <<'NFT' || return 1
table ip6 vmc_reject6 {
    chain input {
        type filter hook input priority 0;
        ip6 daddr 2001:db8:1::3 icmpv6 type echo-request reject with icmpv6 type addr-unreachable
    }
}
NFT
    ip netns exec "$NETNS_SILENT" sysctl -qw net.ipv6.icmp.echo_ignore_all=1 || return 1
    ip -n "$NETNS_CLIENT" link set "$NETNS_PREFIX-c0" up
    ip -n "$NETNS_CLIENT" link set "$NETNS_PREFIX-c1" up
    ip -n "$NETNS_PEER" link set "$NETNS_PREFIX-p0" up
    ip -n "$NETNS_SILENT" link set "$NETNS_PREFIX-s0" up
    ip netns exec "$NETNS_SILENT" sysctl -qw net.ipv4.icmp_echo_ignore_all=1 || return 1
    ip link add "$NETNS_PREFIX-c2" netns "$NETNS_CLIENT" type veth peer name "$NETNS_PREFIX-l0" netns "$NETNS_LIAR" \
        || return 1
    ip -n "$NETNS_CLIENT" addr add 100.64.0.1/24 dev "$NETNS_PREFIX-c2"
    ip -n "$NETNS_LIAR" addr add 100.64.0.2/24 dev "$NETNS_PREFIX-l0"
    ip -n "$NETNS_CLIENT" link set "$NETNS_PREFIX-c2" up
    ip -n "$NETNS_LIAR" link set "$NETNS_PREFIX-l0" up
    ip netns exec "$NETNS_LIAR" sysctl -qw net.ipv4.icmp_echo_ignore_all=1 || return 1
    # Errors for many requests at once: the peer's ICMP errors are not rate-limited.
    ip netns exec "$NETNS_PEER" sysctl -qw net.ipv4.icmp_ratemask=0 || return 1
    ip -n "$NETNS_PEER" route add local 10.77.0.0/18 dev lo table local || return 1
    ip -n "$NETNS_SILENT" route add local 10.77.64.0/18 dev lo table local || return 1
    ip -n "$NETNS_LIAR" route add local 10.77.128.0/24 dev lo table local || return 1
    ip -n "$NETNS_CLIENT" route add 10.77.0.0/18 via 192.0.2.2 || return 1
    ip -n "$NETNS_CLIENT" route add 10.77.64.0/18 via 198.51.100.2 || return 1
    ip -n "$NETNS_CLIENT" route add 10.77.128.0/24 via 100.64.0.2 || return 1
    ip netns exec "$NETNS_SILENT" nft -f - <<'NFT' || return 1
table ip vmc_count {
    counter silent_echo {
    }
    chain input {
        type filter hook input priority 0;
        icmp type echo-request counter name silent_echo
    }
}
NFT
    ip netns exec "$NETNS_LIAR" /usr/bin/python3 "$NETNS_HERE/liar_peer.py" 300 &
    NETNS_PIDS+=($!)

    # Names resolve only through our own dnsmasq inside the client namespace.
    netns_resolver "$NETNS_CLIENT" hosts

    in_client /usr/bin/python3 -c $'import socket\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\ns.bind(("127.0.0.1", 5300))\nwhile True:\n    s.recv(4096)' &
    NETNS_PIDS+=($!)
    # The reply is the query with QR set and RCODE 2 (server failure), and no records.
    in_client /usr/bin/python3 -c $'import socket\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\ns.bind(("127.0.0.1", 5301))\nwhile True:\n    q, peer = s.recvfrom(4096)\n    s.sendto(q[:2] + bytes([0x81, 0x82]) + q[4:6] + bytes(6) + q[12:], peer)' &
    NETNS_PIDS+=($!)
    start_dnsmasq "$NETNS_CLIENT" --pid-file= --user=root --log-facility=/dev/null \
        --address=/up.test/192.0.2.2 --address=/silent.test/198.51.100.2 --address=/nx.test/ \
        --address=/v6only.test/2001:db8:1::2 --local=/noaddr.test/ --txt-record=noaddr.test,none \
        --server=/slow.test/127.0.0.1#5300 --server=/servfail.test/127.0.0.1#5301
    NETNS_PIDS+=("$DNSMASQ_PID")

    local i
    for i in $(seq 50); do
        if in_client getent ahostsv4 up.test >/dev/null 2>&1; then
            in_client ping -c 1 -W 2 -n 192.0.2.2 >/dev/null 2>&1 || { echo "peer does not answer" >&2; return 1; }
            # The first IPv6 echo may leave before neighbour discovery is ready on the new links.
            local j
            for j in $(seq 20); do
                in_client ping -c 1 -W 1 -n 2001:db8:1::2 >/dev/null 2>&1 && return 0
            done
            echo "peer does not answer over IPv6" >&2
            return 1
        fi
        sleep 0.1
    done
    echo "dnsmasq did not come up" >&2
    return 1
}

# A user with no privileges, for the system-ping route.
NETNS_USER=$NETNS_PREFIX-tester
netns_user() {
    id -u "$NETNS_USER" >/dev/null 2>&1 ||
        test_user_add "$NETNS_USER" --system --no-create-home --shell /usr/sbin/nologin
}

netns_user_remove() {
    test_users_remove
}
