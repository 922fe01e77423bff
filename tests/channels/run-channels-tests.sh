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

start_private_bus bus || setup_error "the D-Bus session bus does not start"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus.socket

start_keyring "$work/keyring-home" "channels-unlock-$$" ||
    setup_error "gnome-keyring-daemon does not serve the Secret Service"

export VELMORA_CHANNEL_RECEIVER=$here/receiver.py
# shellcheck disable=SC2086
run_ctest channels "$work/ctest.log" ctest --test-dir "$build" -L channels --output-on-failure ${VELMORA_CTEST_ARGS:-}
