#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Check passes against real DNS and ICMP peers, over each echo route. Needs root. Usage: run-net-tests.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-net-tests.sh BUILD_DIR}" && pwd)
. "$here/netns-harness.sh"
require_root "" run-net-tests.sh "network namespaces"

cleanup() {
    netns_down
    netns_user_remove
}
trap cleanup EXIT
trap 'exit 130' INT TERM

passed=0
failed=0
skipped=0

# Runs one Qt test binary and adds up its "Totals:" line; a run that ends without one counts as a failure.
run_suite() {
    local name=$1
    shift
    echo "-- $name"
    run_qtest "$name" "$NETNS_WORK/$name.log" "$@"
}

for binary in TestPassScheduleNet TestNoPingHandle icmp_flood; do
    if [ ! -x "$build/tests/$binary" ]; then
        echo "$build/tests/$binary is missing; build with -DBUILD_TESTING=ON"
        echo "0 passed, 1 failed"
        exit 1
    fi
done

netns_up || {
    echo "could not set up the test network"
    echo "0 passed, 1 failed"
    exit 1
}
netns_user || {
    echo "could not make the test user"
    echo "0 passed, 1 failed"
    exit 1
}

# The binaries are copied where the unprivileged user can read them, whatever the build folder's permissions.
install -m 755 "$build/tests/TestPassScheduleNet" "$build/tests/TestNoPingHandle" "$build/tests/icmp_flood" "$NETNS_WORK/"
mkdir -p "$NETNS_WORK/home-root" "$NETNS_WORK/home-user"
chown "$NETNS_USER" "$NETNS_WORK/home-user"
qt_env=(QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR= VELMORA_TEST_LINK="$NETNS_PREFIX-c0")
# Unrelated echo replies from the peer, for the flood test on the two socket routes (it runs as root there).
flooder="ip netns exec $NETNS_PEER $NETNS_WORK/icmp_flood"

# What each route cannot test: only the raw socket route with a flooding peer sees the foreign identifiers, and the
# unprivileged user of the system ping route has no flooding peer and cannot read the silent host's counter.
ip netns exec "$NETNS_CLIENT" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
EXPECTED_SKIPS=('\) on the raw socket route with a flooding peer only$')
run_suite ping-socket in_client env "${qt_env[@]}" HOME="$NETNS_WORK/home-root" VELMORA_TEST_ROUTE="ping socket" \
    VELMORA_TEST_FLOODER="$flooder" VELMORA_TEST_SILENT_NS="$NETNS_SILENT" \
    "$NETNS_WORK/TestPassScheduleNet"

ip netns exec "$NETNS_CLIENT" sysctl -qw net.ipv4.ping_group_range="1 0"
EXPECTED_SKIPS=()
run_suite raw-socket in_client env "${qt_env[@]}" HOME="$NETNS_WORK/home-root" VELMORA_TEST_ROUTE="raw socket" \
    VELMORA_TEST_FLOODER="$flooder" VELMORA_TEST_SILENT_NS="$NETNS_SILENT" \
    "$NETNS_WORK/TestPassScheduleNet"

EXPECTED_SKIPS=('\) no flooding peer on this route$' '\) on the raw socket route with a flooding peer only$'
    "\\) the silent host's counter is read as root only$")
run_suite system-ping in_client runuser -u "$NETNS_USER" -- env "${qt_env[@]}" HOME="$NETNS_WORK/home-user" \
    VELMORA_TEST_ROUTE="system ping" "$NETNS_WORK/TestPassScheduleNet"

# No route at all: the user's groups lie outside the range, and the ping program is hidden behind one that carries
# no privilege (in a mount namespace of this run only).
run_suite no-ping-handle in_client unshare -m sh -c \
    'mount --bind /bin/true "$(readlink -f /usr/bin/ping)" && exec runuser -u "$0" -- env "$@"' \
    "$NETNS_USER" "${qt_env[@]}" HOME="$NETNS_WORK/home-user" "$NETNS_WORK/TestNoPingHandle"
EXPECTED_SKIPS=()

echo
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
