#!/usr/bin/env bash
# Check passes against real DNS and ICMP peers, over each echo route. Needs root. Usage: run-net-tests.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-net-tests.sh BUILD_DIR}" && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "run-net-tests.sh needs root (network namespaces)" >&2
    echo "0 passed, 1 failed"
    exit 1
fi
. "$here/netns-harness.sh"

cleanup() {
    netns_down
    netns_user_remove
}
trap cleanup EXIT
trap 'exit 130' INT TERM

passed=0
failed=0

# Runs one Qt test binary and adds up its "Totals:" line; a run that ends without one counts as a failure.
run_suite() {
    local name=$1
    shift
    echo "-- $name"
    local log=$NETNS_WORK/$name.log
    "$@" >"$log" 2>&1
    local status=$?
    grep -vE '^(PASS|QDEBUG|QWARN).*' "$log" | grep -vE '^\s*$' | tail -n 40
    local totals
    totals=$(grep -E '^Totals: [0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1)
    if [ -z "$totals" ]; then
        echo "$name ended without results (exit $status)"
        failed=$((failed + 1))
        return
    fi
    local p f
    p=$(sed -E 's/^Totals: ([0-9]+) passed.*/\1/' <<<"$totals")
    f=$(sed -E 's/^Totals: [0-9]+ passed, ([0-9]+) failed.*/\1/' <<<"$totals")
    passed=$((passed + p))
    failed=$((failed + f))
    if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then
        failed=$((failed + 1))
    fi
}

for binary in TestCheckPassNet TestNoPingHandle icmp_flood; do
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
install -m 755 "$build/tests/TestCheckPassNet" "$build/tests/TestNoPingHandle" "$build/tests/icmp_flood" "$NETNS_WORK/"
mkdir -p "$NETNS_WORK/home-root" "$NETNS_WORK/home-user"
chown "$NETNS_USER" "$NETNS_WORK/home-user"
qt_env=(QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR= VELMORA_TEST_LINK="$NETNS_PREFIX-c0")
# Unrelated echo replies from the peer, for the flood test on the two socket routes (it runs as root there).
flooder="ip netns exec $NETNS_PEER $NETNS_WORK/icmp_flood"

ip netns exec "$NETNS_CLIENT" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
run_suite ping-socket in_client env "${qt_env[@]}" HOME="$NETNS_WORK/home-root" VELMORA_TEST_ROUTE="ping socket" \
    VELMORA_TEST_FLOODER="$flooder" VELMORA_TEST_SILENT_NS="$NETNS_SILENT" \
    "$NETNS_WORK/TestCheckPassNet"

ip netns exec "$NETNS_CLIENT" sysctl -qw net.ipv4.ping_group_range="1 0"
run_suite raw-socket in_client env "${qt_env[@]}" HOME="$NETNS_WORK/home-root" VELMORA_TEST_ROUTE="raw socket" \
    VELMORA_TEST_FLOODER="$flooder" VELMORA_TEST_SILENT_NS="$NETNS_SILENT" \
    "$NETNS_WORK/TestCheckPassNet"

run_suite system-ping in_client runuser -u "$NETNS_USER" -- env "${qt_env[@]}" HOME="$NETNS_WORK/home-user" \
    VELMORA_TEST_ROUTE="system ping" "$NETNS_WORK/TestCheckPassNet"

# No route at all: the user's groups lie outside the range, and the ping program is hidden behind one that carries
# no privilege (in a mount namespace of this run only).
run_suite no-ping-handle in_client unshare -m sh -c \
    'mount --bind /bin/true "$(readlink -f /usr/bin/ping)" && exec runuser -u "$0" -- env "$@"' \
    "$NETNS_USER" "${qt_env[@]}" HOME="$NETNS_WORK/home-user" "$NETNS_WORK/TestNoPingHandle"

echo
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
