#!/usr/bin/env bash
# Runs the keyring tests (ctest label "keyring") against a real gnome-keyring-daemon on a private D-Bus session bus.
#
# Two buses, each on a socket in a temporary folder, with no service activation (so nothing starts by itself): on
# the first, gnome-keyring-daemon serves the Secret Service with a login keyring unlocked by a test password; on
# the second nothing answers, as on a desktop without a keyring service. The tests get the first as their session
# bus and the second's address in VELMORA_BARE_BUS; VELMORA_KEYRING_DATA is the folder the keyring keeps its files in.
#
# Usage: run-keyring-tests.sh BUILD_DIR. Ends with a line "keyring: N passed, N failed".
# VELMORA_CTEST_ARGS, when set, is added to ctest's arguments.
set -uo pipefail

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: $0 BUILD_DIR" >&2
    echo "keyring: 0 passed, 1 failed"
    exit 2
fi
build=$(cd "$1" && pwd)

work=$(mktemp -d /tmp/velmora-keyring.XXXXXX)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail_setup() {
    echo "keyring: $1" >&2
    [ -f "$work/keyring.log" ] && cat "$work/keyring.log" >&2
    echo "keyring: 0 passed, 1 failed"
    exit 1
}

start_bus() { # NAME
    cat >"$work/$1.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/$1.socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-daemon --config-file="$work/$1.conf" --nofork >"$work/$1.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do
        [ -S "$work/$1.socket" ] && return 0
        sleep 0.1
    done
    return 1
}

start_bus keyring || fail_setup "the keyring's D-Bus session bus does not start"
start_bus bare || fail_setup "the bare D-Bus session bus does not start"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/keyring.socket
export VELMORA_BARE_BUS=unix:path=$work/bare.socket
export VELMORA_KEYRING_DATA=$work/keyring-home

# The daemon keeps its keyrings under its own home; --unlock reads the login keyring's password from stdin (and
# makes that keyring when there is none).
mkdir -p "$VELMORA_KEYRING_DATA/run"
chmod 700 "$VELMORA_KEYRING_DATA/run"
printf '%s' "keyring-unlock-$$" |
    HOME=$VELMORA_KEYRING_DATA XDG_DATA_HOME=$VELMORA_KEYRING_DATA/data XDG_RUNTIME_DIR=$VELMORA_KEYRING_DATA/run \
        gnome-keyring-daemon --unlock --components=secrets --foreground >"$work/keyring.log" 2>&1 &
pids+=($!)
ready=
for _ in $(seq 50); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
        ready=1
        break
    fi
    sleep 0.1
done
[ -n "$ready" ] || fail_setup "gnome-keyring-daemon does not serve the Secret Service"

log=$work/ctest.log
ctest --test-dir "$build" -L keyring --output-on-failure ${VELMORA_CTEST_ARGS:-} 2>&1 | tee "$log"
status=${PIPESTATUS[0]}

line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
if [ -z "$line" ]; then
    echo "keyring: 0 passed, 1 failed"
    exit 1
fi
failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
total=$(sed -E 's/.* tests failed out of ([0-9]+).*/\1/' <<<"$line")
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    failed=1
fi
echo "keyring: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
