#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs bench_checkpass inside the test namespaces (needs root), once over the ping socket and once over the raw
# socket, each with a flooding peer; then its alarm figures under a private X session with a notification server
# (VELMORA_BENCH_ALARM_SITES=0 leaves them out). Usage: run-checkpass-bench.sh BUILD_DIR
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
if [ "$(id -u)" -ne 0 ]; then
    exec sudo "$0" "$build"
fi
command -v fping >/dev/null || { echo "fping is missing (scripts/install-deps.sh test)" >&2; exit 1; }
. "$root/tests/net/netns-harness.sh"
trap netns_down EXIT
trap 'exit 130' INT TERM
netns_up || exit 1
flooder=""
if [ -x "$build/tests/icmp_flood" ]; then
    install -m 755 "$build/tests/icmp_flood" "$NETNS_WORK/"
    flooder="ip netns exec $NETNS_PEER $NETNS_WORK/icmp_flood"
else
    echo "no $build/tests/icmp_flood (build with -DBUILD_TESTING=ON): no flood run" >&2
fi
for range in "0 2147483647" "1 0"; do
    ip netns exec "$NETNS_CLIENT" sysctl -qw net.ipv4.ping_group_range="$range"
    in_client env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR= VELMORA_BENCH_NETNS=1 VELMORA_BENCH_FLOODER="$flooder" \
        VELMORA_BENCH_ALARM_SITES=0 "$build/bench/bench_checkpass"
done

# (f), the alarms of 10,000 sites, on a desktop: a private X session with a tray and dunst as the notification
# server, over the ping socket.
if [ "${VELMORA_BENCH_ALARM_SITES:-}" != 0 ]; then
    # shellcheck source=../tests/e2e/xsession.sh
    . "$root/tests/e2e/xsession.sh"
    dunst_pid=
    trap '[ -n "$dunst_pid" ] && kill "$dunst_pid"; xsession_stop; netns_down' EXIT
    if xsession_start 150; then
        dunst >"$XS_TMP/dunst.log" 2>&1 &
        dunst_pid=$!
        sleep 1
        ip netns exec "$NETNS_CLIENT" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
        in_client env DISPLAY="$DISPLAY" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
            XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" QT_QPA_PLATFORM=xcb VELMORA_BENCH_NETNS=1 VELMORA_BENCH_PART=alarms \
            "$build/bench/bench_checkpass"
    else
        echo "no X session: (f) left out" >&2
    fi
fi
