#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Several echoes per check and the send rate, measured through the headless check inside the test namespaces
# (needs root), beside fping on the same targets in the same run:
#   (a) 1,000 hosts x 5 samples at 100 ms, half of them answering through the echo responder with 50 +- 10 ms and
#       every fifth echo lost, the other half silent; against fping -C 5 -p 100 (-i 1, the same 1 ms spacing):
#       the pass's time against 2.6 s + 5 x 100 ms + 1 ms per echo sent, each site's median and the loss against
#       fping's, and the CPU per echo of both;
#   (b) 5,000 hosts, half silent, one echo each, at Sends per second=10000: the time against one time limit
#       (2.6 s) and against the default 1,000 a second, with the peak memory; and blackbox_exporter's icmp prober
#       asked for all 5,000 at once, its wall time and peak memory.
# Usage: run-quality-bench.sh BUILD_DIR
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
if [ "$(id -u)" -ne 0 ]; then
    exec sudo "$0" "$build"
fi
command -v fping >/dev/null || { echo "fping is missing (scripts/install-deps.sh test)" >&2; exit 1; }
# The exporter is this benchmark's alone: installed here, never started as a service.
blackbox=/usr/bin/prometheus-blackbox-exporter
if [ ! -x "$blackbox" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends prometheus-blackbox-exporter \
        >/dev/null || { echo "prometheus-blackbox-exporter could not be installed" >&2; exit 1; }
fi
. "$root/tests/net/netns-harness.sh"
LOSSY_NS=
cleanup() {
    netns_down
    [ -z "$LOSSY_NS" ] || netns_remove "$LOSSY_NS"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
netns_up || exit 1
ip netns exec "$NETNS_CLIENT" sysctl -qw net.ipv4.ping_group_range="0 2147483647"

# The lossy peer: 10.80.0.0/22 routed to it; the responder answers 10.80.0.0/23 only, its kernel nothing.
LOSSY_NS=$NETNS_PREFIX-lossy
netns_add "$LOSSY_NS" || exit 1
ip link add "$NETNS_PREFIX-c3" netns "$NETNS_CLIENT" type veth peer name "$NETNS_PREFIX-q0" netns "$LOSSY_NS" || exit 1
ip -n "$NETNS_CLIENT" addr add 100.65.0.1/24 dev "$NETNS_PREFIX-c3"
ip -n "$LOSSY_NS" addr add 100.65.0.2/24 dev "$NETNS_PREFIX-q0"
ip -n "$NETNS_CLIENT" link set "$NETNS_PREFIX-c3" up
ip -n "$LOSSY_NS" link set "$NETNS_PREFIX-q0" up
ip netns exec "$LOSSY_NS" sysctl -qw net.ipv4.icmp_echo_ignore_all=1 || exit 1
ip -n "$LOSSY_NS" route add local 10.80.0.0/22 dev lo table local || exit 1
ip -n "$NETNS_CLIENT" route add 10.80.0.0/22 via 100.65.0.2 || exit 1
work=$NETNS_WORK
ip netns exec "$LOSSY_NS" python3 "$root/tests/lib/echo-responder.py" --answer 10.80.0.0/23 --delay 50 --jitter 10 \
    --loss 20 --even --seed 7 --ready "$work/responder.ready" &
NETNS_PIDS+=($!)
for _ in $(seq 100); do [ -s "$work/responder.ready" ] && break; sleep 0.05; done

mkdir -p "$work/program"
cp "$build/app/velmora" "$work/program/velmora"
in_client python3 "$root/bench/quality-bench.py" "$work" "$(cat "$work/responder.ready")" "$root/tests/headless/make-list.py" "$blackbox"
