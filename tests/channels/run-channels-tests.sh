#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the alarm channel tests (ctest label "channels"): the channels against receivers of the test's own on
# loopback (receiver.py), the apprise program, and a real gnome-keyring-daemon on a private D-Bus session bus for
# the channels' secrets.
#
# Usage: run-channels-tests.sh BUILD_DIR. Ends with a line "channels: N passed, N failed".
# VELMORA_CTEST_ARGS, when set, is added to ctest's arguments.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/common.sh
. "$here/../lib/common.sh"
need_build channels . "$@"

run_folder channels

setup_error() {
    fail_setup channels "$1" "$work/keyring.log"
}

command -v apprise >/dev/null || setup_error "the apprise program is missing (scripts/install-deps.sh installs it)"

# A bus of the run's own with no service activation, so that nothing starts by itself.
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus.socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
BUS_CONFIG=$work/bus.conf start_bus "$work/bus.socket" "$work/bus.log" || setup_error "the D-Bus session bus does not start"
pids+=("$BUS_PID")
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus.socket

keyring_home=$work/keyring-home
mkdir -p "$keyring_home/run"
chmod 700 "$keyring_home/run"
printf '%s' "channels-unlock-$$" |
    HOME=$keyring_home XDG_DATA_HOME=$keyring_home/data XDG_RUNTIME_DIR=$keyring_home/run \
        gnome-keyring-daemon --unlock --components=secrets --foreground >"$work/keyring.log" 2>&1 &
pids+=($!)
secrets_served() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
wait_for 5 secrets_served || setup_error "gnome-keyring-daemon does not serve the Secret Service"

export VELMORA_CHANNEL_RECEIVER=$here/receiver.py
# shellcheck disable=SC2086
run_ctest channels "$work/ctest.log" ctest --test-dir "$build" -L channels --output-on-failure ${VELMORA_CTEST_ARGS:-}
