#!/usr/bin/env bash
# Runs bench_checkpass inside the test namespaces (needs root). Usage: run-checkpass-bench.sh BUILD_DIR
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
if [ "$(id -u)" -ne 0 ]; then
    exec sudo "$0" "$build"
fi
. "$root/tests/net/netns-harness.sh"
trap netns_down EXIT
trap 'exit 130' INT TERM
netns_up || exit 1
ip netns exec "$NETNS_CLIENT" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
in_client env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR= VELMORA_BENCH_NETNS=1 "$build/bench/bench_checkpass"
