#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the keyring tests (ctest label "keyring") against a real gnome-keyring-daemon on a private D-Bus session bus.
#
# Two buses, each on a socket in a temporary folder, with no service activation (so nothing starts by itself): on
# the first, gnome-keyring-daemon serves the Secret Service with a login keyring unlocked by a test password; on
# the second nothing answers, as on a desktop without a keyring service. The tests get the first as their session
# bus and the second's address in VELMORA_BARE_BUS; VELMORA_KEYRING_DATA is the folder the keyring keeps its files in,
# VELMORA_KEYRING_UNLOCK the login keyring's password.
#
# Usage: run-keyring-tests.sh BUILD_DIR. Ends with a line "keyring: N passed, N failed".
# VELMORA_CTEST_ARGS, when set, is added to ctest's arguments.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/common.sh
. "$here/../lib/common.sh"
need_build keyring . "$@"

run_folder keyring

setup_error() {
    fail_setup keyring "$1" "$work/keyring.log"
}

start_private_bus keyring || setup_error "the keyring's D-Bus session bus does not start"
start_private_bus bare || setup_error "the bare D-Bus session bus does not start"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/keyring.socket
export VELMORA_BARE_BUS=unix:path=$work/bare.socket
export VELMORA_KEYRING_DATA=$work/keyring-home

# The tests lock the keyring and unlock it with this password, as a user would at the unlock prompt.
export VELMORA_KEYRING_UNLOCK=keyring-unlock-$$
start_keyring "$VELMORA_KEYRING_DATA" "$VELMORA_KEYRING_UNLOCK" ||
    setup_error "gnome-keyring-daemon does not serve the Secret Service"

# The child functions run only in the processes other tests start; run directly they skip.
EXPECTED_SKIPS=('^TestMailPassword::child[A-Za-z]*\(\) run by another test in a process of its own$')
run_ctest keyring "$work/ctest.log" ctest --test-dir "$build" -L keyring --output-on-failure ${VELMORA_CTEST_ARGS:-}
